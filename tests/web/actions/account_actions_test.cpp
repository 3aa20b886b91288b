// The account actions: extensions from the account form, accounts from CSV
// (which never sets what makes an account what it is), the editor's
// hints, qualified fields and field rules, the bulk update, and the
// selection operations with their domain tests.
#include "web/actions/account_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apps/voicemail/user_recordings.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "settings/settings_registry.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/account_csv.h"
#include "web/actions/form_actions.h"
#include "web/actions/selection_actions.h"
#include "web/server/web_routes.h"

namespace {

using namespace web_test;

class account_actions : public web_fixture {
protected:
    int office = 0, other = 0, shown = 0;
    http_request request;
    http_session session;

    void SetUp() override {
        web_fixture::SetUp();
        office = add_domain("office.example");
        other = add_domain("other.example");
        shown = add_account(office, "40");
        rebuild_domain_caches();
        session.level = level_administrator;
        session.set(str("domain"), str(office, 0));
        session.set(str("id"), str(shown, 0));
    }
    form_context context(std::initializer_list<std::pair<const char*, std::string>> fields) {
        request.arguments.clear();
        for (const auto& f : fields) request.arguments[str(f.first)] = z(f.second);
        return form_context{*connection, request, session, request.arguments, office, session.get(str("id")).to_int(),
                            str(),       false};
    }
    int find(const char* name) { return find_user(office, str(name), false, true); }
    std::string ext(int account, const char* column) {
        return get(extensions, users.get(account, "id").to_int(), column);
    }
    int alias_of(int account) { return users.get(account, "alias").to_int(); }
};

TEST_F(account_actions, extensions_from_the_account_form) {
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "name", "office");
    form_context c = context({{"type", "extensions"},
                              {"account1", "201"},
                              {"account3", "203/doorbell"},
                              {"first_name3", "Front"},
                              {"pass_sip3", "S1p-Secret-99"},
                              {"dialplan", std::to_string(plan)},
                              {"pnp", "temp"}});
    run_addacc(c);
    int a = find("201"), b = find("203");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_EQ(find("doorbell"), b);
    EXPECT_NE(b, shown) << "the account shown keeps its names";
    EXPECT_EQ(s(user_name(shown)), "40");
    for (int account : {a, b}) {
        EXPECT_EQ(get(users, account, "epid").size(), 10u);
        EXPECT_EQ(get(users, account, "dial_plan"), std::to_string(plan));
        EXPECT_EQ(ext(account, "mac"), "?");
    }
    EXPECT_EQ(ext(b, "first_name"), "Front");
    EXPECT_EQ(ext(b, "password"), "S1p-Secret-99");
    EXPECT_NE(get(users, a, "epid"), get(users, b, "epid"));

    form_context hunts = context({{"type", "hunts"}, {"account", "300 301 302"}});
    run_addacc(hunts);
    for (const char* n : {"300", "301", "302"}) {
        ASSERT_NE(find(n), 0) << n;
        EXPECT_EQ(get(users, find(n), "type"), "hunts");
        EXPECT_NE(get(users, find(n), "id"), "0");
    }
    form_context taken = context({{"type", "hunts"}, {"account", "300"}});
    run_addacc(taken);
    EXPECT_EQ(s(session.get(str("user_exists"))), "true");
}

TEST_F(account_actions, accounts_from_csv_keep_their_identity) {
    session.level = level_domain;
    create_accounts_from_csv(z("alias;type;first_name;domain;epid;admin;id\r\n"
                               "201 front;extensions;Desk;" +
                               std::to_string(other) +
                               ";1234567890;system;99\r\n"
                               ";extensions;Nobody;;;;\r\n"),
                             session);
    int a = find("201");
    ASSERT_NE(a, 0);
    EXPECT_EQ(find("front"), a);
    EXPECT_EQ(get(users, a, "domain"), std::to_string(office));
    EXPECT_EQ(get(users, a, "epid").size(), 10u);
    EXPECT_NE(get(users, a, "epid"), "1234567890");
    EXPECT_NE(get(users, a, "id"), "99");
    EXPECT_EQ(ext(a, "first_name"), "Desk");
    EXPECT_EQ(ext(a, "admin"), "") << "a domain administrator's import gives no system rights";
    EXPECT_EQ(users.size(), 2) << "the line without names is skipped";

    // An update line names an account of another type: nothing changes.
    int hunt = add_account(office, "300", "hunts");
    rebuild_domain_caches();
    update_accounts_from_csv(
        str("alias;type;first_name\r\n300;extensions;X\r\n201;extensions;Lobby\r\n999;extensions;Y\r\n"), session);
    EXPECT_EQ(ext(a, "first_name"), "Lobby");
    EXPECT_EQ(get(hunts, users.get(hunt, "id").to_int(), "first_name"), "");
}

