// CSTA requests beyond the sessions: monitors and their maps, the events a
// leg or a setting gives its monitors (queued per connection), the feature
// requests with their control rights, the queries, the TAPI texts and the
// CSTA operations inside SOAP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/constant_strings.h"
#include "db/account_identity.h"
#include "db/extension_settings.h"
#include "presence/csta_calls.h"
#include "presence/csta_events.h"
#include "presence/csta_features.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"
#include "presence/csta_queries.h"
#include "presence/csta_sessions.h"
#include "presence/csta_soap.h"
#include "presence/tapi_lines.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

const str csta_header(
    "\0\0\0\0"
    "0042",
    8);

// The XML of each frame in the text, in order, with its invoke id first.
std::vector<std::string> frames_of(const str& text) {
    std::vector<std::string> out;
    std::string t = s(text);
    while (t.size() >= 8) {
        size_t length = (static_cast<unsigned char>(t[2]) << 8) | static_cast<unsigned char>(t[3]);
        if (length < 8 || length > t.size()) break;
        out.push_back(t.substr(4, length - 4));
        t = t.substr(length);
    }
    return out;
}

std::string value_of(const std::string& text, const std::string& name) {
    size_t from = text.find("<" + name + ">");
    if (from == std::string::npos) return "";
    from += name.size() + 2;
    return text.substr(from, text.find("</" + name + ">") - from);
}

std::string operation_of(const str& answer) { return value_of(s(answer), "operation"); }

class csta_requests_test : public db_test::root_fixture {
protected:
    int domain = 0, other_domain = 0;
    int a40 = 0, a41 = 0, a50 = 0;
    str mine = str("session-of-40-000000"), theirs = str("session-of-41-000000");
    static constexpr int my_connection = 7, their_connection = 8;
    log_capture log;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = add_domain("example.test");
        other_domain = add_domain("other.test");
        a40 = add_account(domain, "40");
        a41 = add_account(domain, "41");
        a50 = add_account(other_domain, "50");
        open_session(mine, a40, my_connection);
        open_session(theirs, a41, their_connection);
    }
    void TearDown() override {
        while (!csta_sessions.empty()) csta_remove_session(csta_sessions.begin()->first);
        csta_device_map.clear();
        csta_close_outbox(my_connection);
        csta_close_outbox(their_connection);
        db_test::root_fixture::TearDown();
    }
    void open_session(const str& id, int user, int connection) {
        csta_session& session = csta_sessions[id];
        session.user = user;
        session.domain = user_domain(user);
        session.connection = connection;
    }
    std::string ext(int account, const char* column) {
        return get(extensions, users.get(account, "id").to_int(), column);
    }
    void set_ext(int account, const char* column, const std::string& value) {
        put(extensions, users.get(account, "id").to_int(), column, value);
    }
    int monitor(const char* device, const str& session) {
        str answer;
        csta_monitor_start(csta_header,
                           z(std::string("<monitorObject><deviceObject>") + device + "</deviceObject></monitorObject>"),
                           session, answer);
        return std::stoi("0" + value_of(s(answer), "monitorCrossRefID"));
    }
    std::vector<std::string> events(int connection) {
        bool overflowed = false;
        return frames_of(csta_take_events(connection, overflowed));
    }
    int add_leg(int extension, const char* state, const char* cid) {
        int leg = legs.new_row(false);
        legs.set(leg, "ext", str(extension, 0), db_table::in_memory, db_table::silently);
        legs.set(leg, "from", str("\"Forty\" <sip:40@example.test>;tag=a"), db_table::in_memory, db_table::silently);
        legs.set(leg, "to", str("<sip:41@EXAMPLE.test>"), db_table::in_memory, db_table::silently);
        legs.set(leg, "cid", z(cid), db_table::in_memory, db_table::silently);
        legs.set(leg, "state", z(state), db_table::in_memory, db_table::silently);
        return leg;
    }
};

