// The menus of auto-attendant accounts, their prompts, the caller's keys
// and dial by name, driven on real tables with the commands for the server
// side read back from the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "apps/attendant/attendant_cobj.h"
#include "apps/attendant/attendant_hooks.h"
#include "apps/common/app_hooks.h"
#include "core/board.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

class menus : public event_test {
public:
    int aa = 0, aa_row = 0, caller = 0;

    void SetUp() override {
        event_test::SetUp();
        aa = add_account(domain, "800", "attendants");
        aa_row = number(get(users, aa, "id"));
        caller = make_extension(domain, "40", "pw40");
        hooks().clear();
    }
    void TearDown() override {
        for (int id : {setting::code_ipadr, setting::code_version, setting::code_restore})
            ctrl_write_registry(id, str(), false);
        ctrl_write_registry(setting::code_version, str("*#5120193#"), false);
        board_reboot_marker = str();
        event_test::TearDown();
    }
    void aa_set(const char* column, const char* value) { put(attendants, aa_row, column, value); }
    static void ext_set(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
    int extension(const char* name, const char* first = "", const char* display = "") {
        int account = make_extension(domain, name, "pw");
        ext_set(account, "first_name", first);
        ext_set(account, "display_name", display);
        return account;
    }
    // A call to the attendant on port 7; with `from_extension` the caller
    // is extension 40.
    int call(bool from_extension = false) {
        int c = make_primary("attendant", "7", from_extension ? caller : 0);
        put(cobjs, c, "iu", std::to_string(aa));
        put(cobjs, c, "from", "<sip:40@example.com>");
        {
            attendant_cobj view(c, 0);
            view.start(0, true);
        }
        return c;
    }
    static void key(int c, const char* k) {
        attendant_cobj view(c, 0);
        view.on_dtmf(str(k));
    }
    static void keys(int c, const char* ks) {
        for (const char* p = ks; *p; p++) {
            char one[2] = {*p, 0};
            key(c, one);
        }
    }
    static void eof(int c) {
        attendant_cobj view(c, 0);
        view.on_eof();
    }
    static void fire(int c, const char* name, const char* argument = "") {
        attendant_cobj view(c, 0);
        view.on_timeout(str(name), str(argument));
    }
    static std::string state(int c) { return get(cobjs, c, "is"); }
    static std::string prompt(int c) {
        attendant_cobj view(c, 0);
        return s(attendant_prompt(view));
    }
    // The prompt lists played to the caller, oldest first.
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const std::string& line : commands({"CallID", "PlayFile"}))
            if (line.rfind("SetDialogState CallID=7", 0) == 0) {
                size_t at = line.find("PlayFile=");
                std::string list = at == std::string::npos ? "" : line.substr(at + 9);
                // The port gets the names resolved to the call's folders.
                for (const auto& [folder, name] : {std::pair<std::string, std::string>{"audio_en/", "$a/"},
                                                   std::pair<std::string, std::string>{"audio_moh/", "$m/"}})
                    for (size_t p = list.find(folder); p != std::string::npos; p = list.find(folder, p))
                        list.replace(p, folder.size(), name);
                out.push_back(list);
            }
        return out;
    }
    static std::vector<std::string> timers() {
        std::vector<std::string> out;
        for (const std::string& line : commands({"Arg1", "Arg2", "Expires"}))
            if (line.rfind("SetDialogTimeout", 0) == 0 || line.rfind("ClearDialogTimeout", 0) == 0) {
                std::string t = line;
                size_t empty = t.find(" Arg2= ");
                if (empty != std::string::npos) t.erase(empty, 6);
                if (t.size() > 5 && t.compare(t.size() - 5, 5, " Arg2") == 0) t.erase(t.size() - 5);
                out.push_back(t);
            }
        return out;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool hung_up() {
        for (const std::string& line : commands({"CallID", "StateCode"}))
            if (line == "SetDialogState CallID=7 StateCode=486") return true;
        return false;
    }
    // Whether the call was handed on to the account.
    static bool routed_to(int account) {
        std::string last = routed();
        std::string tail = " " + std::to_string(account);
        size_t at = last.find(" attendant" + tail);
        return at != std::string::npos && (at + 10 + tail.size() == last.size() || last[at + 10 + tail.size()] == ' ');
    }
    int registration(int account) {
        int r = registrations.new_row(false);
        std::string contact = "sip:" + std::to_string(account) + "@127.0.0.1:5071";
        put(registrations, r, "contact", contact);
        put(registrations, r, "callid", "reg-" + contact);
        put(registrations, r, "tuser", std::to_string(account));
        put(registrations, r, "fuser", std::to_string(account));
        return r;
    }
    // The applications that got the call next ("start ..." of the hooks).
    static std::string routed() {
        std::string last;
        for (const std::string& h : app_calls())
            if (h.rfind("start ", 0) == 0) last = h;
        return last;
    }
};

