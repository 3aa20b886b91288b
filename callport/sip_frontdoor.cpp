// The request and response front doors: answers what reaches the server
// side outside any dialog, admits or refuses new INVITEs, hands requests and
// responses of a dialog to its call port and ends ports whose call is over.
// Called by the receive entry and the transaction timer under
// srv_run_mutex; it never logs message bodies or credentials.
#include "callport/sip_frontdoor.h"

#include <cstdint>
#include <utility>

#include "bus/dialog_response_messages.h"
#include "bus/trunk_status_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_load.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_setup_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/emergency_numbers.h"
#include "net/access_list.h"
#include "net/ip_routing.h"
#include "net/web_address.h"
#include "provisioning/definitions.h"
#include "provisioning/tftp.h"
#include "registrar/register_handling.h"
#include "registrar/registrar_message_handlers.h"
#include "registrar/trunk_identification.h"
#include "registrar/trunks.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_connection.h"
#include "sip/sip_reasons.h"
#include "sip/sip_send.h"
#include "sip/sip_syntax.h"
#include "sip/sip_transaction.h"

namespace {

// Refusals of new calls for load: trunks and proxies take 501 as permanent,
// so say when to come back instead.
// Without state, as the stateless challenge goes: a refusal for load is
// what a flood gets by the thousand, and each one kept and repeated until
// its ACK (which a flood never sends) held some kilobytes for 32 s. A
// repeated INVITE is refused again with the same answer.
void answer_overload(const sip_message& request) {
    sip_message response(503, sip_reason(503), request);
    response.add_header(str("Retry-After"), str("5"));
    if (response.to.get_tag().empty()) response.to.set_tag(stateless_to_tag(request));
    send_stateless_answer(std::move(response));
}

bool valid_port(int port) { return is_call_port(port) && call_ports; }

// Tells the control side that the port's call is over and frees the port.
void end_port(int port, const str& reason) {
    if (!call_ports[port].hangup_reported)
        post_dialog_hangup({number_text(port), reason, build_vq_session_report(port)});
    release_call_port(port);
}

}  // namespace

int drop_port_on_request_timeout(int port) {
    if (!valid_port(port)) return port;
    call_port& p = call_ports[port];
    p.hangup_reason = str(hangup_reason_timeout);
    p.termination = str("OR");
    end_port(port, p.hangup_reason);
    return port;
}

void invite_answer_unacknowledged(int port, const str& call_id) {
    srv_run_mutex.must_own("invite_answer_unacknowledged", __LINE__);
    if (!valid_port(port)) return;
    call_port& p = call_ports[port];
    // The port may have been released and handed to another call since.
    if (!p.in_use || p.call_id != call_id) return;
    if (p.connect_time.is_set())
        hangup_port(p, hangup_reason_timeout);
    else
        drop_port_on_request_timeout(port);
}

