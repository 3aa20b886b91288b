// The mailbox dialogue on a fixture root: the states a call starts in, the
// PIN and its guessing limits, the keys of the messages, the storing of a
// caller's recording with its copies, the listing and counting of the
// messages and the mailbox size rule. The bus commands are read from the
// queue to the server side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/voicemail/mailbox.h"
#include "apps/voicemail/mailbox_cobj.h"
#include "apps/voicemail/voice_messages.h"
#include "apps/voicemail/voicemail_hooks.h"
#include "core/clock.h"
#include "db/pin_rule.h"
#include "db/tables.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

std::vector<std::string> full_mails;

class mailbox : public event_test {
public:
    int owner = 0, caller = 0, other = 0;

    void SetUp() override {
        event_test::SetUp();
        full_mails.clear();
        voicemail_hooks.send_mailbox_full_email = [](int account, int, int count) {
            full_mails.push_back(std::to_string(account) + " " + std::to_string(count));
        };
        owner = make_extension(domain, "41", "pw41");
        caller = make_extension(domain, "40", "pw40");
        other = make_extension(domain, "42", "pw42");
        ext_set(owner, "mb_pin", "2581");
        ext_set(owner, "name_use", "false");
    }
    void TearDown() override {
        voicemail_hooks = voicemail_hook_table();
        clear_mailbox_lock(owner, own_phone(owner));
        event_test::TearDown();
    }
    static void ext_set(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
    static std::string ext_get(int account, const char* column) {
        return get(extensions, number(get(users, account, "id")), column);
    }
    // A mailbox call of the owner from the device of the extension (0: a
    // trunk or an unknown caller).
    int call_from(int extension) {
        int c = make_primary("mailbox", "7", extension);
        put(cobjs, c, "iu", std::to_string(owner));
        put(cobjs, c, "from", "\"Forty\" <sip:40@example.com>");
        return c;
    }
    // A mailbox call of the owner through a trunk, from the number.
    int call_from_outside(const char* from) {
        int c = make_primary("mailbox", "7");
        put(legs, primary_of(c), "trunk", "1");
        put(cobjs, c, "iu", std::to_string(owner));
        put(cobjs, c, "from", std::string("<sip:") + from + "@carrier.example>");
        return c;
    }
    int message(int account, const char* state, const char* type = "vmail", int age_ms = 0) {
        int row = messages.new_row(false);
        put(messages, row, "user", std::to_string(account));
        put(messages, row, "new", state);
        put(messages, row, "type", type);
        put(messages, row, "from", "<sip:40@example.com>");
        ms_timestamp start;
        start.value -= static_cast<uint64_t>(age_ms);
        put(messages, row, "start", s(start.to_text()));
        put(messages, row, "filename", "recordings/msg" + std::to_string(row) + ".wav");
        return row;
    }
    // The lock key of a call from the extension's own phone.
    static str own_phone(int extension) { return str("extension ") + str(extension, 0); }
    static std::string state_of(int c) { return get(cobjs, c, "is"); }
    static bool hung_up() {
        for (const std::string& line : commands({"StateCode"}))
            if (line == "SetDialogState StateCode=486") return true;
        return false;
    }
    void keys(int c, const char* typed) {
        for (const char* k = typed; *k; k++) {
            mailbox_cobj view(c, 0);
            mailbox_on_dtmf(view, str(std::string(1, *k).c_str()));
        }
    }
};

TEST_F(mailbox, trivial_pins_are_refused) {
    struct pin_case {
        const char* pin;
        bool trivial;
    } cases[] = {{"1111", true}, {"1234", true},  {"7890", true},  {"4321", true},  {"41", true},
                 {"", true},     {"2581", false}, {"1243", false}, {"9911", false}, {"0001", false}};
    for (const pin_case& c : cases) EXPECT_EQ(trivial_pin(str(c.pin), str("41")), c.trivial) << c.pin;
}

TEST_F(mailbox, owner_access_needs_the_pin_unless_from_the_owners_own_phone) {
    struct entry_case {
        const char* name;
        bool own_device;
        bool owner_flag;
        const char* enter_pin;
        const char* pin;
        const char* state;
    } cases[] = {
        {"own phone, PIN asked", true, false, "", "2581", "ask_pin"},
        {"own phone, PIN skipped", true, false, "false", "2581", "menu"},
        {"caller id of a trunk, PIN skipped", false, true, "false", "2581", "ask_pin"},
        {"own phone, no PIN yet: set one", true, false, "false", "", "pin_greet"},
        {"not the own phone, no PIN yet", false, true, "", "", "ask_pin"},
        {"somebody else", false, false, "false", "2581", "announcement"},
    };
    for (const entry_case& e : cases) {
        put(domains, domain, "mb_enter_pin", e.enter_pin);
        ext_set(owner, "mb_pin", e.pin);
        int c = call_from(e.own_device ? owner : 0);
        {
            mailbox_cobj view(c, 0);
            view.start(e.owner_flag);
        }
        EXPECT_EQ(state_of(c), e.state) << e.name;
    }
}

TEST_F(mailbox, wrong_pins_end_the_call_and_lock_the_mailbox_after_repeated_calls) {
    struct limit_case {
        const char* fail_count;
        int allowed;
    } cases[] = {{"", 3}, {"0", 3}, {"2", 2}};
    for (const limit_case& l : cases) {
        clear_mailbox_lock(owner, own_phone(owner));
        put(domains, domain, "mb_fail_count", l.fail_count);
        int c = call_from(owner);
        {
            mailbox_cobj view(c, 0);
            view.start(false);
        }
        for (int attempt = 1; attempt < l.allowed; attempt++) {
            keys(c, "1111");
            EXPECT_EQ(state_of(c), "wrong_pin") << l.fail_count << " attempt " << attempt;
        }
        clear_bus_queues();
        keys(c, "1111");
        EXPECT_TRUE(hung_up()) << l.fail_count;
    }
    // Three calls that failed: the right PIN no longer opens the mailbox.
    clear_mailbox_lock(owner, own_phone(owner));
    for (int call = 0; call < 3; call++) count_failed_mailbox_call(owner, own_phone(owner));
    EXPECT_TRUE(mailbox_owner_locked(owner, own_phone(owner)));
    int c = call_from(owner);
    {
        mailbox_cobj view(c, 0);
        view.start(false);
    }
    clear_bus_queues();
    keys(c, "2581");
    EXPECT_TRUE(hung_up());
}

TEST_F(mailbox, hanging_up_after_wrong_pins_counts_as_a_failed_call) {
    for (int call = 0; call < 3; call++) {
        EXPECT_FALSE(mailbox_owner_locked(owner, own_phone(owner))) << call;
        int c = call_from(owner);
        {
            mailbox_cobj view(c, 0);
            view.start(false);
        }
        keys(c, "1111");
        EXPECT_EQ(state_of(c), "wrong_pin");
        mailbox_cobj view(c, 0);
        view.on_hangup();
    }
    EXPECT_TRUE(mailbox_owner_locked(owner, own_phone(owner)));
}

// Another caller's failed calls lock that caller out, never the owner's
// own phone.
TEST_F(mailbox, failed_calls_lock_out_the_caller_that_failed) {
    int other = users.new_row(true);
    str outside("number 4930999999");
    for (int call = 0; call < 3; call++) count_failed_mailbox_call(owner, own_phone(other));
    EXPECT_TRUE(mailbox_owner_locked(owner, own_phone(other)));
    EXPECT_FALSE(mailbox_owner_locked(owner, own_phone(owner)));
    EXPECT_FALSE(mailbox_owner_locked(owner, outside));
    message(owner, "true");
    int c = call_from(owner);
    {
        mailbox_cobj view(c, 0);
        view.start(false);
    }
    keys(c, "2581");
    EXPECT_EQ(state_of(c), "read_messages") << "the owner's own phone with the right PIN";
    for (int call = 0; call < 3; call++) count_failed_mailbox_call(owner, outside);
    EXPECT_TRUE(mailbox_owner_locked(owner, outside));
    EXPECT_FALSE(mailbox_owner_locked(owner, own_phone(owner)));
    clear_mailbox_lock(owner, own_phone(other));
    clear_mailbox_lock(owner, outside);
}

// A caller from outside is counted by the number he calls from: a stranger
// guessing PINs through a trunk locks out that number, not the owner
// calling in from his mobile.
TEST_F(mailbox, outside_callers_are_counted_by_their_number) {
    message(owner, "true");
    for (int call = 0; call < 3; call++) {
        int c = call_from_outside("+4930999999");
        {
            mailbox_cobj view(c, 0);
            view.start(true);
        }
        keys(c, "1111");
        EXPECT_EQ(state_of(c), "wrong_pin") << call;
        mailbox_cobj view(c, 0);
        view.on_hangup();
    }
    int stranger = call_from_outside("+4930999999");
    {
        mailbox_cobj view(stranger, 0);
        view.start(true);
    }
    clear_bus_queues();
    keys(stranger, "2581");
    EXPECT_TRUE(hung_up()) << "the number that failed stays locked out";

    int mobile = call_from_outside("+491701234567");
    {
        mailbox_cobj view(mobile, 0);
        view.start(true);
    }
    clear_bus_queues();
    keys(mobile, "2581");
    EXPECT_FALSE(hung_up());
    EXPECT_EQ(state_of(mobile), "read_messages") << "the owner from another number";
    mailbox_cobj view(stranger, 0);
    clear_mailbox_lock(owner, mailbox_caller(view));
}

TEST_F(mailbox, right_pin_opens_the_messages) {
    message(owner, "true");
    int c = call_from(owner);
    {
        mailbox_cobj view(c, 0);
        view.start(false);
    }
    keys(c, "258");
    EXPECT_EQ(state_of(c), "ask_pin");
    keys(c, "1");
    EXPECT_EQ(state_of(c), "read_messages");
}

TEST_F(mailbox, a_new_pin_is_typed_twice_and_trivial_ones_are_refused) {
    struct change_case {
        const char* typed;
        const char* pin;
        const char* state;
    } cases[] = {
        {"213571357", "1357", "menu"},       // menu key 2, then the new PIN twice
        {"213571358", "2581", "pin_greet"},  // the second entry differs
        {"21234", "2581", "pin_greet"},      // an ascending run
        {"21111", "2581", "pin_greet"},      // one digit
    };
    for (const change_case& k : cases) {
        ext_set(owner, "mb_pin", "2581");
        int c = call_from(owner);
        put(cobjs, c, "is", "menu");
        keys(c, k.typed);
        EXPECT_EQ(ext_get(owner, "mb_pin"), k.pin) << k.typed;
        EXPECT_EQ(state_of(c), k.state) << k.typed;
    }
}

TEST_F(mailbox, speed_keys_of_a_message) {
    struct speed_case {
        const char* typed;
        const char* speeds;
    } cases[] = {{"33", "2 3"}, {"11", "-1 -2"}, {"22", "0 1"}, {"23", "0 2"}};
    for (const speed_case& k : cases) {
        int c = call_from(owner);
        put(cobjs, c, "is", "read_short");
        put(cobjs, c, "i5", "1");
        clear_bus_queues();
        keys(c, k.typed);
        std::string speeds;
        for (const std::string& line : commands({"Speed"})) {
            size_t at = line.find("Speed=");
            if (at == std::string::npos) continue;
            speeds += (speeds.empty() ? "" : " ") + line.substr(at + 6);
        }
        EXPECT_EQ(speeds, k.speeds) << k.typed;
    }
}

TEST_F(mailbox, list_counts_and_indicator) {
    int saved = message(owner, "false");
    int first = message(owner, "true");
    message(owner, "true", "record");
    int second = message(owner, "true");
    put(messages, second, "urgent", "urgent");
    message_counts counts;
    str list = mailbox_message_list(owner, counts);
    EXPECT_EQ(s(list), std::to_string(first) + ":2 " + std::to_string(second) + ":3 " + std::to_string(saved) + ":1");
    update_mwi(owner);
    EXPECT_EQ(ext_get(owner, "vm_indicator"), "2/1 (1/0)");
    // A file missing for over a minute takes its row with it.
    int gone = message(owner, "false", "vmail", 61000);
    mailbox_message_list(owner, counts);
    EXPECT_FALSE(messages.has_row(gone));
}

TEST_F(mailbox, the_message_just_heard_updates_the_lamp) {
    int row = message(owner, "true");
    update_mwi(owner);
    EXPECT_EQ(ext_get(owner, "vm_indicator"), "1/0 (0/0)");
    int c = call_from(owner);
    put(cobjs, c, "is", "next_message");
    put(cobjs, c, "i1", std::to_string(row) + ":1");
    {
        mailbox_cobj view(c, 0);
        mailbox_on_eof(view);
    }
    EXPECT_EQ(get(messages, row, "new"), "false");
    EXPECT_EQ(ext_get(owner, "vm_indicator"), "0/1 (0/0)");
    EXPECT_EQ(state_of(c), "menu");
}

TEST_F(mailbox, size_rule_removes_saved_messages_until_one_fits) {
    struct size_case {
        const char* own;
        const char* of_domain;
        int saved, fresh, temporary;
        const char* state;
        int left;  // rows of the owner afterwards
        size_t mails;
    } cases[] = {
        {"2", "", 5, 0, 0, "announcement", 1, 0},
        {"3", "", 3, 0, 2, "announcement", 4, 0},  // rows under way do not count
        {"3", "", 0, 3, 0, "full", 3, 1},
        {"", "abc", 3, 0, 0, "announcement", 3, 0},
        {"0", "", 1, 0, 0, "full", 1, 0},
        {"", "-1", 1, 0, 0, "full", 1, 0},
    };
    for (const size_case& k : cases) {
        messages.delete_all();
        full_mails.clear();
        ext_set(owner, "mb_size", k.own);
        put(domains, domain, "mb_size", k.of_domain);
        for (int i = 0; i < k.saved; i++) message(owner, "false");
        for (int i = 0; i < k.fresh; i++) message(owner, "true");
        for (int i = 0; i < k.temporary; i++) message(owner, "true", i % 2 ? "msg" : "com");
        EXPECT_EQ(s(mailbox_room_state(owner, 0)), k.state) << k.own << "/" << k.of_domain;
        EXPECT_EQ(static_cast<int>(messages.search("user", str(owner, 0), db_table::no_limit, 0, false).size()), k.left)
            << k.own << "/" << k.of_domain;
        EXPECT_EQ(full_mails.size(), k.mails) << k.own << "/" << k.of_domain;
    }
}

TEST_F(mailbox, hang_up_keeps_a_recording_of_one_second_and_copies_it_once) {
    ext_set(owner, "mailbox_access", "42 42 41 nobody");
    ext_set(owner, "mailbox_group", "40");
    struct hangup_case {
        int age_ms;
        bool kept;
        const char* duration;
    } cases[] = {{500, false, ""}, {1000, true, "1"}, {2000, true, "2"}};
    for (const hangup_case& h : cases) {
        messages.delete_all();
        int c = call_from(caller);
        int row = message(owner, "true", "com", h.age_ms);
        put(cobjs, c, "is", "record");
        put(cobjs, c, "i4", std::to_string(row));
        {
            mailbox_cobj view(c, 0);
            view.on_hangup();
        }
        EXPECT_EQ(messages.has_row(row), h.kept) << h.age_ms;
        if (!h.kept) continue;
        EXPECT_EQ(get(messages, row, "type"), "vmail");
        EXPECT_EQ(get(messages, row, "duration"), h.duration) << h.age_ms;
        std::string call_id = get(messages, row, "callid");
        EXPECT_EQ(call_id, "p7@h");
        auto rows = [](int account) { return messages.search("user", str(account, 0), db_table::no_limit, 0, false); };
        ASSERT_EQ(rows(other).size(), 1u);
        EXPECT_EQ(get(messages, *rows(other).begin(), "callid"), call_id);
        ASSERT_EQ(rows(caller).size(), 1u);
        EXPECT_EQ(get(messages, *rows(caller).begin(), "callid"), call_id + "#" + std::to_string(caller));
        EXPECT_EQ(rows(owner).size(), 1u);
    }
}

TEST_F(mailbox, key_0_after_recording_delivers_the_message_before_the_escape) {
    ext_set(owner, "mailbox_escape", "40");
    int c = call_from(caller);
    int row = message(owner, "true", "com", 2000);
    put(cobjs, c, "is", "record");
    put(cobjs, c, "i4", std::to_string(row));
    keys(c, "#");
    EXPECT_EQ(state_of(c), "after_recording");
    EXPECT_EQ(get(messages, row, "type"), "vmail");
    keys(c, "0");
    EXPECT_TRUE(messages.has_row(row));
    EXPECT_EQ(ext_get(owner, "vm_indicator"), "1/0 (0/0)");
}

TEST_F(mailbox, a_moved_message_becomes_a_voice_message_of_the_recipient) {
    int row = message(owner, "false", "msg");
    int c = call_from(owner);
    put(cobjs, c, "is", "mm1");
    put(cobjs, c, "i1", std::to_string(row) + ":1");
    put(cobjs, c, "i4", std::to_string(row));
    keys(c, "42#");
    EXPECT_EQ(get(messages, row, "user"), std::to_string(other));
    EXPECT_EQ(get(messages, row, "type"), "vmail");
    EXPECT_EQ(get(messages, row, "new"), "true");
    EXPECT_EQ(ext_get(other, "vm_indicator"), "1/0 (0/0)");
}

TEST_F(mailbox, forward_target_is_the_whole_number_typed) {
    make_extension(domain, "421", "pw421");
    int row = message(owner, "false");
    int c = call_from(owner);
    put(cobjs, c, "is", "move_mailbox");
    put(cobjs, c, "i1", std::to_string(row) + ":1");
    keys(c, "42");
    EXPECT_EQ(state_of(c), "move_mailbox");
    keys(c, "1#");
    EXPECT_EQ(state_of(c), "move_confirm");
    EXPECT_EQ(get(cobjs, c, "i2"), "421");
}

TEST_F(mailbox, greeting_list_keeps_greetings_one_to_five_with_files) {
    ext_set(owner, "personal_greetings", "2 7 3 9");
    db_test::put_file("recordings/personal" + std::to_string(owner) + "-2.wav", "RIFF2");
    db_test::put_file("recordings/personal" + std::to_string(owner) + "-7.wav", "RIFF7");
    int c = call_from(owner);
    put(cobjs, c, "is", "menu");
    keys(c, "9");
    EXPECT_EQ(state_of(c), "greet_list");
    EXPECT_EQ(ext_get(owner, "personal_greetings"), "2");
    EXPECT_FALSE(str(("recordings/personal" + std::to_string(owner) + "-7.wav").c_str()).file_exists());
}

TEST_F(mailbox, picture_file_takes_a_base_name_only) {
    struct picture_case {
        const char* setting;
        const char* file;
    } cases[] = {{"http://{x-pre-http}/images/me.jpg", "recordings/me.jpg"},
                 {"http://{x-pre-http}/images/../pbx.xml", ""},
                 {"http://{x-pre-http}/images/a/b.jpg", ""},
                 {"http://example.com/me.jpg", ""}};
    for (const picture_case& p : cases) {
        ext_set(owner, "picture", p.setting);
        EXPECT_EQ(s(picture_file(owner)), p.file) << p.setting;
    }
}

TEST_F(mailbox, external_voicemail_takes_the_call) {
    put(domains, domain, "voicemail", "777");
    int c = call_from(caller);
    app_calls().clear();
    {
        mailbox_cobj view(c, 0);
        view.start(false);
    }
    EXPECT_EQ(get(cobjs, c, "type"), "extcall");
    ASSERT_EQ(app_calls().size(), 1u);
    EXPECT_EQ(app_calls()[0], "start " + std::to_string(c) + " extcall 0 sip:777@example.com");
    EXPECT_EQ(get(cobjs, c, "is"), "");
}

TEST_F(mailbox, size_zero_answers_and_ends_without_recording) {
    ext_set(owner, "mb_size", "0");
    int c = call_from(caller);
    {
        mailbox_cobj view(c, 0);
        view.start(false);
    }
    EXPECT_EQ(state_of(c), "full");
    clear_bus_queues();
    {
        mailbox_cobj view(c, 0);
        mailbox_on_eof(view);
    }
    EXPECT_EQ(commands({"StateCode"}), std::vector<std::string>{"SetDialogState StateCode=487"});
    EXPECT_TRUE(messages.search("user", str(owner, 0), db_table::no_limit, 0, false).empty());
}

TEST_F(mailbox, no_key_for_the_inactivity_time_ends_the_call) {
    int c = call_from(caller);
    {
        mailbox_cobj view(c, 0);
        view.start(false);
    }
    clear_bus_queues();
    {
        mailbox_cobj view(c, 0);
        mailbox_on_timeout(view, str("inactive"), str());
    }
    EXPECT_TRUE(hung_up());
}

TEST_F(mailbox, deleting_and_saving_act_on_every_copy_of_the_call) {
    struct shared_case {
        char key;
        bool copies_left;
        const char* state_left;
    } cases[] = {{'7', false, ""}, {'9', true, "false"}};
    for (const shared_case& k : cases) {
        messages.delete_all();
        int row = message(owner, "true");
        put(messages, row, "callid", "abc@h");
        int copy = copy_message(other, row, true);
        int alone = copy_message(caller, row, false);
        int c = call_from(owner);
        put(cobjs, c, "is", "next_message");
        put(cobjs, c, "i1", std::to_string(row) + ":1");
        keys(c, std::string(1, k.key).c_str());
        EXPECT_EQ(messages.has_row(copy), k.copies_left) << k.key;
        if (k.copies_left) {
            EXPECT_EQ(get(messages, copy, "new"), k.state_left);
        }
        EXPECT_EQ(get(messages, alone, "new"), "true") << "the group copy has a call id of its own";
    }
}

}  // namespace
