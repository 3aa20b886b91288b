// The system administrator's actions that need no running server: the
// shadow file's rewrite, the settings form's password pairs, the paths a
// form may write, the translation save and load, the template loads by
// level, and the music-on-hold list, editor and upload check.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "db/http_session.h"
#include "media/wav_format.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "web/actions/audio_uploads.h"
#include "web/actions/maintenance_actions.h"
#include "web/actions/system_settings.h"
#include "web/actions/template_editor.h"
#include "web/pages/admin_lists.h"
#include "webfiles/dictionary.h"

namespace {

using namespace db_test;

std::map<str, str> admin_fields(std::initializer_list<std::pair<const char*, std::string>> list) {
    std::map<str, str> out;
    for (const auto& f : list) out[str(f.first)] = z(f.second);
    return out;
}

// The ticked check boxes of a list: each name with the value "on".
std::map<str, str> selection(std::initializer_list<std::string> names) {
    std::map<str, str> out;
    for (const auto& name : names) out[z(name)] = str("on");
    return out;
}

TEST(shadow_file, the_account_gets_the_hash_and_keeps_its_fields) {
    std::string text =
        "daemon:*:15000:0:99999:7:::\n"
        "root::15000:0:99999:7:::\n"
        "rootless:x:1::::::\n";
    std::string out = s(shadow_text_with_hash(z(text), str("root"), str("$6$salt$hash")));
    EXPECT_EQ(out,
              "daemon:*:15000:0:99999:7:::\n"
              "root:$6$salt$hash:15000:0:99999:7:::\n"
              "rootless:x:1::::::\n");
    // A line without a second field, one without a colon, and CR LF ends.
    EXPECT_EQ(s(shadow_text_with_hash(str("root:\r\nroot\r\nx:y\r\n"), str("root"), str("h"))), "root:h\nroot\nx:y\n");
}

class admin_actions : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        // The list texts of the built-in dictionary.
        for (const char* item : {"all", "yes", "no"}) set_dictionary_item(str(), str(item), str("en"), str(item));
    }
};