namespace {

// The admission times of new INVITEs within the last second.
rtimestamp invite_times[256];
int invite_oldest = 0, invite_next = 0;

// A new INVITE that got a port: the port takes the dialog from it.
void prepare_incoming_port(sip_message& request) {
    call_port& port = call_ports[request.port_index];
    port.call_id = request.call_id;
    port.local_tag = request.to.get_tag();
    port.remote_tag = request.from.get_tag();
    port.incoming = true;
    port.invite_time = rtimestamp::current();
}

// The dialog's own requests (BYE, re-INVITE, REFER) leave by the socket the
// call came in on and go where the caller's requests come from: a caller
// behind NAT, or one reached over its own stream connection, names a
// Contact that cannot be reached from here.
void use_flow_of_caller(call_port& port, const sip_message& request) {
    port.socket_key = request.socket_key;
    str source = request.peer.to_text();
    if (is_stream_transport(request.transport)) {
        auto connection = sip_connections.find(source);
        if (connection == sip_connections.end()) return;
        for (const str& key : connection->second.registration_keys) {
            auto record = reg_ins.find(key);
            if (record == reg_ins.end()) continue;
            str name = transport_name(record->second.transport);
            port.outbound_proxy = str_format("sip:%s;transport=%s", &source, &name);
            port.always_use_proxy = true;
            log_line(log_sip, level_packet, "Using outbound proxy %s because of flow-label", &port.outbound_proxy);
        }
    } else if (!request.received.empty()) {
        port.outbound_proxy = str_format("sip:%s;transport=udp", &source);
        port.always_use_proxy = true;
        log_line(log_sip, level_trace, "Using outbound proxy %s because UDP packet source did not match the via header",
                 &port.outbound_proxy);
    }
}

// A device registered over TLS speaks for its registration on that same
// flow while the registration still lets requests through unchallenged.
// An address proves nothing by itself (a UDP datagram or a tunnel frame
// can claim any): the request must have been read from a live TLS
// connection, and the registration made over a connection of that key
// from that very address and port.
void authenticate_by_tls_flow(sip_message& request) {
    if (request.transport != transport_tls || request.authenticated) return;
    auto connection = sip_connections.find(request.socket_key);
    if (connection == sip_connections.end() || !connection->second.tls_on) return;
    name_addr identity = request.from;
    str preferred = request.get_header(str("P-Preferred-Identity"), str()).trim(str::lws);
    if (!preferred.empty()) identity = name_addr(preferred);
    for (const str& call_id : ipadr2regs.calls_from(transport_address_key(3, request.peer))) {
        auto found = reg_ins.find(call_id);
        if (found == reg_ins.end()) continue;
        const reg_in& record = found->second;
        if (!record.confirmed || record.transport != transport_tls || record.socket_key != request.socket_key ||
            record.source != request.peer)
            continue;
        if (!identity.get_uri().equals(registration_from(record).get_uri()) || record.unchallenged_left <= 0) continue;
        log_line(log_sip, level_trace, str("Packet authenticated by transport layer"));
        request.authenticated = true;
        return;
    }
}

// Whether a registration was made from the request's transport address.
bool from_registered_device(const sip_message& request) {
    for (const str& call_id : ipadr2regs.calls_from(transport_address_key(request.transport, request.peer)))
        if (reg_ins.count(call_id)) return true;
    return false;
}

// A MESSAGE from a trunk proves itself with the credentials the trunk
// registers with; true when it was challenged and goes no further. A trunk
// without a password is known by its address alone and could never answer
// a challenge, so its messages go on unchallenged.
bool trunk_challenged(const sip_message& request) {
    str name = find_trunk(request);
    if (name.empty() || request.authenticated) return false;
    trunk* carrier = find_srvtrunk(name);
    if (!carrier || carrier->password.empty()) return false;
    return challenge_request(request, carrier->issued_nonces, request.request_uri.get_host().to_lower(),
                             carrier->username, carrier->password);
}

// Requests that belong to no call port and no registration.
void outside_dialog(sip_message& request) {
    const str& method = request.method;
    if (method == m_notify) {
        send_answer(request, 404, c_not_available);
    } else if (method == m_message) {
        if (trunk_challenged(request)) return;
        receive_out_of_dialog_message(request);
    } else if (method == m_options) {
        if (ctrl_read_registry(setting::out_of_dialog_options) == "true" || from_registered_device(request)) {
            sip_message response(200, c_ok, request);
            response.add_header(c_allow, c_allow_list);
            send_packet(std::move(response));
        }
    } else if (method == m_ack) {
    } else if (method == m_bye || method == m_cancel) {
        send_answer(request, 481, c_does_not_exist);
    } else {
        send_answer(request, 501, str("Not Supported"));
    }
}

// A request of the dialog of a call port.
void request_of_port(sip_message& request) {
    int index = request.port_index;
    call_port& port = call_ports[index];
    // The Call-ID alone opens no call: a request whose tags name none of the
    // port's dialogs (anybody who saw the Call-ID can make one up) must not
    // end, change or answer it.
    if (!request_in_dialog(port, request)) {
        log_line(log_sip, level_event, "Call port %d: %s matches none of its dialogs", index, &request.method);
        if (request.method != m_ack) send_answer(request, 481, c_does_not_exist);
        return;
    }
    // Every request that gets here is a new transaction (the SIP stack
    // answers repetitions itself), so it may have a 100 Trying of its own:
    // the INVITE that answers a challenge would otherwise wait unanswered.
    port.sent_trying = false;
    if (request.to.get_tag().empty()) request.to.set_tag(port.local_tag);
    // Success is reported to the access lists by the port's own
    // authentication (a proven digest or a trusted address), never merely
    // because a request reached a dialog.
    port.process_request(request);
    // A BYE, or the ACK of a refusal, ends the call, unless the port
    // challenged it: an unauthenticated BYE must not end someone's call.
    if (request_ends_call(index, request)) end_port(index, str("reject"));
}

}  // namespace

