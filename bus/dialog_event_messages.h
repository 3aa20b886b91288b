// Dialog hold, transfer, key and playback messages: what the peer or the
// phone does within a call and the end of a play list reach the leg, and
// call control makes a joined port offer its media again. Builders post,
// handlers hand over to call control or act on the port; none answers.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

// What DialogHold, DialogRefer, DialogDTMF, DialogEOF, DialogRec and CMC
// carry (bus/messages.def); call control reads each into its event.
struct dialog_hold_args {
    DIALOG_HOLD_FIELDS(BUS_MEMBER)
};
struct dialog_refer_args {
    DIALOG_REFER_FIELDS(BUS_MEMBER)
};
struct dialog_dtmf_args {
    DIALOG_DTMF_FIELDS(BUS_MEMBER)
};
struct dialog_eof_args {
    DIALOG_EOF_FIELDS(BUS_MEMBER)
};
struct dialog_rec_args {
    DIALOG_REC_FIELDS(BUS_MEMBER)
};
struct cmc_args {
    CMC_FIELDS(BUS_MEMBER)
};
// What SendReinvite and SendHold carry (bus/messages.def).
struct send_reinvite_args {
    SEND_REINVITE_FIELDS(BUS_MEMBER)
};
struct send_hold_args {
    SEND_HOLD_FIELDS(BUS_MEMBER)
};

// ---- server side -----------------------------------------------------------------
void post_dialog_hold(int port, const str& state);
void post_dialog_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent);
void post_dialog_dtmf(int port, char key);
void post_dialog_eof(int port, const str& file);
void post_dialog_rec(int port, const str& state);
void post_cmc(int port, const str& code);

// ---- control side ---------------------------------------------------------------
void post_send_reinvite(const str& call_id);
// The port's phone is held by the system (a CTI hold key) or taken up again.
void post_send_hold(const str& call_id, bool hold);
