// Dialog set-up messages: a new incoming call reaches call control, call
// control gives a dialog its state, codecs and shown identity, ports report
// their send codec and their release. Builders post, handlers act on call
// ports or legs; a message for a port that serves another call by now is
// left alone.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

class sip_message;

// What GetDialogState carries (bus/messages.def); numbers as decimal text.
struct get_dialog_state_args {
    GET_DIALOG_STATE_FIELDS(BUS_MEMBER)
};

// What SetDialogState carries (bus/messages.def); numbers as decimal text.
struct set_dialog_state_args {
    SET_DIALOG_STATE_FIELDS(BUS_MEMBER)
};
// SetDialogState as given (call control's post_set_dialog_state fills it).
void post_set_dialog_state_values(const set_dialog_state_args& args);

// What SetCodecs carries (bus/messages.def).
struct set_codecs_args {
    SET_CODECS_FIELDS(BUS_MEMBER)
};
// SetCodecs as given (call control's post_set_codecs fills it).
void post_set_codecs_values(const set_codecs_args& args);

// GetDialogState with the values as given; empty optional values and a
// false privacy flag are left out.
void post_get_dialog_state(const get_dialog_state_args& args);
// Whether the INVITE asks to be answered at once (Alert-Info, Call-Info,
// Answer-Mode), and whether its Privacy header asks to hide the identity.
bool invite_asks_auto_answer(const sip_message& invite);
bool invite_hides_identity(const sip_message& invite);

// What SetDialogCID carries (bus/messages.def); call control's
// post_set_dialog_cid fills it.
struct set_dialog_cid_args {
    SET_DIALOG_CID_FIELDS(BUS_MEMBER)
};

// What RtpSendCodec, DialogEND and DeleteCallPort carry (bus/messages.def).
struct rtp_send_codec_args {
    RTP_SEND_CODEC_FIELDS(BUS_MEMBER)
};
struct dialog_end_args {
    DIALOG_END_FIELDS(BUS_MEMBER)
};
struct delete_call_port_args {
    DELETE_CALL_PORT_FIELDS(BUS_MEMBER)
};
void post_rtp_send_codec(int port, const str& codec);
void post_dialog_end(int port);

void post_delete_call_port(int port);