TEST_F(account_actions, field_rules) {
    struct {
        int level;
        const char *column, *value, *stored;
    } cases[] = {
        {level_domain, "admin", "system", ""},   {level_administrator, "admin", "system", "system"},
        {level_domain, "admin", "true", "true"}, {level_domain, "max_regs", "9", ""},
        {level_domain, "max_regs", "3", "3"},    {level_user, "max_regs", "4", "4"},
    };
    for (const auto& c : cases) {
        put(extensions, users.get(shown, "id").to_int(), c.column, "");
        EXPECT_TRUE(apply_account_field_rules(c.level, str("extensions"), shown, str(c.column), str(c.value)));
        EXPECT_EQ(ext(shown, c.column), c.stored) << c.level << " " << c.column << " " << c.value;
    }
    EXPECT_TRUE(apply_account_field_rules(level_domain, str("users"), shown, str("epid"), str("*")));
    std::string fresh = get(users, shown, "epid");
    EXPECT_EQ(fresh.size(), 10u);
    int second = add_account(office, "41");
    EXPECT_TRUE(apply_account_field_rules(level_domain, str("users"), second, str("epid"), z(fresh)));
    EXPECT_EQ(get(users, second, "epid"), "") << "an endpoint id stays unique";
    EXPECT_FALSE(apply_account_field_rules(level_domain, str("users"), shown, str("ani"), str("123")));
    ctrl_write_registry(setting::ani_dom_admin, str("false"), false);
    EXPECT_TRUE(apply_account_field_rules(level_domain, str("users"), shown, str("ani"), str("123")));
    EXPECT_FALSE(apply_account_field_rules(level_administrator, str("users"), shown, str("ani"), str("123")));
    EXPECT_FALSE(apply_account_field_rules(level_domain, str("users"), shown, str("dial_plan"), str("3")));
}

TEST_F(account_actions, the_editor_says_what_it_saved) {
    session.level = level_domain;
    int row = users.get(shown, "id").to_int();
    ctrl_write_registry(setting::max_regs, str("5"), false);
    struct {
        const char *max_regs, *saved, *error, *stored;
    } cases[] = {
        {"3", "true", "", "3"},
        {"9", "", "max_regs", "3"},
        {"3", "true", "", "3"},     // unchanged, not refused again
        {"", "", "max_regs", "3"},  // emptied: no limit at all is not the domain's to give either
    };
    for (const auto& t : cases) {
        form_context c = context({{"max_regs", t.max_regs}, {"first_name", "Anna"}});
        run_editaccount(c);
        EXPECT_EQ(s(session.get(str("saved"))), t.saved) << t.max_regs;
        EXPECT_EQ(s(session.get(str("form_error"))), t.error) << t.max_regs;
        EXPECT_EQ(get(extensions, row, "max_regs"), t.stored) << t.max_regs;
        EXPECT_EQ(get(extensions, row, "first_name"), "Anna") << "the other values are saved";
        session.erase(str("saved"));
        session.erase(str("form_error"));
    }
    // A picture that is no image is not stored, and the page says so.
    form_context picture = context({{"image_hint", "photo:picture:pic"}, {"photo", "not an image"}});
    run_editaccount(picture);
    EXPECT_EQ(s(session.get(str("form_error"))), "picture");
    EXPECT_EQ(s(session.get(str("saved"))), "");
}

