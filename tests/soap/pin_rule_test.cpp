// One rule for a new mailbox PIN: the phone's mailbox dialogue, the
// user's own web form and SOAP take and refuse the same PINs.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "apps/voicemail/mailbox_cobj.h"
#include "apps/voicemail/voicemail_hooks.h"
#include "db/http_session.h"
#include "db/pin_rule.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "net/tcp.h"
#include "soap/soap_api.h"
#include "tests/callcontrol/event_fixture.h"
#include "web/actions/account_actions.h"
#include "web/actions/account_csv.h"
#include "web/actions/form_actions.h"
#include "web/server/http_connection.h"
#include "web/server/web_routes.h"

namespace {

class pin_rule : public event_test {
protected:
    int owner = 0;
    int fds[2] = {-1, -1};
    std::unique_ptr<http_connection> connection;

    void SetUp() override {
        event_test::SetUp();
        owner = make_extension(domain, "41", "pw41");
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const unsigned char address[] = {10, 0, 0, 5};
        connection = std::make_unique<http_connection>(tcp_connection::adopt(fds[0], ip_port(str(address, 4), 40000)));
    }
    void TearDown() override {
        connection.reset();
        ::close(fds[1]);
        voicemail_hooks = voicemail_hook_table();
        event_test::TearDown();
    }
    std::string pin() { return get(extensions, number(get(users, owner, "id")), "mb_pin"); }
    void set_pin(const char* value) { put(extensions, number(get(users, owner, "id")), "mb_pin", value); }

