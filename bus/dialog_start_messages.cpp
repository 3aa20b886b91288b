// StartDialog and UpdateCID builders and handlers; handlers run on the drainer
// threads holding their side's lock and never log the challenge password.
#include "bus/dialog_start_messages.h"

#include <vector>

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "callcontrol/call_events.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_port_trace.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "server/log_helpers.h"
#include "sip/name_addr.h"

namespace {

// "ip:" address ":" port ":" payload type, the address of IPv6 in brackets.
// False when the first field is not "ip".
bool parse_media_destination(const str& text, str& address, int& udp_port, int& payload_type) {
    int colon = text.find(str(":"));
    if (colon < 0 || text.left(colon) != "ip") return false;
    str rest = text.substr(colon + 1).trim(str(" \t"));
    str after;
    if (!rest.empty() && rest.at(0) == '[') {
        int close = rest.find(str("]"));
        if (close < 0) {
            address = rest.substr(1);
        } else {
            address = rest.substr(1, close - 1);
            after = rest.substr(close + 1);
        }
    } else {
        int c = rest.find(str(":"));
        address = c < 0 ? rest : rest.left(c);
        after = c < 0 ? str() : rest.substr(c);
    }
    if (!after.empty() && after.at(0) == ':') after = after.substr(1);
    udp_port = 0;
    payload_type = 0;
    int v = 0;
    if (bus_number(after.field(0, ':'), v) && v >= 0 && v <= 65535) udp_port = v;
    if (bus_number(after.field(1, ':'), v) && v >= 0 && v <= 127) payload_type = v;
    return true;
}

void start_media_form(int port, const str& destination, const str& to) {
    str address;
    int udp_port = 0, payload_type = 0;
    if (!parse_media_destination(destination, address, udp_port, payload_type)) return;
    call_port_media& m = port_media(port);
    m.media_destination = ip_port(parse_ip_adr(address), udp_port);
    update_media_destination(port);
    m.send_codec = local_codec_of_payload(payload_type);
    if (m.send_codec >= 0) m.codec_map[payload_type] = m.send_codec;
    // A paging stream goes out in the clear: every listener must decode it.
    m.crypto_local = str();
    m.crypto_remote = str();
    m.secure_media = false;
    m.multicast = true;
    m.rtcp_cname = to + str(static_cast<char>(0), 1);
    start_media(port);
    int seconds = 0;
    if (!bus_number(ctrl_read_registry(setting::timeout_conference), seconds) || seconds < 10) seconds = 10;
    set_rtp_timeout(port, seconds);
}

void start_sip_form(int port, const start_dialog_args& a, const str& tag) {
    std::vector<name_addr> route;
    parse_name_addr_list(route, a.uri);
    if (route.empty()) return;
    call_port_dialog& d = port_dialog(port);
    d.local_identity = uri_and_display_name(name_addr(a.from));
    d.local_identity.set_tag(tag);
    d.remote_identity = uri_and_display_name(name_addr(a.to));
    call_port_media& m = port_media(port);
    m.ppi = a.ppi;
    m.pai = a.pai;
    m.rpi = a.rpi;
    m.privacy = a.privacy;
    m.pcv = a.pcv;
    m.user_header = a.user_header;
    d.remote_identity.set_tag(str());
    start_outgoing_invite(port, route, a.outbound_proxy, a.registration);
}

}  // namespace

void post_start_dialog(const start_dialog_args& a) {
    str body("<sns:StartDialog>");
    append_bus_element(body, "CallID", a.call_id);
    append_bus_element_if(body, "Trunk", a.trunk);
    append_bus_element_if(body, "Registration", a.registration);
    append_bus_element_if(body, "OtherSide", a.other_side);
    if (a.secure) append_bus_element(body, "Secure", str("true"));
    append_bus_element_if(body, "Username", a.username);
    append_bus_element_if(body, "Password", a.password);
    append_bus_element(body, "URI", a.uri);
    append_bus_element(body, "From", a.from);
    append_bus_element(body, "To", a.to);
    append_bus_element(body, "OutboundProxy", a.outbound_proxy);
    append_bus_element_if(body, "PPI", a.ppi);
    append_bus_element_if(body, "PAI", a.pai);
    append_bus_element_if(body, "RPI", a.rpi);
    append_bus_element_if(body, "Privacy", a.privacy);
    append_bus_element_if(body, "PCV", a.pcv);
    append_bus_element_if(body, "AlertInfo", a.alert_info);
    append_bus_element_if(body, "Picture", a.picture);
    append_bus_element_if(body, "Diversion", a.diversion);
    if (a.accept_redirect) append_bus_element(body, "AcceptRedirect", str("true"));
    append_bus_element_if(body, "Codec", a.codecs);
    append_bus_element(body, "CodecLock", bool_text(a.codec_lock));
    append_bus_element_if(body, "DtmfMode", a.dtmf_mode);
    append_bus_element_if(body, "UserHdr", a.user_header);
    body += str("</sns:StartDialog>");
    post_server_message(body);
}

