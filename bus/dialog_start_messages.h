// StartDialog (SIP and media form) and UpdateCID: call control starts outgoing legs
// and learns their port numbers. Built on both sides; the password is never logged.
#pragma once

#include <vector>

#include "core/str.h"
#include "sip/name_addr.h"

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

// ---- control side -------------------------------------------------------------------
void post_start_dialog(const start_dialog_args& args);
// media_destination: "ip:" address ":" port ":" payload type.
void post_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codecs);

// ---- server side --------------------------------------------------------------------
// The port taken for the leg of that SIP Call-ID; a port number of -1 tells
// call control that no port was free, so it ends the leg.
void post_update_cid(const str& sip_call_id, int port);
// The URI and display name of an address, without its tag or other
// parameters: how an identity is carried into another dialog.
name_addr uri_and_display_name(const name_addr& address);
// The state every outgoing leg starts from on its new port: the call's
// SIP Call-ID, no prompts, no conference, the trunk and the media security
// it is set up with. Each starter sets its own dialog flags.
void prepare_outgoing_port(int port, const str& call_id, const str& trunk, bool secure);
// The INVITE of an outgoing leg: its route, the Trying state and the media.
void start_outgoing_invite(int port, const std::vector<name_addr>& route, const str& outbound_proxy,
                           const str& registration);

// ---- handlers ------------------------------------------------------------------------
void soap_start_dialog(const str& body);
void soap_update_cid(const str& body);

// Enters the handlers of this family on both sides.
void install_dialog_start_handlers();
