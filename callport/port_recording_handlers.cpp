// The handlers of SetRecording, SetMuteRecording, ChangeRecordFilename and
// DeleteFile: they run under srv_run_mutex and leave the file work to the
// audio file thread's queue.
#include "callport/port_recording_handlers.h"

#include <vector>

#include "bus/recording_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_start_handlers.h"
#include "core/log_helpers.h"
#include "db/wipers.h"
#include "net/bytes.h"

namespace {

bool is_sip_destination(const str& file) {
    str scheme = file.field(0, ':').trim(str::lws).to_lower();
    return file.contains(':') && (scheme == "sip" || scheme == "sips");
}

// Records the call of port n by calling the destination: a new port gets
// n's audio as a listener and sends it there.
void record_to_destination(int n, const str& destination) {
    str call_id = new_call_id();
    str tag(get_random(), 0);
    int m = allocate_outgoing_call_port(call_id, tag);
    if (m < 0) {
        log_line(log_general, level_event, "Cannot allocate Call-ID %s", &call_id);
        return;
    }
    prepare_outgoing_port(m, call_id, str(), false);
    call_port_dialog& d = port_dialog(m);
    d.set_up_by_control = true;
    d.dtmf_report = false;
    // The called device is asked to answer at once.
    port_media(m).alert_info = str("intercom");
    port_media(m).diversion = str();
    // The recording call shows the parties crossed: it comes from n's peer
    // and goes to n's own side.
    const call_port_dialog& source = port_dialog(n);
    d.local_identity = uri_and_display_name(source.remote_identity);
    d.local_identity.set_tag(tag);
    d.remote_identity = uri_and_display_name(source.local_identity);
    std::vector<name_addr> route{name_addr(destination)};
    start_outgoing_invite(m, route, str(), str());
    add_listener(n, m);
}

}  // namespace

void on_set_recording(const str& body) {
    // Without a Duration a recording lasts ten minutes at most.
    set_recording_args args{.duration = str("600")};
    BUS_READ_WITH_FLAGS(body, SET_RECORDING_FIELDS, BUS_TAKE_EXACT_FLAG);
    int port = command_port(args.call_id, args.sip_id, "SetRecording");
    if (port < 0) return;
    if (!call_ports || call_ports[port].is_free()) {
        log_line(log_general, level_trace, "Call port is empty for call_id %s", &args.call_id);
        return;
    }
    if (!args.play.empty()) {
        set_play_files(port, args.play, false);
        update_passthrough(port);
        for (int destination : port_media(port).rtp_destinations) {
            set_play_files(destination, args.play, false);
            update_passthrough(destination);
        }
    }
    if (is_sip_destination(args.file)) {
        record_to_destination(port, args.file);
        return;
    }
    int seconds = 0;
    if (!args.file.empty()) {
        if (!bus_number(args.duration, seconds) || !path_inside_root(args.file)) {
            log_line(log_general, level_notice, "Call port %d: recording %s into %s refused", port, &args.id,
                     &args.file);
            return;
        }
        make_parent_directories(args.file);
    }
    set_recording(port, args.id, args.file, args.compress, seconds, args.append);
}

void on_set_mute_recording(const str& body) {
    set_mute_recording_args args;
    BUS_READ_WITH_FLAGS(body, SET_MUTE_RECORDING_FIELDS, BUS_TAKE_EXACT_FLAG);
    int port = command_port(args.call_id, args.sip_id, "SetMuteRecording");
    if (port >= 0) port_dialog(port).recording_mute = args.mute;
}

void on_change_record_filename(const str& body) {
    change_record_filename_args args;
    read_bus_fields(body, {CHANGE_RECORD_FILENAME_FIELDS(BUS_READ)});
    int port = command_port(args.call_id, args.sip_id, "ChangeRecordFilename");
    if (port < 0) return;
    if (!path_inside_root(args.file)) {
        log_line(log_general, level_notice, "Call port %d: renaming recording %s to %s refused", port, &args.id,
                 &args.file);
        return;
    }
    change_record_filename(port, args.id, args.file);
}

void on_delete_file(const str& body) {
    delete_file_args args;
    BUS_READ_WITH_FLAGS(body, DELETE_FILE_FIELDS, BUS_TAKE_EXACT_FLAG);
    bool cache_only = args.cache;
    // Only files below the root are ever removed; the cached copy of any
    // name may go.
    if (!cache_only && !path_inside_root(args.name)) {
        log_line(log_general, level_notice, "Not deleting %s: not below the root directory", &args.name);
        cache_only = true;
    }
    delete_something(args.name, cache_only);
}

void install_port_recording_handlers() {
    set_srv_handler("SetRecording", on_set_recording);
    set_srv_handler("SetMuteRecording", on_set_mute_recording);
    set_srv_handler("ChangeRecordFilename", on_change_record_filename);
    set_srv_handler("DeleteFile", on_delete_file);
}
