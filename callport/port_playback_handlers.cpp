// The handlers of SetPlayfile, SetPlaybackSpeed, SetMohFile and
// PlayConferenceAnnoucement: they change the port or mixer and never
// answer. Under srv_run_mutex.
#include "callport/port_playback_handlers.h"

#include <vector>

#include "bus/bus.h"
#include "bus/playback_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/port_dialog_policy_handlers.h"
#include "core/xml.h"

void on_set_playfile(const str& body) {
    std::vector<str> call_ids;
    // The CallIDs in document order; the single values the later one wins.
    for_each_bus_element(body, [&](const str& name, const xml_element& child) {
        if (name == "CallID") call_ids.push_back(child.text());
    });
    str loop, files, alert, speed, cache, sip_id;
    read_bus_fields(body, {{"PlayLoop", loop},
                           {"PlayFile", files},
                           {"PlayAlert", alert},
                           {"Speed", speed},
                           {"Cache", cache},
                           {"SIP-ID", sip_id}});
    int speed_value = 0;
    bool with_speed = !speed.empty() && bus_number(speed, speed_value);
    for (const str& call_id : call_ids) {
        int port = command_port(call_id, call_ids.size() == 1 ? sip_id : str(), "SetPlayfile");
        if (port < 0) continue;
        call_port_dialog& d = port_dialog(port);
        d.play_loop = loop == "true";
        d.play_alert = alert == "true";
        set_play_files(port, files, cache == "true");
        update_passthrough(port);
        if (with_speed) set_reader_speed(port, speed_value);
    }
}

void on_set_playback_speed(const str& body) {
    // Without a Speed the prompts play at their own.
    set_playback_speed_args args{.speed = str("1")};
    read_bus_fields(body, {SET_PLAYBACK_SPEED_FIELDS(BUS_READ)});
    int value = 0;
    if (!bus_number(args.speed, value)) return;
    int port = command_port(args.call_id, args.sip_id, "SetPlaybackSpeed");
    if (port >= 0) set_reader_speed(port, value);
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void set_moh_file_of(const Body& body) {
    // A sentinel tells a missing element from an empty one.
    const str& absent = bus_absent();
    set_moh_file_args args{.file = absent, .volume = absent, .destination = absent, .delta = absent};
    read_bus_fields(body, {SET_MOH_FILE_FIELDS(BUS_READ)});
    // A number that does not fit counts as not given.
    int volume_value = 0, delta_value = 0, destination_value = 0;
    bool has_volume = !(args.volume == absent) && bus_number(args.volume, volume_value);
    bool has_delta = !(args.delta == absent) && bus_number(args.delta, delta_value);
    bool has_destination = !(args.destination == absent) && bus_number(args.destination, destination_value);
    int port = command_port(args.call_id, args.sip_id, "SetMohFile");
    if (port < 0) return;
    call_port_dialog& d = port_dialog(port);
    bool has_file = !(args.file == absent);
    if (has_file) set_moh_source(port, args.file);
    if (has_volume)
        d.moh_volume = volume_value;
    else if (has_file && args.file.empty())
        d.moh_volume = 0;
    if (has_delta) d.moh_delta = delta_value;
    if (has_destination) d.moh_destination = destination_value;
}

}  // namespace

void on_set_moh_file(const str& body) { set_moh_file_of(body); }

void on_play_conference_announcement(const str& body) {
    play_conference_announcement_args args;
    read_bus_fields(body, {PLAY_CONFERENCE_ANNOUNCEMENT_FIELDS(BUS_READ)});
    int number = 0;
    if (!bus_number(args.conference, number)) return;
    auto mixer = confmixs.find(number);
    if (mixer == confmixs.end()) return;
    mixer->second.play_announcement(args.names);
}

void install_playback_handlers() {
    set_srv_handler("SetPlayfile", on_set_playfile);
    set_srv_handler("SetPlaybackSpeed", on_set_playback_speed);
    set_srv_handler("SetMohFile", on_set_moh_file);
    set_srv_values_handler("SetMohFile", set_moh_file_of<bus_values>);
    set_srv_handler("PlayConferenceAnnoucement", on_play_conference_announcement);
}
