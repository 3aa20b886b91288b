// Builders and handlers of SetRecording, SetMuteRecording,
// ChangeRecordFilename, DeleteFile and FileWritten. The server-side
// handlers run under srv_run_mutex and leave the file work to the audio
// file thread's queue; FileWritten is built on that thread and only posts.
#include "bus/recording_messages.h"

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "bus/dialog_start_messages.h"
#include "bus/prompt_files.h"
#include "callcontrol/call_events.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "db/wipers.h"
#include "media/audio_file_jobs.h"
#include "net/bytes.h"
#include "server/log_helpers.h"
#include "sip/name_addr.h"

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
        log_line(log_general, 5, "Cannot allocate Call-ID %s", &call_id);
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

// ---- control-side builders --------------------------------------------------------

void post_set_recording(const str& call_id, const str& id, const str& file, bool compress, bool append,
                        const str& play) {
    str body("<sns:SetRecording>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "ID", id);
    append_bus_element(body, "RecordCompress", bool_text(compress));
    append_bus_element(body, "RecordFile", file);
    if (!file.empty()) {
        str limit = ctrl_read_registry(setting::max_rec_duration);
        if (limit.empty()) limit = ctrl_read_registry(setting::max_call_duration);
        int seconds = 0;
        if (!bus_number(limit, seconds)) seconds = 21474836;  // the longest limit a recorder counts
        append_bus_element(body, "Duration", number_text(seconds));
    }
    append_bus_element(body, "Append", bool_text(append));
    if (!play.empty()) append_bus_element(body, "PlayFile", resolve_prompt_files(call_id, play));
    append_sip_id(body, call_id);
    body += "</sns:SetRecording>";
    post_server_message(body);
}

void post_set_mute_recording(const str& call_id, bool mute) {
    str body("<sns:SetMuteRecording>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "Mute", bool_text(mute));
    append_sip_id(body, call_id);
    body += "</sns:SetMuteRecording>";
    post_server_message(body);
}

void post_change_record_filename(const str& call_id, const str& id, const str& file) {
    str body("<sns:ChangeRecordFilename>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "ID", id);
    append_bus_element(body, "RecordFile", file);
    append_sip_id(body, call_id);
    body += "</sns:ChangeRecordFilename>";
    post_server_message(body);
}

void post_delete_file(const str& name, bool cache) {
    str body("<sns:DeleteFile>");
    append_bus_element(body, "Name", name);
    append_bus_element(body, "Cache", bool_text(cache));
    body += "</sns:DeleteFile>";
    post_server_message(body);
}

// ---- audio file thread --------------------------------------------------------------

void post_file_written(const str& file) {
    str body("<sns:FileWritten>");
    append_bus_element(body, "File", file);
    body += "</sns:FileWritten>";
    post_control_message(body);
}

// ---- server-side handlers ---------------------------------------------------------

void soap_set_recording(const str& body) {
    str call_id, compress, file, duration("600"), id, append, play, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id},
                           {str("RecordCompress"), compress},
                           {str("RecordFile"), file},
                           {str("Duration"), duration},
                           {str("ID"), id},
                           {str("Append"), append},
                           {str("PlayFile"), play},
                           {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetRecording");
    if (port < 0) return;
    if (!call_ports || call_ports[port].is_free()) {
        log_line(log_general, 8, "Call port is empty for call_id %s", &call_id);
        return;
    }
    if (!play.empty()) {
        set_play_files(port, play, false);
        update_passthrough(port);
        for (int destination : port_media(port).rtp_destinations) {
            set_play_files(destination, play, false);
            update_passthrough(destination);
        }
    }
    if (is_sip_destination(file)) {
        record_to_destination(port, file);
        return;
    }
    int seconds = 0;
    if (!file.empty()) {
        if (!bus_number(duration, seconds) || !path_inside_root(file)) {
            log_line(log_general, 3, "Call port %d: recording %s into %s refused", port, &id, &file);
            return;
        }
        make_parent_directories(file);
    }
    set_recording(port, id, file, compress == "true", seconds, append == "true");
}

void soap_set_mute_recording(const str& body) {
    str call_id, mute, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id}, {str("Mute"), mute}, {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "SetMuteRecording");
    if (port >= 0) port_dialog(port).recording_mute = mute == "true";
}

void soap_change_record_filename(const str& body) {
    str call_id, id, file, sip_id;
    read_bus_fields(body, {{str("CallID"), call_id}, {str("ID"), id}, {str("RecordFile"), file}, {str("SIP-ID"), sip_id}});
    int port = command_port(call_id, sip_id, "ChangeRecordFilename");
    if (port < 0) return;
    if (!path_inside_root(file)) {
        log_line(log_general, 3, "Call port %d: renaming recording %s to %s refused", port, &id, &file);
        return;
    }
    change_record_filename(port, id, file);
}

void soap_delete_file(const str& body) {
    str name, cache;
    read_bus_fields(body, {{str("Name"), name}, {str("Cache"), cache}});
    bool cache_only = cache == "true";
    // Only files below the root are ever removed; the cached copy of any
    // name may go.
    if (!cache_only && !path_inside_root(name)) {
        log_line(log_general, 3, "Not deleting %s: not below the root directory", &name);
        cache_only = true;
    }
    delete_something(name, cache_only);
}

// ---- control-side handler ---------------------------------------------------------

void soap_file_written(const str& body) {
    str file;
    read_bus_fields(body, {{str("File"), file}});
    process_written_file(file);
}

void install_recording_handlers() {
    set_srv_handler("SetRecording", soap_set_recording);
    set_srv_handler("SetMuteRecording", soap_set_mute_recording);
    set_srv_handler("ChangeRecordFilename", soap_change_record_filename);
    set_srv_handler("DeleteFile", soap_delete_file);
    set_ctrl_handler("FileWritten", soap_file_written);
}