bool invite_rate_exceeded() {
    int limit = ctrl_read_registry(setting::max_udp_invite).to_int();
    if (limit <= 0) return false;
    rtimestamp now = rtimestamp::current();
    while (invite_oldest != invite_next && (now - invite_times[invite_oldest]) > int64_t(999) * 1000000)
        invite_oldest = (invite_oldest + 1) & 255;
    int count = invite_next - invite_oldest;
    if (count < 0) count += 256;
    if (count > 253 || count > limit) return true;
    invite_times[invite_next] = now;
    invite_next = (invite_next + 1) & 255;
    return false;
}

bool cpu_limit_exceeded() {
    str setting_text = ctrl_read_registry(setting::performance_limit);
    if (setting_text.empty()) return false;
    int limit = setting_text.to_int();
    if (limit < 1 || limit > 99) return false;
    int load = media_load().load;
    if (load <= limit) return false;
    log_line(log_general, level_warning, "CPU usage %d exceeded limit %d, rejecting incoming call", load, limit);
    post_admin_email(setting_name(setting::email_cpu_limit), str("CPU Limit"),
                     str_format("CPU meter shows %d, which is over the threshold of %d. Therefore, a new call has "
                                "been rejected",
                                load, limit),
                     str());
    return true;
}

namespace {

// A plug-and-play rule of an entry matches a parameter of the phone's Event
// header; an empty rule, or a parameter the phone did not send, always does.
bool pnp_rule_matches(const str& rule, const str& value) {
    if (rule.empty() || value.empty()) return true;
    return !regex_search(value, rule, true).empty();
}

// The own address toward the sender as text, an IPv6 address in brackets.
str own_address_toward(const ip_port& sender) { return ip_adr_to_text(get_ip_adr(sender), true); }

}  // namespace

void answer_ua_profile(const sip_message& request, const str& event, const ip_port& sender) {
    str vendor = get_text_param(event, str("vendor"), ';');
    str model = get_text_param(event, str("model"), ';');
    str version = get_text_param(event, str("version"), ';');
    if (request.contact.size() != 1) {
        send_answer(request, 404, str("Unsupported User-Agent"));
        return;
    }
    const pnp_entry* found = nullptr;
    for (const auto& [name, entry] : pnp_entries) {
        if (entry.pnp_vendor.empty()) continue;
        if (pnp_rule_matches(entry.pnp_vendor, vendor) && pnp_rule_matches(entry.pnp_model, model) &&
            pnp_rule_matches(entry.pnp_version, version)) {
            found = &entry;
            break;
        }
    }
    if (!found) {
        send_answer(request, 404, str("Unsupported User-Agent"));
        return;
    }
    sip_message ok(200, c_ok, request);
    ok.expires = str("0");
    send_packet(std::move(ok));

    // The phone names its MAC address in the user part: "MAC%3a0004f2123456".
    str user = request.request_uri.get_user();
    percent_decode(user);
    str mac = user.field(1, ':');
    if (mac.length() > 12) mac = mac.substr(mac.length() - 12);
    str own = get_ip_adr(sender);
    str address = own_address_toward(sender);
    str tftp_port;
    for (udp& socket : tftp_read_ports) {
        if (socket.get_socket() < 0) continue;
        tftp_port = str(socket.get_local_port(), 0);
        break;
    }
    str http_port = http_port_for(own, 0), https_port = http_port_for(own, 1);
    str path("prov");
    str https_url = str_format("https://%s:%s/%s", &address, &https_port, &path);
    str http_url = str_format("http://%s:%s/%s", &address, &http_port, &path);
    std::map<str, str> values{{str("mac"), mac},
                              {str("ip-adr"), address},
                              {str("tftp-port"), tftp_port},
                              {str("http-port"), http_port},
                              {str("https-port"), https_port},
                              {str("vendor"), vendor},
                              {str("model"), model},
                              {str("path"), path},
                              {str("https-url"), https_url},
                              {str("http-url"), http_url},
                              {str("http-arg"), url_encode(http_url)},
                              {str("https-arg"), url_encode(https_url)}};
    str body = expand_braced_variables(found->pnp_url, values);

    dialog_cseq_start(request.call_id, request.to.get_tag());
    sip_message notify(m_notify, request.to, request.from, request.call_id, m_notify);
    notify.request_uri = request.contact.front().get_uri();
    notify.content_type = found->pnp_content_type;
    notify.add_header(str("Subscription-State"), str("terminated;reason=noresource"));
    notify.add_header(str("Event"), str("ua-profile"));
    if (!body.empty()) notify.other_bodies.push_back(body);
    notify.socket_key = request.socket_key;
    send_packet(std::move(notify));
}