TEST_F(menus, gap_codes_select_their_silences) {
    std::pair<const char*, const char*> cases[] = {
        {"", "space20"},  {"0", "space5"},          {"abc", "space5"},        {"1", "space10"},
        {"2", "space20"}, {"3", "space20 space10"}, {"4", "space20 space20"}, {"5", "space20 space20 space10"},
        {"7", "space20"},
    };
    for (const auto& [code, items] : cases) EXPECT_EQ(s(gap_prompt(str(code))), items) << "[" << code << "]";
}

TEST_F(menus, welcome_is_chosen_by_flags_then_file_then_default) {
    int flag = add_account(domain, "night", "srvflags");
    int flag_row = number(get(users, flag, "id"));
    struct {
        const char* name;
        std::map<std::string, std::string> columns;
        const char* flag_state;
        const char* welcome;
    } cases[] = {
        {"default", {}, "", "$a/aa_welcome_auto.wav space20"},
        {"own default file with gap", {{"def_file", "hello.wav"}, {"def_gap", "1"}}, "", "$a/hello.wav space10"},
        {"no default", {{"play_def", "false"}}, "", "space5"},
        {"wavfile", {{"wavfile", "recordings/w.wav"}}, "", "recordings/w.wav space20"},
        {"conditional without condition never plays", {{"wf2", "x.wav"}, {"wavfile", "w.wav"}}, "", "w.wav space20"},
        {"flag of wf2 on, wf1 off",
         {{"wf1", "a.wav"}, {"wc1", "40"}, {"wf2", "b.wav"}, {"wc2", "night"}},
         "true",
         "b.wav space20"},
        {"flag off", {{"wf2", "b.wav"}, {"wc2", "night"}, {"play_def", "false"}}, "false", "space5"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (const char* column : {"def_file", "def_gap", "play_def", "wavfile", "wf1", "wc1", "wf2", "wc2"})
            aa_set(column, "");
        for (const auto& [column, value] : k.columns) aa_set(column.c_str(), value.c_str());
        put(srvflags, flag_row, "state", k.flag_state);
        int c = call();
        EXPECT_EQ(state(c), "welcome");
        ASSERT_FALSE(played().empty());
        EXPECT_EQ(played().back(), k.welcome);
        clear_bus_queues();
    }
}

TEST_F(menus, menu_prompt_lists_the_entries_name_dialling_and_operator) {
    aa_set("input_0", "1");
    aa_set("prompt_0", "sales");
    aa_set("gap_0", "1");
    aa_set("input_1", "#");
    aa_set("prompt_1", "hidden");  // only "#": not announced
    aa_set("input_2", "9");
    aa_set("prompt_2", "lang");
    aa_set("first_lang", "en");
    aa_set("second_lang", "de");
    aa_set("input_3", "42#");
    aa_set("prompt_3", "support");
    aa_set("name_trigger", "*1");
    aa_set("timeout", "10");
    aa_set("operator", "100 ignored");
    int c = call();
    put(cobjs, c, "is", "ask_extension");
    EXPECT_EQ(prompt(c),
              "$a/aa_enter_extension_number.wav  space10 $a/sales.wav $a/bi_1.wav "
              "audio_de/bi_for_language.wav audio_de/bi_press_9.wav  space20 $a/support.wav $a/bi_4.wav $a/bi_2.wav "
              "space10 $a/aa_dial_name_prompt.wav $a/bi_star.wav $a/bi_1.wav "
              "space10 $a/aa_general_assistance.wav space20");
    put(cobjs, c, "lang", "de");
    EXPECT_NE(prompt(c).find("audio_en/bi_for_language.wav audio_en/bi_press_9.wav"), std::string::npos)
        << "announced in the language it switches to";

    for (const char* column : {"input_0", "input_2", "input_3"}) aa_set(column, "");
    aa_set("completion", "pound");
    EXPECT_EQ(prompt(c).rfind("$a/aa_enter_extension_number_pound.wav", 0), 0u);
    aa_set("se", "false");
    aa_set("sd", "false");
    aa_set("sl", "false");
    EXPECT_EQ(prompt(c), "space20");
}

TEST_F(menus, state_prompts_of_the_dialogue) {
    int target = extension("41");
    int c = call();
    struct {
        const char* state;
        const char* dialled;
        const char* expect;
    } cases[] = {
        {"wait_digits", "", ""},
        {"special", "", ""},
        {"say_name", "41", "$a/aa_say_extension.wav $a/bi_4.wav $a/bi_1.wav"},
        {"name_not_existing", "", "$a/aa_not_existing.wav space20"},
        {"ask3", "", "$a/pb_hold.wav space50"},
        {"say_ver", "",
         "$a/bi_4.wav $a/bi_dot.wav $a/bi_5.wav $a/bi_dot.wav $a/bi_1.wav $a/bi_dot.wav "
         "$a/bi_1.wav $a/bi_1.wav $a/bi_0.wav $a/bi_7.wav"},
        {"restore", "", "$m/dingdong.wav"},
    };
    for (const auto& k : cases) {
        put(cobjs, c, "is", k.state);
        put(cobjs, c, "i1", std::to_string(target) + " " + k.dialled);
        EXPECT_EQ(prompt(c), k.expect) << k.state;
    }
    ext_set(target, "name_use", "TRUE");
    put(cobjs, c, "is", "say_name");
    EXPECT_EQ(prompt(c), "$a/aa_say_extension.wav recordings/name" + std::to_string(target) + ".wav");

    // The cell-phone menu numbers only the options present.
    put(cobjs, c, "is", "cell_calling");
    EXPECT_EQ(prompt(c),
              "$a/aa_outbound.wav $a/bi_press_1.wav $a/aa_goto_mailbox.wav $a/bi_press_2.wav "
              "$a/aa_goto_attendant.wav $a/bi_press_3.wav space50");
    put(users, target, "credit", "5.00");
    add_account(domain, "card", "callingcards");
    EXPECT_EQ(prompt(c),
              "$a/aa_outbound.wav $a/bi_press_1.wav $a/aa_recv_cb.wav $a/bi_press_2.wav "
              "$a/aa_goto_mailbox.wav $a/bi_press_3.wav $a/aa_check_credit.wav $a/bi_press_4.wav space50");
}

TEST_F(menus, trunk_call_waits_then_welcomes) {
    int c = make_primary("attendant", "7");
    put(legs, primary_of(c), "trunk", "1");
    put(cobjs, c, "iu", std::to_string(aa));
    {
        attendant_cobj view(c, 0);
        view.start(0, true);
    }
    EXPECT_EQ(state(c), "wait");
    EXPECT_EQ(played().back(), "$m/noise.wav") << "answer_wait empty: a second of noise";
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=wait Expires=1000"));
    fire(c, "wait");
    EXPECT_EQ(state(c), "welcome");
}

// The decision over the collected keys, one case per row: the keys, the
// attendant's and domain's settings, the state reached and where the call
// went.
TEST_F(menus, menu_decisions_over_collected_keys) {
    std::map<std::string, int> accounts;
    for (const char* name : {"40x", "41", "410", "55", "655"}) {
        accounts[name] = extension(name);
        registration(accounts[name]);
    }
    struct {
        const char* name;
        std::map<std::string, std::string> columns;
        const char* keys;
        const char* state;   // empty: the call left the menu
        const char* routed;  // the account the call was handed to
    } cases[] = {
        {"automatic: 41 complete at once", {{"verify", "false"}}, "41", "noise", ""},
        {"automatic: 4 waits", {}, "4", "wait_digits", ""},
        {"automatic: unknown number", {}, "7", "not_existing", ""},
        {"verify announces", {}, "41", "say_name", ""},
        {"completion 3 at the third digit", {{"completion", "3"}, {"verify", "false"}}, "410", "noise", ""},
        {"completion 3 waits when a menu entry begins so",
         {{"completion", "3"}, {"input_0", "4105"}, {"code_0", "55"}},
         "410",
         "wait_digits",
         ""},
        {"pound: digits until #", {{"completion", "pound"}}, "41", "wait_digits", ""},
        {"pound: # completes an unknown number", {{"completion", "pound"}}, "77#", "not_existing", ""},
        {"excluded", {{"excluded", "12 41"}}, "41#", "not_existing", ""},
        {"entry 5 dials 55", {{"input_0", "5"}, {"code_0", "55"}}, "5", "", "55"},
        {"entry 5# needs #", {{"input_0", "5#"}, {"code_0", "55"}}, "5", "wait_digits", ""},
        {"entry 5# with #", {{"input_0", "5#"}, {"code_0", "55"}}, "5#", "", "55"},
        {"pattern without code is no route", {{"input_0", "4x"}, {"verify", "false"}}, "41", "noise", ""},
        {"pattern routes its replacement", {{"input_0", "6xx"}, {"code_0", "*"}}, "655", "", "655"},
        {"name trigger", {{"name_trigger", "0"}}, "0", "search_name", ""},
        {"language switch", {{"input_0", "9"}, {"prompt_0", "lang"}, {"second_lang", "de"}}, "9", "ask_extension", ""},
        {"star returns to the menu", {}, "4*", "ask_extension", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (const char* column :
             {"verify", "completion", "input_0", "code_0", "prompt_0", "excluded", "name_trigger", "second_lang"})
            aa_set(column, "");
        for (const auto& [column, value] : k.columns) aa_set(column.c_str(), value.c_str());
        app_calls().clear();
        int c = call();
        keys(c, k.keys);
        if (*k.state) {
            EXPECT_EQ(state(c), k.state);
        }
        if (*k.routed) {
            EXPECT_TRUE(routed_to(accounts[k.routed])) << routed();
        } else {
            EXPECT_EQ(routed(), "") << "the call stays with the attendant";
        }
        if (std::string(k.name) == "language switch") {
            EXPECT_EQ(get(cobjs, c, "lang"), "de");
        }
    }
}

TEST_F(menus, mailbox_prefix_sends_to_the_mailbox_unless_external_voicemail) {
    int target = extension("41");
    put(domains, domain, "mb_prefix", "8");
    int c = call();
    keys(c, "841");
    EXPECT_EQ(get(cobjs, c, "type"), "mailbox");
    EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(target));

    put(domains, domain, "voicemail", "999");
    aa_set("verify", "false");
    int c2 = call();
    keys(c2, "841#");
    EXPECT_EQ(get(cobjs, c2, "type"), "attendant");
    EXPECT_EQ(state(c2), "not_existing") << "841 is then an ordinary number";
}

TEST_F(menus, timers_of_the_menu) {
    aa_set("timeout", "7");
    aa_set("operator", "41");
    aa_set("hangup", "60");
    aa_set("welcome_loop", "2");
    int operator_account = extension("41");
    int c = call();
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=timeout Expires=60000"));
    clear_bus_queues();
    eof(c);
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=operator Expires=7000"));
    EXPECT_EQ(state(c), "ask_extension");
    eof(c);
    EXPECT_EQ(state(c), "welcome") << "one loop heard, one left";
    eof(c);
    clear_bus_queues();
    eof(c);
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=operator Expires=1000")) << "loops used up";
    fire(c, "operator");
    EXPECT_TRUE(routed_to(operator_account)) << routed();

    aa_set("operator", "");
    int c2 = call();
    eof(c2);
    eof(c2);
    eof(c2);
    clear_bus_queues();
    eof(c2);
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=loopout Expires=1000"));

    // A digit arms the "press" timer; when it fires the number is finished.
    aa_set("verify", "false");
    int c3 = call();
    clear_bus_queues();
    key(c3, "4");
    EXPECT_EQ(state(c3), "wait_digits");
    std::vector<std::string> t = timers();
    EXPECT_TRUE(has(t, "ClearDialogTimeout")) << "a key clears the caller's timers";
    EXPECT_TRUE(has(t, "SetDialogTimeout Arg1=timeout Expires=60000")) << "and re-arms the hang-up";
    EXPECT_TRUE(has(t, "SetDialogTimeout Arg1=press Arg2=# Expires=3000"));
    fire(c3, "press", "#");
    EXPECT_EQ(state(c3), "not_existing");
    eof(c3);
    EXPECT_EQ(state(c3), "ask_extension") << "the announcement returns to the menu";
}

TEST_F(menus, night_service_redirects_the_first_flag_that_is_on) {
    int off = add_account(domain, "f1", "srvflags");
    int on = add_account(domain, "f2", "srvflags");
    put(srvflags, number(get(users, off, "id")), "state", "false");
    put(srvflags, number(get(users, on, "id")), "state", "true");
    int x41 = extension("41");
    int x42 = extension("42");
    aa_set("flag", "40 f1 f2");
    aa_set("night", "41 41 42");
    int c = call();
    EXPECT_TRUE(routed_to(x42)) << routed();
    EXPECT_TRUE(played().empty()) << "no welcome";
    (void)c;

    aa_set("flag", "#T");
    aa_set("night", "41");
    app_calls().clear();
    call();
    EXPECT_TRUE(routed_to(x41)) << routed();
}

TEST_F(menus, fax_tone_reaches_the_fax_entry) {
    int fax = extension("90");
    aa_set("input_3", "F");
    aa_set("code_3", "90");
    int c = call();
    EXPECT_TRUE(has(commands({"CallID", "Fax"}), "FaxDetection CallID=7 Fax=true"));
    key(c, "F");
    EXPECT_TRUE(routed_to(fax)) << routed();
    EXPECT_TRUE(has(commands({"CallID", "Fax"}), "FaxDetection CallID=7 Fax=false")) << "off when handed on";

    clear_bus_queues();
    aa_set("input_3", "1f");
    call();
    EXPECT_TRUE(has(commands({"CallID", "Fax"}), "FaxDetection CallID=7 Fax=true")) << "lower case switches it on";
}

TEST_F(menus, service_codes_need_an_administrator_and_its_pin) {
    ctrl_write_registry(setting::code_ipadr, str("*#11#"), false);
    ctrl_write_registry(setting::code_restore, str("*#99#"), false);
    std::string marker = ::testing::TempDir() + "menus_reboot_marker";
    std::remove(marker.c_str());
    const str previous_marker = board_reboot_marker;
    board_reboot_marker = str(marker.c_str());

    // Not an administrator: the code is ignored.
    int c = call(true);
    keys(c, "*#");
    EXPECT_EQ(state(c), "special");
    keys(c, "11#1234#");
    EXPECT_EQ(state(c), "special");

    ext_set(caller, "admin", "true");
    ext_set(caller, "mb_pin", "1234");
    int c2 = call(true);
    keys(c2, "*#11#");
    EXPECT_EQ(state(c2), "special") << "the PIN is asked first";
    keys(c2, "9999#");
    EXPECT_EQ(state(c2), "special") << "a wrong PIN";
    keys(c2, "11#1234#");
    EXPECT_EQ(state(c2), "say_ip") << "the code can be keyed again after a wrong entry";
    eof(c2);
    EXPECT_EQ(state(c2), "ask_extension");

    // A stray "#" in the menu does not block "*" "#" later.
    int c3 = call(true);
    keys(c3, "#*#");
    EXPECT_EQ(state(c3), "special");
    keys(c3, "12#*#11#1234#");
    EXPECT_EQ(state(c3), "say_ip") << "after an unknown code the next code is taken";

    int c4 = call(true);
    keys(c4, "*#99#1234#");
    EXPECT_EQ(state(c4), "restore");
    eof(c4);
    EXPECT_TRUE(hung_up());
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "reboot");
    in.close();
    std::remove(marker.c_str());
    board_reboot_marker = previous_marker;
}

