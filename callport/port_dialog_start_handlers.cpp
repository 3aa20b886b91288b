// The handler of StartDialog: a new outgoing dialog, with SIP or with
// plain media, on a newly taken port. Runs on the server-side drainer
// under srv_run_mutex and never logs the challenge password.
#include "callport/port_dialog_start_handlers.h"

#include "bus/dialog_start_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "core/log_helpers.h"
#include "media/codecs.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "sip/sip_reasons.h"

namespace {

// "ip:" address ":" port ":" payload type, the address of IPv6 in brackets.
// False when the first field is not "ip".
bool parse_media_destination(const str& text, str& address, int& udp_port, int& payload_type) {
    int colon = text.find(":");
    if (colon < 0 || text.left(colon) != "ip") return false;
    str rest = text.substr(colon + 1).trim(str(" \t"));
    str after;
    if (!rest.empty() && rest.at(0) == '[') {
        int close = rest.find("]");
        if (close < 0) {
            address = rest.substr(1);
        } else {
            address = rest.substr(1, close - 1);
            after = rest.substr(close + 1);
        }
    } else {
        int c = rest.find(":");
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
    // No SDP answer comes to a paging stream: its destination, codec and
    // payload type are the ones the dialog names, so that the sending path
    // has a packet to send and a place to send it to.
    if (call_ports && m.send_codec >= 0) {
        call_port& p = call_ports[port];
        p.rtp_destination = m.media_destination;
        p.send_codec = m.send_codec;
        p.peer_codecs.add(payload_type, m.send_codec);
    }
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

name_addr uri_and_display_name(const name_addr& address) {
    name_addr copy(address.get_uri());
    copy.set_display_name(address.get_display_name());
    return copy;
}

void prepare_outgoing_port(int port, const str& call_id, const str& trunk, bool secure) {
    init_allocated_for_call(port, call_id);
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
    set_state_code(port, 100, sip_reason(100));
    start_media(port);
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void start_dialog_of(const Body& body) {
    start_dialog_args args;
    // The flags as they came, read as flags once the texts are kept.
    struct {
        START_DIALOG_FIELDS(BUS_FLAG_TEXT)
    } flag_texts;
    read_bus_fields(body, {START_DIALOG_FIELDS(BUS_READ)});
    // The port keeps many of these texts while the call lasts: in one block
    // of their own, not as views that would hold the whole message.
    str* kept[] = {START_DIALOG_FIELDS(BUS_KEEP)};
    str_pack(kept, static_cast<int>(std::size(kept)));
    START_DIALOG_FIELDS(BUS_TAKE_FLAG)
    str tag(get_random(), 0);
    int port = allocate_outgoing_call_port(args.call_id, tag);
    if (port < 0) {
        log_line(log_general, level_event, "Cannot allocate Call-ID %s", &args.call_id);
        // Call control would otherwise wait for a port number that never
        // comes, and the leg would hang on.
        post_update_cid(args.call_id, -1);
        return;
    }
    post_update_cid(args.call_id, port);

    prepare_outgoing_port(port, args.call_id, args.trunk, args.secure);
    call_port_dialog& d = port_dialog(port);
    d.state_given = true;
    call_port_media& m = port_media(port);
    if (!args.alert_info.empty()) m.alert_info = args.alert_info;
    m.diversion = args.diversion;
    d.picture = args.picture;
    set_codecs(port, args.codecs, args.codec_lock, args.dtmf_mode);
    int k = plain_number(args.other_side);
    if (is_call_port(k)) {
        set_peer_port(port, k);
        if (!args.trunk.empty() && !port_dialog(k).trunk.empty() && call_ports)
            m.related_call_id = call_ports[k].call_id;
    }
    m.auth_user = args.username;
    m.auth_password = args.password;
    m.accept_redirect = args.accept_redirect;

    if (!args.media_destination.empty())
        start_media_form(port, args.media_destination, args.to);
    else
        start_sip_form(port, args, tag);
}

}  // namespace

void on_start_dialog(const str& body) { start_dialog_of(body); }

void install_port_start_handlers() {
    set_srv_handler("StartDialog", on_start_dialog);
    set_srv_values_handler("StartDialog", start_dialog_of<bus_values>);
}
