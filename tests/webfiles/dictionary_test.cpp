// The translation dictionary: reading dict.txt (quotes, carried areas,
// header columns), the look-up with its fallbacks, the exact look-up, run-
// time changes, and the shipped dict.txt holding every text the code asks
// for. The look-ups that the database makes through its hooks are checked
// on the zone and dial-plan select boxes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/db_hooks.h"
#include "db/dialplans.h"
#include "db/http_session.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"
#include "webfiles/dictionary.h"

namespace {

// The settings are written to a pbx.xml of a temporary folder, since every
// load saves languages_web.
class dictionary_test : public logging_test {
protected:
    std::filesystem::path old_dir;
    std::filesystem::path root;

    void SetUp() override {
        logging_test::SetUp();
        old_dir = std::filesystem::current_path();
        char pattern[] = "/tmp/dictionary_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::current_path(root);
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
    }
    void TearDown() override {
        db_hooks.translate = nullptr;
        db_hooks.translate_if_present = nullptr;
        std::filesystem::current_path(old_dir);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        logging_test::TearDown();
    }
    static void load(const std::string& text) { load_dictionary_text(z(text)); }
    static std::string tr(const char* area, const char* item, const char* language) {
        return s(translate(str(area), str(item), str(language)));
    }
    static std::string present(const char* area, const char* item, const char* language) {
        return s(translate_if_present(str(area), str(item), str(language)));
    }
    static std::string languages() { return s(ctrl_read_registry(setting::languages_web)); }
    std::string saved_settings() const {
        std::ifstream in(root / "pbx.xml");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

const char* const sample =
    "area\titem\ten\tde\n"
    "\tsave\tSave\tSpeichern\n"
    "\tshared_only_en\tShared\n"
    "\tblank_de\tBlank\t{}\n"
    "page.htm\ttitle\tTitle\tTitel\n"
    "\tonly_en\tEnglish only\n"
    "\tempty_de\tShown in English\t{}\n"
    "\tmarked\t{}\t\n"
    "other.htm\tother_item\tOther\tAnderes\n"
    "\tother_en\tOther English\n";

TEST_F(dictionary_test, look_ups_and_their_fallbacks) {
    load(sample);
    struct {
        const char* area;
        const char* item;
        const char* language;
        const char* expected;
        bool logged;  // the "not found" line
    } cases[] = {
        {"page.htm", "title", "de", "Titel", false},
        {"page.htm", "title", "en", "Title", false},
        {"page.htm", "only_en", "de", "English only", false},  // English text for a German look-up
        {"page.htm", "empty_de", "de", "", false},             // "{}": empty, not English
        {"page.htm", "empty_de", "en", "Shown in English", false},
        {"page.htm", "marked", "en", "", false},         // "{}" in the asked language
        {"page.htm", "marked", "de", "{}", false},       // English "{}" reached by falling back
        {"page.htm", "save", "de", "Speichern", false},  // shared area from any area
        {"nowhere.htm", "save", "en", "Save", false},
        {"page.htm", "shared_only_en", "de", "Shared", false},         // shared area, then English
        {"page.htm", "blank_de", "de", "", false},                     // "{}" in the shared area
        {"page.htm", "other.htm#other_item", "de", "Anderes", false},  // another page's item
        {"page.htm", "other.htm#other_en", "de", "Other English", false},
        {"PAGE.HTM", "Title", "DE", "Titel", false},  // names without regard to case
        {"page.htm", "missing", "de", "", true},
        {"page.htm", "other.htm#missing", "de", "", true},
        {"page.htm", "title", "fr", "Title", false},  // an unknown language gets English
        {"page.htm", "title", "", "Title", false},    // empty: English
    };
    for (const auto& k : cases) {
        clear_log();
        EXPECT_EQ(tr(k.area, k.item, k.language), k.expected) << k.area << " " << k.item << " " << k.language;
        EXPECT_EQ(count_logged("Dictionary: Item"), k.logged ? 1 : 0) << k.item;
    }
    clear_log();
    translate(str("page.htm"), str("missing"), str("de"));
    EXPECT_TRUE(was_logged("5 Dictionary: Item page.htm missing de not found"));
}

TEST_F(dictionary_test, exact_look_up_has_no_fallback_and_logs_nothing) {
    load(sample);
    struct {
        const char* area;
        const char* item;
        const char* language;
        const char* expected;
    } cases[] = {
        {"page.htm", "title", "de", "Titel"}, {"page.htm", "title", "", "Title"},  // empty language: English
        {"page.htm", "only_en", "de", ""},    {"page.htm", "empty_de", "de", ""}, {"page.htm", "save", "de", ""},
        {"", "save", "de", "Speichern"},      {"page.htm", "missing", "de", ""},  {"Page.htm", "TITLE", "De", "Titel"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(present(k.area, k.item, k.language), k.expected) << k.area << " " << k.item << " " << k.language;
    EXPECT_EQ(count_logged("Dictionary"), 0);
}

TEST_F(dictionary_test, reading_the_file) {
    struct {
        const char* name;
        const char* text;
        const char* languages;
        const char* area;
        const char* item;
        const char* language;
        const char* expected;
    } cases[] = {
        {"an empty header column is no column", "area\titem\ten\t\tde\nA\tx\tone\ttwo\tthree\n", "en de", "a", "x",
         "de", "two"},
        {"quotes: \"\" is one quote, tabs and line feeds stay",
         "area\titem\ten\nA\tx\t\"say \"\"hi\"\"\tand\r\nmore\"\n", "en", "a", "x", "en", "say \"hi\"\tand\r\nmore"},
        {"what follows a closing quote is dropped", "area\titem\ten\nA\tx\t\"kept\"dropped\nA\ty\tnext\n", "en", "a",
         "x", "en", "kept"},
        {"a quote inside an unquoted field stays", "area\titem\ten\nA\tx\t5\"5\"\n", "en", "a", "x", "en", "5\"5\""},
        {"the area carries over", "area\titem\ten\nA\tx\tone\n\ty\ttwo\n\n\tz\tthree\n", "en", "a", "z", "en", "three"},
        {"a line without an item only sets the area", "area\titem\ten\nA\nB\t\tignored\n\tx\tone\n", "en", "b", "x",
         "en", "one"},
        {"CR LF line ends", "area\titem\ten\tde\r\nA\tx\tone\tzwei\r\n", "en de", "a", "x", "de", "zwei"},
        {"more fields than languages", "area\titem\ten\nA\tx\tone\textra\n", "en", "a", "x", "en", "one"},
        {"a later line replaces an earlier one", "area\titem\ten\nA\tx\told\n\tx\tnew\n", "en", "a", "x", "en", "new"},
        {"an empty text gives no entry", "area\titem\ten\tde\nA\tx\t\tzwei\n", "en de", "a", "x", "en", ""},
        {"languages as the file writes them", "area\titem\tEN\tDe\nA\tx\tone\n", "EN De", "a", "x", "en", "one"},
        {"no file", "", "", "a", "x", "en", ""},
    };
    for (const auto& k : cases) {
        load(k.text);
        EXPECT_EQ(languages(), k.languages) << k.name;
        EXPECT_EQ(present(k.area, k.item, k.language), k.expected) << k.name;
    }
}

TEST_F(dictionary_test, a_load_replaces_the_dictionary_and_saves_the_languages) {
    load(sample);
    EXPECT_EQ(languages(), "en de");
    EXPECT_NE(saved_settings().find("<languages_web>en de</languages_web>"), std::string::npos) << saved_settings();
    load("area\titem\ten\nother.htm\tnew\tNew\n");
    EXPECT_EQ(languages(), "en");
    EXPECT_EQ(present("page.htm", "title", "en"), "") << "the old entries are gone";
    EXPECT_EQ(present("other.htm", "new", "en"), "New");
}

TEST_F(dictionary_test, set_dictionary_item_sets_and_removes) {
    load(sample);
    set_dictionary_item(str("page.htm"), str("title"), str("de"), str("Neuer Titel"));
    EXPECT_EQ(tr("page.htm", "title", "de"), "Neuer Titel");
    set_dictionary_item(str("page.htm"), str("title"), str("de"), str());
    EXPECT_EQ(tr("page.htm", "title", "de"), "Title") << "removed: English";
    set_dictionary_item(str("page.htm"), str("save"), str("de"), str("Sichern"));
    EXPECT_EQ(tr("page.htm", "save", "de"), "Sichern");
    set_dictionary_item(str("page.htm"), str("save"), str("de"), str());
    EXPECT_EQ(tr("page.htm", "save", "de"), "Speichern") << "removed: the shared area";
    set_dictionary_item(str("new.htm"), str("brand_new"), str("fr"), str("Nouveau"));
    EXPECT_EQ(present("NEW.htm", "brand_new", "FR"), "Nouveau");
    set_dictionary_item(str("new.htm"), str("brand_new"), str(""), str("No language"));
    EXPECT_EQ(present("new.htm", "brand_new", ""), "") << "the language is used as given, not as English";
}

TEST_F(dictionary_test, keys_are_numbered_once_and_look_ups_enter_nothing) {
    uint32_t key = make_dictionary_key(str("keys.htm"), str("keys_item"), str("en"), false);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(make_dictionary_key(str("KEYS.htm"), str("Keys_Item"), str("EN"), true), key);
    EXPECT_EQ(key & 63u, make_dictionary_key(str("x.htm"), str("y"), str("en"), false) & 63u) << "same language";
    EXPECT_EQ(make_dictionary_key(str("keys.htm"), str("never_entered"), str("en"), true), 0u);
    translate(str("keys.htm"), str("never_entered"), str("en"));
    EXPECT_EQ(make_dictionary_key(str("keys.htm"), str("never_entered"), str("en"), true), 0u)
        << "a failed look-up enters no name";
    EXPECT_NE(make_dictionary_key(str(), str("keys_item"), str("en"), false), 0u) << "the empty area is a name";
}

// ---- the shipped file -----------------------------------------------------

std::string shipped(const char* name) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/../../webfiles/files/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST_F(dictionary_test, shipped_file_holds_every_text_the_code_asks_for) {
    std::string text = shipped("dict.txt");
    ASSERT_FALSE(text.empty());
    load(text);
    EXPECT_EQ(languages(), "en de");
    struct {
        const char* area;
        const char* item;
    } asked[] = {
        {"", "wakeup"},            // the wake-up call's caller name
        {"", "trunk_fail_subj1"},  // the trunk failure mail
        {"", "trunk_fail_subj2"}, {"", "trunk_fail_body1"}, {"", "trunk_fail_body2"},
    };
    for (const auto& k : asked)
        for (const char* language : {"en", "de"})
            EXPECT_FALSE(present(k.area, k.item, language).empty()) << k.area << " " << k.item << " " << language;
    // The zone select box names every zone of the built-in table.
    load_time_zones();
    std::vector<str> zones;
    {
        mutex_hold hold(time_zone_mutex, "dictionary_test", __LINE__);
        for (const auto& zone : time_zones) zones.push_back(zone.first);
    }
    EXPECT_GT(zones.size(), 1u);
    for (const str& zone : zones)
        for (const char* language : {"en", "de"})
            EXPECT_FALSE(translate_if_present(time_zone_dict, zone, str(language)).empty()) << s(zone) << language;
    EXPECT_EQ(present("timezones.xml", "Europe/Berlin", "de"), "Europa/Berlin");
    EXPECT_EQ(count_logged("Dictionary"), 0);
}

// ---- the database's look-ups ------------------------------------------------

TEST_F(dictionary_test, select_boxes_of_the_database_translate_through_the_hooks) {
    load(
        "area\titem\ten\tde\ndialplans.xml\tchoose\tChoose\tAuswählen\n\tgermany\tGermany\tDeutschland\n"
        "timezones.xml\tnone\tNo zone\tKeine Zone\n\tEurope/Berlin\tEurope/Berlin\tEuropa/Berlin\n");
    http_session session;
    load_time_zones();
    load_dialplans(str("<dialplans><plan name=\"germany\"/><plan name=\"other\"/></dialplans>"));
    // Without the hooks: the names themselves, no dictionary.
    std::string zones = s(get_timezone_options(session, str("timezone"), str("none"), str("de"), 0));
    EXPECT_NE(zones.find(">Europe/Berlin - "), std::string::npos) << zones;
    std::string plans = s(html_select_dialplan(session, str("domains:dp"), str("choose"), str("de")));
    EXPECT_NE(plans.find("<option value=\"\"></option>"), std::string::npos) << plans;
    EXPECT_NE(plans.find(">germany</option>"), std::string::npos) << plans;

    db_hooks.translate = translate;
    db_hooks.translate_if_present = translate_if_present;
    zones = s(get_timezone_options(session, str("timezone"), str("none"), str("de"), 0));
    EXPECT_NE(zones.find("<option value=\"\">Keine Zone</option>"), std::string::npos) << zones;
    EXPECT_NE(zones.find(">Europa/Berlin - "), std::string::npos) << zones;
    EXPECT_NE(zones.find(">Europe/London - "), std::string::npos) << "a zone without a text shows its name";
    plans = s(html_select_dialplan(session, str("domains:dp"), str("choose"), str("de")));
    EXPECT_NE(plans.find("<option value=\"\">Auswählen</option>"), std::string::npos) << plans;
    EXPECT_NE(plans.find(">Deutschland</option>"), std::string::npos) << plans;
    EXPECT_NE(plans.find(">other</option>"), std::string::npos) << plans;
}

}  // namespace
