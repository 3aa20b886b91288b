// Builders and handlers of the dialog set-up messages: GetDialogState,
// SetDialogState, SetCodecs, RtpSendCodec, SetDialogCID, DeleteCallPort
// and DialogEND. Server-side handlers act only on the port's current call;
// control-side code runs under ctrl_run_mutex.
#include "bus/dialog_setup_messages.h"

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_response_messages.h"
#include "bus/dialog_start_messages.h"
#include "bus/prompt_files.h"
#include "callcontrol/call_events.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_ports.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "net/ip_port.h"
#include "server/log_helpers.h"
#include "sip/sip_message.h"

namespace {

// The parameters of one header entry, "name=value" after the URI or value.
// Returns the value of the parameter (name compared without regard to
// case); found tells whether it was there.
str entry_param(const str& entry, const char* name, bool& found) {
    found = false;
    str params = entry;
    int close = entry.find(str(">"));
    if (close >= 0) {
        params = entry.substr(close + 1);
    } else {
        int semicolon = entry.find(str(";"));
        params = semicolon >= 0 ? entry.substr(semicolon) : str();
    }
    str value;
    for (int k = 0;; k++) {
        str item = params.field(k, ';');
        if (item.empty()) break;
        int equals = item.find(str("="));
        str key = (equals >= 0 ? item.left(equals) : item).trim(str::lws);
        if (!key.equals_nocase(name)) continue;
        found = true;
        value = equals >= 0 ? item.substr(equals + 1).trim(str::lws) : str();
    }
    return value;
}

bool param_is_zero(const str& entry, const char* name) {
    bool found = false;
    str value = entry_param(entry, name, found);
    return found && value.is_integer() && value.length() <= 10 && value.to_int() == 0;
}

// An entry of a header with auto-answer or answer-after equal to 0.
bool answer_after_zero(const sip_message& m, const char* header) {
    for (const str& entry : m.get_header_list(str(header), str(), true, ','))
        if (param_is_zero(entry, "auto-answer") || param_is_zero(entry, "answer-after")) return true;
    return false;
}

}  // namespace

// ---- server-side builders --------------------------------------------------------

