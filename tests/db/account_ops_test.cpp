// Tests of the account operations on a fixture root: creating and renaming
// accounts, deleting accounts and domains with everything they own, the
// registrations of an account, the settings writer's fan-out, extension
// reset, the wipe list, the trunk set-up messages and caller identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "bus/bus.h"
#include "db/account_actions.h"
#include "db/account_delete.h"
#include "db/account_order.h"
#include "db/caller_identity.h"
#include "db/caller_names.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/registrations.h"
#include "db/renumber.h"
#include "db/trunk_setup.h"
#include "db/wipers.h"
#include "db_fixture.h"
#include "db_hook_recorder.h"

using namespace db_test;

namespace {

class ops_test : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        clear_bus_queues();
        voicemail_calls.clear();
        agent_group_calls.clear();
        presence_calls.clear();
        status_email_requests.clear();
        timed_calls.clear();
        trunks.set_change_callback(nullptr);
    }
    int make_domain(std::initializer_list<const char*> names) {
        int domain = domains.new_row(false);
        put(domains, domain, "name", *names.begin());
        for (const char* n : names) {
            int row = domain_alias.new_row(false);
            put(domain_alias, row, "domain", std::to_string(domain));
            put(domain_alias, row, "name", n);
        }
        return domain;
    }
    int create(int domain, std::initializer_list<const char*> names, const char* type = "extensions", int id = 0,
               int level = 0) {
        http_session session;
        session.level = level;
        session.set(str("domain"), str(domain, 0));
        if (id) session.set(str("id"), str(id, 0));
        std::vector<str> list;
        for (const char* n : names) list.push_back(str(n));
        int account = create_user(session, list, str(type));
        last = session;
        if (account && id == 0) {
            int row = table_by_name(str(type)).new_row(true);
            put(users, account, "id", std::to_string(row));
        }
        return account;
    }
    int ext_row(int account) { return users.get(account, "id").to_int(); }
    int registration(int tuser, int fuser, const char* event, const char* callid, int seconds_left = 3600) {
        return add_registration(tuser, fuser, event, callid, expiry_hex(seconds_left));
    }
    bool posted(const std::string& part) {
        for (const str& m : srv_queue_texts())
            if (s(m).find(part) != std::string::npos) return true;
        return false;
    }
    http_session last;
};

TEST_F(ops_test, create_user_checks_limits_names_and_the_account_it_changes) {
    int a = make_domain({"a.example"});
    int b = make_domain({"b.example"});
    ASSERT_NE(create(b, {"200"}), 0);
    int alice = create(a, {"200", "Alice"});
    ASSERT_NE(alice, 0) << "plain names of other domains are free";
    EXPECT_EQ(s(last.get(str("user_primary"))), "200");
    EXPECT_EQ(get(users, alice, "type"), "extensions");
    EXPECT_EQ(account_order[a].size(), 2u);
    EXPECT_EQ(create(a, {"200"}), 0);
    EXPECT_EQ(s(last.get(str("user_exists"))), "true");
    EXPECT_EQ(create(a, {"---"}), 0);
    EXPECT_FALSE(last.has(str("user_exists")));
    EXPECT_EQ(create(a, {"x"}, "bogus"), 0);
    EXPECT_EQ(s(last.get(str("invalid_user_type"))), "true");

    // "+" names: global, and below administrator only for new accounts.
    EXPECT_NE(create(a, {"+4930123"}, "extensions", 0, 1), 0);
    EXPECT_EQ(create(b, {"+4930123"}), 0);
    EXPECT_EQ(create(a, {"201", "+4930999"}, "extensions", alice, 1), 0);

    // Renaming keeps its own names; another domain's account is refused.
    EXPECT_EQ(create(a, {"200", "alice"}, "extensions", alice), alice);
    int bob_b = users.find("domain", str(b, 0));
    EXPECT_EQ(create(a, {"300"}, "extensions", bob_b), 0);
    EXPECT_EQ(create(a, {"300"}, "extensions", 9999), 0);

    int n = 0;
    for (auto [limit, refused] : {std::pair{"0", true}, {"-1", false}, {"", false}, {"abc", false}}) {
        put(domains, a, "max_accounts", limit);
        std::string name = "hunt" + std::to_string(++n);
        EXPECT_EQ(create(a, {name.c_str()}, "hunts") == 0, refused) << limit;
    }
    put(domains, a, "max_accounts", "");
    put(domains, a, "max_extensions", std::to_string(users.count("type", str("extensions")) - 1));
    EXPECT_EQ(create(a, {"ext9"}), 0);
    EXPECT_EQ(s(last.get(str("no_more_dom_extensions"))), "true");
}

