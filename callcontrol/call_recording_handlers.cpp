// The control side of the recording messages: the recordings call control
// starts, mutes and renames on a port, and the handler of FileWritten.
// Under ctrl_run_mutex.
#include "callcontrol/call_recording_handlers.h"

#include "bus/bus.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/prompt_files.h"
#include "settings/settings_registry.h"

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

void on_file_written(const str& body) {
    str file;
    read_bus_fields(body, {{"File", file}});
    process_written_file(file);
}

void install_recording_handlers() { set_ctrl_handler("FileWritten", on_file_written); }
