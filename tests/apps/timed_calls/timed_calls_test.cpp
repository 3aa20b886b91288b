// The timed-call list and its runner on real tables: due order with ties
// in the order added, the two forms of removal, the wake-up due times of a
// local clock time, the start-up load of the wake-up calls, and the runner
// that places at most one due call per tick through the caller
// application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/caller/service_calls.h"
#include "apps/common/app_hooks.h"
#include "apps/timed_calls/timed_call_list.h"
#include "apps/timed_calls/timed_calls.h"
#include "core/clock.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "tests/callcontrol/event_fixture.h"
#include "webfiles/dictionary.h"

namespace {

std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& [due, t] : timed_call_entries)
        out.push_back(std::to_string(due) + " " + std::to_string(t.account) + " " + s(t.kind) + " " + s(t.text2));
    return out;
}

int64_t now_ms() { return static_cast<int64_t>(ms_timestamp().value); }

class timed : public event_test {
public:
    int ext = 0;

    void SetUp() override {
        event_test::SetUp();
        timed_call_entries.clear();
        app_hooks.add_timed_call = add_timed_call;
        app_hooks.remove_timed_calls = remove_timed_calls;
        extension_command_listeners.add(wakeup_setting_command);
        // The caller application places the calls, as the server wires it.
        app_hooks.wakeup_call = start_wakeup_call;
        app_hooks.callback_call = start_callback_call;
        app_hooks.conference_join_call = start_conference_join_call;
        ext = make_extension(domain, "123", "pw");
        // The wake-up call's caller name comes from the dictionary.
        load_dictionary_text(str("area\titem\ten\tde\n\twakeup\tWake-up call\tWeckruf\n"));
        hooks().clear();
    }
    void TearDown() override {
        app_hooks.add_timed_call = nullptr;
        app_hooks.remove_timed_calls = nullptr;
        extension_command_listeners.clear();
        app_hooks = app_hook_table();
        timed_call_entries.clear();
        event_test::TearDown();
    }
    void registration(int account, const char* contact) {
        int r = registrations.new_row(false);
        put(registrations, r, "contact", contact);
        put(registrations, r, "tuser", std::to_string(account));
        put(registrations, r, "fuser", std::to_string(account));
    }
    static std::vector<int> caller_calls() {
        std::vector<int> out;
        for (int c = cobjs.first_row(); c; c = cobjs.next_row(c))
            if (get(cobjs, c, "type") == "caller") out.push_back(c);
        return out;
    }
    static int start_dialogs() {
        int n = 0;
        for (const std::string& l : commands({})) n += l == "StartDialog";
        clear_bus_queues();
        return n;
    }
};

TEST(timed_call_list, due_order_ties_in_insertion_order_and_both_removals) {
    timed_call_entries.clear();
    add_timed_call(2000, 1, str("wakeup"), str(), str("a"));
    add_timed_call(1000, 1, str("wakeup"), str(), str("b"));
    add_timed_call(2000, 2, str("conf_join"), str("40"), str("7"));
    add_timed_call(2000, 1, str("wakeup"), str(), str("c"));
    add_timed_call(3000, 2, str("conf_join"), str("41"), str("7"));
    add_timed_call(3000, 2, str("conf_join"), str("42"), str("8"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"1000 1 wakeup b", "2000 1 wakeup a", "2000 2 conf_join 7",
                                                  "2000 1 wakeup c", "3000 2 conf_join 7", "3000 2 conf_join 8"}));

    // Row 0: only the earliest entry of the account and kind goes, even
    // with several of them.
    remove_timed_calls(1, str("wakeup"), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"2000 1 wakeup a", "2000 2 conf_join 7", "2000 1 wakeup c",
                                                  "3000 2 conf_join 7", "3000 2 conf_join 8"}));
    // A schedule row: every entry of that schedule for the account.
    remove_timed_calls(2, str("conf_join"), 7);
    EXPECT_EQ(listed(), (std::vector<std::string>{"2000 1 wakeup a", "2000 1 wakeup c", "3000 2 conf_join 8"}));
    remove_timed_calls(3, str("wakeup"), 0);
    remove_timed_calls(1, str("callback"), 0);
    EXPECT_EQ(listed().size(), 3u) << "nothing of another account or kind goes";
    timed_call_entries.clear();
}

TEST(wakeup_due_time, next_moment_of_a_local_clock_time) {
    const int64_t at_065940 = int64_t(1767596380) * 1000 + 250;  // 2026-01-05 06:59:40.250 UTC
    struct {
        const char* wanted;
        int64_t minutes;
    } cases[] = {
        {"7:00", 1},                                // due at 07:00:40.250, the seconds of now kept
        {"6:59", 0},                                // the current minute is due at once
        {"6:58", 1439},                             // one minute earlier is tomorrow
        {"0:00", 17 * 60 + 1}, {"23:59", 17 * 60},  // later today
    };
    for (const auto& k : cases)
        EXPECT_EQ(wakeup_due_time(str(k.wanted), str("GMT"), at_065940), at_065940 + k.minutes * 60000) << k.wanted;
}