TEST_F(ops_test, trunk_setup_messages_and_the_change_callback) {
    int d = make_domain({"a.example", "b.example"});
    put(domains, d, "country_code", "49");
    put(domains, d, "area_code", "030");
    ASSERT_NE(create(d, {"100", "+491", "+492"}), 0);
    int t = trunks.new_row(false);
    put(trunks, t, "domain", std::to_string(d));
    put(trunks, t, "name", "Carrier <&>");
    put(trunks, t, "type", "gateway");
    put(trunks, t, "reg_account", "acc");
    clear_bus_queues();
    init_trunks();
    ASSERT_EQ(srv_queue_texts().size(), 1u);
    std::string m = s(srv_queue_texts()[0]);
    EXPECT_NE(m.find("<TrunkName>Carrier &lt;&amp;&gt;</TrunkName>"), std::string::npos);
    EXPECT_NE(m.find("<Account></Account>"), std::string::npos);
    EXPECT_EQ(m.find("<Direction>"), std::string::npos);
    EXPECT_NE(m.find("<Domains>a.example b.example</Domains><DID>+491 +492</DID><AreaCode>30</AreaCode>"
                     "<CountryCode>49</CountryCode><Line>"),
              std::string::npos);
    // The line secret is made once, kept in the row without a new set-up,
    // and sent again unchanged.
    std::string line = get(trunks, t, "line");
    EXPECT_EQ(line.size(), 16u);
    EXPECT_NE(m.find("<Line>" + line + "</Line></sns:SetupTrunk>"), std::string::npos);

    // A status write does not send the set-up again; a setting write does.
    set_trunk_state(t, str("status"), str("registered"));
    EXPECT_EQ(srv_queue_texts().size(), 1u);
    put(trunks, t, "dir", "in");
    EXPECT_EQ(srv_queue_texts().size(), 2u);
    EXPECT_TRUE(posted("<Direction>in</Direction>"));
    EXPECT_TRUE(posted("<Line>" + line + "</Line>"));

    int t2 = trunks.new_row(false);
    put(trunks, t2, "domain", std::to_string(d));
    put(trunks, t2, "name", "Carrier <&>");
    std::string rows = s(trunk_options(str(d, 0), str("<td>$1 $2 $$</td>")));
    EXPECT_EQ(rows.find("<td>" + std::to_string(t) + " "), std::string::npos);
    EXPECT_NE(rows.find("<td>" + std::to_string(t2) + " Carrier &#60;&#38;&#62; $</td>"), std::string::npos);

    trunks.delete_row(t);
    EXPECT_TRUE(posted("<sns:DeleteTrunk><Name>" + std::to_string(t) + "</Name></sns:DeleteTrunk>"));
    put(domains, d, "country_code", "");
    put(domains, d, "area_code", "0");
    put(trunks, t2, "uuid", "u");
    EXPECT_TRUE(posted("<DID>+491 +492 100</DID><AreaCode></AreaCode>"));
    trunks.set_change_callback(nullptr);
}

