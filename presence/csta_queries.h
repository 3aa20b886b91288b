// CSTA queries: the device list of the session's domain
// (GetSwitchingFunctionDevices and the SwitchingFunctionDevices messages
// that follow its answer), the agent states of a device (GetAgentState)
// and its presence (GetPresenceState). They change nothing. Control side,
// under ctrl_run_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// The framed answer; the cross-reference id of the list goes to
// cross_reference.
void csta_get_switching_function_devices(const str& header, const str& session_id, str& answer, str& cross_reference);
// The framed SwitchingFunctionDevices messages of the session's domain:
// one, or several segments when the list would not fit one frame's
// 16-bit length.
str csta_send_device_list(const str& cross_reference, const str& session_id);
void csta_get_agent_state(const str& header, const str& body, const str& session_id, str& answer);
void csta_get_presence_state(const str& header, const str& body, const str& session_id, str& answer);

// The device entries of one SwitchingFunctionDevices segment stay below
// this many bytes, so that its frame's 16-bit length field holds it.
extern int csta_device_segment_bytes;

str csta_devices_response(const str& cross_reference);
// The SwitchingFunctionDevices documents of the domain, each small enough
// for one frame; the last says lastSegment "true".
std::vector<str> csta_switching_function_devices(const str& cross_reference, int domain);
str csta_agent_info_item(const str& group, const str& state);
str csta_agent_state_entry(const str& agent, bool logged_on, const str& items);
str csta_agent_state_response(const str& entries);
str csta_presence_state_response(bool available, bool busy, bool dnd, bool offline);
