// Tests of the start-up tidying and upgrade of the database, of the random
// credentials, of new domains and dial plans, and of the extension writer's
// MAC and cell-phone mirrors and the renumbering they serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <set>

#include "core/clock.h"
#include "db/account_order.h"
#include "db/db_upgrade.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/renumber.h"
#include "db_fixture.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "settings/settings_registry.h"

using namespace db_test;

namespace {

// Printable ASCII only, so that every generated password is valid UTF-8.
const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!.$%&/()=+#*_-";

bool all_of(const std::string& text, const std::string& allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

class upgrade_test : public root_fixture {
protected:
    int make_domain(const char* name) {
        int domain = domains.new_row(false);
        put(domains, domain, "name", name);
        int row = domain_alias.new_row(false);
        put(domain_alias, row, "domain", std::to_string(domain));
        put(domain_alias, row, "name", name);
        return domain;
    }
    int make_account(int domain, const char* type, const char* name) {
        int account = users.new_row(false);
        put(users, account, "type", type);
        put(users, account, "domain", std::to_string(domain));
        int row = table_by_name(str(type)).new_row(true);
        put(users, account, "id", std::to_string(row));
        int alias = user_alias.new_row(false);
        put(user_alias, alias, "user", std::to_string(account));
        put(user_alias, alias, "domain", std::to_string(domain));
        put(user_alias, alias, "name", name);
        put(user_alias, alias, "display", name);
        put(users, account, "alias", std::to_string(alias));
        return account;
    }
    int ext_row(int account) { return users.get(account, "id").to_int(); }
    std::string ext(int account, const char* column) { return get(extensions, ext_row(account), column); }
};

// ---- random credentials ----------------------------------------------------------

TEST(random_credentials, passwords_use_every_byte_of_their_alphabet_and_pins_are_digits) {
    ASSERT_EQ(alphabet.size(), 76u);
    std::set<char> seen;
    for (int i = 0; i < 600; i++) {
        std::string password = s(random_password());
        ASSERT_EQ(password.size(), 16u);
        ASSERT_TRUE(all_of(password, alphabet)) << password;
        seen.insert(password.begin(), password.end());
        std::string pin = s(random_pin());
        ASSERT_EQ(pin.size(), 10u);
        ASSERT_TRUE(all_of(pin, "0123456789")) << pin;
    }
    EXPECT_EQ(seen.size(), 76u);
    for (char c : seen) EXPECT_TRUE(c > ' ' && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
}

// ---- upgrade_database --------------------------------------------------------------

TEST_F(upgrade_test, a_fresh_system_gets_its_defaults_and_nothing_else) {
    log_capture log;
    upgrade_database();
    EXPECT_EQ(s(ctrl_read_registry(setting::version)), "2.0.4");
    EXPECT_EQ(s(ctrl_read_registry(setting::web_console_disabled)), "false") << "a start switches the consoles on";
    EXPECT_FALSE(log.has("Upgrading from 1.x to 2.0"));
    EXPECT_EQ(read_file("recordings/index.txt"), " ");
    ASSERT_EQ(mohs.size(), 1);
    int moh = mohs.first_row();
    EXPECT_EQ(get(mohs, moh, "name"), "File moh.wav");
    EXPECT_EQ(get(mohs, moh, "type"), "file");
    EXPECT_EQ(get(mohs, moh, "file"), "moh.wav");
    EXPECT_EQ(get(mohs, moh, "string"), "file:moh.wav");
    EXPECT_TRUE(std::filesystem::exists("mohs/" + std::to_string(moh) + ".xml"));
    EXPECT_NE(read_file("pbx.xml").find("<version>2.0.4</version>"), std::string::npos);
    // A second start finds the row and makes no other.
    upgrade_database();
    EXPECT_EQ(mohs.size(), 1);
}

TEST_F(upgrade_test, domains_get_missing_star_codes_and_provisioning_credentials) {
    int bare = make_domain("bare.example");
    int set = make_domain("set.example");
    put(domains, set, "code_connect", "#1");
    put(domains, set, "prov_pass", "kept");
    upgrade_database();
    EXPECT_EQ(get(domains, bare, "code_connect"), "*601");
    EXPECT_EQ(get(domains, bare, "code_seize"), "*602");
    EXPECT_EQ(get(domains, bare, "code_unseize"), "*603");
    EXPECT_EQ(get(domains, bare, "code_readvm"), "*604");
    EXPECT_EQ(get(domains, bare, "code_cm"), "*54");
    EXPECT_EQ(get(domains, bare, "prov_user"), "admin");
    EXPECT_EQ(get(domains, bare, "prov_pass").size(), 16u);
    EXPECT_TRUE(all_of(get(domains, bare, "prov_pin"), "0123456789"));
    EXPECT_EQ(get(domains, bare, "prov_pin").size(), 10u);
    EXPECT_EQ(get(domains, set, "code_connect"), "#1");
    EXPECT_EQ(get(domains, set, "prov_pass"), "kept");
    EXPECT_NE(read_file("domains/" + std::to_string(bare) + ".xml").find("<code_readvm>*604</code_readvm>"),
              std::string::npos);
}

TEST_F(upgrade_test, aliases_are_converted_or_removed) {
    int example = make_domain("example.com");
    put(domains, example, "country_code", "49");
    int bob = make_account(example, "extensions", "200");
    int tel = user_alias.new_row(false);
    put(user_alias, tel, "user", std::to_string(bob));
    put(user_alias, tel, "domain", std::to_string(example));
    put(user_alias, tel, "name", "tel:4930123456");
    int stray = user_alias.new_row(false);
    put(user_alias, stray, "user", "77");
    put(user_alias, stray, "domain", "88");
    put(user_alias, stray, "name", "ghost");

    log_capture log;
    upgrade_database();
    EXPECT_EQ(get(user_alias, tel, "name"), "+4930123456");
    EXPECT_EQ(get(user_alias, tel, "display"), "030123456");
    EXPECT_EQ(log.count("User alias ghost points to non-existing user 77: Removing alias."), 1);
    EXPECT_EQ(log.count("User alias ghost points to non-existing domain 88: Removing alias."), 1);
    EXPECT_FALSE(user_alias.has_row(stray));
    EXPECT_TRUE(users.has_row(bob));
}

TEST_F(upgrade_test, extensions_are_brought_to_the_current_forms) {
    ctrl_write_setting(setting::version, str("2.0.1"));
    int example = make_domain("example.com");
    put(domains, example, "country_code", "49");
    put(domains, example, "area_code", "030");
    int bob = make_account(example, "extensions", "200");
    ASSERT_EQ(bob, 1);
    int row = ext_row(bob);
    put(extensions, row, "password", "*");
    put(extensions, row, "mb_pin", "*");
    put(extensions, row, "mwi", "em_att");
    put(extensions, row, "dial_plan", "3");
    put(extensions, row, "mac", "00:04:13:aa:bb:cc");
    put(extensions, row, "cell_dis", "0171 1234567");
    put(extensions, row, "name_use", "personal");
    put_file("recordings/personal1.wav", "greeting");
    put_file("recordings/name1.wav", "name");

    int carol = make_account(example, "extensions", "300");
    put(extensions, ext_row(carol), "password", "pw");
    put(extensions, ext_row(carol), "mwi", "mwi");

    upgrade_database();
    // web_pass was empty in a configuration older than 2.0.4: it took the
    // placeholder "*", which then asked for a generated value.
    EXPECT_EQ(ext(bob, "web_pass").size(), 16u);
    EXPECT_EQ(ext(bob, "password").size(), 16u);
    EXPECT_NE(ext(bob, "password"), "*");
    EXPECT_EQ(ext(bob, "mb_pin").size(), 10u);
    EXPECT_TRUE(all_of(ext(bob, "mb_pin"), "0123456789"));
    EXPECT_EQ(ext(bob, "mwi"), "false");
    EXPECT_EQ(ext(bob, "email_vmail"), "attach");
    EXPECT_EQ(ext(bob, "vmail_option"), "delete");
    EXPECT_EQ(ext(bob, "dial_plan"), "");
    EXPECT_EQ(get(users, bob, "dial_plan"), "3");
    EXPECT_EQ(ext(bob, "mac"), "000413AABBCC");
    ASSERT_EQ(macs.size(), 1);
    EXPECT_EQ(get(macs, macs.first_row(), "adr"), "000413AABBCC");
    EXPECT_EQ(get(macs, macs.first_row(), "user"), "1");
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells.find("number", str("+491711234567")), 0);  // two pieces: 0171 and 1234567
    EXPECT_NE(cells.find("number", str("0171")), 0);
    EXPECT_NE(cells.find("number", str("+49301234567")), 0);
    EXPECT_EQ(ext(bob, "personal_greetings"), "1");
    EXPECT_EQ(ext(bob, "personal"), "recordings/personal1-1.wav");
    EXPECT_EQ(read_file("recordings/personal1-1.wav"), "greeting");
    EXPECT_FALSE(std::filesystem::exists("recordings/personal1.wav"));
    EXPECT_EQ(ext(bob, "name_use"), "true");

    EXPECT_EQ(ext(carol, "web_pass"), "pw");
    EXPECT_EQ(ext(carol, "mwi"), "true");
}

TEST_F(upgrade_test, agent_groups_split_their_speed_limit) {
    int example = make_domain("example.com");
    int sales = make_account(example, "acds", "500");
    int support = make_account(example, "acds", "501");
    put(acds, ext_row(sales), "speed_limit", "3/20");
    put(acds, ext_row(support), "speed_limit", "5");
    upgrade_database();
    EXPECT_EQ(get(acds, ext_row(sales), "speed_limit"), "3");
    EXPECT_EQ(get(acds, ext_row(sales), "delay"), "20");
    EXPECT_EQ(get(acds, ext_row(support), "speed_limit"), "5");
    EXPECT_EQ(get(acds, ext_row(support), "delay"), "");
}

TEST_F(upgrade_test, rows_that_point_nowhere_are_deleted) {
    int example = make_domain("example.com");
    int kept = make_account(example, "extensions", "200");
    int no_alias = make_account(example, "hunts", "600");
    user_alias.delete_row(users.get(no_alias, "alias").to_int());
    int no_row = make_account(example, "extensions", "201");
    extensions.delete_row(ext_row(no_row));
    int orphan = hunts.new_row(true);
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    int good_line = make_account(example, "colines", "700");
    put(colines, ext_row(good_line), "trunk", std::to_string(trunk));
    put(colines, ext_row(good_line), "user", "5");
    put(colines, ext_row(good_line), "leg", "9");
    int bad_line = make_account(example, "colines", "701");
    put(colines, ext_row(bad_line), "trunk", "99");
    int lone_line = colines.new_row(false);
    put(colines, lone_line, "trunk", std::to_string(trunk));

    log_capture log;
    upgrade_database();
    EXPECT_TRUE(users.has_row(kept));
    for (int gone : {no_alias, no_row, bad_line}) {
        EXPECT_FALSE(users.has_row(gone)) << gone;
        EXPECT_EQ(user_alias.find("user", str(gone, 0)), 0) << gone;
    }
    EXPECT_TRUE(log.has("Database sanity check: Deleting user " + std::to_string(no_row)));
    EXPECT_FALSE(hunts.has_row(orphan));
    EXPECT_TRUE(log.has("Database sanity check: Deleting account " + std::to_string(orphan) + " (type hunts)"));
    EXPECT_TRUE(colines.has_row(ext_row(good_line)));
    EXPECT_EQ(get(colines, ext_row(good_line), "user"), "");
    EXPECT_EQ(get(colines, ext_row(good_line), "leg"), "");
    EXPECT_FALSE(colines.has_row(lone_line));
    EXPECT_TRUE(log.has("Database sanity check: Deleting coline " + std::to_string(lone_line)));
}

TEST_F(upgrade_test, trunks_without_templates_get_the_defaults_of_their_privacy) {
    struct privacy_case {
        const char* privacy;
        const char* hf;
        const char* hpai;
        const char* hppi;
        const char* hrpi;
    };
    const privacy_case cases[] = {
        {"RPI", "{ext}", "", "", "{from}"}, {"true", "{ext}", "", "", "{from}"},    {"nohide", "{from}", "", "", ""},
        {"false", "{ext}", "", "", ""},     {"rfc3325", "{from}", "", "{ext}", ""}, {"", "{from}", "{ext}", "", ""},
    };
    std::vector<int> rows;
    for (const privacy_case& c : cases) {
        int trunk = trunks.new_row(false);
        put(trunks, trunk, "name", "t");
        put(trunks, trunk, "privacy", c.privacy);
        rows.push_back(trunk);
    }
    put(trunks, rows[0], "icid", "1");
    int custom = trunks.new_row(false);
    put(trunks, custom, "hf", "mine");
    upgrade_database();
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(cases[i].privacy);
        EXPECT_EQ(get(trunks, rows[i], "hru"), "{request-uri}");
        EXPECT_EQ(get(trunks, rows[i], "hf"), cases[i].hf);
        EXPECT_EQ(get(trunks, rows[i], "ht"), "{to}");
        EXPECT_EQ(get(trunks, rows[i], "hpai"), cases[i].hpai);
        EXPECT_EQ(get(trunks, rows[i], "hppi"), cases[i].hppi);
        EXPECT_EQ(get(trunks, rows[i], "hrpi"), cases[i].hrpi);
        EXPECT_EQ(get(trunks, rows[i], "hpr"), "id");
    }
    EXPECT_EQ(get(trunks, rows[0], "hcv"), "icid-value={icid-value};icid-generated-at={ip-address};orig-ioi={domain}");
    EXPECT_EQ(get(trunks, rows[1], "hcv"), "");
    EXPECT_EQ(get(trunks, custom, "hf"), "mine");
    EXPECT_EQ(get(trunks, custom, "hru"), "");
}

TEST_F(upgrade_test, messages_without_their_file_and_listed_files_go) {
    put_file("recordings/ok.wav", "RIFF");
    put_file("recordings/empty.wav", "");
    put_file("recordings/conf.wav", "x");
    put_file("recordings/call.wav", "x");
    int ok = messages.new_row(false), empty = messages.new_row(false), missing = messages.new_row(false);
    int unnamed = messages.new_row(true);
    put(messages, ok, "filename", "recordings/ok.wav");
    put(messages, empty, "filename", "recordings/empty.wav");
    put(messages, missing, "filename", "recordings/none.wav");
    for (auto [context, name] :
         {std::pair<const char*, const char*>{"c:5", "recordings/conf.wav"}, {"record", "recordings/call.wav"}}) {
        int row = wipers.new_row(false);
        put(wipers, row, "context", context);
        put(wipers, row, "name", name);
    }
    log_capture log;
    upgrade_database();
    EXPECT_TRUE(messages.has_row(ok));
    EXPECT_TRUE(messages.has_row(unnamed));
    EXPECT_FALSE(messages.has_row(empty));
    EXPECT_FALSE(messages.has_row(missing));
    EXPECT_TRUE(log.has("Deleting message " + std::to_string(empty) +
                        " because the associated file recordings/empty.wav is not present"));
    EXPECT_FALSE(std::filesystem::exists("recordings/conf.wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/call.wav"));
    EXPECT_EQ(wipers.size(), 0);
    EXPECT_EQ(wipers.new_row(false), 1);
}

TEST_F(upgrade_test, legacy_recording_settings_are_copied_into_the_domains_once) {
    int a = make_domain("a.example");
    int b = make_domain("b.example");
    legacy_record_start = str("*11");
    legacy_record_end = str("*12");
    legacy_record_flag = true;
    legacy_mailbox_call = str("*13");
    upgrade_database();
    for (int d : {a, b}) {
        EXPECT_EQ(get(domains, d, "record_start"), "*11");
        EXPECT_EQ(get(domains, d, "record_end"), "*12");
        EXPECT_EQ(get(domains, d, "mailbox_call"), "*13");
    }
    put(domains, a, "record_start", "*21");
    upgrade_database();
    EXPECT_EQ(get(domains, a, "record_start"), "*21");
    EXPECT_FALSE(legacy_record_flag);
}

TEST_F(upgrade_test, a_1x_configuration_splits_its_display_names) {
    ctrl_write_setting(setting::version, str("1.9.9"));
    int example = make_domain("example.com");
    int bob = make_account(example, "extensions", "200");
    put(extensions, ext_row(bob), "display_name", "Bob van Dyke");
    int carol = make_account(example, "extensions", "300");
    put(extensions, ext_row(carol), "first_name", "Carol");
    put(extensions, ext_row(carol), "display_name", "Jones Smith");
    log_capture log;
    upgrade_database();
    EXPECT_TRUE(log.has("Upgrading from 1.x to 2.0"));
    EXPECT_EQ(ext(bob, "first_name"), "Bob");
    EXPECT_EQ(ext(bob, "display_name"), "van Dyke");
    EXPECT_EQ(ext(carol, "first_name"), "Carol");
    EXPECT_EQ(ext(carol, "display_name"), "Jones Smith");
    EXPECT_EQ(s(ctrl_read_registry(setting::version)), "2.0.4");
}

// At start-up the values filled into loaded rows reach their files later
// (write_deferred_rows, while the server serves), and the version that says
// the rows are upgraded is stored only after them: a root killed before
// then still has the old version and is upgraded again at its next start.
TEST_F(upgrade_test, deferred_fill_ins_are_written_before_the_version) {
    int example = make_domain("example.com");
    int erin = make_account(example, "extensions", "500");
    put(extensions, ext_row(erin), "password", "secret5");
    put(extensions, ext_row(erin), "first_name", "Erin");
    int alias = users.get(erin, "alias").to_int();
    put(user_alias, alias, "display", "");
    // As a start finds them: loaded from the files.
    for (db_table* t : {&domains, &domain_alias, &users, &user_alias, &extensions}) t->read_table(t->name, 0, 0);
    std::string ext_file = "extensions/" + std::to_string(ext_row(erin)) + ".xml";
    std::string alias_file = "user_alias/" + std::to_string(alias) + ".xml";
    std::string hand_ext = read_file(ext_file), hand_alias = read_file(alias_file);

    upgrade_writes_deferred = true;
    upgrade_database();
    reset_volatile_state();
    upgrade_writes_deferred = false;
    EXPECT_EQ(ext(erin, "web_pass"), "secret5") << "filled in memory";
    EXPECT_EQ(get(user_alias, alias, "display"), "500");
    EXPECT_EQ(read_file(ext_file), hand_ext);
    EXPECT_EQ(read_file(alias_file), hand_alias);
    EXPECT_EQ(deferred_rows_size(), 2);
    EXPECT_EQ(s(ctrl_read_registry(setting::version)), "");
    EXPECT_EQ(read_file("pbx.xml").find("<version>"), std::string::npos);

    EXPECT_EQ(write_deferred_rows(db_table::no_limit), 0);
    EXPECT_NE(read_file(ext_file).find("<web_pass>secret5</web_pass>"), std::string::npos) << read_file(ext_file);
    EXPECT_NE(read_file(alias_file).find("<display>500</display>"), std::string::npos) << read_file(alias_file);
    finish_deferred_upgrade();
    EXPECT_EQ(s(ctrl_read_registry(setting::version)), "2.0.4");
    EXPECT_NE(read_file("pbx.xml").find("<version>2.0.4</version>"), std::string::npos);
}

TEST_F(upgrade_test, tables_without_a_version_and_without_1x_names_are_not_announced) {
    // A root whose tables were written without a settings file: no version,
    // every extension with its first name, and one without any name.
    int example = make_domain("example.com");
    int dana = make_account(example, "extensions", "400");
    put(extensions, ext_row(dana), "first_name", "Dana");
    put(extensions, ext_row(dana), "display_name", "Dana Scully");
    make_account(example, "extensions", "401");
    log_capture log;
    upgrade_database();
    EXPECT_FALSE(log.has("Upgrading from 1.x to 2.0"));
    EXPECT_EQ(ext(dana, "display_name"), "Dana Scully");
    EXPECT_EQ(s(ctrl_read_registry(setting::version)), "2.0.4");
}

// ---- reset_volatile_state -----------------------------------------------------------

TEST_F(upgrade_test, registrations_are_timed_again_from_their_wall_clock_expiry) {
    rtimestamp old_date = rtimestamp::current();
    ms_timestamp now;
    auto registration = [&](const char* date, const std::string& ad) {
        int row = registrations.new_row(false);
        registrations.set(row, "date", str(date), db_table::in_memory, db_table::silently);
        registrations.set(row, "ad", z(ad), db_table::to_file, db_table::notify);
        int index = regidx.new_row(false);
        regidx.set(index, "reg", str(row, 0), db_table::in_memory, db_table::silently);
        return row;
    };
    std::string old_hex = s(old_date.to_hex());
    int ahead = registration(old_hex.c_str(), s(ms_timestamp(now.value + 90500).to_text()));
    int expired = registration(old_hex.c_str(), s(ms_timestamp(now.value - 1000).to_text()));
    int no_ad = registration(old_hex.c_str(), "");
    int no_date = registration("", "");
    reset_volatile_state();
    EXPECT_FALSE(registrations.has_row(expired));
    EXPECT_FALSE(registrations.has_row(no_ad));
    ASSERT_TRUE(registrations.has_row(no_date));
    EXPECT_EQ(get(registrations, no_date, "date"), "");
    ASSERT_TRUE(registrations.has_row(ahead));
    rtimestamp due(registrations.get(ahead, "date"));
    int left = due.seconds_since(rtimestamp::current());
    EXPECT_GE(left, 89);
    EXPECT_LE(left, 90);
    EXPECT_EQ(regidx.size(), 0);
}

TEST_F(upgrade_test, volatile_columns_are_cleared_and_access_entries_take_effect) {
    int example = make_domain("example.com");
    int bob = make_account(example, "extensions", "200");
    put(extensions, ext_row(bob), "avail", "busy");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "status", "registered");
    struct entry {
        const char* adr;
        const char* reason;
        bool web_allowed;
        bool sip_allowed;
    };
    const entry entries[] = {
        {"10.201.0.0", "http", false, true},
        {"10.202.0.0", "sip", true, false},
        {"10.203.0.0", "", false, false},
    };
    for (const entry& e : entries) {
        int row = accesslist.new_row(false);
        put(accesslist, row, "adr", e.adr);
        put(accesslist, row, "mask", "16");
        put(accesslist, row, "type", "false");
        put(accesslist, row, "reason", e.reason);
    }
    reset_volatile_state();
    EXPECT_EQ(ext(bob, "avail"), "");
    EXPECT_EQ(read_file("extensions/" + std::to_string(ext_row(bob)) + ".xml").find("busy"), std::string::npos);
    EXPECT_EQ(get(trunks, trunk, "status"), "");
    for (const entry& e : entries) {
        str inside = parse_ip_adr(str(e.adr)) | parse_ip_adr(str("0.0.1.2"));
        EXPECT_EQ(bw_valid_source(inside, false), e.web_allowed) << e.adr;
        EXPECT_EQ(bw_valid_source(inside, true), e.sip_allowed) << e.adr;
        bw_sub_source(parse_ip_adr(str(e.adr)), 16, false);
        bw_sub_source(parse_ip_adr(str(e.adr)), 16, true);
    }
}