TEST_F(ops_test, deleting_a_domain_leaves_no_rows_or_files_behind) {
    int d = make_domain({"a.example", "b.example"});
    int other = make_domain({"c.example"});
    int keep = create(other, {"500"});
    int ext = create(d, {"12", "twelve"});
    int att = create(d, {"20"}, "attendants");
    int conf = create(d, {"30"}, "conferences");
    put(extensions, ext_row(ext), "personal_greetings", "away busy");
    put(attendants, ext_row(att), "wavfile", "recordings/att.wav");
    put(attendants, ext_row(att), "wf1", "../outside.wav");
    for (const char* f : {"recordings/name", "recordings/personal"}) (void)f;
    std::string n = std::to_string(ext);
    for (std::string f :
         {"recordings/name" + n + ".wav", "recordings/personal" + n + "-away.wav",
          "recordings/personal" + n + "-busy.wav", std::string("recordings/att.wav"), std::string("recordings/m1.wav")})
        put_file(f, "x");
    put_file("../outside.wav", "keep");
    set_extension_value(ext, str("cell_dis"), str("0301234567"));
    set_extension_value(ext, str("mac"), str("00:04:13:aa:bb:cc"));
    int msg = messages.new_row(false);
    put(messages, msg, "user", n);
    put(messages, msg, "filename", "recordings/m1.wav");
    int sched = schedules.new_row(false);
    put(schedules, sched, "id", std::to_string(conf));
    int reg = registration(ext, ext, "", "c1");
    int ri = regidx.new_row(false);
    put(regidx, ri, "reg", std::to_string(reg));
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "domain", std::to_string(d));
    put(trunks, trunk, "name", "t");
    declare_rates_table();
    int rate = rates.new_row(false);
    put(rates, rate, "trunk", std::to_string(trunk));
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "domain", std::to_string(d));
    int rule = dial_plan_entry.new_row(false);
    put(dial_plan_entry, rule, "id", std::to_string(plan));
    int profile = button_lists.new_row(false);
    put(button_lists, profile, "domain", std::to_string(d));
    int button = buttons.new_row(false);
    put(buttons, button, "profile", std::to_string(profile));
    for (db_table* t : {&adrbook, &mohs, &audiofiles, &webpages}) {
        int row = t->new_row(false);
        put(*t, row, "domain", std::to_string(d));
    }

    // Deleting a secondary name changes nothing else; the primary moves on.
    delete_domain_alias(domain_alias.find("name", str("a.example")));
    EXPECT_EQ(get(domains, d, "name"), "b.example");
    EXPECT_TRUE(users.has_row(ext));
    delete_domain_alias(domain_alias.find("name", str("b.example")));

    EXPECT_FALSE(domains.has_row(d));
    EXPECT_TRUE(users.has_row(keep));
    EXPECT_EQ(users.size(), 1);
    EXPECT_EQ(user_alias.size(), 1);
    for (db_table* t : {&extensions, &attendants, &conferences})
        EXPECT_EQ(t->size(), t == &extensions ? 1 : 0) << s(t->name);
    for (db_table* t : {&registrations, &regidx, &trunks, &rates, &dial_plan, &dial_plan_entry, &button_lists, &buttons,
                        &adrbook, &mohs, &audiofiles, &webpages, &messages, &schedules, &macs, &cells})
        EXPECT_EQ(t->size(), 0) << s(t->name);
    EXPECT_EQ(domain_alias.count("domain", str(d, 0)), 0);
    EXPECT_EQ(deleted_scheduled_conferences, std::vector<int>{sched});
    for (std::string f : {"recordings/name" + n + ".wav", "recordings/personal" + n + "-away.wav",
                          std::string("recordings/att.wav"), std::string("recordings/m1.wav")})
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(std::filesystem::exists("../outside.wav"));
    std::filesystem::remove("../outside.wav");
    EXPECT_EQ(account_order.count(d), 0u);
}

TEST_F(ops_test, delete_alias_or_user_follows_the_domain_setting) {
    int d = make_domain({"a.example"});
    int acc = create(d, {"40", "41", "42"});
    int primary = users.get(acc, "alias").to_int();
    int secondary = user_alias.find("name", str("41"));
    put(domains, d, "delete_alias", "true");
    delete_alias_or_user(secondary);
    EXPECT_TRUE(users.has_row(acc));
    delete_alias_or_user(primary);
    EXPECT_FALSE(users.has_row(acc));
    EXPECT_EQ(user_alias.size(), 0);
}

