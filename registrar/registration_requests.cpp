// The senders of requests through a registration, called by the server-side
// handlers of SendNotify, SendMessage and SendRefer on the SIP thread
// under srv_run_mutex. They never keep state beyond the record's NOTIFY
// Call-IDs and never send to a record that has no route set.
#include "registrar/registration_requests.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "sip/sip_send.h"
#include "sip/sip_transaction.h"

namespace {

void add_body(sip_message& request, const str& content_type, const str& body) {
    request.content_type = content_type;
    if (!body.empty()) request.other_bodies.push_back(body);
}

}  // namespace

str new_notify_call_id() { return random_string(8) + str("@pbx"); }

str registration_request_contact() { return str("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>"); }

void send_registration_notify(reg_in& record, const str& event, const str& content_type, const str& body) {
    srv_run_mutex.must_own("send_registration_notify", __LINE__);
    bool own_package = event == registration_event(record);
    str call_id = record.call_id;
    if (!own_package) {
        str& generated = rare(record).notify_call_ids[event];
        if (generated.empty()) generated = new_notify_call_id();
        call_id = generated;
    }
    // The system's side of the dialog is the record's To, with the tag it
    // gave the device.
    name_addr own_side = registration_to(record);
    str tag = own_side.get_tag();
    dialog_cseq_start(call_id, tag);
    sip_message request(m_notify, own_side, registration_from(record), call_id, m_notify);
    request.add_contact(registration_request_contact());
    request.add_header(str("Event"), event);
    add_body(request, content_type, body);
    if (own_package && record.expiry.is_active()) {
        request.add_header(str("Subscription-State"), str_format("active;expires=%d", record.expiry.seconds_left()));
    } else {
        request.add_header(str("Subscription-State"), str("terminated;reason=noresource"));
        request.to.set_tag(str());
    }
    send_through_registration(record, request);
}

void send_request_through_registration(reg_in& record, const str& method, const str& to, const str& from,
                                       const str& call_id, const str& content_type, const str& body,
                                       const std::multimap<str, str>& headers) {
    srv_run_mutex.must_own("send_request_through_registration", __LINE__);
    name_addr from_value(from), to_value(to);
    if (from_value.get_tag().empty()) from_value.set_tag(str(get_random(), 0));
    sip_message request(method, from_value, to_value, call_id, method);
    for (const auto& [name, value] : headers) request.add_header(name, value);
    request.add_contact(registration_request_contact());
    add_body(request, content_type, body);
    send_through_registration(record, request);
}

void send_through_registration(reg_in& record, sip_message& request) {
    srv_run_mutex.must_own("send_through_registration", __LINE__);
    if (record.route_set.empty()) {
        log_line(log_sip, level_event, str("Empty Route set, not sending NOTIFY"));
        return;
    }
    request.route.clear();
    for (const str& entry : route_entries(record)) request.route.emplace_back(entry);
    if (request.route.front().get_uri().has_param(str("lr"))) {
        // Loose routing: the device's Contact is the target, the Path
        // entries before it the route.
        request.request_uri = request.route.back().get_uri();
        request.route.pop_back();
        request.strict_route = false;
    } else {
        request.request_uri = request.route.front().get_uri();
        request.route.erase(request.route.begin());
        request.strict_route = true;
    }
    if (record.use_flow) {
        request.outbound_proxy =
            str("sip:") + record.source.to_text() + str(";transport=") + transport_name(record.transport);
        log_line(log_sip, level_packet, "Using outbound proxy %s because of flow-label", &request.outbound_proxy);
    }
    request.socket_key = record.socket_key;
    request.auth_user = record.username;
    request.auth_password = record.password;
    send_packet(request);
}
