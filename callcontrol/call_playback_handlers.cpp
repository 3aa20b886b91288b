// What call control tells a port or conference to play: a prompt list and
// its speed, music on hold with a volume ramp, a conference announcement.
// Prompt names are resolved here, under ctrl_run_mutex.
#include "callcontrol/call_playback_handlers.h"

#include "bus/bus.h"
#include "bus/playback_messages.h"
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
    set_playback_speed_args args{.call_id = call_id, .speed = number_text(speed), .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("SetPlaybackSpeed", SET_PLAYBACK_SPEED_FIELDS, BUS_SEND));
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
    set_moh_file_args args{.call_id = call_id,
                           .file = resolve_prompt_files(call_id, moh_prompt_name(moh)),
                           .destination = number_text(destination),
                           .delta = number_text(delta),
                           .sip_id = leg_sip_id(call_id)};
    post_server_values(BUS_ENCODE("SetMohFile", SET_MOH_FILE_FIELDS, BUS_SEND));
}

void post_play_conference_announcement(const str& port, int conference, const str& list) {
    play_conference_announcement_args args{.conference = number_text(conference),
                                           .names = resolve_prompt_files(port, list)};
    post_server_message(BUS_ENCODE_TEXT("PlayConferenceAnnoucement", PLAY_CONFERENCE_ANNOUNCEMENT_FIELDS, BUS_SEND));
}