TEST_F(ops_test, registrations_of_an_account_and_the_register_policy) {
    int d = make_domain({"a.example"});
    int other = make_domain({"b.example"});
    int alice = create(d, {"10"});
    int bob = create(d, {"11"});
    int carol = create(other, {"12"});
    put(extensions, ext_row(alice), "password", "secret");
    put(extensions, ext_row(alice), "auth_adr", "10.0.0.0/8");
    put(extensions, ext_row(bob), "password", "bobpw");
    int r1 = registration(alice, alice, "", "call-1");
    int r2 = registration(alice, alice, "dialog", "call-2");
    int gone = registration(alice, alice, "", "call-3", -10);
    int bad = registrations.new_row(false);
    put(registrations, bad, "tuser", std::to_string(alice));
    put(registrations, bad, "date", "nothex");
    int sub = registration(bob, alice, "dialog", "call-4");
    int ri = regidx.new_row(false);
    put(regidx, ri, "user", std::to_string(alice));
    put(regidx, ri, "event", "dialog");
    put(regidx, ri, "reg", std::to_string(sub));
    int ri2 = regidx.new_row(false);
    put(regidx, ri2, "user", std::to_string(alice));
    put(regidx, ri2, "event", "dialog");
    put(regidx, ri2, "reg", std::to_string(r2));

    EXPECT_EQ(registrations_of_user(alice, str("")), std::set<int>{r1});
    EXPECT_FALSE(registrations.has_row(gone));
    EXPECT_FALSE(registrations.has_row(bad));
    EXPECT_EQ(registrations_of_user(alice, str("dialog")), (std::set<int>{r2, sub}));
    EXPECT_TRUE(registrations_of_user(alice, str("Dialog")).empty());

    set_extension_value(alice, str("password"), str("new<pw"));
    EXPECT_TRUE(posted("<sns:SetPassword><ID>call-1</ID><Password>new&lt;pw</Password></sns:SetPassword>"));
    EXPECT_TRUE(posted("<ID>call-2</ID>"));

    clear_bus_queues();
    answer_register_policy(str("k1"), str("<sip:10@A.example>"), str("<sip:10@a.example>"));
    EXPECT_TRUE(
        posted("<CallID>k1</CallID><Found>true</Found><Trusted>10.0.0.0/8</Trusted><Realm>a.example"
               "</Realm><Username>10</Username><Password>new&lt;pw</Password>"));
    // Bob registering for alice must prove alice's password, never his own.
    answer_register_policy(str("k2"), str("<sip:11@a.example>"), str("<sip:10@a.example>"));
    EXPECT_FALSE(posted("bobpw"));
    EXPECT_TRUE(posted("<CallID>k2</CallID><Found>true</Found><Trusted>10.0.0.0/8</Trusted>"));
    answer_register_policy(str("k3"), str("<sip:10@a.example>"), str("<sip:99@a.example>"));
    EXPECT_TRUE(posted("<sns:SetRegisterPolicy><CallID>k3</CallID><Found>false</Found></sns:SetRegisterPolicy>"));
    (void)carol;

    std::string table =
        s(html_registrations_table(alice, str("page"), str("a"), str("b"), str("c"), str("d"), str("e"), str("")));
    EXPECT_EQ(table.find("</td></tr>\r\n<tr><td>REGISTER"), table.find("</td></tr>\r\n<tr><td>"));
    EXPECT_NE(table.find("<td></td></tr>\r\n"), std::string::npos);
    EXPECT_EQ(s(html_registrations_table(carol, str(""), str(""), str(""), str(""), str(""), str(""), str(""))), "");

    disable_user(users.get(alice, "alias").to_int());
    EXPECT_EQ(get(users, alice, "disabled"), "true");
    EXPECT_EQ(registrations.size(), 0);
    EXPECT_EQ(regidx.size(), 0);
}

