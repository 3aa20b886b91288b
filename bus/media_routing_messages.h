// What the media routing commands of call control carry beside ConnectCalls,
// ChangeRTPDest and SetListener (bus/messages.def): call control's builders
// fill these, the port's handlers read every listed field.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

struct clear_rtp_dest_args {
    CLEAR_RTP_DEST_FIELDS(BUS_MEMBER)
};
struct move_ivr_args {
    MOVE_IVR_FIELDS(BUS_MEMBER)
};
struct call_mute_args {
    CALL_MUTE_FIELDS(BUS_MEMBER)
};
struct conf_mute_args {
    CONF_MUTE_FIELDS(BUS_MEMBER)
};
struct fax_detection_args {
    FAX_DETECTION_FIELDS(BUS_MEMBER)
};
struct start_t38_args {
    START_T38_FIELDS(BUS_MEMBER)
};