TEST_F(csta_requests_test, monitors_start_list_and_stop_once) {
    int first = monitor("40@EXAMPLE.test", mine);
    ASSERT_GT(first, 0);
    int second = monitor("40@example.test", mine);
    EXPECT_NE(first, second);
    EXPECT_EQ(csta_monitors_of_device(str("40@example.test")).size(), 2u);
    EXPECT_NE(s(csta_session_list()).find("<td>" + std::to_string(first) + "</td><td>40@EXAMPLE.test</td>"),
              std::string::npos);

    str answer;
    csta_monitor_start(csta_header,
                       z("<monitorObject><deviceObject>nobody@example.test</deviceObject></monitorObject>"), mine,
                       answer);
    EXPECT_EQ(operation_of(answer), "invalidMonitorObject");
    // The target's dialog_subscribe keeps 40 out.
    put(users, a41, "dialog_subscribe", "99");
    csta_monitor_start(csta_header, z("<monitorObject><deviceObject>41@example.test</deviceObject></monitorObject>"),
                       mine, answer);
    EXPECT_EQ(operation_of(answer), "privilegeViolation");

    std::string stop = "<monitorCrossRefID>" + std::to_string(first) + "</monitorCrossRefID>";
    csta_monitor_stop(csta_header, z(stop), theirs, answer);
    EXPECT_EQ(operation_of(answer), "invalidMonitorCrossRefID");
    csta_monitor_stop(csta_header, z(stop), mine, answer);
    EXPECT_NE(s(answer).find("<MonitorStopResponse "), std::string::npos);
    csta_monitor_stop(csta_header, z(stop), mine, answer);
    EXPECT_EQ(operation_of(answer), "invalidMonitorCrossRefID");

    // The end of the session takes its monitors out of both maps.
    csta_remove_session(mine);
    EXPECT_TRUE(csta_monitors_of_device(str("40@example.test")).empty());
    EXPECT_TRUE(csta_session_list().empty());
}

TEST_F(csta_requests_test, leg_states_give_their_events_to_each_monitor) {
    int low = monitor("40@example.test", mine);
    int high = monitor("40@example.test", mine);
    if (low > high) std::swap(low, high);
    const struct {
        const char* state;
        const char* reason;
        std::vector<std::string> roots;  // per monitor, in wire order
    } cases[] = {
        {"alerting", "normal", {"DeliveredEvent", "DeliveredEvent"}},
        {"ringback",
         "normal",
         {"ServiceInitiatedEvent", "ServiceInitiatedEvent", "OriginatedEvent", "OriginatedEvent", "DeliveredEvent",
          "DeliveredEvent"}},
        {"connected", "normal", {"EstablishedEvent", "EstablishedEvent"}},
        {"holding", "normal", {"HeldEvent", "HeldEvent"}},
        {"terminated", "normal", {"ConnectionClearedEvent", "ConnectionClearedEvent"}},
        {"terminated", "redirected", {"DivertedEvent", "DivertedEvent"}},
        {"seized", "normal", {}},
    };
    for (const auto& c : cases) {
        int leg = add_leg(a40, c.state, "call-1@host");
        legs.set(leg, "redirect", str("45"), db_table::in_memory, db_table::silently);
        csta_leg_state_changed(leg, str(), z(c.reason));
        std::vector<std::string> got = events(my_connection);
        ASSERT_EQ(got.size(), c.roots.size()) << c.state;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].substr(0, 4), "9999");
            EXPECT_NE(got[i].find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><" + c.roots[i] + " xmlns="),
                      std::string::npos)
                << c.state << " " << got[i];
            EXPECT_EQ(value_of(got[i], "monitorCrossRefID"), std::to_string(i % 2 == 0 ? low : high));
            EXPECT_EQ(value_of(got[i], "callID"), "call-1@host");
        }
        if (std::string(c.state) == "alerting") {
            EXPECT_NE(got[0].find("<alertingDevice><deviceIdentifier>41@example.test</deviceIdentifier>"),
                      std::string::npos)
                << got[0];
            EXPECT_EQ(value_of(got[0], "localConnectionInfo"), "alerting");
        }
        if (std::string(c.reason) == "redirected") {
            EXPECT_NE(got[0].find("<newDestination><deviceIdentifier>45</deviceIdentifier>"), std::string::npos);
        }
        legs.delete_row(leg);
    }
    // A leg of nobody's extension gives nothing.
    int leg = add_leg(0, "connected", "call-2@host");
    csta_leg_state_changed(leg, str(), str("normal"));
    EXPECT_TRUE(events(my_connection).empty());
}