TEST_F(account_actions, editor_hints_and_qualified_fields) {
    int stranger = add_account(other, "50");
    int entry = adrbook.new_row(false);
    put(adrbook, entry, "domain", std::to_string(other));
    put(extensions, users.get(shown, "id").to_int(), "password", "Old-Secret-1");
    session.set(str("adrbook"), str(entry, 0));
    session.set(str("other"), str(stranger, 0));
    form_context c = context({{"check_hint", "false dnd cfb"},
                              {"first_name", "Anna"},
                              {"password", ""},
                              {"users:dial_plan:id", "7"},
                              {"users:domain:id", std::to_string(other)},
                              {"users:dial_plan:other", "8"},
                              {"adrbook:name:adrbook", "hijacked"},
                              {"alias_hint", "names"},
                              {"names", "40 anna"}});
    run_editaccount(c);
    EXPECT_EQ(ext(shown, "dnd"), "false");
    EXPECT_EQ(ext(shown, "first_name"), "Anna");
    EXPECT_EQ(ext(shown, "password"), "Old-Secret-1") << "an empty secret field keeps the secret";
    EXPECT_EQ(get(users, shown, "dial_plan"), "7");
    EXPECT_EQ(get(users, shown, "domain"), std::to_string(office));
    EXPECT_EQ(get(users, stranger, "dial_plan"), "");
    EXPECT_EQ(get(adrbook, entry, "name"), "");
    EXPECT_EQ(find("anna"), shown);

    session.set(str("domain"), str(other, 0));
    form_context elsewhere = context({{"first_name", "Eve"}});
    elsewhere.domain = other;
    run_editaccount(elsewhere);
    EXPECT_EQ(ext(shown, "first_name"), "Anna") << "an account of another domain is not edited";
}

// A user's own pages write only the user's call settings: names, rights,
// dial plans and the `users` row stay the administrators', and a switched
// off `usr_change_` setting takes its column away.
TEST_F(account_actions, own_pages_write_only_the_users_settings) {
    session.level = level_user;
    int row = users.get(shown, "id").to_int();
    put(extensions, row, "password", "Old-Secret-1");
    put(users, shown, "dial_plan", "3");
    ctrl_write_registry(setting::usr_change_sippass, str("false"), false);
    ctrl_write_registry(setting::usr_change_watch, str("false"), false);
    add_account(office, "42");
    form_context c = context({{"check_hint", "false dnd"},
                              {"first_name", "Anna"},
                              {"extensions:tz:xrow", "Europe/Berlin"},
                              {"cfb", "42"},
                              {"cfa", "0900123456"},
                              {"password", "New-Secret-2"},
                              {"web_pass", "New-Web-Pass-3"},
                              {"buddies", "2%"},
                              {"dial_plan", "9"},
                              {"admin", "true"},
                              {"barge", "true"},
                              {"users:dial_plan:id", "7"},
                              {"users:credit:id", "1000"},
                              {"extensions:dial_plan:xrow", "8"},
                              {"alias_hint", "names"},
                              {"names", "40 boss"}});
    session.set(str("xrow"), str(row, 0));
    run_editaccount(c);
    EXPECT_EQ(ext(shown, "first_name"), "Anna");
    EXPECT_EQ(ext(shown, "tz"), "Europe/Berlin");
    EXPECT_EQ(ext(shown, "cfb"), "42");
    EXPECT_EQ(ext(shown, "cfa"), "") << "a forwarding the user's dial plan does not route";
    EXPECT_EQ(ext(shown, "dnd"), "false") << "an unchecked box of the own page";
    EXPECT_EQ(ext(shown, "web_pass"), "New-Web-Pass-3");
    EXPECT_EQ(ext(shown, "password"), "Old-Secret-1") << "usr_change_sippass is false";
    EXPECT_EQ(ext(shown, "buddies"), "") << "usr_change_watch is false";
    for (const char* column : {"dial_plan", "admin", "barge"}) EXPECT_EQ(ext(shown, column), "") << column;
    EXPECT_EQ(get(users, shown, "dial_plan"), "3");
    EXPECT_EQ(get(users, shown, "credit"), "");
    EXPECT_EQ(find("boss"), 0) << "the names are the administrators' to give";
    ctrl_write_registry(setting::usr_change_sippass, str("true"), false);
    ctrl_write_registry(setting::usr_change_watch, str("true"), false);
}

