// StartDialog (SIP and media form) and UpdateCID: call control starts outgoing legs
// and learns their port numbers. Built on both sides; the password is never logged.
#pragma once

#include <vector>

#include "core/str.h"

// What the SIP form of StartDialog carries; flags start false.
struct start_dialog_args {
    str call_id;
    str trunk;
    str registration;
    str other_side;
    bool secure = false;
    str username;
    str password;
    str uri;
    str from;
    str to;
    str outbound_proxy;
    str ppi, pai, rpi, privacy, pcv;
    str alert_info;
    str picture;
    str diversion;
    bool accept_redirect = false;
    str codecs;
    bool codec_lock = false;
    str dtmf_mode;
    str user_header;
};

void post_start_dialog(const start_dialog_args& args);
// media_destination: "ip:" address ":" port ":" payload type.
void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs);

// The port taken for the leg of that SIP Call-ID; a port number of -1 tells
// call control that no port was free, so it ends the leg.
void post_update_cid(const str& sip_call_id, int port);