TEST_F(menus, waiting_states_end_the_call_without_a_hangup_time) {
    int c = call();
    clear_bus_queues();
    keys(c, "*#");
    EXPECT_EQ(state(c), "special");
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=timeout Expires=30000"));
    fire(c, "timeout");
    EXPECT_TRUE(hung_up());

    clear_bus_queues();
    int c2 = call();
    put(cobjs, c2, "is", "pdenied");
    eof(c2);
    EXPECT_TRUE(hung_up()) << "the refusal ends the call";

    aa_set("hangup", "20");
    clear_bus_queues();
    int c3 = call();
    put(cobjs, c3, "is", "pdenied");
    eof(c3);
    EXPECT_FALSE(hung_up()) << "the attendant's own hang-up time ends it";
}

TEST_F(menus, ringing_returns_to_the_menu_with_star) {
    int target = extension("41");
    int c = call();
    put(cobjs, c, "is", "ringing");
    put(cobjs, c, "i1", std::to_string(target) + " 41");
    int called = add_called(c, "9", "alerting", target);
    clear_bus_queues();
    key(c, "5");
    EXPECT_FALSE(has(timers(), "ClearDialogTimeout")) << "other keys keep the ringing call's timers";
    EXPECT_EQ(state(c), "ringing");
    key(c, "*");
    EXPECT_EQ(state(c), "ask_extension");
    bool ended = false;
    for (const std::string& line : commands({"CallID", "StateCode"}))
        if (line == "SetDialogState CallID=9 StateCode=486") ended = true;
    EXPECT_TRUE(ended || !legs.has_row(called)) << "the ringing leg is hung up";
}

