// The server side of the dialog set-up messages: the question an incoming
// INVITE's port asks, the release of a port, and the handlers of
// SetDialogState, SetCodecs, SetDialogCID and DeleteCallPort, which act only
// on the port's current call. Under srv_run_mutex.
#include "callport/port_dialog_setup_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_setup_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_start_handlers.h"
#include "core/log_helpers.h"

void post_incoming_dialog_state(int port, const sip_message& invite, int codec, const str& registration_id) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = port_dialog(port);
    d.state_requested = true;
    name_addr from = uri_and_display_name(invite.from);
    name_addr to = uri_and_display_name(invite.to);
    str uri = invite.request_uri.text();
    str called = invite.get_header(str("P-Called-Party-ID"), str());
    if (!called.empty()) uri = name_addr(called).get_uri().text();
    // What the caller claims about itself counts only once it has proven
    // to be an account of the system.
    bool honoured = caller_claims_honoured(port);
    str identity = honoured ? invite.get_header(str("P-Preferred-Identity"), str()) : str();
    str alert = honoured && invite_asks_auto_answer(invite) ? str("true") : str();
    post_get_dialog_state({.call_id = number_text(port),
                           .sip_id = invite.call_id,
                           .from = from.build_text(),
                           .to = to.build_text(),
                           .uri = uri,
                           .transport = transport_address_key(invite.transport, invite.peer),
                           .codec = number_text(codec),
                           .trunk = d.trunk,
                           .replaces = invite.get_header(str("Replaces"), str()),
                           .identity = identity,
                           .id = registration_id,
                           .privacy = invite_hides_identity(invite),
                           .alert_info = alert});
}

void release_call_port(int port) {
    if (!is_call_port(port)) return;
    erase_call_port(port);
    post_dialog_end(port);
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void set_dialog_state_of(const Body& body) {
    set_dialog_state_args args;
    struct {
        SET_DIALOG_STATE_FIELDS(BUS_FLAG_TEXT)
    } flag_texts;
    read_bus_fields(body, {SET_DIALOG_STATE_FIELDS(BUS_READ)});
    // What the dialog keeps of the message, in a block of its own.
    str* kept[] = {SET_DIALOG_STATE_FIELDS(BUS_KEEP)};
    str_pack(kept, static_cast<int>(std::size(kept)));
    SET_DIALOG_STATE_FIELDS(BUS_TAKE_FLAG)
    int code = 0, conference_number = 0;
    if (!bus_number(args.code, code) || !bus_number(args.conference, conference_number)) {
        log_line(log_general, level_notice, "SetDialogState for %s: number out of range", &args.call_id);
        return;
    }
    int port = lookup_index(args.call_id);
    if (port < 0) {
        if (code <= 299)
            log_line(log_general, level_event, "Not setting dialog state of non-existing call port (call-id=%s)",
                     &args.call_id);
        return;
    }
    if (port_serves_other_dialog(port, args.sip_id, "SetDialogState")) return;
    if (!has_dialog(port)) {
        if (code >= 300) {
            post_dialog_hangup({number_text(port), str("bye"), str()});
            release_call_port(port);
        }
        return;
    }
    call_port_dialog& d = port_dialog(port);
    d.state_given = true;
    set_play_files(port, args.play_file, args.cache);
    set_conference(port, args.conference.empty() ? 0 : conference_number);
    d.play_loop = args.play_loop;
    d.play_alert = args.play_alert;
    if (!args.ring180.empty()) d.ringing = bus_flag(args.ring180);
    if (!args.picture.empty()) d.picture = args.picture;
    set_state_code(port, code, args.reason);
    d.moderator = args.moderator;
    // An answered port that only plays prompts or sits in a conference has
    // no other party whose packets would start its sending.
    start_media(port);
}

template <typename Body>
void set_codecs_of(const Body& body) {
    set_codecs_args args;
    BUS_READ_WITH_FLAGS(body, SET_CODECS_FIELDS, BUS_TAKE_FLAG);
    int port = command_port(args.call_id, args.sip_id, "SetCodecs");
    if (port < 0) return;
    set_codecs(port, args.codecs, args.codec_lock, args.dtmf_mode);
}

}  // namespace

void on_set_dialog_state(const str& body) { set_dialog_state_of(body); }
void on_set_codecs(const str& body) { set_codecs_of(body); }

void on_set_dialog_cid(const str& body) {
    set_dialog_cid_args args;
    BUS_READ_WITH_FLAGS(body, SET_DIALOG_CID_FIELDS, BUS_TAKE_EXACT_FLAG);
    int port = command_port(args.call_id, args.sip_id, "SetDialogCID");
    if (port < 0) return;
    send_cid(port, args.from, args.to, args.only);
}

void on_delete_call_port(const str& body) {
    // Without an Index element nothing is released, not even port 0: a
    // sentinel tells a missing element from an empty one.
    const str& absent = bus_absent();
    delete_call_port_args args{.index = absent};
    read_bus_fields(body, {DELETE_CALL_PORT_FIELDS(BUS_READ)});
    if (args.index == absent) return;
    int port = -1;
    if (!bus_number(args.index, port) || port < 0) return;
    release_call_port(port);
}

void install_port_setup_handlers() {
    set_srv_handler("SetDialogState", on_set_dialog_state);
    set_srv_values_handler("SetDialogState", set_dialog_state_of<bus_values>);
    set_srv_handler("SetCodecs", on_set_codecs);
    set_srv_values_handler("SetCodecs", set_codecs_of<bus_values>);
    set_srv_handler("SetDialogCID", on_set_dialog_cid);
    set_srv_handler("DeleteCallPort", on_delete_call_port);
}
