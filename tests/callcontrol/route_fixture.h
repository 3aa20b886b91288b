// Shared by the tests of incoming calls and routing: the call fixture with
// the hooks of the applications that take calls (started applications,
// star codes, pickup, CO lines, diversion) recorded in order, the admin
// mails collected, and GetDialogState messages made the way ports send
// them.
#pragma once

#include <string>
#include <vector>

#include "call_fixture.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/incoming_calls.h"
#include "email/email_client.h"

namespace route_test_hooks {

inline std::vector<std::string> mails;
inline int seize_result = 0;
inline int pickup_result = 0;
inline int parked_result = 0;
inline int mailbox_result = 0;

inline void install() {
    mails.clear();
    seize_result = pickup_result = parked_result = mailbox_result = 0;
    using call_test_hooks::calls;
    using call_test_hooks::t;
    call_hooks.seize_co_line = [](int trunk, const str&, const str&) {
        calls.push_back("seize " + std::to_string(trunk));
        return seize_result;
    };
    call_hooks.expire_co_line = [](int) { return false; };
    call_hooks.set_call_diversion = [](int c, int a, const str& reason) {
        calls.push_back("diversion " + std::to_string(c) + " " + std::to_string(a) + " " + t(reason));
    };
    call_hooks.mailbox_prefix_target = [](int, const str&) { return mailbox_result; };
    call_hooks.directed_pickup = [](int caller, int, const str& name, bool) {
        calls.push_back("directed_pickup " + std::to_string(caller) + " " + t(name));
        return pickup_result;
    };
    call_hooks.group_pickup = [](int caller, int) {
        calls.push_back("group_pickup " + std::to_string(caller));
        return pickup_result;
    };
    call_hooks.find_parked_call = [](int, int, const str& rest) {
        calls.push_back("find_parked " + t(rest));
        return parked_result;
    };
    call_hooks.starcode_execute = [](int c, const str& number, int flags) {
        calls.push_back("starcode " + std::to_string(c) + " " + t(number) + " " + std::to_string(flags));
    };
    // Every type's application records its start.
    auto start = [](int c, const str& type, int extension, const str& destination) {
        calls.push_back("start " + std::to_string(c) + " " + t(type) + " " + std::to_string(extension) + " " +
                        t(destination));
    };
    // The account types' calls reach them by the names of the catalogue.
    for (const char* type :
         {"attendant", "extcall", "hunt", "conference", "orbit", "hoot", "acd", "srvflag", "ivrnode", "mailbox"}) {
        call_app app;
        app.type = type;
        app.start = start;
        use_call_app(app);
    }
    call_hooks.intercom_call = [](int c, const str& target) {
        calls.push_back("intercom " + std::to_string(c) + " " + t(target));
    };
    call_hooks.call_cell_phones = [](int c, const str& target) {
        calls.push_back("cell_phones " + std::to_string(c) + " " + t(target));
    };
    email_recorders.admin_event = [](const admin_event_email& mail) {
        mails.push_back(s(mail.subject) + " | " + s(mail.body));
    };
}

inline void remove() { email_recorders = email_recorder_table(); }

}  // namespace route_test_hooks

class route_test : public call_test {
protected:
    int domain = 0;

    void SetUp() override {
        call_test::SetUp();
        route_test_hooks::install();
        domain = add_domain("pbx.example");
    }
    void TearDown() override {
        route_test_hooks::remove();
        ctrl_write_registry(setting::max_calls, str(), false);
        ctrl_write_registry(setting::max_loop, str("10"), false);
        call_test::TearDown();
    }

    // A GetDialogState of the port, as a port posts it.
    static dialog_state_message invite(const char* port, const char* from, const char* to, const char* uri,
                                       const std::string& trunk = "") {
        dialog_state_message m;
        m.call_id = str(port);
        m.sip_id = str("sip-") + str(port);
        m.from = str(from);
        m.to = str(to);
        m.uri = str(uri);
        m.trunk = z(trunk);
        m.transport = str("udp:127.0.0.2:5060");
        return m;
    }
    // The first SetDialogState queued for the server side, as
    // "<code> <reason>"; empty when none.
    static std::string state_answer() {
        for (const std::string& b : to_server()) {
            if (b.find("<sns:SetDialogState>") == std::string::npos) continue;
            size_t c = b.find("<StateCode>"), r = b.find("<StateReason>");
            std::string code = b.substr(c + 11, b.find('<', c + 11) - c - 11);
            std::string reason = b.substr(r + 13, b.find('<', r + 13) - r - 13);
            return code + " " + reason;
        }
        return "";
    }
    static std::vector<std::string>& mails() { return route_test_hooks::mails; }
    // A trunk of the domain with the columns given as name, value pairs.
    int add_trunk(const char* name, std::initializer_list<std::pair<const char*, const char*>> columns) {
        int row = trunks.new_row(false);
        put(trunks, row, "name", name);
        put(trunks, row, "domain", std::to_string(domain));
        for (const auto& [column, value] : columns) put(trunks, row, column, value);
        return row;
    }
};