TEST_F(menus, keypad_digits_of_names) {
    std::pair<const char*, const char*> cases[] = {
        {"cat", "228"},     {"bath", "2284"}, {"anne-marie", "2663162743"},
        {"jo zz", "56199"}, {"0a1", "021"},   {"\xe9t", "18"},
    };
    for (const auto& [name, digits] : cases) EXPECT_EQ(s(keypad_digits(str(name))), digits) << name;
}

TEST_F(menus, dial_by_name_finds_and_offers_candidates) {
    int cat = extension("41", "Cat");
    int bath = extension("42", "", "Bath Room");
    int anna1 = extension("43", "Anna");
    int anna2 = extension("44", "anna");
    int hidden = extension("45", "Annabel");
    (void)hidden;
    aa_set("excluded", "45");
    aa_set("name_trigger", "0");
    aa_set("verify", "false");

    std::map<int, str> found;
    find_name_matches(aa_row, domain, str("228"), found);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(s(found[cat]), "228");
    EXPECT_EQ(s(found[bath]), "228417666");

    // 2, 2, 8 cannot tell cat from bath: more keys; 2284 is bath.
    int c = call();
    keys(c, "0");
    EXPECT_EQ(state(c), "search_name");
    keys(c, "228");
    EXPECT_EQ(state(c), "search_name");
    key(c, "4");
    EXPECT_EQ(get(cobjs, c, "ia"), std::to_string(bath)) << "the extension is called";

    // Two annas: equal digits, read out with the keys 1 and 2; Annabel is
    // excluded.
    int c2 = call();
    keys(c2, "02666");
    EXPECT_EQ(state(c2), "select_name");
    EXPECT_EQ(get(cobjs, c2, "i6"), std::to_string(anna1) + " " + std::to_string(anna2));
    EXPECT_EQ(prompt(c2),
              "$a/aa_for.wav $a/bi_4.wav $a/bi_3.wav $a/bi_press_1.wav space10 "
              "$a/aa_for.wav $a/bi_4.wav $a/bi_4.wav $a/bi_press_2.wav space50");
    key(c2, "2");
    EXPECT_EQ(get(cobjs, c2, "ia"), std::to_string(anna2));

    // Nothing matches: the name does not exist, the search begins again.
    int c3 = call();
    keys(c3, "099");
    EXPECT_EQ(state(c3), "name_not_existing");
    eof(c3);
    EXPECT_EQ(state(c3), "search_name");

    // "start" begins at once; a single hit with confirmation is a list.
    aa_set("name_trigger", "Start");
    aa_set("name_confirm", "true");
    aa_set("min_digits", "3");
    int c4 = call();
    EXPECT_EQ(state(c4), "search_name");
    keys(c4, "22");
    EXPECT_EQ(get(cobjs, c4, "i6"), "") << "below min_digits no search";
    key(c4, "8");
    EXPECT_EQ(state(c4), "search_name") << "cat and bath still differ";
    key(c4, "4");
    EXPECT_EQ(state(c4), "select_name");
    EXPECT_EQ(get(cobjs, c4, "i6"), std::to_string(bath));
    key(c4, "0");
    EXPECT_EQ(state(c4), "search_name");
    key(c4, "*");
    EXPECT_EQ(state(c4), "ask_extension");
}

