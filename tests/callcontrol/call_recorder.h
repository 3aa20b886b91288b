// The events call control handed on, oldest first, recorded through its
// observers for the tests that follow a call; record_call_control() starts
// the recording (and empties it).
#pragma once

#include <vector>

#include "callcontrol/call_events.h"
#include "core/str.h"

struct call_control_events {
    std::vector<dialog_state_message> accepted_calls;
    std::vector<dialog_response> responses;
    std::vector<hangup_event> hangups;
    std::vector<timeout_event> timeouts;
    std::vector<hold_request> holds;
    std::vector<refer_event> refers;
    std::vector<key_event> keys;
    std::vector<eof_event> eofs;
    std::vector<str> recording_switches;  // "<leg> on" / "<leg> off"
    std::vector<str> written_files;
    void clear() { *this = call_control_events(); }
};
inline call_control_events call_control_seen;

inline void record_call_control() {
    call_control_seen.clear();
    call_observers.accepted_call = [](const dialog_state_message& m) { call_control_seen.accepted_calls.push_back(m); };
    call_observers.response = [](const dialog_response& r) { call_control_seen.responses.push_back(r); };
    call_observers.hangup = [](const hangup_event& e) { call_control_seen.hangups.push_back(e); };
    call_observers.timeout = [](const timeout_event& e) { call_control_seen.timeouts.push_back(e); };
    call_observers.hold = [](const hold_request& h) { call_control_seen.holds.push_back(h); };
    call_observers.refer = [](const refer_event& e) { call_control_seen.refers.push_back(e); };
    call_observers.key = [](const key_event& e) { call_control_seen.keys.push_back(e); };
    call_observers.eof = [](const eof_event& e) { call_control_seen.eofs.push_back(e); };
    call_observers.recording_switch = [](int leg, bool on) {
        call_control_seen.recording_switches.push_back(str(leg, 0) + str(on ? " on" : " off"));
    };
    call_observers.written_file = [](const str& file) { call_control_seen.written_files.push_back(file); };
}

// Every test program that includes this header records from its start.
inline const bool call_control_recording = (record_call_control(), true);