TEST_F(account_actions, pictures_by_their_bytes) {
    EXPECT_EQ(s(picture_extension(str("\x89PNG\r\n\x1a\nrest", 12))), ".png");
    EXPECT_EQ(s(picture_extension(str("\xff\xd8\xff\xe0", 4))), ".jpg");
    EXPECT_EQ(s(picture_extension(str("GIF89a...."))), ".gif");
    EXPECT_EQ(s(picture_extension(str("<svg onload=alert(1)>"))), "");
    std::filesystem::create_directories("recordings");
    std::string png("\x89PNG\r\n\x1a\n0000", 12);
    form_context c = context({{"image_hint", "pic:picture:pic"}, {"pic", png}, {"file_ext", ".htm"}});
    run_editaccount(c);
    std::string name = "pic" + std::to_string(shown) + ".png";
    EXPECT_EQ(ext(shown, "picture"), "http://{x-pre-http}/images/" + name);
    EXPECT_TRUE(std::filesystem::exists("recordings/" + name));
    // An upload field named after the column is still the file, not a value.
    form_context same = context({{"image_hint", "picture:picture:photo"}, {"picture", png}});
    run_editaccount(same);
    EXPECT_EQ(ext(shown, "picture"), "http://{x-pre-http}/images/photo" + std::to_string(shown) + ".png");
    form_context bad = context({{"image_hint", "pic:picture:../x"}, {"pic", png}});
    run_editaccount(bad);
    EXPECT_FALSE(std::filesystem::exists("x" + std::to_string(shown) + ".png"));
}

// A WAV of 8 kHz mono 16-bit PCM with a few samples.
std::string small_wav() {
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string samples(320, '\0');
    std::string format = "fmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16);
    std::string data = "data" + u32(static_cast<uint32_t>(samples.size())) + samples;
    return "RIFF" + u32(static_cast<uint32_t>(4 + format.size() + data.size())) + "WAVE" + format + data;
}

TEST_F(account_actions, recordings_of_the_account_shown) {
    form_context store = context({{"name", small_wav()}, {"ringback", "not a wav"}});
    run_editfiles(store);
    EXPECT_FALSE(read_user_recording(shown, str("name")).empty());
    EXPECT_TRUE(read_user_recording(shown, str("ringback")).empty()) << "only a playable WAV is kept";
    EXPECT_EQ(s(session.get(str("form_error"))), "recording") << "and the page says why";
    session.erase(str("form_error"));
    form_context playable = context({{"ringback", small_wav()}, {"greeting", ""}});
    run_editfiles(playable);
    EXPECT_EQ(s(session.get(str("saved"))), "true");
    EXPECT_EQ(s(session.get(str("form_error"))), "");
    session.set(str("domain"), str(other, 0));
    form_context elsewhere = context({{"deletewav", "1"}, {"file", "name"}});
    run_deletewav(elsewhere);
    EXPECT_FALSE(read_user_recording(shown, str("name")).empty()) << "not from a session of another domain";
    session.set(str("domain"), str(office, 0));
    form_context remove = context({{"deletewav", "1"}, {"file", "name"}});
    run_deletewav(remove);
    EXPECT_TRUE(read_user_recording(shown, str("name")).empty());
}