TEST_F(menus, more_than_nine_candidates_are_all_reachable) {
    std::vector<int> bobs;
    for (int i = 0; i < 12; i++) bobs.push_back(extension(std::to_string(60 + i).c_str(), "Bob"));
    int bobby = extension("72", "Bobby");
    aa_set("name_trigger", "0");
    aa_set("verify", "false");
    int c = call();
    keys(c, "0262");
    EXPECT_EQ(state(c), "search_name") << "Bob and Bobby still differ";
    fire(c, "press", "#");
    EXPECT_EQ(state(c), "select_name");
    std::string all = get(cobjs, c, "i6");
    EXPECT_EQ(std::count(all.begin(), all.end(), ' '), 12) << all;
    std::string list = prompt(c);
    EXPECT_NE(list.find("$a/bi_press_9.wav space10 $a/bi_press_pound.wav space50"), std::string::npos) << list;
    EXPECT_EQ(list.find("$a/bi_6.wav $a/bi_9.wav"), std::string::npos) << "the tenth is not read out yet";
    key(c, "#");
    EXPECT_EQ(state(c), "select_name");
    list = prompt(c);
    EXPECT_EQ(list.rfind("$a/aa_for.wav $a/bi_6.wav $a/bi_9.wav $a/bi_press_1.wav", 0), 0u) << list;
    EXPECT_NE(list.find("$a/bi_7.wav $a/bi_2.wav $a/bi_press_4.wav"), std::string::npos) << list;
    key(c, "3");
    EXPECT_EQ(get(cobjs, c, "ia"), std::to_string(bobs[11]));

    // The whole list comes round again after the last page.
    int c2 = call();
    keys(c2, "0262#");
    key(c2, "#");
    key(c2, "#");
    key(c2, "1");
    EXPECT_EQ(get(cobjs, c2, "ia"), std::to_string(bobs[0]));
    (void)bobby;
}

