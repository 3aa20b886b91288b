// Button blocks, lamps and the codes phones send back, on a fixture root
// with one domain: the blocks as the MESSAGEs queued for the server side
// carry them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callcontrol/call_charging.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "presence/account_reports.h"
#include "presence/button_actions.h"
#include "presence/phone_buttons.h"
#include "presence/presence_hooks.h"
#include "tests/presence/presence_fixture.h"
#include "webfiles/dictionary.h"

using namespace presence_test;

namespace {

class buttons_test : public presence_fixture {
protected:
    int profile = 0;
    void SetUp() override {
        presence_fixture::SetUp();
        presence_hooks = presence_hook_table();
        put(domains, domain, "code_seize", "*602");
        put(domains, domain, "code_unseize", "*603");
        put(domains, domain, "code_connect", "*87");
        profile = button_lists.new_row(false);
        put(button_lists, profile, "domain", std::to_string(domain));
    }
    int button(const char* number, const char* type, int user, const char* label = "") {
        int row = buttons.new_row(false);
        put(buttons, row, "profile", std::to_string(profile));
        put(buttons, row, "number", number);
        put(buttons, row, "type", type);
        put(buttons, row, "user", std::to_string(user));
        if (*label) put(buttons, row, "label", label);
        return row;
    }
    // A phone of the account that takes button blocks.
    int phone(int account, const char* callid) {
        setting(account, "profile", std::to_string(profile));
        int row = subscription(account, account, "", callid);
        put(registrations, row, "buttons", "true");
        return row;
    }
};

TEST_F(buttons_test, values_cannot_add_keys) {
    button_values v;
    v.k = str("1");
    v.l = str("Sales\r\nn=*99");
    v.d = str("x\ny");
    EXPECT_EQ(s(button_block(v)), "k=1\r\nl=Sales  n=*99\r\nd=x y\r\n\r\n");
}

TEST_F(buttons_test, a_ringing_extension_offers_its_pickup_code) {
    int watched = extension("40"), owner = extension("41");
    int b = button("1", "extension", watched, "Boss");
    int reg = phone(owner, "phone-41");
    int leg = 0;
    int c = call("<sip:42@pbx.example>", "<sip:40@pbx.example>", "alerting", watched, "alerting", leg);
    put(legs, leg, "to", "<sip:42@pbx.example>");
    put(legs, leg, "inbound", "true");
    update_button_lamp(b, false);
    std::vector<sent_message> sent = sent_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "application/x-buttons");
    EXPECT_EQ(sent[0].body, "k=1\r\nc=pickup\r\nx=ext\r\ni=42\r\nb=in\r\nn=*87" + std::to_string(leg) +
                                "\r\na=invite\r\nl=Boss\r\n\r\n");
    (void)reg;
    (void)c;
    // A watched account that does not admit the owner shows it nothing.
    clear_bus_queues();
    put(users, watched, "dialog_subscribe", "50");
    update_button_lamp(b, false);
    send_buttons_to_phone(reg);
    EXPECT_TRUE(sent_messages().empty());
}

TEST_F(buttons_test, shared_line_is_seized_shown_and_released_by_its_holder) {
    int line = add_account(domain, "line1", "colines");
    int owner = extension("41"), other = extension("42");
    button("5", "shared", line);
    int reg41 = phone(owner, "phone-41");
    int reg42 = phone(other, "phone-42");
    send_buttons_to_phone(reg42);
    ASSERT_EQ(sent_messages().size(), 1u);
    EXPECT_EQ(sent_messages()[0].body, "k=5\r\nn=*602line1\r\na=seize\r\nl=(line1)\r\n\r\n");
    clear_bus_queues();
    handle_button_message(reg41, str("<sip:41@pbx.example>"), str("<sip:*602line1@pbx.example>"), str());
    int row = users.get(line, "id").to_int();
    EXPECT_EQ(get(colines, row, "user"), std::to_string(owner));
    std::vector<sent_message> sent = sent_messages();
    ASSERT_EQ(sent.size(), 2u);
    for (const sent_message& m : sent)
        EXPECT_EQ(m.body, "k=5\r\nc=on\r\nn=*603line1\r\na=release\r\nl=(line1)\r\n\r\n");
    // Another account neither takes the line nor gives it back.
    handle_button_message(reg42, str("<sip:42@pbx.example>"), str("<sip:*602line1@pbx.example>"), str());
    handle_button_message(reg42, str("<sip:42@pbx.example>"), str("<sip:*603line1@pbx.example>"), str());
    EXPECT_EQ(get(colines, row, "user"), std::to_string(owner));
    // A From that is not the registration's account does nothing.
    handle_button_message(reg41, str("<sip:42@pbx.example>"), str("<sip:*603line1@pbx.example>"), str());
    EXPECT_EQ(get(colines, row, "user"), std::to_string(owner));
    handle_button_message(reg41, str("<sip:41@pbx.example>"), str("<sip:*603line1@pbx.example>"), str());
    EXPECT_EQ(get(colines, row, "user"), "");
}