// ---- new domains and dial plans ------------------------------------------------------

TEST_F(upgrade_test, a_new_domain_gets_its_names_in_lower_case_and_its_defaults) {
    http_session session;
    int domain = create_domain(session, str("Example.com"), str("Sip.Example.com  example.org"));
    ASSERT_GT(domain, 0);
    EXPECT_EQ(s(session.get(str("domain"))), std::to_string(domain));
    EXPECT_EQ(s(session.get(str("dom_created"))), "true");
    EXPECT_EQ(s(session.get(str("dom_primary"))), "example.com");
    EXPECT_FALSE(session.has(str("primary_name")));
    EXPECT_EQ(get(domains, domain, "name"), "example.com");
    std::set<std::string> names;
    for (int row : domain_alias.search("domain", str(domain, 0), db_table::no_limit, 0, false))
        names.insert(get(domain_alias, row, "name"));
    EXPECT_EQ(names, (std::set<std::string>{"example.com", "sip.example.com", "example.org"}));

    EXPECT_EQ(get(domains, domain, "code_callcell"), "*00");
    EXPECT_EQ(get(domains, domain, "code_connect"), "*601");
    EXPECT_EQ(get(domains, domain, "code_barge"), "*81");
    EXPECT_EQ(get(domains, domain, "code_clrvm"), "*99");
    EXPECT_EQ(get(domains, domain, "code_page"), "");
    EXPECT_EQ(get(domains, domain, "prov_user"), "admin");
    EXPECT_EQ(get(domains, domain, "prov_pass").size(), 16u);
    EXPECT_EQ(get(domains, domain, "prov_pin").size(), 10u);
    EXPECT_EQ(get(domains, domain, "cfn_timeout"), "10");
    EXPECT_EQ(get(domains, domain, "mb_timeout"), "20");
    EXPECT_EQ(get(domains, domain, "mb_pinsize"), "4");
    EXPECT_EQ(get(domains, domain, "mb_prefix"), "8");
    EXPECT_EQ(get(domains, domain, "mb_size"), "20");
    std::map<str, str> row;
    domains.get_row(domain, row);
    int set = 0, codes = 0;
    for (const auto& cell : row) {
        if (cell.second.empty()) continue;
        set++;
        if (s(cell.first).rfind("code_", 0) == 0) codes++;
    }
    EXPECT_EQ(codes, 47);
    EXPECT_EQ(set, 47 + 3 + 5 + 1);
    EXPECT_NE(account_order.find(domain), account_order.end());
    // Everything reached the row file.
    EXPECT_NE(read_file("domains/" + std::to_string(domain) + ".xml").find("<mb_size>20</mb_size>"), std::string::npos);
}