TEST_F(menus, callback_offer_keys) {
    int target = extension("41");
    int c = call(true);
    put(cobjs, c, "is", "ask_cb");
    put(cobjs, c, "i1", std::to_string(target) + " 41");
    key(c, "1");
    EXPECT_EQ(state(c), "callback_active");
    int row = autocallback.find("tuser", str(target, 0));
    ASSERT_NE(row, 0);
    EXPECT_EQ(get(autocallback, row, "fuser"), std::to_string(caller));
    EXPECT_EQ(get(autocallback, row, "number"), "40");
    EXPECT_EQ(get(autocallback, row, "active"), "true");

    put(cobjs, c, "is", "ask_cb2");
    key(c, "*");
    EXPECT_EQ(state(c), "ask_extension") << "back to the attendant's menu";
    put(cobjs, c, "is", "ask_cb2");
    key(c, "2");
    EXPECT_EQ(get(cobjs, c, "type"), "mailbox");
}

TEST_F(menus, connected_caller_keys_collect_codes_and_forget_them) {
    int target = extension("41");
    put(domains, domain, "record_start", "*7");
    put(domains, domain, "record_end", "*8");
    int c = call(true);
    put(cobjs, c, "is", "connected");
    put(cobjs, c, "i1", std::to_string(target) + " 41");
    key(c, "*");
    clear_bus_queues();
    key(c, "7");
    EXPECT_EQ(get(cobjs, c, "i6"), "") << "the recording code is taken and forgotten";
    EXPECT_FALSE(has(timers(), "SetDialogTimeout Arg1=on_dtmf_timeout Expires=5000"))
        << "a code that was acted on arms nothing";
    keys(c, "3");
    EXPECT_EQ(get(cobjs, c, "i6"), "3");
    EXPECT_TRUE(has(timers(), "SetDialogTimeout Arg1=on_dtmf_timeout Expires=5000"));
    fire(c, "on_dtmf_timeout");
    EXPECT_EQ(get(cobjs, c, "i6"), "");

    // An outside caller's keys never switch the recording.
    int c2 = call(false);
    put(cobjs, c2, "is", "connected");
    keys(c2, "*7");
    EXPECT_EQ(get(cobjs, c2, "i6"), "*7");
}