// The forwarding button sets only a target the account could dial, as the
// star code does: an extension, never a number no dial plan routes.
TEST_F(buttons_test, the_forwarding_button_keeps_to_what_the_account_may_dial) {
    int owner = extension("41");
    extension("42");
    put(domains, domain, "code_cfae", "*71");
    int reg = phone(owner, "phone-41");
    struct forward_case {
        const char* target;
        const char* cfa_after;
    } cases[] = {
        {"42", "42"},
        {"0900123", "42"},  // no account, no route: the forwarding stays
        {"", ""},           // the code alone clears it
    };
    for (const forward_case& k : cases) {
        std::string to = "<sip:*71" + std::string(k.target) + "@pbx.example>";
        handle_button_message(reg, str("<sip:41@pbx.example>"), str(to.c_str()), str());
        EXPECT_EQ(s(get_extension_setting(owner, str("cfa"))), k.cfa_after) << k.target;
    }
}

TEST_F(buttons_test, an_empty_seize_code_seizes_nothing) {
    int line = add_account(domain, "line1", "colines");
    int owner = extension("41");
    int reg = phone(owner, "phone-41");
    put(domains, domain, "code_seize", "");
    handle_button_message(reg, str("<sip:41@pbx.example>"), str("<sip:line1@pbx.example>"), str());
    EXPECT_EQ(get(colines, users.get(line, "id").to_int(), "user"), "");
}

TEST_F(buttons_test, dnd_codes_toggle_when_equal) {
    int owner = extension("41");
    int reg = phone(owner, "phone-41");
    put(domains, domain, "code_dnde", "*78");
    put(domains, domain, "code_dndd", "*78");
    handle_button_message(reg, str("<sip:41@pbx.example>"), str("<sip:*78@pbx.example>"), str());
    EXPECT_EQ(get(extensions, users.get(owner, "id").to_int(), "dnd"), "true");
    handle_button_message(reg, str("<sip:41@pbx.example>"), str("<sip:*78@pbx.example>"), str());
    EXPECT_EQ(get(extensions, users.get(owner, "id").to_int(), "dnd"), "false");
}

TEST_F(buttons_test, agent_codes_name_one_group_or_all) {
    int first = add_account(domain, "600", "acds"), second = add_account(domain, "601", "acds");
    for (int group : {first, second}) put(acds, users.get(group, "id").to_int(), "jump", "4*");
    int owner = extension("41");
    int reg = phone(owner, "phone-41");
    put(domains, domain, "code_agent_login", "*64");
    put(domains, domain, "code_agent_logout", "*65");
    // The agents of both groups after each code.
    const struct {
        const char* code;
        const char* first;
        const char* second;
    } cases[] = {
        {"*64600", "41", ""},
        {"*65600", "", ""},
        {"*64", "41", "41"},
        {"*65", "", ""},
    };
    for (const auto& c : cases) {
        handle_button_message(reg, str("<sip:41@pbx.example>"),
                              str(("<sip:" + std::string(c.code) + "@pbx.example>").c_str()), str());
        EXPECT_EQ(get(acds, users.get(first, "id").to_int(), "agents"), c.first) << c.code;
        EXPECT_EQ(get(acds, users.get(second, "id").to_int(), "agents"), c.second) << c.code;
    }
}