TEST_F(upgrade_test, editing_a_domain_keeps_its_own_names_and_refuses_others) {
    http_session first, second;
    int two = create_domain(first, str("two.example"), str("old.example"));
    int three = create_domain(second, str("three.example"), str("taken.example"));
    ASSERT_NE(two, three);
    http_session edit;
    edit.set(str("domain"), str(two, 0));
    EXPECT_EQ(create_domain(edit, str("two.example"), str("new.example")), two);
    std::set<std::string> names;
    for (int row : domain_alias.search("domain", str(two, 0), db_table::no_limit, 0, false))
        names.insert(get(domain_alias, row, "name"));
    EXPECT_EQ(names, (std::set<std::string>{"two.example", "new.example"}));
    EXPECT_EQ(s(edit.get(str("primary_name"))), "two.example");
    EXPECT_EQ(s(edit.get(str("alias_name"))), "new.example");

    http_session clash;
    clash.set(str("domain"), str(two, 0));
    int aliases_before = domain_alias.size();
    EXPECT_EQ(create_domain(clash, str("two.example"), str("taken.example")), 0);
    EXPECT_EQ(s(clash.get(str("dom_exists"))), "true");
    EXPECT_EQ(domain_alias.size(), aliases_before);

    http_session bad;
    EXPECT_EQ(create_domain(bad, str("office_1.example"), str()), 0);
    EXPECT_EQ(s(bad.get(str("dom_name"))), "true");
    EXPECT_EQ(s(bad.get(str("primary_name"))), "office_1.example");
    EXPECT_EQ(domains.size(), 2);
}