TEST_F(timed, runner_places_one_due_call_per_tick_in_due_order) {
    registration(ext, "<sip:123@127.0.0.1:5071>");
    int64_t now = now_ms();
    add_timed_call(now + 60000, ext, str("wakeup"), str(), str());
    add_timed_call(now - 1000, ext, str("wakeup"), str(), str());
    add_timed_call(now - 1000, ext, str("unknown"), str(), str());
    add_timed_call(now - 1000, ext, str("wakeup"), str(), str());

    run_timed_calls(now);
    EXPECT_EQ(caller_calls().size(), 1u) << "one call per tick";
    EXPECT_EQ(start_dialogs(), 1);
    EXPECT_EQ(timed_call_entries.size(), 3u);
    run_timed_calls(now);
    EXPECT_EQ(caller_calls().size(), 1u) << "an unknown kind is dropped when due";
    EXPECT_EQ(timed_call_entries.size(), 2u);
    run_timed_calls(now);
    EXPECT_EQ(caller_calls().size(), 2u) << "the entry added later with the same due time follows";
    run_timed_calls(now);
    EXPECT_EQ(timed_call_entries.size(), 1u) << "the entry due later waits";
    run_timed_calls(now + 60000);
    EXPECT_TRUE(timed_call_entries.empty());
    EXPECT_EQ(caller_calls().size(), 3u);
    for (int c : caller_calls()) {
        EXPECT_EQ(get(cobjs, c, "is"), "wakeup");
        EXPECT_EQ(get(cobjs, c, "i2"), "60");
        EXPECT_EQ(get(cobjs, c, "to"), "\"Wake-up call\" <sip:wakeup@example.com>");
    }
}

TEST_F(timed, wakeup_caller_name_is_in_the_accounts_web_language) {
    registration(ext, "<sip:123@127.0.0.1:5071>");
    put(domains, domain, "lang_web", "de");
    add_timed_call(now_ms() - 1, ext, str("wakeup"), str(), str());
    run_timed_calls(now_ms());
    std::vector<int> calls = caller_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(get(cobjs, calls[0], "to"), "\"Weckruf\" <sip:wakeup@example.com>");
}

TEST_F(timed, wakeup_clears_the_setting_even_when_the_call_cannot_start) {
    put(extensions, number(get(users, ext, "id")), "wakeup", "7:00");
    add_timed_call(now_ms() - 1, ext, str("wakeup"), str(), str());
    run_timed_calls(now_ms());
    EXPECT_EQ(get(extensions, number(get(users, ext, "id")), "wakeup"), "");
    EXPECT_EQ(start_dialogs(), 0) << "no registration: nothing rings";
    for (int c : caller_calls())
        for (int l = legs.first_row(); l; l = legs.next_row(l)) EXPECT_NE(get(legs, l, "ref"), std::to_string(c));
}

TEST_F(timed, callback_calls_the_number_for_the_extension) {
    int card = add_account(domain, "800", "callingcards");
    db_test::add_carrier_plan(domain, ext);

    add_timed_call(now_ms(), ext, str("callback"), str("5551234"), str(std::to_string(card).c_str()));
    run_timed_calls(now_ms());
    std::vector<int> calls = caller_calls();
    ASSERT_EQ(calls.size(), 1u);
    int c = calls[0];
    EXPECT_EQ(get(cobjs, c, "is"), "cb");
    EXPECT_EQ(get(cobjs, c, "i1"), std::to_string(ext));
    EXPECT_EQ(get(cobjs, c, "i3"), "5551234");
    EXPECT_EQ(get(cobjs, c, "i4"), std::to_string(ext));
    EXPECT_EQ(get(cobjs, c, "i5"), std::to_string(card));
    EXPECT_EQ(get(cobjs, c, "to"), "\"5551234\" <sip:5551234@example.com>");
    EXPECT_EQ(start_dialogs(), 1) << "the carrier is called";
}

TEST_F(timed, start_up_lists_the_wakeup_calls_only) {
    make_extension(domain, "124", "pw");  // no wake-up time: not listed
    put(extensions, number(get(users, ext, "id")), "wakeup", "7:30");
    add_timed_call(now_ms(), ext, str("callback"), str("5551234"), str("9"));
    int64_t before = now_ms();
    load_wakeup_calls();
    int64_t after = now_ms();
    ASSERT_EQ(timed_call_entries.size(), 1u) << "callbacks do not survive a restart";
    const timed_call& t = timed_call_entries.begin()->second;
    EXPECT_EQ(t.account, ext);
    EXPECT_EQ(s(t.kind), "wakeup");
    EXPECT_GE(t.due, wakeup_due_time(str("7:30"), user_timezone(ext), before) - 60000);
    EXPECT_LE(t.due, wakeup_due_time(str("7:30"), user_timezone(ext), after) + 60000);

    // The settings writer keeps the list in step with the setting.
    set_extension_value(ext, str("wakeup"), str("8:00"));
    ASSERT_EQ(timed_call_entries.size(), 1u);
    set_extension_value(ext, str("wakeup"), str(""));
    EXPECT_TRUE(timed_call_entries.empty());
}

}  // namespace
