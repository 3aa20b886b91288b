// The handlers of SendRefer, SendNotifyTalk, SendNotifyDialog and SendAOC:
// requests within a port's dialog, or a REFER through a registration for a
// port. Under srv_run_mutex; a port that is not in use drops the request.
#include "callport/port_notify_handlers.h"

#include "bus/bus.h"
#include "bus/notify_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_ports.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "registrar/registration_requests.h"
#include "sip/sip_send.h"

void on_send_refer(const str& body) {
    send_refer_args args;
    read_bus_fields(body, {SEND_REFER_FIELDS(BUS_READ)});
    // A REFER for a port that is not there would go out under the made-up
    // Call-ID "-1" and could collide with another such REFER's dialog.
    int port = lookup_index(args.call_id);
    if (port < 0 || !call_ports || !call_ports[port].in_use) return;
    auto it = reg_ins.find(args.registration);
    if (it == reg_ins.end()) return;
    name_addr identity(args.from);
    sip_message request(m_refer, identity, identity, number_text(port), m_refer);
    request.add_contact(registration_request_contact());
    request.add_header(str("Refer-To"), args.to);
    send_through_registration(it->second, request);
}

bool send_in_port_dialog(int port, const str& method, const str& event, const str& content_type, const str& body,
                         const str& subscription_state) {
    srv_run_mutex.must_own("send_in_port_dialog", __LINE__);
    if (!is_call_port(port) || !call_ports || !call_ports[port].in_use) return false;
    call_port& p = call_ports[port];
    call_port_dialog& d = port_dialog(port);
    if (p.call_id.empty() || d.local_identity.is_empty() || d.remote_identity.is_empty() || !has_dialog(port)) {
        log_line(log_sip, level_event, "Call port %d has no dialog for a %s", port, &method);
        return false;
    }
    sip_message request = dialog_request(p, method);
    if (request.from.get_tag().empty()) request.from.set_tag(p.local_tag);
    if (request.to.get_tag().empty()) request.to.set_tag(p.remote_tag);
    if (!event.empty()) request.add_header(str("Event"), event);
    if (!subscription_state.empty()) request.add_header(str("Subscription-State"), subscription_state);
    if (!content_type.empty()) request.content_type = content_type;
    if (!body.empty()) request.other_bodies.push_back(body);
    // Along the dialog's route set to the peer's Contact, like every other
    // request of the port.
    if (send_request(p, request)) return true;
    log_line(log_sip, level_event, "Call port %d has no route for a %s", port, &method);
    return false;
}

void on_send_notify_talk(const str& body) {
    send_notify_talk_args args;
    read_bus_fields(body, {SEND_NOTIFY_TALK_FIELDS(BUS_READ)});
    int port = lookup_index(args.call_id);
    if (port < 0) return;
    send_in_port_dialog(port, m_notify, args.event, str(), str(), str());
}

void on_send_notify_dialog(const str& body) {
    send_notify_dialog_args args;
    read_bus_fields(body, {SEND_NOTIFY_DIALOG_FIELDS(BUS_READ)});
    int port = lookup_index(args.call_id);
    if (port < 0) return;
    if (args.subscription.empty()) args.subscription = str("terminated;reason=noresource");
    send_in_port_dialog(port, m_notify, args.event, args.type, args.body, args.subscription);
}

void on_send_aoc(const str& body) {
    send_aoc_args args;
    read_bus_fields(body, {SEND_AOC_FIELDS(BUS_READ)});
    int port = lookup_index(args.call_id);
    if (port < 0) return;
    send_in_port_dialog(port, m_info, str(), str("application/vnd.etsi.aoc+xml"), args.aoc, str());
}

void install_port_notify_handlers() {
    set_srv_handler("SendRefer", on_send_refer);
    set_srv_handler("SendNotifyTalk", on_send_notify_talk);
    set_srv_handler("SendNotifyDialog", on_send_notify_dialog);
    set_srv_handler("SendAOC", on_send_aoc);
}