TEST_F(upgrade_test, dial_plans_are_named_once_per_domain) {
    http_session session;
    session.set(str("domain"), "4");
    create_dial_plan(session, str("  Local  calls \t"));
    EXPECT_FALSE(session.has(str("dom_name")));
    EXPECT_FALSE(session.has(str("name")));
    int plan = dial_plan.find("name", str("Local  calls"));
    ASSERT_NE(plan, 0);
    EXPECT_EQ(get(dial_plan, plan, "domain"), "4");

    create_dial_plan(session, str("Local  calls"));
    EXPECT_EQ(s(session.get(str("dom_exists"))), "true");
    EXPECT_EQ(s(session.get(str("name"))), "Local  calls");
    create_dial_plan(session, str("a/b"));
    EXPECT_FALSE(session.has(str("dom_exists")));
    EXPECT_EQ(s(session.get(str("dom_name"))), "true");
    create_dial_plan(session, str("   "));
    EXPECT_EQ(s(session.get(str("dom_name"))), "true");
    EXPECT_EQ(s(session.get(str("name"))), "");
    EXPECT_EQ(dial_plan.size(), 1);
    http_session other;
    other.set(str("domain"), "5");
    create_dial_plan(other, str("Local  calls"));
    EXPECT_EQ(dial_plan.size(), 2);

    for (int c = 0; c < 256; c++) {
        bool expected = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '+' || c == '-' || c == '.' || c == '_';
        EXPECT_EQ(valid_dial_plan_char(c), expected) << c;
    }
}