TEST_F(ops_test, settings_writer_fans_out_by_column) {
    int d = make_domain({"a.example"});
    int other = make_domain({"b.example"});
    int a = create(d, {"10"});
    int b = create(d, {"11"});
    int c = create(other, {"12"});
    int r1 = registration(a, a, "", "r1");
    registration(a, a, "dialog", "r2");
    std::string id = std::to_string(a);

    EXPECT_TRUE(set_extension_value(a, str("mac"), str("00:04:13:aa:bb:cc")));
    EXPECT_EQ(get(extensions, ext_row(a), "mac"), "000413AABBCC");
    EXPECT_FALSE(set_extension_value(c, str("mac"), str("000413aabbcc")));
    EXPECT_TRUE(set_extension_value(b, str("mac"), str("000413aabbcc")));
    EXPECT_EQ(macs.size(), 2);

    // Every stored change is told to the listeners with the value it had;
    // what each consumer does with it is the consumer's business.
    struct row {
        const char* column;
        const char* value;
        std::vector<std::string> told, groups;
    } table[] = {
        {"web_pass", "w", {id + " web_pass ->w"}, {}},
        {"vm_indicator", "1", {id + " vm_indicator ->1"}, {}},
        {"cfa", "200", {id + " cfa ->200"}, {}},
        {"cfb", "201", {id + " cfb ->201"}, {}},
        {"cfn_timeout", "20", {id + " cfn_timeout ->20"}, {}},
        {"dnd", "true", {id + " dnd ->true"}, {}},
        {"dnd", "true", {}, {}},
        {"dnd", "false", {id + " dnd true->false"}, {}},
        {"agent_login", "TRUE", {}, {"agent_login_all " + id}},
        {"agent_login", "x", {}, {"agent_logout_all " + id}},
        {"comment", "x", {id + " comment ->x"}, {}},
    };
    // The phone's check-sync goes to the device registration (r1) only, the
    // dialog subscription gets none; the database sends nothing else itself.
    const std::pair<const char*, std::string> notified[] = {
        {"web_pass", "send_event_to_subscribers " + id + " " + std::to_string(r1) + " check-sync;reboot=false"},
    };
    for (const row& r : table) {
        mwi_calls.clear();
        voicemail_calls.clear();
        presence_calls.clear();
        agent_group_calls.clear();
        setting_changes.clear();
        clear_bus_queues();
        set_extension_value(a, str(r.column), str(r.value));
        std::vector<std::string> sent;
        for (const str& x : mwi_calls) sent.push_back(s(x));
        std::vector<std::string> want;
        for (const auto& [column, text] : notified)
            if (std::string(column) == r.column) want.push_back(text);
        EXPECT_EQ(sent, want) << r.column;
        std::vector<std::string> told, gr;
        for (const str& x : setting_changes) told.push_back(s(x));
        for (const str& x : agent_group_calls) gr.push_back(s(x));
        EXPECT_EQ(told, r.told) << r.column << "=" << r.value;
        EXPECT_TRUE(voicemail_calls.empty() && presence_calls.empty()) << r.column << "=" << r.value;
        EXPECT_EQ(gr, r.groups) << r.column << "=" << r.value;
    }
    EXPECT_EQ(get(extensions, ext_row(a), "agent_login"), "");
    setting_changes.clear();
    set_extension_value(a, str("cfr"), str("300"));
    ASSERT_EQ(setting_changes.size(), 1u);
    EXPECT_EQ(s(setting_changes[0]), id + " cfr ->300");
    EXPECT_TRUE(status_email_requests.empty()) << "the mail is the e-mail client's listener's";

    for (auto [in, out] : {std::pair{"730", "7:30"}, {"0730", "7:30"}, {"07:30", "7:30"}, {"630", "6:30"}}) {
        set_extension_value(a, str("wakeup"), str(in));
        EXPECT_EQ(get(extensions, ext_row(a), "wakeup"), out);
        EXPECT_EQ(timed_calls.size(), 1u);
    }
    set_extension_value(a, str("wakeup"), str(""));
    EXPECT_TRUE(timed_calls.empty());

    set_extension_value(a, str("cell_dis"), str("0301234 0302222"));
    EXPECT_EQ(cells.count("user", str(a, 0)), 2);
}

// The columns that describe only the running calls change in memory: no
// file write at every call's answer and end. They reach the row's file
// with its next written change, and the listeners hear them as any other.
TEST_F(ops_test, call_state_columns_stay_in_memory_until_the_row_is_written) {
    int d = make_domain({"a.example"});
    int a = create(d, {"10"});
    std::string id = std::to_string(a);
    std::string file = "extensions/" + std::to_string(ext_row(a)) + ".xml";
    const std::string before = read_file(file);
    setting_changes.clear();
    set_extension_value(a, str("active_calls"), str("1"));
    set_extension_value(a, str("avail"), str("00000000000012ab"));
    EXPECT_EQ(get(extensions, ext_row(a), "active_calls"), "1");
    EXPECT_EQ(get(extensions, ext_row(a), "avail"), "00000000000012ab");
    EXPECT_EQ(read_file(file), before);
    ASSERT_EQ(setting_changes.size(), 2u);
    EXPECT_EQ(s(setting_changes[0]), id + " active_calls ->1");

    set_extension_value(a, str("call_redial"), str("<sip:200@a.example>"));
    const std::string after = read_file(file);
    EXPECT_NE(after.find("<call_redial>&lt;sip:200@a.example&gt;</call_redial>"), std::string::npos) << after;
    EXPECT_NE(after.find("<active_calls>1</active_calls>"), std::string::npos) << after;
    EXPECT_NE(after.find("<avail>00000000000012ab</avail>"), std::string::npos) << after;
}

