// The control side of the recording messages: the recordings call control
// starts, mutes and renames on a port, and the handler of FileWritten.
// Under ctrl_run_mutex.
#include "callcontrol/call_recording_handlers.h"

#include "bus/bus.h"
#include "bus/recording_messages.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/prompt_files.h"
#include "settings/settings_registry.h"

void post_set_recording(const str& call_id, const str& id, const str& file, bool compress, bool append,
                        const str& play) {
    set_recording_args args{.call_id = call_id,
                            .id = id,
                            .compress = compress,
                            .file = file,
                            .append = append,
                            .sip_id = leg_sip_id(call_id)};
    if (!file.empty()) {
        str limit = ctrl_read_registry(setting::max_rec_duration);
        if (limit.empty()) limit = ctrl_read_registry(setting::max_call_duration);
        int seconds = 0;
        if (!bus_number(limit, seconds)) seconds = 21474836;  // the longest limit a recorder counts
        args.duration = number_text(seconds);
    }
    if (!play.empty()) args.play = resolve_prompt_files(call_id, play);
    post_server_message(BUS_ENCODE_TEXT("SetRecording", SET_RECORDING_FIELDS, BUS_SEND));
}

void post_set_mute_recording(const str& call_id, bool mute) {
    set_mute_recording_args args{.call_id = call_id, .mute = mute, .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("SetMuteRecording", SET_MUTE_RECORDING_FIELDS, BUS_SEND));
}

void post_change_record_filename(const str& call_id, const str& id, const str& file) {
    change_record_filename_args args{.call_id = call_id, .id = id, .file = file, .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("ChangeRecordFilename", CHANGE_RECORD_FILENAME_FIELDS, BUS_SEND));
}

void on_file_written(const str& body) {
    file_written_args args;
    read_bus_fields(body, {FILE_WRITTEN_FIELDS(BUS_READ)});
    process_written_file(args.file);
}

void install_recording_handlers() { set_ctrl_handler("FileWritten", on_file_written); }