// ---- the extension writer's mirrors and renumbering ------------------------------------

TEST_F(upgrade_test, mac_addresses_are_reduced_and_kept_within_one_domain) {
    int a = make_domain("a.example");
    int b = make_domain("b.example");
    int bob = make_account(a, "extensions", "200");
    int carol = make_account(a, "extensions", "201");
    int erin = make_account(b, "extensions", "300");
    set_extension_value(bob, str("mac"), str("00:04:13:aa:bb:cc"));
    EXPECT_EQ(ext(bob, "mac"), "000413AABBCC");
    EXPECT_EQ(macs.count("adr", str("000413AABBCC")), 1);
    {
        log_capture log;
        set_extension_value(erin, str("mac"), str("000413aabbcc"));
        EXPECT_TRUE(log.has("MAC 000413AABBCC already used in different domain"));
    }
    EXPECT_EQ(ext(erin, "mac"), "");
    set_extension_value(carol, str("mac"), str("00-04-13-AA-BB-CC 0004.1300.0001"));
    EXPECT_EQ(ext(carol, "mac"), "000413AABBCC 000413000001");
    EXPECT_EQ(macs.count("adr", str("000413AABBCC")), 2);
    set_extension_value(bob, str("mac"), str("*"));
    EXPECT_EQ(ext(bob, "mac"), "*");
    EXPECT_EQ(macs.count("user", str(bob, 0)), 0);
    EXPECT_EQ(macs.count("user", str(carol, 0)), 2);
}