TEST_F(admin_actions, shadow_rewrite_keeps_the_mode_and_verifies) {
    ASSERT_TRUE(write_file(str("bin:*:1::::::\nroot:old:2:0:99999:7:::\n"), str("shadow")));
    ASSERT_EQ(chmod("shadow", 0640), 0);
    ASSERT_TRUE(set_shadow_password(str("shadow"), str("root"), str("Secret-Pass-9")));
    std::string text = s(load_file(str("shadow")));
    EXPECT_EQ(text.rfind("bin:*:1::::::\nroot:$6$", 0), 0u) << text;
    std::string hash = text.substr(text.find("root:") + 5);
    hash = hash.substr(0, hash.find(':'));
    EXPECT_EQ(text.substr(text.find(hash) + hash.size()), ":2:0:99999:7:::\n");
    crypt_data data{};
    EXPECT_EQ(std::string(crypt_r("Secret-Pass-9", hash.c_str(), &data)), hash);
    struct stat info {};
    ASSERT_EQ(stat("shadow", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(root / "shadow.tarvelo-new"));
    // No line for the account, or no file: nothing is written.
    EXPECT_FALSE(set_shadow_password(str("shadow"), str("admin"), str("x")));
    EXPECT_FALSE(set_shadow_password(str("missing"), str("root"), str("x")));
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
}

TEST_F(admin_actions, settings_form_password_pairs) {
    ctrl_write_registry(setting::pw_pass, password_hash(str("Old-Pass-1")), false);
    str before = ctrl_read_registry(setting::pw_pass);
    http_session session;
    session.level = level_administrator;
    // Two empty fields keep the password; a field named after the stored
    // hash is no way to set it.
    save_system_settings(admin_fields({{"pw_pass1", ""},
                                       {"pw_pass2", ""},
                                       {"pw_pass", "0123456789abcdef0123456789abcdef"},
                                       {"Log_Length", "250"},
                                       {"save", "Save"}}),
                         session);
    EXPECT_EQ(ctrl_read_registry(setting::pw_pass), before);
    EXPECT_EQ(s(ctrl_read_registry(setting::log_length)), "250");
    EXPECT_FALSE(session.has(str("settings_error")));
    // Two that differ change nothing and say so.
    save_system_settings(admin_fields({{"pw_pass1", "New-Pass-2"}, {"pw_pass2", "New-Pass-3"}}), session);
    EXPECT_EQ(ctrl_read_registry(setting::pw_pass), before);
    EXPECT_NE(s(session.get(str("settings_error"))).find("differ"), std::string::npos);
    // Two alike store the salted hash, and the settings file has it.
    save_system_settings(admin_fields({{"pw_pass1", "New-Pass-2"}, {"pw_pass2", "New-Pass-2"}}), session);
    EXPECT_TRUE(password_matches(str("New-Pass-2"), ctrl_read_registry(setting::pw_pass)));
    EXPECT_EQ(s(ctrl_read_registry(setting::pw_pass)).rfind("$y$", 0), 0u);
    EXPECT_NE(s(load_file(str("pbx.xml"))).find(s(ctrl_read_registry(setting::pw_pass))), std::string::npos);
    // The e-mail password likewise; the login name never names a domain.
    ctrl_write_registry(setting::email_pass, str("smtp-old"), false);
    save_system_settings(admin_fields({{"email_pass", ""}, {"email_pass2", ""}, {"pw_user", "boss@example.com"}}),
                         session);
    EXPECT_EQ(s(ctrl_read_registry(setting::email_pass)), "smtp-old");
    EXPECT_EQ(s(ctrl_read_registry(setting::pw_user)), "admin");
    save_system_settings(admin_fields({{"email_pass", "smtp-new"}, {"email_pass2", "smtp-new"}, {"pw_user", "boss"}}),
                         session);
    EXPECT_EQ(s(ctrl_read_registry(setting::email_pass)), "smtp-new");
    EXPECT_EQ(s(ctrl_read_registry(setting::pw_user)), "boss");
    // The shadow file is the host administrator's to name, not the form's.
    save_system_settings(admin_fields({{"shadow_file", "/etc/shadow"}}), session);
    EXPECT_EQ(s(ctrl_read_registry(setting::shadow_file)), "");
}

TEST_F(admin_actions, confined_paths) {
    std::filesystem::create_directory(root / "real");
    std::filesystem::create_directory_symlink("/tmp", root / "link");
    struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"a.txt", true},     {"b/c.txt", true},  {"audio_en/welcome.wav", true},
        {"real/x", true},    {"", false},        {"/etc/passwd", false},
        {"../x", false},     {"../../x", false}, {"a/../../x", false},
        {"a/./b", false},    {"a//b", false},    {"a/", false},
        {"a\\..\\x", false}, {"link/x", false},  {"..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_confined_path(str(c.path)), c.ok) << c.path;
}

TEST_F(admin_actions, translation_save_and_load) {
    std::string dictionary =
        "area\titem\ten\tde\tfr\r\n"
        "reg_x.htm\ttitle\tTitle\tTitel\tTitre\r\n"
        "\tkept\tKept\tBehalten\tGardé\r\n"
        "\tdropped\tDropped\tWeg\tParti\r\n"
        "\t\r\n"
        "other.htm\ttitle\tOther\tAnderes\tAutre\r\n";
    ASSERT_TRUE(write_file(z(dictionary), str("html/dict.txt")));
    EXPECT_EQ(s(load_translation_text(str("reg_x.htm"), false, str("de"), level_domain)), "");
    EXPECT_EQ(s(load_translation_text(str("reg_x.htm"), false, str("de"), level_administrator)),
              "<?xml version=\"1.0\"?>\r\n<resultSet><content>title: Titel\r\nkept: Behalten\r\ndropped: "
              "Weg\r\n</content></resultSet>\r\n");
    EXPECT_EQ(s(load_translation_text(str("reg_x.htm"), false, str("it"), level_administrator)), "");

    EXPECT_TRUE(save_translation(str("title: Neuer \"Titel\"\r\nkept:: Mit\tTab \r\nnew_item: Neu\r\n"),
                                 str("reg_x.htm"), str("de")));
    std::string stored = s(webpages.get(webpages.find("name", str("dict.txt")), "content"));
    EXPECT_EQ(stored,
              "area\titem\ten\tde\tfr\r\n"
              "reg_x.htm\ttitle\tTitle\t\"Neuer \"\"Titel\"\"\"\tTitre\r\n"
              "\tkept\tKept\t\"Mit\tTab\"\tGardé\r\n"
              "\tdropped\tDropped\t\tParti\r\n"
              "\t\r\n"
              "other.htm\ttitle\tOther\tAnderes\tAutre\r\n"
              "reg_x.htm\tnew_item\t\tNeu\t\r\n");
    EXPECT_EQ(s(translate(str("reg_x.htm"), str("new_item"), str("de"))), "Neu");
    // The stored copy is what the next load shows; the original stays.
    EXPECT_NE(s(load_translation_text(str("reg_x.htm"), false, str("de"), level_administrator)).find("new_item: Neu"),
              std::string::npos);
    EXPECT_NE(s(load_translation_text(str("reg_x.htm"), true, str("de"), level_administrator)).find("dropped: Weg"),
              std::string::npos);
    EXPECT_FALSE(save_translation(str("title: x"), str("reg_x.htm"), str("it")));
}

TEST_F(admin_actions, template_loads_by_level) {
    int office = add_domain("office.example"), other = add_domain("other.example");
    int alice = add_account(office, "alice");
    ASSERT_TRUE(store_page_copy(str("dom_index.htm"), office, 0, str("office <b>page</b>")));
    ASSERT_TRUE(store_page_copy(str("dom_index.htm"), office, alice, str("alice page")));
    auto load = [&](int domain, int user, bool fallback, int level, bool remove, int session_domain) {
        return s(load_template_text(domain, user, str("dom_index.htm"), fallback, level, remove, session_domain));
    };
    EXPECT_EQ(
        load(office, 0, false, level_domain, false, office),
        "<?xml version=\"1.0\"?>\r\n<resultSet><content>office &lt;b&gt;page&lt;/b&gt;</content></resultSet>\r\n");
    EXPECT_NE(load(office, alice, false, level_administrator, false, 0).find("alice page"), std::string::npos);
    // Domain 0 is the administrator's; another domain is not the domain
    // administrator's, nor is another domain's account.
    EXPECT_EQ(load(0, 0, false, level_domain, false, office), "");
    EXPECT_EQ(load(other, 0, false, level_domain, false, office), "");
    EXPECT_EQ(load(office, alice, false, level_domain, false, other), "");
    EXPECT_EQ(load(office, 0, false, level_user, false, office), "");
    // Removing the user's copy leaves the domain's.
    EXPECT_NE(load(office, alice, true, level_administrator, true, 0).find("office &lt;b&gt;page"), std::string::npos);
    EXPECT_NE(load(office, alice, false, level_administrator, false, 0).find("office &lt;b&gt;page"),
              std::string::npos);
    EXPECT_EQ(webpages.size(), 1);
}

str wav(int channels) {
    str audio(std::string(1600, '\0').c_str(), 1600);
    std::string bytes = s(wav_header(1, 1600, false) + audio);
    bytes[22] = static_cast<char>(channels);
    return z(bytes);
}

TEST_F(admin_actions, moh_list_editor_and_upload) {
    int office = add_domain("office.example");
    http_session session;
    session.level = level_administrator;
    EXPECT_EQ(s(html_moh_list(str("reg_moh.htm"))), "");
    // A stereo upload is refused, and the entry is saved without it.
    int row = save_moh(session,
                       admin_fields({{"name", "jazz"}, {"type", "file"}, {"file", "jazz.wav"}, {"upload", s(wav(2))}}));
    ASSERT_GT(row, 0);
    EXPECT_FALSE(std::filesystem::exists(root / "audio_moh" / "jazz.wav"));
    EXPECT_EQ(get(mohs, row, "file"), "");
    EXPECT_NE(s(session.get(str("action_error"))).find("8000 Hz mono"), std::string::npos);
    // A name with a folder is refused too; a mono file is stored.
    save_moh(session, admin_fields({{"moh", std::to_string(row)},
                                    {"name", "jazz"},
                                    {"type", "file"},
                                    {"file", "../jazz.wav"},
                                    {"upload", s(wav(1))}}));
    EXPECT_FALSE(std::filesystem::exists(root / "jazz.wav"));
    save_moh(session, admin_fields({{"moh", std::to_string(row)},
                                    {"name", "jazz"},
                                    {"type", "file"},
                                    {"file", "jazz.wav"},
                                    {"upload", s(wav(1))},
                                    {"domain", std::to_string(office)}}));
    EXPECT_TRUE(std::filesystem::exists(root / "audio_moh" / "jazz.wav"));
    EXPECT_EQ(get(mohs, row, "string"), "file:jazz.wav");
    // Rows of equal names: "10" sorts before "9".
    for (int i = 0; i < 9; i++) save_moh(session, admin_fields({{"name", "same"}, {"type", "wavein"}}));
    std::string list = s(html_moh_list(str("reg_moh.htm")));
    EXPECT_LT(list.find("editmoh=10\""), list.find("editmoh=9\""));
    EXPECT_NE(list.find("<td>office.example</td>"), std::string::npos);
    EXPECT_NE(list.find("<td>all</td>"), std::string::npos);
    load_moh_into_session(session, row);
    EXPECT_EQ(s(session.get(str("moh_id"))), std::to_string(row));
    EXPECT_EQ(s(session.get(str("moh_file"))), "jazz.wav");
    load_moh_into_session(session, 0);
    EXPECT_EQ(s(session.get(str("moh_id"))), "");
    EXPECT_EQ(s(session.get(str("moh_name"))), "");
}

TEST_F(admin_actions, prompt_uploads) {
    http_session session;
    session.set(str("login_account"), "admin");
    session.set(str("ip"), "127.0.0.1");
    EXPECT_TRUE(save_audio(session, admin_fields({{"name", "welcome.wav"}, {"upload", s(wav(1))}, {"atype", "true"}})));
    EXPECT_TRUE(std::filesystem::exists(root / "audio_en" / "welcome.wav"));
    int row = audiofiles.find("name", str("audio_en/welcome.wav"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(get(audiofiles, row, "who"), "admin@127.0.0.1");
    EXPECT_TRUE(
        save_audio(session, admin_fields({{"name", "x"}, {"file", "audio_de/aa_welcome.wav"}, {"upload", s(wav(1))}})));
    EXPECT_TRUE(std::filesystem::exists(root / "audio_de" / "aa_welcome.wav"));
    EXPECT_FALSE(save_audio(session, admin_fields({{"name", "x"}, {"file", "../x.wav"}, {"upload", s(wav(1))}})));
    EXPECT_FALSE(save_audio(session, admin_fields({{"name", "stereo.wav"}, {"upload", s(wav(2))}})));
    EXPECT_FALSE(std::filesystem::exists(root / "audio_en" / "stereo.wav"));
    EXPECT_NE(s(session.get(str("action_error"))).find("stereo.wav was not stored"), std::string::npos);
    std::string list = s(html_audio_list(str("reg_audiofiles.htm")));
    EXPECT_NE(list.find("audio_en/welcome.wav"), std::string::npos);
    EXPECT_NE(list.find("<td>yes</td>"), std::string::npos);
    EXPECT_NE(list.find("<td>no</td>"), std::string::npos);
    // The upload's stored time in the list's language; a text that is no
    // such time as stored.
    db_test::put(audiofiles, row, "date", "2026/3/7 09:05:00");
    list = s(html_audio_list(str("reg_audiofiles.htm"), str("en")));
    EXPECT_NE(list.find("<td>2026/03/07 09:05:00</td>"), std::string::npos) << list;
    list = s(html_audio_list(str("reg_audiofiles.htm"), str("de")));
    EXPECT_NE(list.find("<td>07.03.2026 09:05:00</td>"), std::string::npos) << list;
    db_test::put(audiofiles, row, "date", "yesterday");
    EXPECT_NE(s(html_audio_list(str("reg_audiofiles.htm"), str("de"))).find("<td>yesterday</td>"), std::string::npos);
    // A German session reads the refusal and its reason in German.
    load_dictionary_text(
        str("area\titem\ten\tde\n\twav_channels\tThe WAV file has {0} channels\tDie WAV-Datei hat {0} "
            "Kanäle\n\tres_not_stored_upload_hz\t{0} was not stored: {1}.\t{0} wurde nicht "
            "gespeichert: {1}.\n"));
    session.set(str("langsel"), str("de"));
    EXPECT_FALSE(save_audio(session, admin_fields({{"name", "stereo.wav"}, {"upload", s(wav(2))}})));
    EXPECT_EQ(s(session.get(str("action_error"))), "stereo.wav wurde nicht gespeichert: Die WAV-Datei hat 2 Kanäle.");
    load_dictionary_text(str());
}

TEST_F(admin_actions, selected_moh_and_prompt_entries_are_deleted) {
    http_session session;
    session.set(str("login_account"), "admin");
    session.set(str("ip"), "127.0.0.1");
    int jazz = save_moh(session, admin_fields({{"name", "jazz"}, {"type", "wavein"}}));
    int lobby = save_moh(session, admin_fields({{"name", "lobby"}, {"type", "wavein"}}));
    // Music on hold and ring-back name mohs rows: those naming the deleted
    // entry fall back to the default, the others stay.
    int holding = add_domain("holding.example"), other = add_domain("other.example");
    put(domains, holding, "moh", std::to_string(jazz));
    put(domains, holding, "rb", std::to_string(jazz));
    put(domains, other, "moh", std::to_string(lobby));
    put(domains, other, "rb", std::to_string(lobby));
    // moh_x selects nothing, and a number without a row changes nothing.
    delete_moh_entries(selection({"moh_" + std::to_string(jazz), "moh_x", "moh_99"}));
    EXPECT_FALSE(mohs.has_row(jazz));
    EXPECT_TRUE(mohs.has_row(lobby));
    EXPECT_FALSE(std::filesystem::exists(root / "mohs" / (std::to_string(jazz) + ".xml")));
    EXPECT_EQ(get(domains, holding, "moh"), "");
    EXPECT_EQ(get(domains, holding, "rb"), "");
    EXPECT_EQ(get(domains, other, "moh"), std::to_string(lobby));
    EXPECT_EQ(get(domains, other, "rb"), std::to_string(lobby));

    ASSERT_TRUE(save_audio(session, admin_fields({{"name", "welcome.wav"}, {"upload", s(wav(1))}})));
    ASSERT_TRUE(save_audio(session, admin_fields({{"name", "busy.wav"}, {"upload", s(wav(1))}})));
    int welcome = audiofiles.find("name", str("audio_en/welcome.wav"));
    int busy = audiofiles.find("name", str("audio_en/busy.wav"));
    // A ring-back is a mohs row: deleting a prompt of the same number
    // leaves it alone.
    int ringing = add_domain("ringing.example");
    put(domains, ringing, "rb", std::to_string(welcome));
    put(domains, ringing, "moh", std::to_string(welcome));
    // A row whose name holds ".." loses its row, never a file.
    ASSERT_TRUE(write_file(str("kept"), str("kept.wav")));
    int outside = audiofiles.new_row(false);
    put(audiofiles, outside, "name", "audio_en/../kept.wav");
    delete_audio_entries(selection({"audio_" + std::to_string(welcome), "audio_" + std::to_string(outside)}));
    EXPECT_FALSE(audiofiles.has_row(welcome));
    EXPECT_FALSE(audiofiles.has_row(outside));
    EXPECT_FALSE(std::filesystem::exists(root / "audio_en" / "welcome.wav"));
    EXPECT_TRUE(std::filesystem::exists(root / "kept.wav"));
    EXPECT_EQ(get(domains, ringing, "rb"), std::to_string(welcome));
    EXPECT_EQ(get(domains, ringing, "moh"), std::to_string(welcome));
    EXPECT_TRUE(audiofiles.has_row(busy));
    EXPECT_TRUE(std::filesystem::exists(root / "audio_en" / "busy.wav"));
}

}  // namespace
