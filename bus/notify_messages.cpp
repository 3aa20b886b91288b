// SendNotify, SendRefer, SendNotifyTalk, SendNotifyDialog and SendAOC: the
// builders the control side calls under ctrl_run_mutex and the handlers the
// SIP thread runs under srv_run_mutex. A request naming a registration
// or port that is not there is dropped; nothing is reported back.
#include "bus/notify_messages.h"

#include "bus/bus.h"

void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body) {
    str out("<sns:SendNotify>");
    append_bus_element(out, "CallID", call_id);
    append_bus_element(out, "Event", event);
    append_bus_element(out, "Type", content_type);
    append_bus_element(out, "Body", body);
    out += "</sns:SendNotify>";
    post_server_message(out);
}

void post_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                     const str& registration) {
    str out("<sns:SendRefer>");
    append_bus_element(out, "CallID", call_id);
    append_bus_element(out, "URI", uri);
    append_bus_element(out, "From", from);
    append_bus_element(out, "To", to);
    append_bus_element(out, "OutboundProxy", outbound_proxy);
    append_bus_element_if(out, "Registration", registration);
    out += "</sns:SendRefer>";
    post_server_message(out);
}

void post_send_notify_talk(const str& call_id, const str& event) {
    str out("<sns:SendNotifyTalk>");
    append_bus_element(out, "CallID", call_id);
    append_bus_element(out, "Event", event);
    out += "</sns:SendNotifyTalk>";
    post_server_message(out);
}

void post_send_notify_dialog(const str& call_id, const str& event, const str& content_type, const str& body,
                             const str& subscription) {
    str out("<sns:SendNotifyDialog>");
    append_bus_element(out, "CallID", call_id);
    append_bus_element(out, "Event", event);
    append_bus_element(out, "Type", content_type);
    append_bus_element(out, "Body", body);
    append_bus_element(out, "Subscription", subscription);
    out += "</sns:SendNotifyDialog>";
    post_server_message(out);
}

void post_send_aoc(const str& call_id, const str& body) {
    str out("<sns:SendAOC>");
    append_bus_element(out, "CallID", call_id);
    append_bus_element(out, "AOC", body);
    out += "</sns:SendAOC>";
    post_server_message(out);
}