TEST_F(upgrade_test, renumbering_follows_a_new_country_code) {
    int example = make_domain("example.com");
    int bob = make_account(example, "extensions", "0301234567");
    int named = user_alias.new_row(false);
    put(user_alias, named, "user", std::to_string(bob));
    put(user_alias, named, "domain", std::to_string(example));
    put(user_alias, named, "name", "bob.smith");
    put(user_alias, named, "display", "bob.smith");
    int keep = user_alias.new_row(false);
    put(user_alias, keep, "user", std::to_string(bob));
    put(user_alias, keep, "domain", std::to_string(example));
    put(user_alias, keep, "name", "+491111111");
    put(extensions, ext_row(bob), "cell_dis", "0171 2345678");
    int entry = adrbook.new_row(false);
    adrbook.set(entry, "domain", str(example, 0), db_table::in_memory, db_table::silently);
    adrbook.set(entry, "display_number", str("089 123456"), db_table::to_file, db_table::notify);

    put(domains, example, "country_code", "49");
    put(domains, example, "area_code", "030");
    renumber_domain(example, true);
    int primary = users.get(bob, "alias").to_int();
    EXPECT_EQ(get(user_alias, primary, "name"), "+49301234567");
    EXPECT_EQ(get(user_alias, named, "name"), "bob.smith");
    EXPECT_EQ(get(user_alias, keep, "name"), "+491111111");
    EXPECT_EQ(get(adrbook, entry, "number"), "+4989123456");
    EXPECT_NE(cells.find("number", str("+49302345678")), 0);
    EXPECT_EQ(account_order[example].size(), 3u);
}

}  // namespace