std::vector<std::string> timed_calls;

TEST_F(menus, cell_phone_menu_keys_follow_the_options_present) {
    int target = extension("41");
    int card = add_account(domain, "card", "callingcards");
    auto saved = app_hooks.add_timed_call;
    timed_calls.clear();
    app_hooks.add_timed_call = [](int64_t, int account, const str& kind, const str& first, const str& second) {
        timed_calls.push_back(std::to_string(account) + " " + s(kind) + " " + s(first) + " " + s(second));
    };
    struct {
        const char* key;
        const char* expect;  // the state reached, or what happened
    } cases[] = {
        {"2", "callback"},
        {"3", "mailbox"},
        {"4", "welcome"},
        {"9", "cell_calling"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        timed_calls.clear();
        clear_bus_queues();
        int c = call();
        put(cobjs, c, "is", "cell_calling");
        put(cobjs, c, "i1", std::to_string(target) + " 41");
        key(c, k.key);
        std::string expect = k.expect;
        if (expect == "callback") {
            ASSERT_EQ(timed_calls.size(), 1u);
            EXPECT_EQ(timed_calls[0], std::to_string(target) + " callback 40 " + std::to_string(card));
            EXPECT_TRUE(hung_up());
        } else if (expect == "mailbox") {
            EXPECT_EQ(get(cobjs, c, "type"), "mailbox");
            EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(target));
        } else {
            EXPECT_EQ(state(c), expect);
            EXPECT_TRUE(timed_calls.empty());
        }
    }
    app_hooks.add_timed_call = saved;
}