TEST_F(buttons_test, blocks_by_button_type) {
    // The redirect key's label comes from the dictionary.
    load_dictionary_text(str("area\titem\ten\tde\n\tredirect\tRedirect\tUmleitung\n"));
    int watched = extension("40"), owner = extension("41");
    put(domains, domain, "mb_prefix", "8");
    put(domains, domain, "code_cfae", "*71");
    put(domains, domain, "code_cfad", "*72");
    setting(watched, "vm_indicator", "2/3 (1/0)");
    setting(owner, "cfa", "50");
    int leg = 0;
    call("<sip:42@pbx.example>", "<sip:40@pbx.example>", "alerting", watched, "alerting", leg);
    put(legs, leg, "to", "<sip:42@pbx.example>");
    std::string code = "n=*87" + std::to_string(leg) + "\r\n";
    struct type_case {
        const char* type;
        const char* parameter;
        std::string block;
    } cases[] = {
        {"blf", "40", "k=1\r\nc=pickup\r\nx=ext\r\ni=42\r\nb=out\r\n" + code + "a=invite\r\nl=40\r\n\r\n"},
        {"blf1", "40", "k=1\r\nc=pickup\r\nx=ext\r\ni=42\r\nb=out\r\na=invite\r\nl=40\r\n\r\n"},
        {"blf2", "40", "k=1\r\nc=pickup\r\nx=ext\r\ni=42\r\nb=out\r\na=invite\r\nl=40\r\n\r\n"},
        {"mwi", "40", "k=1\r\nc=on\r\nx=mwi\r\nn=840\r\na=invite\r\nl=2/3 (1/0)\r\nd=Ext 40\r\n\r\n"},
        {"redirect", "60", "k=1\r\nn=*72\r\na=message\r\nl=Redirect\r\n\r\n"},
        {"redirect", "50", "k=1\r\nc=on\r\nn=*72\r\na=message\r\nl=Redirect\r\n\r\n"},
        {"record", "40", "k=1\r\n\r\n"},
    };
    setting(watched, "first_name", "Ext");
    setting(watched, "display_name", "40");
    for (const type_case& k : cases) {
        int b = button("1", k.type, watched);
        put(buttons, b, "parameter", k.parameter);
        EXPECT_EQ(s(button_lines(b, owner)), k.block) << k.type << " " << k.parameter;
        buttons.delete_row(b);
    }
    load_dictionary_text(str("area\titem\ten\tde\n"));
}

TEST_F(buttons_test, mwi_buttons_follow_the_message_counts) {
    int watched = extension("40"), owner = extension("41");
    put(domains, domain, "mb_prefix", "8");
    button("3", "mwi", watched);
    phone(owner, "phone-41");
    account_setting_listeners.clear();
    account_setting_listeners.add(buttons_setting_changed);
    set_extension_value(watched, str("vm_indicator"), str("0/3 (0/0)"));
    set_extension_value(watched, str("vm_indicator"), str("1/3 (0/0)"));
    account_setting_listeners.clear();
    std::vector<sent_message> sent = sent_messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, "k=3\r\nc=off\r\nx=mwi\r\nn=840\r\na=invite\r\nl=0/3 (0/0)\r\n\r\n");
    EXPECT_EQ(sent[1].body, "k=3\r\nc=on\r\nx=mwi\r\nn=840\r\na=invite\r\nl=1/3 (0/0)\r\n\r\n");
}

TEST_F(buttons_test, speed_buttons_go_only_when_forced) {
    int owner = extension("41");
    int b = button("2", "speed", 0);
    put(buttons, b, "parameter", "0301234");
    phone(owner, "phone-41");
    update_button_lamp(b, false);
    EXPECT_TRUE(sent_messages().empty());
    update_button_lamp(b, true);
    ASSERT_EQ(sent_messages().size(), 1u);
    EXPECT_EQ(sent_messages()[0].body, "k=2\r\nn=0301234\r\na=invite\r\nl=0301234\r\n\r\n");
}

}  // namespace
