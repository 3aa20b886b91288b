// What call control tells a port or a conference to play, beside the prompt
// lists of SetPlayfile: the prompts' speed, music on hold and a conference
// announcement (bus/messages.def). Call control's builders fill these; the
// port's handlers read every listed field.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

struct set_playback_speed_args {
    SET_PLAYBACK_SPEED_FIELDS(BUS_MEMBER)
};
struct set_moh_file_args {
    SET_MOH_FILE_FIELDS(BUS_MEMBER)
};
// Spelled PlayConferenceAnnoucement on the bus.
struct play_conference_announcement_args {
    PLAY_CONFERENCE_ANNOUNCEMENT_FIELDS(BUS_MEMBER)
};
