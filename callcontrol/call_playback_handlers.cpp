// What call control tells a port or conference to play: a prompt list and
// its speed, music on hold with a volume ramp, a conference announcement.
// Prompt names are resolved here, under ctrl_run_mutex.
#include "callcontrol/call_playback_handlers.h"

#include <utility>

#include "bus/bus.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/prompt_files.h"

void post_set_playfile(const str& call_id, const str& files, bool cache, bool loop, const str& speed) {
    str resolved = resolve_prompt_files(call_id, files);
    log_play(resolved, cache);
    str body("<sns:SetPlayfile>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "PlayLoop", bool_text(loop));
    append_bus_element(body, "Cache", bool_text(cache));
    append_bus_element(body, "PlayFile", resolved);
    append_bus_element_if(body, "Speed", speed);
    append_bus_element(body, "PlayAlert", str("true"));
    append_sip_id(body, call_id);
    body += "</sns:SetPlayfile>";
    post_server_message(body);
}

void post_set_playfile(const std::vector<str>& call_ids, const str& files, bool cache, bool loop, bool alert) {
    str resolved = resolve_prompt_files(str(), files);
    log_play(resolved, cache);
    str body("<sns:SetPlayfile>");
    for (const str& call_id : call_ids) append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "PlayLoop", bool_text(loop));
    append_bus_element(body, "PlayFile", resolved);
    append_bus_element(body, "PlayAlert", bool_text(alert));
    append_bus_element(body, "Cache", bool_text(cache));
    body += "</sns:SetPlayfile>";
    post_server_message(body);
}

void post_set_playback_speed(const str& call_id, int speed) {
    str body("<sns:SetPlaybackSpeed>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Speed", number_text(speed));
    append_sip_id(body, call_id);
    body += "</sns:SetPlaybackSpeed>";
    post_server_message(body);
}

str moh_prompt_name(const str& moh) {
    int colon = moh.find(":");
    if (colon < 0 || !(moh.left(colon) == "file")) return moh;
    int start = colon;
    while (start < moh.length() && moh.at(start) == ':') start++;
    str name = moh.substr(start);
    if (name.empty() || name.at(0) != '$') name = str("$m/") + name;
    return name;
}

void post_set_moh_file(const str& call_id, const str& moh, int destination, int delta) {
    bus_values v("SetMohFile", 5);
    v.add("CallID", call_id);
    v.add("MOHFile", resolve_prompt_files(call_id, moh_prompt_name(moh)));
    v.add("MOHDestination", number_text(destination));
    v.add("MOHDelta", number_text(delta));
    add_sip_id(v, call_id);
    post_server_values(std::move(v));
}

void post_play_conference_announcement(const str& port, int conference, const str& list) {
    str body("<sns:PlayConferenceAnnoucement>");
    append_bus_element(body, "Conference", number_text(conference));
    append_bus_element(body, "Name", resolve_prompt_files(port, list));
    body += "</sns:PlayConferenceAnnoucement>";
    post_server_message(body);
}