    // The owner changes the PIN from the own phone: menu key 2, the new PIN
    // twice. The state after the first entry.
    std::string by_phone(const std::string& typed) {
        int c = make_primary("mailbox", "7", owner);
        put(cobjs, c, "iu", std::to_string(owner));
        put(cobjs, c, "is", "menu");
        std::string after_first;
        std::string keys = "2" + typed + typed;
        for (size_t i = 0; i < keys.size(); i++) {
            {
                mailbox_cobj view(c, 0);
                mailbox_on_dtmf(view, str(keys.substr(i, 1).c_str()));
            }
            if (i == typed.size()) after_first = get(cobjs, c, "is");
        }
        return after_first;
    }
    // The user's own account page sends the new PIN; the page's error.
    std::string by_web_form(const std::string& typed) {
        http_request request;
        http_session session;
        session.level = level_user;
        session.set(str("domain"), str(domain, 0));
        session.set(str("id"), str(owner, 0));
        request.arguments[str("mb_pin")] = z(typed);
        form_context c{*connection, request, session, request.arguments, domain, owner, str(), false};
        run_editaccount(c);
        return s(session.get(str("form_error")));
    }
    // The domain administrator's bulk update of mb_pin for extension 41;
    // the page's error.
    std::string by_bulk_update(const std::string& typed) {
        http_request request;
        http_session session;
        session.level = level_domain;
        session.set(str("domain"), str(domain, 0));
        request.arguments[str("tbls")] = str("extensions");
        request.arguments[str("col_names")] = str("mb_pin");
        request.arguments[str("val")] = z(typed);
        request.arguments[str("range_value")] = str("41");
        form_context c{*connection, request, session, request.arguments, domain, owner, str(), false};
        run_bulkupdate(c);
        return s(session.get(str("form_error")));
    }
    // An imported list of accounts updates extension 41's PIN; the page's
    // error.
    std::string by_import(const std::string& typed) {
        http_session session;
        session.level = level_domain;
        session.set(str("domain"), str(domain, 0));
        update_accounts_from_csv(z("type,alias,mb_pin\nextensions,41," + typed + "\n"), session);
        return s(session.get(str("form_error")));
    }
    // SetExtensionParameter; its Ok.
    std::string by_soap(const std::string& typed) {
        std::string document =
            "<Envelope><Body><SetExtensionParameterRequest><Extension>41@example.com</Extension>"
            "<Parameter>mb_pin</Parameter><Value>" +
            typed + "</Value></SetExtensionParameterRequest></Body></Envelope>";
        http_session session;
        int status = 200;
        str reason, answer;
        handle_soap_request_for(session, z(document), status, reason, answer, str());
        std::string text = s(answer);
        size_t at = text.find("<Ok>");
        return at == std::string::npos ? "(none)" : text.substr(at + 4, text.find("</Ok>") - at - 4);
    }
};

TEST_F(pin_rule, the_phone_the_web_forms_and_soap_refuse_the_same_pins) {
    struct pin_case {
        const char* pin;
        const char* pinsize;
        const char* web_error;  // empty: taken
    } cases[] = {
        {"0000", "4", "pin_trivial"}, {"1234", "4", "pin_trivial"}, {"41", "", "pin_short"}, {"2580", "6", "pin_short"},
        {"1", "4", "pin_short"},      {"0001", "4", "pin_weak"},    {"2580", "4", ""},       {"2580", "", ""},
        {"258036", "6", ""},
    };
    for (const pin_case& k : cases) {
        std::string label = std::string(k.pin) + " of " + k.pinsize;
        bool taken = *k.web_error == 0;
        put(domains, domain, "mb_pinsize", k.pinsize);

        set_pin("9753");
        std::string state = by_phone(k.pin);
        EXPECT_EQ(pin(), taken ? k.pin : "9753") << "phone " << label;
        if (taken)
            EXPECT_EQ(state, "pin_verify") << label;
        else
            EXPECT_NE(state, "pin_verify") << label;

        set_pin("9753");
        EXPECT_EQ(by_web_form(k.pin), k.web_error) << "web " << label;
        EXPECT_EQ(pin(), taken ? k.pin : "9753") << "web " << label;

        set_pin("9753");
        EXPECT_EQ(by_bulk_update(k.pin), k.web_error) << "bulk update " << label;
        EXPECT_EQ(pin(), taken ? k.pin : "9753") << "bulk update " << label;

        set_pin("9753");
        EXPECT_EQ(by_import(k.pin), k.web_error) << "import " << label;
        EXPECT_EQ(pin(), taken ? k.pin : "9753") << "import " << label;

        set_pin("9753");
        EXPECT_EQ(by_soap(k.pin), taken ? "true" : "false") << "soap " << label;
        EXPECT_EQ(pin(), taken ? k.pin : "9753") << "soap " << label;
    }
}

TEST_F(pin_rule, the_policy_raises_the_length_and_sending_the_stored_pin_again_is_no_change) {
    put(domains, domain, "mb_pinsize", "4");
    EXPECT_EQ(new_pin_length(owner), 4);
    ctrl_write_registry(setting::password_policy, str("high"), false);
    EXPECT_EQ(new_pin_length(owner), 6);
    EXPECT_EQ(new_pin_fault(owner, str("2580")), pin_fault::too_short);
    ctrl_write_registry(setting::password_policy, str("none"), false);
    EXPECT_EQ(new_pin_fault(owner, str("0001")), pin_fault::none);
    EXPECT_EQ(new_pin_fault(owner, str("0000")), pin_fault::trivial);
    ctrl_write_registry(setting::password_policy, str("medium"), false);
    // A weak PIN set before the rule stays while the form sends it back.
    set_pin("0001");
    EXPECT_EQ(by_web_form("0001"), "");
    EXPECT_EQ(by_soap("0001"), "true");
    EXPECT_EQ(pin(), "0001");
}

TEST(pin_matches, only_the_stored_pin_opens) {
    EXPECT_TRUE(pin_matches(str("2580"), str("2580")));
    EXPECT_FALSE(pin_matches(str("258"), str("2580")));
    EXPECT_FALSE(pin_matches(str(""), str("")));
    EXPECT_FALSE(pin_matches(str("2580"), str("")));
}

}  // namespace