void post_get_dialog_state(int port, const str& sip_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity, const str& id,
                           bool privacy, const str& transport, const str& alert_info) {
    str body("<sns:GetDialogState>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "SIP-ID", sip_id);
    append_bus_element(body, "From", from);
    append_bus_element(body, "To", to);
    append_bus_element(body, "URI", uri);
    append_bus_element(body, "Transport", transport);
    append_bus_element(body, "Codec", number_text(codec));
    append_bus_element_if(body, "Trunk", trunk);
    append_bus_element_if(body, "Replaces", replaces);
    append_bus_element_if(body, "Identity", identity);
    append_bus_element_if(body, "Id", id);
    if (privacy) append_bus_element(body, "Privacy", str("true"));
    if (alert_info == "true") append_bus_element(body, "Alert-Info", str("true"));
    body += "</sns:GetDialogState>";
    post_control_message(body);
}

bool invite_asks_auto_answer(const sip_message& invite) {
    for (const str& entry : invite.get_header_list(str("Alert-Info"), str(), true, ',')) {
        bool found = false;
        if (entry_param(entry, "info", found).equals_nocase("alert-autoanswer") && param_is_zero(entry, "delay"))
            return true;
    }
    if (answer_after_zero(invite, "Alert-Info")) return true;
    if (answer_after_zero(invite, "Call-Info")) return true;
    str mode = invite.get_header(str("Answer-Mode"), str()).field(0, ';').trim(str::lws).to_lower();
    return mode == "auto";
}

bool invite_hides_identity(const sip_message& invite) {
    // Privacy values are separated by ";" (RFC 3323); blanks and commas are
    // taken as separators too.
    str privacy = invite.get_header(str("Privacy"), str());
    str token;
    for (int i = 0; i <= privacy.length(); i++) {
        int c = i < privacy.length() ? privacy.at(i) : ';';
        if (c == ';' || c == ' ' || c == ',' || c == '\t') {
            if (token.trim(str::lws).equals_nocase("id")) return true;
            token = str();
        } else {
            token += str(privacy.data() + i, 1);
        }
    }
    return false;
}

void post_incoming_dialog_state(int port, const sip_message& invite, int codec, const str& registration_id) {
    if (port < 0 || port > 511) return;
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
    post_get_dialog_state(port, invite.call_id, from.build_text(), to.build_text(), uri, d.trunk,
                          invite.get_header(str("Replaces"), str()), codec, identity, registration_id,
                          invite_hides_identity(invite), transport_address_key(invite.transport, invite.peer),
                          alert);
}

void post_rtp_send_codec(int port, const str& codec) {
    str body("<sns:RtpSendCodec>");
    append_bus_element(body, "Call-ID", number_text(port));
    append_bus_element(body, "Codec", codec);
    body += "</sns:RtpSendCodec>";
    post_control_message(body);
}

void post_dialog_end(int port) {
    str body("<sns:DialogEND>");
    append_bus_element(body, "Call-ID", number_text(port));
    body += "</sns:DialogEND>";
    post_control_message(body);
}

void release_call_port(int port) {
    if (port < 0 || port > 511) return;
    erase_call_port(port);
    post_dialog_end(port);
}

// ---- control-side builders --------------------------------------------------------

void post_set_dialog_state(int leg_row, const str& call_id, const str& prompts, bool loop, bool alert, bool cache,
                           const str& conference, int code, const str& reason, const str& picture, bool moderator) {
    if (leg_row) {
        if (code >= 200 && code <= 299 && legs.get(leg_row, str("connect")).empty())
            legs.set(leg_row, str("connect"), ms_timestamp().to_text(), true, true);
        if (code >= 101 && code <= 199) {
            set_leg_state(leg_row, legs.get(leg_row, str("inbound")) == "true" ? str("ringback") : str("alerting"));
        } else if (code >= 200 && code <= 299) {
            str state = legs.get(leg_row, str("state"));
            if (state.empty() || state == "alerting" || state == "ringback") set_leg_state(leg_row, str("connected"));
        }
    }
    str files = resolve_prompt_files(call_id, prompts);
    log_play(files, cache);
    str body("<sns:SetDialogState>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "PlayFile", files);
    append_bus_element(body, "PlayLoop", bool_text(loop));
    append_bus_element(body, "PlayAlert", bool_text(alert));
    append_bus_element(body, "ConfDest", conference);
    append_bus_element(body, "Cache", bool_text(cache));
    append_bus_element(body, "StateCode", number_text(code));
    if (code == 180) append_bus_element(body, "Ring180", str("true"));
    if (code == 183) append_bus_element(body, "Ring180", str("false"));
    append_bus_element(body, "StateReason", reason);
    append_bus_element_if(body, "Picture", picture);
    append_bus_element(body, "Moderator", bool_text(moderator));
    str sip_id = leg_row ? legs.get(leg_row, str("cid")) : leg_sip_id(call_id);
    append_bus_element_if(body, "SIP-ID", sip_id);
    body += "</sns:SetDialogState>";
    post_server_message(body);
}

void post_set_codecs(const str& call_id, const str& codecs, bool lock, const str& dtmf_mode) {
    str body("<sns:SetCodecs>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element_if(body, "Codec", codecs);
    append_bus_element(body, "CodecLock", bool_text(lock));
    append_bus_element_if(body, "DtmfMode", dtmf_mode);
    append_sip_id(body, call_id);
    body += "</sns:SetCodecs>";
    post_server_message(body);
}

void post_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only) {
    str body("<sns:SetDialogCID>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "From", from);
    append_bus_element(body, "To", to);
    append_bus_element(body, "Only", bool_text(only));
    append_sip_id(body, call_id);
    body += "</sns:SetDialogCID>";
    post_server_message(body);
}

void post_delete_call_port(int port) {
    str body("<sns:DeleteCallPort>");
    append_bus_element(body, "Index", number_text(port));
    body += "</sns:DeleteCallPort>";
    post_server_message(body);
}

// ---- control-side handlers --------------------------------------------------------

void soap_get_dialog_state(const str& body) {
    incoming_call_info info;
    str privacy;
    read_bus_fields(body, {{str("Call-ID"), info.call_id},
                           {str("SIP-ID"), info.sip_id},
                           {str("URI"), info.uri},
                           {str("From"), info.from},
                           {str("To"), info.to},
                           {str("Trunk"), info.trunk},
                           {str("Replaces"), info.replaces},
                           {str("Codec"), info.codec},
                           {str("Identity"), info.identity},
                           {str("Id"), info.id},
                           {str("Transport"), info.transport},
                           {str("Privacy"), privacy},
                           {str("Alert-Info"), info.alert_info}});
    info.privacy = privacy == "true";
    accept_incoming_call(info);
}

void soap_rtp_send_codec(const str& body) {
    str call_id, codec;
    read_bus_fields(body, {{str("Call-ID"), call_id}, {str("Codec"), codec}});
    call_on_send_codec(call_id, codec);
}

void soap_dialog_end(const str& body) {
    str call_id;
    read_bus_fields(body, {{str("Call-ID"), call_id}});
    int leg = legs.find(str("id"), call_id);
    if (!leg || legs.get(leg, str("state")) == "terminated") return;
    int call_object = legs.get(leg, str("ref")).to_int();
    if (!call_object) return;
    log_line(log_sip, 5, "Terminating call %s", &call_id);
    hangup_all_legs(call_object, 486, str("Busy Here"));
}

// ---- server-side handlers ---------------------------------------------------------

void soap_set_dialog_state(const str& body) {
    str call_id, play_file, loop, alert, conference, code_text, reason, picture, cache, ring180, moderator, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("PlayFile"), play_file},
                           {str("PlayLoop"), loop},
                           {str("PlayAlert"), alert},
                           {str("ConfDest"), conference},
                           {str("StateCode"), code_text},
                           {str("StateReason"), reason},
                           {str("Picture"), picture},
                           {str("Cache"), cache},
                           {str("Ring180"), ring180},
                           {str("Moderator"), moderator},
                           {str("SIP-ID"), sip_id}});
    int code = 0, conference_number = 0;
    if (!bus_number(code_text, code) || !bus_number(conference, conference_number)) {
        log_line(log_general, 3, "SetDialogState for %s: number out of range", &call_id);
        return;
    }
    int port = lookup_index(call_id);
    if (port < 0) {
        if (code <= 299)
            log_line(log_general, 5, "Not setting dialog state of non-existing call port (call-id=%s)", &call_id);
        return;
    }
    if (port_serves_other_dialog(port, sip_id, "SetDialogState")) return;
    if (!has_dialog(port)) {
        if (code >= 300) {
            post_dialog_hangup(port, str("bye"), str());
            release_call_port(port);
        }
        return;
    }
    call_port_dialog& d = port_dialog(port);
    d.state_given = true;
    set_play_files(port, play_file, bus_flag(cache));
    set_conference(port, conference.empty() ? 0 : conference_number);
    d.play_loop = bus_flag(loop);
    d.play_alert = bus_flag(alert);
    if (!ring180.empty()) d.ringing = bus_flag(ring180);
    if (!picture.empty()) d.picture = picture;
    set_state_code(port, code, reason);
    d.moderator = bus_flag(moderator);
    start_dialog_media(port);
}