// The prompts of an agent group and the static page file of a paging
// account: their delete links remove the file and empty the column that
// plays it; a field that names no recording touches nothing.
TEST_F(account_actions, deleting_group_recordings) {
    form_context add = context({{"type", "acds"}, {"account", "500"}});
    run_addacc(add);
    form_context add_paging = context({{"type", "hoots"}, {"account", "600"}});
    run_addacc(add_paging);
    int acd = find("500"), paging = find("600");
    ASSERT_NE(acd, 0);
    ASSERT_NE(paging, 0);
    std::filesystem::create_directories("recordings");
    const struct {
        int account;
        db_table* table;
        const char* column;
        const char* field;
        std::string file;
        bool deleted;
    } cases[] = {
        {acd, &acds, "wavfile3", "wavfile3", "recordings/acd3_" + std::to_string(acd) + ".wav", true},
        {acd, &acds, "wavfile0", "wavfile", "recordings/acd0_" + std::to_string(acd) + ".wav", false},
        {acd, &acds, "wavfile1", "wavfile1x", "recordings/acd1_" + std::to_string(acd) + ".wav", false},
        {paging, &hoots, "wavfile", "wavfile", "recordings/pag" + std::to_string(paging) + ".wav", true},
        {paging, &hoots, "wavfile", "wavfile0", "recordings/pag" + std::to_string(paging) + ".wav", false},
    };
    for (const auto& k : cases) {
        int row = users.get(k.account, "id").to_int();
        put_file(k.file, small_wav());
        put(*k.table, row, k.column, k.file);
        session.set(str("id"), str(k.account, 0));
        form_context remove = context({{"deletewav", "true"}, {"file", k.field}});
        run_deletewav(remove);
        EXPECT_EQ(!std::filesystem::exists(k.file), k.deleted) << k.field;
        EXPECT_EQ(get(*k.table, row, k.column), k.deleted ? "" : k.file) << k.field;
    }
}

TEST_F(account_actions, bulk_update) {
    int a = add_account(office, "100"), b = add_account(office, "101");
    add_account(other, "100");
    rebuild_domain_caches();
    session.level = level_domain;
    form_context c = context({{"tbls", "extensions"}, {"col_names", "admin"}, {"val", "system"}, {"range_value", "*"}});
    run_bulkupdate(c);
    EXPECT_EQ(ext(a, "admin"), "") << "the editor's limits hold";
    form_context cell =
        context({{"tbls", "extensions"}, {"col_names", "cell_dis"}, {"val", "0171"}, {"range_value", "100-101"}});
    run_bulkupdate(cell);
    EXPECT_EQ(ext(a, "cell_dis"), "0171");
    EXPECT_EQ(ext(b, "cell_dis"), "0171");
    EXPECT_EQ(ext(shown, "cell_dis"), "");
}

TEST_F(account_actions, selection_operations) {
    EXPECT_EQ(selected_rows({{str("dialplan_3"), str("on")},
                             {str("dialplan_x"), str("on")},
                             {str("__a__12b"), str()},
                             {str("delete_selected"), str("1")},
                             {str("extensions_0"), str("on")}}),
              (std::vector<int>{12, 3}));
    int mine = add_account(office, "60"), theirs = add_account(other, "60");
    int hunt = add_account(office, "61", "hunts");
    put(extensions, users.get(mine, "id").to_int(), "mac", "001122334455");
    rebuild_domain_caches();
    session.level = level_domain;
    std::string mine_box = "extensions_" + std::to_string(alias_of(mine));
    std::string theirs_box = "extensions_" + std::to_string(alias_of(theirs));
    std::string hunt_box = "hunts_" + std::to_string(alias_of(hunt));
    form_context mac = context({{"acc_action", "remove_mac"}, {mine_box.c_str(), "on"}, {hunt_box.c_str(), "on"}});
    run_acc_action(mac);
    EXPECT_EQ(ext(mine, "mac"), "");
    form_context off = context({{mine_box.c_str(), "on"}, {theirs_box.c_str(), "on"}});
    run_disable_selected(off);
    EXPECT_EQ(get(users, mine, "disabled"), "true");
    EXPECT_EQ(get(users, theirs, "disabled"), "") << "a domain administrator never reaches another domain";
    form_context del = context({{mine_box.c_str(), "on"}, {theirs_box.c_str(), "on"}});
    run_delete_selected(del);
    EXPECT_FALSE(users.has_row(mine));
    EXPECT_TRUE(users.has_row(theirs));

    session.set(str("id"), str());
    form_context nobody = context({{"voicemail_1", "on"}});
    run_delete_voicemail(nobody);
}

}  // namespace
