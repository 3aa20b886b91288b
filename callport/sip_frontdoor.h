// The request and response front doors: where the receive path hands every
// received request and response that it does not answer itself, and where
// the transaction timer hands its made-up 408s. Server side, under
// srv_run_mutex; never waits and never logs bodies or credentials.
#pragma once

#include "core/str.h"
#include "net/ip_port.h"
#include "sip/sip_message.h"

void travel_forward(sip_message& request, const str& text);
// The plug-and-play answers to a REGISTER or SUBSCRIBE of the event
// package ua-profile (the first entry of the plug-and-play definitions
// whose rules match the Event header's vendor, model and version: 200 and
// a NOTIFY with the entry's provisioning URL; 404 "Unsupported User-Agent"
// otherwise) and x-velk-discover (200 with the system's address and name).
void answer_ua_profile(const sip_message& request, const str& event, const ip_port& sender);
void answer_discover(const sip_message& request, const ip_port& sender);
void travel_backward(sip_message& response);
// A provisional response to a port's INVITE that goes no further than the
// SIP stack (100 Trying): the port's INVITE has arrived.
void invite_arrived(const sip_message& response);
// Ends the numbered port because a request of its dialog went unanswered:
// the control side hears of the hang-up ("timeout", this side ending it)
// with the quality report, and the port is released. The number comes
// back; one outside 0 to 511 changes nothing.
int drop_port_on_request_timeout(int port);
// The port's INVITE answer went unacknowledged: a call never connected is
// dropped as on a request time-out, a connected one hung up ("timeout").
// Nothing when the port no longer has that Call-ID.
void invite_answer_unacknowledged(int port, const str& call_id);
// Counts a new INVITE against max_udp_invite per second; true = refuse.
bool invite_rate_exceeded();
// True (with a log line and an administrator e-mail) when the processor
// load is above performance_limit (1 to 99; anything else never refuses).
bool cpu_limit_exceeded();