// Each listener hears the change once, in the order the listeners were
// added, and only after the row holds the new value.
TEST_F(ops_test, a_setting_change_reaches_every_listener_in_order) {
    int d = make_domain({"a.example"});
    int a = create(d, {"10"});
    std::string id = std::to_string(a);
    account_setting_listener_list saved = account_setting_listeners;
    account_setting_listeners.add([](int account, const str& column, const str&, const str&) {
        setting_changes.push_back(str("second sees ") + extensions.get(users.get(account, "id").to_int(), column));
    });
    setting_changes.clear();
    set_extension_value(a, str("cfb"), str("55"));
    set_extension_value(a, str("cfb"), str("56"));
    account_setting_listeners = saved;
    std::vector<std::string> told;
    for (const str& x : setting_changes) told.push_back(s(x));
    EXPECT_EQ(told,
              (std::vector<std::string>{id + " cfb ->55", "second sees 55", id + " cfb 55->56", "second sees 56"}));
}

TEST_F(ops_test, extension_reset_passes_cleared_columns_through_the_writer) {
    int d = make_domain({"a.example"});
    int a = create(d, {"10"});
    int named = button_lists.new_row(false);
    put(button_lists, named, "name", "shared");
    int own = button_lists.new_row(false);
    put(button_lists, own, "user", std::to_string(a));
    int button = buttons.new_row(false);
    put(buttons, button, "profile", std::to_string(own));
    set_extension_value(a, str("password"), str("pw"));
    set_extension_value(a, str("mac"), str("000413000001 000413000002"));
    set_extension_value(a, str("cell_dis"), str("0301234567"));
    set_extension_value(a, str("wakeup"), str("7:00"));
    set_extension_value(a, str("profile"), str(named, 0));
    set_extension_value(a, str("comment"), str("x"));
    registration(a, a, "", "r1");
    int entry = adrbook.new_row(false);
    put(adrbook, entry, "user", std::to_string(a));

    copy_extension_reset(a, true);
    int row = ext_row(a);
    EXPECT_EQ(get(extensions, row, "password"), "pw");
    EXPECT_EQ(get(extensions, row, "mac"), "000413000001 000413000002");
    EXPECT_EQ(get(extensions, row, "name_use"), "false");
    EXPECT_EQ(get(extensions, row, "profile"), "");
    EXPECT_EQ(get(extensions, row, "comment"), "");
    EXPECT_EQ(macs.size(), 2);
    EXPECT_EQ(cells.size(), 0) << "the cell mirror follows the cleared column";
    EXPECT_TRUE(timed_calls.empty()) << "the wake-up call follows the cleared column";
    EXPECT_FALSE(button_lists.has_row(own));
    EXPECT_EQ(buttons.size(), 0);
    EXPECT_TRUE(button_lists.has_row(named));
    EXPECT_EQ(adrbook.size(), 0);
    EXPECT_TRUE(posted("<ID>r1</ID><Password>pw</Password>"));

    reset_extension(a, false);
    for (const str& c : extensions.column_names()) EXPECT_EQ(get(extensions, row, s(c).c_str()), "") << s(c);
    EXPECT_EQ(macs.size(), 0);
}

TEST_F(ops_test, wipe_list_and_paths_that_leave_the_root) {
    put_file("rec/c1.wav", "x");
    put_file("rec/r1.wav", "x");
    add_wiper(str("c:1"), str("rec/c1.wav"));
    add_wiper(str("c:2"), str("rec/c1.wav"));
    EXPECT_EQ(wipers.size(), 1);
    add_wiper(str("record"), str("rec/r1.wav"));
    wipe_context(str("c:1"));
    EXPECT_TRUE(std::filesystem::exists("rec/c1.wav"));
    wipe_context(str("c:2"));
    EXPECT_FALSE(std::filesystem::exists("rec/c1.wav"));
    EXPECT_EQ(wipers.size(), 1);
    wipe_files_at_start();
    EXPECT_TRUE(std::filesystem::exists("rec/r1.wav"));
    EXPECT_EQ(wipers.size(), 0);

    std::filesystem::create_directories("outside_dir");
    put_file("outside_dir/f.wav", "x");
    std::filesystem::create_directory_symlink(std::filesystem::absolute("outside_dir"), "link");
    for (const char* p : {"/etc/passwd", "../x", "a/../../x", "link/f.wav", ""})
        EXPECT_FALSE(path_inside_root(str(p))) << p;
    EXPECT_TRUE(path_inside_root(str("outside_dir/f.wav")));
}

