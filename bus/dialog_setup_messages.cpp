// Builders and handlers of the dialog set-up messages: GetDialogState,
// SetDialogState, SetCodecs, RtpSendCodec, SetDialogCID, DeleteCallPort
// and DialogEND. Server-side handlers act only on the port's current call;
// control-side code runs under ctrl_run_mutex. The messages every call
// sends go across as values, printed only when a queue is shown.
#include "bus/dialog_setup_messages.h"

#include "bus/bus.h"
#include "sip/sip_message.h"

namespace {

// The parameters of one header entry, "name=value" after the URI or value.
// Returns the value of the parameter (name compared without regard to
// case); found tells whether it was there.
str entry_param(const str& entry, const char* name, bool& found) {
    found = false;
    str params = entry;
    int close = entry.find(">");
    if (close >= 0) {
        params = entry.substr(close + 1);
    } else {
        int semicolon = entry.find(";");
        params = semicolon >= 0 ? entry.substr(semicolon) : str();
    }
    str value;
    for (int k = 0;; k++) {
        str item = params.field(k, ';');
        if (item.empty()) break;
        int equals = item.find("=");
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

void post_set_dialog_state_values(const set_dialog_state_args& args) {
    post_server_values(BUS_ENCODE("SetDialogState", SET_DIALOG_STATE_FIELDS, BUS_SEND));
}

void post_set_codecs_values(const set_codecs_args& args) {
    post_server_values(BUS_ENCODE("SetCodecs", SET_CODECS_FIELDS, BUS_SEND));
}

void post_get_dialog_state(const get_dialog_state_args& args) {
    post_control_values(BUS_ENCODE("GetDialogState", GET_DIALOG_STATE_FIELDS, BUS_SEND));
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

void post_rtp_send_codec(int port, const str& codec) {
    rtp_send_codec_args args{.call_id = number_text(port), .codec = codec};
    post_control_values(BUS_ENCODE("RtpSendCodec", RTP_SEND_CODEC_FIELDS, BUS_SEND));
}

void post_dialog_end(int port) {
    dialog_end_args args{.call_id = number_text(port)};
    post_control_values(BUS_ENCODE("DialogEND", DIALOG_END_FIELDS, BUS_SEND));
}

void post_delete_call_port(int port) {
    delete_call_port_args args{.index = number_text(port)};
    post_server_message(BUS_ENCODE_TEXT("DeleteCallPort", DELETE_CALL_PORT_FIELDS, BUS_SEND));
}