void answer_discover(const sip_message& request, const ip_port& sender) {
    str address = own_address_toward(sender);
    str name = ctrl_read_registry(setting::sys_name);
    sip_message ok(200, c_ok, request);
    ok.expires = str("0");
    ok.other_bodies.push_back(
        str_format("<?xml version=\"1.0\"?>\r\n"
                   "<DiscoverResponse>\r\n"
                   "  <Address>%s</Address>\r\n"
                   "  <Url>tftp://%s</Url>\r\n"
                   "  <Domain>localhost</Domain>\r\n"
                   "  <SystemName>%m</SystemName>\r\n"
                   "</DiscoverResponse>\r\n",
                   &address, &address, &name));
    send_packet(std::move(ok));
}

void travel_forward(sip_message& request, const str&) {
    srv_run_mutex.must_own("travel_forward", __LINE__);
    if (request.via.empty()) return;
    authenticate_by_tls_flow(request);
    const str& method = request.method;

    // To tags, and the system's own INVITEs coming back.
    bool had_to_tag = !request.to.get_tag().empty();
    str trunk_name;
    if (!had_to_tag) {
        if (method == m_cancel) {
            if (valid_port(request.port_index) && !call_ports[request.port_index].local_tag.empty())
                request.to.set_tag(call_ports[request.port_index].local_tag);
        } else if (method == m_invite) {
            str from_tag = request.from.get_tag();
            if (find_port(request.call_id, from_tag, str()) >= 0) {
                if (ctrl_read_registry(setting::loop_detection) != "false") {
                    new_to_tag(request);
                    send_answer(request, 482, c_loop_detected);
                    return;
                }
                trunk_name = c_trunk_loopback;
            }
            int existing = find_port(request.call_id, str(), from_tag);
            if (valid_port(existing)) {
                log_line(log_sip, level_trace, str("Tagging request with existing tag"));
                request.to.set_tag(call_ports[existing].local_tag);
                request.port_index = existing;
            } else {
                new_to_tag(request);
            }
        } else if (method == m_register || method == m_subscribe || method == m_publish || method == m_options) {
            new_to_tag(request);
        }
    }

    if (method == m_register || method == m_subscribe) {
        // Phones look for their provisioning server by subscriptions sent
        // to the SIP multicast group, which the SIP sockets have joined.
        str event = request.get_header(str("Event"), str("o"));
        str package = event.field(0, ';').trim(str::lws).to_lower();
        if (package == "ua-profile" && ctrl_read_registry(setting::multicast) != "false") {
            answer_ua_profile(request, event, request.peer);
            return;
        }
        if (package == "x-velk-discover") {
            answer_discover(request, request.peer);
            return;
        }
        registrar_request(request, had_to_tag);
        return;
    }

    // A new call.
    if (method == m_invite && request.port_index < 0) {
        if (request.contact.empty()) {
            send_answer(request, 400, sip_reason(400));
            return;
        }
        // Identified before a port is taken, so the log names the carrier
        // of a call that is refused for want of ports as well.
        if (trunk_name.empty()) trunk_name = find_trunk(request);
        // A call counts as a trunk's only from the trunk's own addresses:
        // anybody can put a line value or the trunk's domain in a request.
        if (!trunk_name.empty() && trunk_name != c_trunk_loopback && !trunk_source_verified(trunk_name, request)) {
            log_line(log_trunk, level_info, "Trunk %s: INVITE from an address the trunk is not known by", &trunk_name);
            trunk_name = str();
        }
        // A caller whose last policy asked for a digest is challenged at
        // once, statelessly, while its INVITE brings no credentials at all.
        str realm;
        bool challenge_at_once = !request.authenticated && request.get_header(c_authorization, str::null).empty() &&
                                 remembered_challenge(request, trunk_name, realm);
        // The limit of new calls a second holds for strangers: a phone
        // registered from the request's address keeps calling however
        // many INVITEs others send (it still proves its credentials). A
        // call counts once: the answer to the challenge its INVITE got
        // without state (a nonce that only that address and Call-ID can
        // hold) is the same call again.
        if (!from_registered_device(request) && !answers_stateless_challenge(request) && invite_rate_exceeded()) {
            log_line(log_sip, level_notice, str("DoS protection: Not accepting more calls"));
            answer_overload(request);
            return;
        }
        // An emergency call is never refused for load.
        bool emergency = is_listed_emergency_number(request.request_uri.get_user()) ||
                         is_listed_emergency_number(request.to.get_uri().get_user());
        if (!emergency && cpu_limit_exceeded()) {
            log_line(log_sip, level_notice, str("CPU limit: Not accepting more calls"));
            answer_overload(request);
            return;
        }
        if (had_to_tag) {
            send_answer(request, 481, c_does_not_exist);
            return;
        }
        if (challenge_at_once) {
            nonces none;
            send_digest_challenge(request, none, realm, false, true);
            return;
        }
        if (too_many_challenged_calls(request)) {
            answer_overload(request);
            return;
        }
        int port = allocate_call_port(request.call_id, request.to.get_tag());
        if (!valid_port(port)) {
            log_line(log_sip, level_notice, str("No call ports: Not accepting more calls"));
            answer_overload(request);
            return;
        }
        request.port_index = port;
        // Its media sockets open once the INVITE has passed the caller's
        // authentication (a call that needs none passes at once).
        init_allocated_for_call(port, request.call_id, false);
        prepare_incoming_port(request);
        set_trunk(port, trunk_name);
        use_flow_of_caller(call_ports[port], request);
        // A call to a sips URI carries its media over SRTP or not at all.
        if (request.request_uri.get_scheme().equals_nocase("sips")) set_secure_media(port, true);
    }

    if (!valid_port(request.port_index)) {
        // A request in the dialog of a registration or subscription.
        auto record = reg_ins.find(request.call_id);
        if (record != reg_ins.end()) {
            if (!handle_tapi_request(record->second, request)) send_answer(request, 500, str("Not Implemented"));
            return;
        }
        outside_dialog(request);
        return;
    }
    request_of_port(request);
}