TEST_F(csta_requests_test, settings_and_registrations_reach_the_monitors) {
    monitor("40@example.test", mine);
    set_ext(a40, "cfn_timeout", "20");
    const struct {
        const char* name;
        const char* value;
        const char* expected;
    } cases[] = {
        {"dnd", "true", "<device>40@example.test</device><doNotDisturbOn>true</doNotDisturbOn>"},
        {"dnd", "", "<doNotDisturbOn></doNotDisturbOn>"},
        {"cfa", "201",
         "<forwardingType>forwardImmediate</forwardingType><forwardStatus>true</forwardStatus>"
         "<forwardTo>201</forwardTo></ForwardingEvent>"},
        {"cfa", "", "<forwardStatus>false</forwardStatus><forwardTo></forwardTo></ForwardingEvent>"},
        {"cfn", "300", "<forwardTo>300</forwardTo><ringCount>4</ringCount>"},
        {"REGISTER", "true", "<BackInServiceEvent "},
        {"REGISTER", "false", "<OutOfServiceEvent "},
    };
    for (const auto& c : cases) {
        csta_setting_changed(a40, z(c.name), z(c.value));
        std::vector<std::string> got = events(my_connection);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_NE(got[0].find(c.expected), std::string::npos) << got[0];
    }
    // A no-answer time without a target says nothing.
    csta_setting_changed(a40, str("cfn_timeout"), str("30"));
    EXPECT_TRUE(events(my_connection).empty());
}

TEST_F(csta_requests_test, a_client_that_stops_reading_overflows_its_queue) {
    int saved = csta_outbox_limit;
    csta_outbox_limit = 2000;
    monitor("40@example.test", mine);
    for (int i = 0; i < 20; i++) csta_setting_changed(a40, str("dnd"), i % 2 ? str("true") : str("false"));
    bool overflowed = false;
    csta_take_events(my_connection, overflowed);
    EXPECT_TRUE(overflowed);
    csta_outbox_limit = saved;
}