void soap_set_codecs(const str& body) {
    str call_id, codecs, lock, dtmf_mode, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("Codec"), codecs},
                           {str("CodecLock"), lock},
                           {str("DtmfMode"), dtmf_mode},
                           {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetCodecs");
    if (port < 0) return;
    set_codecs(port, codecs, bus_flag(lock), dtmf_mode);
}

void soap_set_dialog_cid(const str& body) {
    str call_id, from, to, only, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("From"), from},
                           {str("To"), to},
                           {str("Only"), only},
                           {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetDialogCID");
    if (port < 0) return;
    send_cid(port, from, to, only == "true");
}

void soap_delete_call_port(const str& body) {
    // Without an Index element nothing is released, not even port 0.
    std::map<str, str> elements = read_bus_elements(body);
    auto it = elements.find(str("Index"));
    if (it == elements.end()) return;
    const str& index = it->second;
    int port = -1;
    if (!bus_number(index, port) || port < 0) return;
    release_call_port(port);
}

void install_dialog_setup_handlers() {
    set_ctrl_handler("GetDialogState", soap_get_dialog_state);
    set_ctrl_handler("RtpSendCodec", soap_rtp_send_codec);
    set_ctrl_handler("DialogEND", soap_dialog_end);
    set_srv_handler("SetDialogState", soap_set_dialog_state);
    set_srv_handler("SetCodecs", soap_set_codecs);
    set_srv_handler("SetDialogCID", soap_set_dialog_cid);
    set_srv_handler("DeleteCallPort", soap_delete_call_port);
}