void invite_arrived(const sip_message& response) {
    srv_run_mutex.must_own("invite_arrived", __LINE__);
    int n = response.port_index;
    if (response.cseq_method != m_invite || !valid_port(n)) return;
    call_port& port = call_ports[n];
    if (port.in_use && (port.call_id.empty() || port.call_id == response.call_id)) invite_provisional_response(port);
}

void travel_backward(sip_message& response) {
    srv_run_mutex.must_own("travel_backward", __LINE__);
    if (response.via.empty()) return;
    if (response.status == 100) {
        invite_arrived(response);
        return;
    }
    if ((response.cseq_method == m_register || response.cseq_method == m_discover) && trunk_response(response)) return;
    int index = response.port_index;
    if (!valid_port(index)) return;
    call_port& port = call_ports[index];
    // A made-up answer may name a port that has been released and handed
    // to another call since its request went out.
    if (!port.in_use || (!port.call_id.empty() && port.call_id != response.call_id)) return;
    port.match_response(response);
    if (!port.in_use) return;  // the port ended the call itself
    // A refused INVITE ends a call that was never answered, unless the port
    // followed a redirect and has a new INVITE out.
    if (response.cseq_method == m_invite && response.status > 299 && !port.connect_time.is_set() &&
        !port.invite_pending) {
        log_line(log_sip, level_event, "INVITE Response %d %s: Terminate %s", response.status, &response.reason,
                 &response.call_id);
        end_port(index, port.hangup_reason);
    } else if (response.cseq_method == m_bye && response.status > 199) {
        log_line(log_sip, level_event, "BYE Response: Terminate %s", &response.call_id);
        port.note_disposition_delay();
        end_port(index, port.hangup_reason);
    }
}