TEST_F(csta_requests_test, features_read_back_what_was_set) {
    str answer;
    csta_set_dnd(csta_header,
                 z("<csta:device>40@example.test</csta:device><csta:doNotDisturbOn>TRUE</csta:doNotDisturbOn>"), mine,
                 answer);
    EXPECT_NE(s(answer).find("<SetDoNotDisturbResponse "), std::string::npos);
    csta_get_dnd(csta_header, z("<device>40@example.test</device>"), mine, answer);
    EXPECT_EQ(value_of(s(answer), "doNotDisturbOn"), "true");

    const struct {
        const char* cfa;
        const char* cfr;
        const char* cfb;
        const char* cfn;
        std::string list;
    } lists[] = {
        {"100", "200", "150", "300",
         "<forwardListItem><forwardingType>forwardImmediate</forwardingType><forwardStatus>true</forwardStatus>"
         "<forwardDN>200</forwardDN></forwardListItem>"},
        {"", "", "", "300",
         "<forwardListItem><forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus>"
         "<forwardDN>300</forwardDN><ringCount>4</ringCount></forwardListItem>"},
        {"", "", "", "", "<forwardListItem><forwardStatus>false</forwardStatus></forwardListItem>"},
    };
    set_ext(a40, "cfn_timeout", "20");
    for (const auto& l : lists) {
        set_ext(a40, "cfa", l.cfa);
        set_ext(a40, "cfr", l.cfr);
        set_ext(a40, "cfb", l.cfb);
        set_ext(a40, "cfn", l.cfn);
        csta_get_forwarding(csta_header, z("<device>40@example.test</device>"), mine, answer);
        EXPECT_EQ(value_of(s(answer), "forwardingList"), l.list);
    }
    csta_set_forwarding(csta_header,
                        z("<device>40@example.test</device><forwardingType>forwardNoAns</forwardingType>"
                          "<activateForward>true</activateForward><forwardDN>41</forwardDN><ringCount>3</ringCount>"),
                        mine, answer);
    EXPECT_EQ(ext(a40, "cfn"), "41");
    EXPECT_EQ(ext(a40, "cfn_timeout"), "18");
    csta_set_forwarding(
        csta_header, z("<device>40@example.test</device><forwardingType>forwardAlways</forwardingType>"), mine, answer);
    EXPECT_EQ(operation_of(answer), "invalidForwardingType");
    EXPECT_EQ(ext(a40, "cfn"), "41");
    // A number that is no account and that no dial plan routes is no
    // forwarding target.
    csta_set_forwarding(csta_header,
                        z("<device>40@example.test</device><forwardingType>forwardNoAns</forwardingType>"
                          "<activateForward>true</activateForward><forwardDN>0900123</forwardDN>"),
                        mine, answer);
    EXPECT_EQ(operation_of(answer), "invalidForwardingDestination");
    EXPECT_EQ(ext(a40, "cfn"), "41");

    // Message waiting: the counts stay the mailbox's.
    set_ext(a40, "vm_indicator", "2/5 (0/1)");
    csta_get_mwi(csta_header, z("<device>40@example.test</device>"), mine, answer);
    EXPECT_EQ(value_of(s(answer), "messageWaitingOn"), "true");
    csta_set_mwi(csta_header, z("<device>40@example.test</device><messageWaitingOn>false</messageWaitingOn>"), mine,
                 answer);
    EXPECT_NE(s(answer).find("<SetMessageWaitingIndicatorResponse "), std::string::npos);
    EXPECT_EQ(ext(a40, "vm_indicator"), "2/5 (0/1)");
}

TEST_F(csta_requests_test, changes_need_the_right_to_control_the_device) {
    str answer;
    const char* set41 = "<device>41@example.test</device><doNotDisturbOn>true</doNotDisturbOn>";
    csta_set_dnd(csta_header, z(set41), mine, answer);
    EXPECT_EQ(operation_of(answer), "privilegeViolation");
    EXPECT_EQ(ext(a41, "dnd"), "");
    // Reading is watching: allowed.
    csta_get_dnd(csta_header, z("<device>41@example.test</device>"), mine, answer);
    EXPECT_EQ(value_of(s(answer), "doNotDisturbOn"), "false");
    // The administrator grants 40 the control of 41 (and of 50, which is of
    // another domain and stays out of reach).
    set_ext(a40, "csta_control", "41 50");
    csta_set_dnd(csta_header, z(set41), mine, answer);
    EXPECT_EQ(ext(a41, "dnd"), "true");
    csta_set_dnd(csta_header, z("<device>50@other.test</device><doNotDisturbOn>true</doNotDisturbOn>"), mine, answer);
    EXPECT_EQ(operation_of(answer), "privilegeViolation");

    // A call id must name a leg of the device.
    int leg = add_leg(a41, "connected", "call-41@host");
    (void)leg;
    csta_clear_connection(csta_header,
                          z("<connectionToBeCleared><callID>call-41@host</callID><deviceID>40@example.test</deviceID>"
                            "</connectionToBeCleared>"),
                          mine, answer);
    EXPECT_EQ(operation_of(answer), "invalidCallID");
    csta_hold_call(csta_header,
                   z("<callToBeHeld><callID>x</callID><deviceID>nobody@example.test</deviceID></callToBeHeld>"), mine,
                   answer);
    EXPECT_EQ(operation_of(answer), "invalidDeviceID");
    csta_transfer_call(csta_header,
                       z("<heldCall><callID>call-41@host</callID></heldCall><activeCall><callID>call-41@host</callID>"
                         "<deviceID>41@example.test</deviceID></activeCall>"),
                       mine, answer);
    EXPECT_EQ(operation_of(answer), "serviceNotSupported");
    // MakeCall of a device without registration starts nothing.
    csta_make_call(csta_header,
                   z("<callingDevice>40@example.test</callingDevice><calledDirectoryNumber>41"
                     "</calledDirectoryNumber>"),
                   mine, answer);
    EXPECT_EQ(operation_of(answer), "invalidDeviceState");
}