TEST_F(menus, cell_phone_menu_key_1_hands_the_call_to_the_external_call) {
    static std::vector<std::string> handed;
    handed.clear();
    app_hooks.outbound_call = [](int c, bool ask_pin) {
        handed.push_back(std::to_string(c) + (ask_pin ? " pin" : " number"));
    };
    int target = extension("41");
    struct {
        const char* trust_callerid;
        const char* disa_cid;
        const char* handed;    // what the external call was asked for
        bool shows_extension;  // the caller's leg is the extension's
    } cases[] = {
        {"", "", "pin", true},
        {"true", "", "number", true},
        {"false", "false", "pin", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.trust_callerid);
        put(domains, domain, "trust_callerid", k.trust_callerid);
        put(domains, domain, "disa_cid", k.disa_cid);
        handed.clear();
        int c = call();
        put(cobjs, c, "is", "cell_calling");
        put(cobjs, c, "i1", std::to_string(target) + " 41");
        key(c, "1");
        EXPECT_EQ(handed, std::vector<std::string>{std::to_string(c) + " " + k.handed});
        EXPECT_EQ(get(cobjs, c, "type"), "extcall");
        EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(target));
        EXPECT_EQ(get(legs, primary_of(c), "ext") == std::to_string(target), k.shows_extension);
    }
    app_hooks.outbound_call = nullptr;
}

TEST_F(menus, callback_offer_key_3_rings_the_first_cell_phone_through_the_external_call) {
    int target = extension("41");
    struct {
        const char* state;
        const char* cell_night;
        bool with_cells;
        bool handed;  // the external call took the call object
    } cases[] = {
        {"ask_cb", "", true, true},         {"ask_cb2", "", true, true},
        {"ask_cb", "specify", true, false},  // inside its office hours
        {"ask_cb", "", false, false},       {"ask_cb", "flag on", true, false},
        {"ask_cb", "flag off", true, true},
    };
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
        ext_set(target, (std::string("hours_") + day).c_str(), "0:00-24:00");
    int flag = add_account(domain, "night", "srvflags");
    int flag_row = number(get(users, flag, "id"));
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.state) + " [" + k.cell_night + "]" + (k.with_cells ? " cells" : ""));
        cells.delete_all();
        if (k.with_cells) {
            for (const char* n : {"0171111", "0172222"}) {
                int row = cells.new_row(false);
                put(cells, row, "user", std::to_string(target));
                put(cells, row, "number", n);
            }
        }
        std::string rule = k.cell_night;
        if (rule.rfind("flag ", 0) == 0) {
            put(srvflags, flag_row, "state", rule == "flag on" ? "true" : "false");
            rule = std::to_string(flag);
        }
        ext_set(target, "cell_night", rule.c_str());
        app_calls().clear();
        int c = call();
        put(cobjs, c, "is", k.state);
        put(cobjs, c, "i1", std::to_string(target) + " 41");
        app_calls().clear();
        key(c, "3");
        if (k.handed) {
            EXPECT_EQ(routed(), "start " + std::to_string(c) + " extcall 0 0171111");
            EXPECT_EQ(get(cobjs, c, "type"), "extcall");
            EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(target));
        } else {
            EXPECT_EQ(routed(), "");
            EXPECT_EQ(get(cobjs, c, "type"), "attendant");
        }
    }
    cells.delete_all();
}

}  // namespace