void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs) {
    str body("<sns:StartDialog>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "MediaDestination", media_destination);
    append_bus_element(body, "To", to);
    append_bus_element_if(body, "Codec", codecs);
    body += str("</sns:StartDialog>");
    post_server_message(body);
}

name_addr uri_and_display_name(const name_addr& address) {
    name_addr copy(address.get_uri());
    copy.set_display_name(address.get_display_name());
    return copy;
}

void prepare_outgoing_port(int port, const str& call_id, const str& trunk, bool secure) {
    init_for_call(port, call_id);
    call_port_dialog& d = port_dialog(port);
    set_play_files(port, str(), false);
    set_conference(port, 0);
    d.play_loop = false;
    d.play_alert = false;
    set_trunk(port, trunk);
    set_secure_media(port, secure);
}

void start_outgoing_invite(int port, const std::vector<name_addr>& route, const str& outbound_proxy,
                           const str& registration) {
    set_initial_route(port, route, outbound_proxy, registration);
    set_state_code(port, 100, str("Trying"));
    start_media(port);
}

void post_update_cid(const str& sip_call_id, int port) {
    str body("<sns:UpdateCID>");
    append_bus_element(body, "Old", sip_call_id);
    append_bus_element(body, "New", number_text(port));
    body += str("</sns:UpdateCID>");
    post_control_message(body);
}

void soap_start_dialog(const str& body) {
    start_dialog_args a;
    str secure, accept_redirect, codec_lock, media_destination;
    read_bus_fields(body, {{str("CallID"), a.call_id},
                           {str("Trunk"), a.trunk},
                           {str("Registration"), a.registration},
                           {str("OtherSide"), a.other_side},
                           {str("Secure"), secure},
                           {str("Username"), a.username},
                           {str("Password"), a.password},
                           {str("URI"), a.uri},
                           {str("From"), a.from},
                           {str("To"), a.to},
                           {str("OutboundProxy"), a.outbound_proxy},
                           {str("PPI"), a.ppi},
                           {str("PAI"), a.pai},
                           {str("RPI"), a.rpi},
                           {str("Privacy"), a.privacy},
                           {str("PCV"), a.pcv},
                           {str("AlertInfo"), a.alert_info},
                           {str("Picture"), a.picture},
                           {str("Diversion"), a.diversion},
                           {str("AcceptRedirect"), accept_redirect},
                           {str("Codec"), a.codecs},
                           {str("CodecLock"), codec_lock},
                           {str("DtmfMode"), a.dtmf_mode},
                           {str("UserHdr"), a.user_header},
                           {str("MediaDestination"), media_destination}});
    a.secure = bus_flag(secure);
    a.accept_redirect = bus_flag(accept_redirect);
    a.codec_lock = bus_flag(codec_lock);
    str tag(get_random(), 0);
    int port = allocate_outgoing_call_port(a.call_id, tag);
    if (port < 0) {
        log_line(log_general, 5, "Cannot allocate Call-ID %s", &a.call_id);
        // Call control would otherwise wait for a port number that never
        // comes, and the leg would hang on.
        post_update_cid(a.call_id, -1);
        return;
    }
    post_update_cid(a.call_id, port);

    prepare_outgoing_port(port, a.call_id, a.trunk, a.secure);
    call_port_dialog& d = port_dialog(port);
    d.state_given = true;
    call_port_media& m = port_media(port);
    if (!a.alert_info.empty()) m.alert_info = a.alert_info;
    m.diversion = a.diversion;
    d.picture = a.picture;
    set_codecs(port, a.codecs, a.codec_lock, a.dtmf_mode);
    int k = plain_number(a.other_side);
    if (is_call_port(k)) {
        set_peer_port(port, k);
        if (!a.trunk.empty() && !port_dialog(k).trunk.empty() && call_ports) m.related_call_id = call_ports[k].call_id;
    }
    m.auth_user = a.username;
    m.auth_password = a.password;
    m.accept_redirect = a.accept_redirect;

    if (!media_destination.empty())
        start_media_form(port, media_destination, a.to);
    else
        start_sip_form(port, a, tag);
}

void soap_update_cid(const str& body) {
    str old_id, new_id;
    read_bus_fields(body, {{str("Old"), old_id}, {str("New"), new_id}});
    if (!is_call_port(plain_number(new_id))) {
        call_on_start_failed(old_id, str("No call port"));
        return;
    }
    if (old_id.empty()) return;
    int leg = legs.find(str("cid"), old_id);
    if (!leg) return;
    legs.set(leg, str("id"), new_id, true, true);
}

void install_dialog_start_handlers() {
    set_srv_handler("StartDialog", soap_start_dialog);
    set_ctrl_handler("UpdateCID", soap_update_cid);
}