TEST_F(csta_requests_test, device_list_agent_and_presence_queries) {
    add_account(domain, "Bob");
    add_account(domain, "alice");
    add_account(domain, "group", "acds");
    std::vector<str> segments = csta_switching_function_devices(str("x"), domain);
    ASSERT_EQ(segments.size(), 1u);
    std::string list = s(segments[0]);
    EXPECT_LT(list.find("<deviceID>40@"), list.find("<deviceID>41@"));
    EXPECT_LT(list.find("<deviceID>41@"), list.find("<deviceID>Bob@"));
    EXPECT_LT(list.find("<deviceID>Bob@"), list.find("<deviceID>alice@"));
    EXPECT_EQ(list.find("group@"), std::string::npos);
    EXPECT_EQ(value_of(list, "lastSegment"), "true");
    // A long list is split into frames its length field can hold.
    int saved = csta_device_segment_bytes;
    csta_device_segment_bytes = 150;
    segments = csta_switching_function_devices(str("x"), domain);
    csta_device_segment_bytes = saved;
    ASSERT_EQ(segments.size(), 2u);
    for (size_t i = 0; i < segments.size(); i++) {
        EXPECT_EQ(value_of(s(segments[i]), "lastSegment"), i + 1 == segments.size() ? "true" : "false");
    }

    str answer;
    set_ext(a41, "dnd", "true");
    csta_get_presence_state(csta_header, z("<device>41@example.test</device>"), mine, answer);
    EXPECT_NE(s(answer).find("<available>false</available><busy>false</busy><dnd>true</dnd><offline>true</offline>"),
              std::string::npos)
        << s(answer);
    int group = users.find("type", str("acds"));
    put(acds, users.get(group, "id").to_int(), "all_agents", "41");
    csta_get_agent_state(csta_header, z("<device>41@example.test</device>"), mine, answer);
    EXPECT_NE(s(answer).find("<agentInfoItem><acdGroup>group@example.test</acdGroup><agentState>dnd</agentState>"),
              std::string::npos)
        << s(answer);
    csta_get_agent_state(csta_header, z("<device>40@example.test</device><acdGroup>group@example.test</acdGroup>"),
                         mine, answer);
    EXPECT_NE(s(answer).find("<loggedOnState>false</loggedOnState><agentInfo><agentInfoItem><acdGroup>"
                             "group@example.test</acdGroup><agentState>agentNull</agentState>"),
              std::string::npos)
        << s(answer);
    csta_get_agent_state(csta_header, z("<device>40@example.test</device><acdGroup>group@nowhere</acdGroup>"), mine,
                         answer);
    EXPECT_EQ(operation_of(answer), "invalidAgentGroup");
}

TEST_F(csta_requests_test, tapi_texts) {
    const struct {
        const char* address;
        const char* digits;
    } numbers[] = {{"+1 (2) 3-4", "+1234"}, {"0+1", "01"}, {"abc", ""}, {"++49", "+49"}};
    for (const auto& n : numbers) EXPECT_EQ(s(tapi_dial_digits(z(n.address))), n.digits) << n.address;
    const struct {
        const char* state;
        const char* param1;
    } states[] = {{"ringback", "OFFERING"}, {"alerting", "RINGBACK"},      {"connected", "CONNECTED"},
                  {"holding", "CONNECTED"}, {"onhold", "ONHOLD"},          {"seized", "DIALTONE"},
                  {"", "DISCONNECTED"},     {"terminated", "DISCONNECTED"}};
    for (const auto& st : states) {
        std::string text = s(tapi_call_state_text(z(st.state), 2));
        EXPECT_EQ(text.find("Message: LINE_CALLSTATE\r\nLine: 2\r\nParam1: LINECALLSTATE_" + std::string(st.param1)),
                  0u)
            << text;
    }
}