TEST_F(ops_test, renumbering_follows_the_country_code) {
    int d = make_domain({"a.example"});
    int t = trunks.new_row(false);
    put(trunks, t, "domain", std::to_string(d));
    put(trunks, t, "name", "t");
    ASSERT_NE(create(d, {"030 1234567", "john.doe"}), 0);
    int empty = user_alias.new_row(false);
    put(user_alias, empty, "domain", std::to_string(d));
    put(user_alias, empty, "name", "keep");
    put(domains, d, "country_code", "49");
    clear_bus_queues();
    renumber_domain(d, true);
    EXPECT_EQ(user_alias.find("name", str("+49301234567")) != 0, true);
    EXPECT_NE(user_alias.find("name", str("john.doe")), 0);
    EXPECT_EQ(get(user_alias, empty, "name"), "keep");
    EXPECT_TRUE(posted("<DID>+49301234567</DID>"));
}

TEST_F(ops_test, caller_identity_and_outbound_numbers) {
    int d = make_domain({"a.example"});
    put(domains, d, "country_code", "49");
    put(domains, d, "area_code", "30");
    int a = create(d, {"10"});
    int b = create(d, {"11"});
    put(extensions, ext_row(b), "first_name", "Bob");
    int t = trunks.new_row(false);
    put(trunks, t, "name", "Main");
    put(trunks, t, "use_epid", "true");
    int t2 = trunks.new_row(false);
    put(trunks, t2, "name", "Other");

    std::string epid = s(outbound_caller_id(a, t, true));
    EXPECT_EQ(epid.size(), 10u);
    EXPECT_EQ(s(outbound_caller_id(a, t, true)), epid);
    EXPECT_EQ(get(users, a, "epid"), epid);
    put(users, a, "ani", "other:111 222");
    EXPECT_EQ(s(outbound_caller_id(a, t, false)), "222");
    put(users, a, "ani", "222 main:0301234567");
    EXPECT_EQ(s(outbound_caller_id(a, t, false)), "+49301234567");
    EXPECT_EQ(s(outbound_caller_id(a, 0, false)), "222");
    put(extensions, ext_row(a), "eani", "0309999999");
    EXPECT_EQ(s(outbound_caller_id(a, t2, true)), "+49309999999");
    EXPECT_EQ(s(outbound_caller_id(a, t2, false)), "222");

    int own = adrbook.new_row(false);
    put(adrbook, own, "user", std::to_string(a));
    put(adrbook, own, "number", "+49301111111");
    put(adrbook, own, "first", "Ann");
    put(adrbook, own, "cmc", "7");
    int dom = adrbook.new_row(false);
    put(adrbook, dom, "domain", std::to_string(d));
    put(adrbook, dom, "number", "+49301111111");
    put(adrbook, dom, "name", "Domain");
    str cmc("none");
    std::string from = s(caller_name_from_adrbook(str("<sip:0301111111@a.example>;tag=x"), d, a, cmc));
    EXPECT_NE(from.find("Ann"), std::string::npos) << from;
    EXPECT_NE(from.find("+49301111111@a.example"), std::string::npos) << from;
    EXPECT_EQ(from.find("tag"), std::string::npos);
    EXPECT_EQ(s(cmc), "7");
    cmc = str("none");
    from = s(caller_name_from_adrbook(str("<sip:0301111111@a.example>"), d, b, cmc));
    EXPECT_NE(from.find("Domain"), std::string::npos) << from;
    set_extension_value(b, str("cell_dis"), str("01701234567"));
    from = s(caller_name_from_adrbook(str("<sip:01701234567@foreign.example;user=PHONE>"), d, a, cmc));
    EXPECT_NE(from.find("Bob"), std::string::npos) << from;
    put(domains, d, "canon", "false");
    from = s(caller_name_from_adrbook(str("\"X\" <sip:0301111111@a.example>;tag=y"), d, a, cmc));
    EXPECT_NE(from.find("0301111111@a.example"), std::string::npos) << from;
    EXPECT_EQ(from.find("tag"), std::string::npos);
}

}  // namespace
