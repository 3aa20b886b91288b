// Recording and file messages: the control side starts, renames, mutes and
// stops the recordings of call ports and has files deleted on the server
// side; the audio file thread reports a finished file back. Handlers never
// answer and never wait for the file system.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

// What SetRecording, SetMuteRecording and ChangeRecordFilename carry
// (bus/messages.def); call control's builders fill them.
struct set_recording_args {
    SET_RECORDING_FIELDS(BUS_MEMBER)
};
struct set_mute_recording_args {
    SET_MUTE_RECORDING_FIELDS(BUS_MEMBER)
};
struct change_record_filename_args {
    CHANGE_RECORD_FILENAME_FIELDS(BUS_MEMBER)
};
// What DeleteFile and FileWritten carry (bus/messages.def).
struct delete_file_args {
    DELETE_FILE_FIELDS(BUS_MEMBER)
};
struct file_written_args {
    FILE_WRITTEN_FIELDS(BUS_MEMBER)
};

// cache true: the sender has removed the file itself, only the cached copy goes.
void post_delete_file(const str& name, bool cache);

void post_file_written(const str& file);