TEST_F(csta_requests_test, soap_operations) {
    int status = 0;
    str reason, answer;
    int user201 = add_account(domain, "201");
    int alias = domain_alias.new_row(false);
    put(domain_alias, alias, "domain", std::to_string(domain));
    put(domain_alias, alias, "name", "localhost");
    soap_csta_set_dnd(z("<device>201</device><doNotDisturbOn>true</doNotDisturbOn>"), status, reason, answer);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(ext(user201, "dnd"), "true");
    soap_csta_get_dnd(z("<csta:device>201</csta:device>"), status, reason, answer);
    EXPECT_NE(s(answer).find("<csta:doNotDisturbOn>true</csta:doNotDisturbOn>"), std::string::npos);
    soap_csta_set_forwarding(z("<device>201</device><forwardingType>forwardAlways</forwardingType>"), status, reason,
                             answer);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(s(reason), "invalidForwardingType");
    soap_csta_set_forwarding(z("<device>201</device><forwardingType>forwardBusy</forwardingType><activateForward>"
                               "true</activateForward><forwardDN>40</forwardDN>"),
                             status, reason, answer);
    EXPECT_EQ(status, 200);
    soap_csta_set_forwarding(z("<device>201</device><forwardingType>forwardBusy</forwardingType><activateForward>"
                               "true</activateForward><forwardDN>0900123</forwardDN>"),
                             status, reason, answer);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(s(reason), "invalidForwardingDestination");
    soap_csta_get_forwarding(z("<device>201@example.test</device>"), status, reason, answer);
    EXPECT_NE(s(answer).find("<csta:forwardingType>forwardBusy</csta:forwardingType><csta:forwardStatus>true"
                             "</csta:forwardStatus><csta:forwardDN>40</csta:forwardDN>"),
              std::string::npos)
        << s(answer);
    soap_csta_get_dnd(z("<device>nobody</device>"), status, reason, answer);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(s(reason), "invalidDeviceID");
    soap_csta_clear_call(z("<callToBeCleared><callID>x</callID></callToBeCleared>"), status, reason, answer);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(s(reason), "Internal Server Error");
    EXPECT_NE(s(answer).find("<csta:operation>invalidConnectionIdentifier</csta:operation>"), std::string::npos);
    soap_csta_make_call(z("<callingDevice>201</callingDevice><calledDirectoryNumber></calledDirectoryNumber>"), status,
                        reason, answer);
    EXPECT_EQ(status, 500);
}

}  // namespace

namespace {

TEST_F(csta_requests_test, logins_in_the_clear_come_from_the_loopback_unless_allowed) {
    const unsigned char v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const unsigned char v6_mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const struct {
        const char* name;
        str source;
        bool tls;
        const char* setting;
        bool allowed;
    } cases[] = {
        {"IPv4 loopback", str("\x7f\0\0\x01", 4), false, "false", true},
        {"IPv6 loopback", str(v6_loopback, 16), false, "false", true},
        {"mapped loopback", str(v6_mapped, 16), false, "false", true},
        {"remote in the clear", str("\x0a\0\0\x05", 4), false, "false", false},
        {"remote over TLS", str("\x0a\0\0\x05", 4), true, "false", true},
        {"remote, allowed", str("\x0a\0\0\x05", 4), false, "true", true},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::csta_plain_logins, str(c.setting));
        csta_connection_info info{3, 9, c.source, c.tls};
        EXPECT_EQ(csta_login_transport_allowed(info), c.allowed) << c.name;
    }
    ctrl_write_setting(setting::csta_plain_logins, str("false"));
    str session_id, answer;
    csta_start_application_session(csta_header, str("<userName>40</userName>"), session_id, answer,
                                   csta_connection_info{3, 9, str("\x0a\0\0\x05", 4), false});
    EXPECT_EQ(operation_of(answer), "serverResourcesBusy");
    EXPECT_TRUE(session_id.empty());
}

}  // namespace
