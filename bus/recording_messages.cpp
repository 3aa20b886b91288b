// Builders and handlers of SetRecording, SetMuteRecording,
// ChangeRecordFilename, DeleteFile and FileWritten. The server-side
// handlers run under srv_run_mutex and leave the file work to the audio
// file thread's queue; FileWritten is built on that thread and only posts.
#include "bus/recording_messages.h"

#include "bus/bus.h"

void post_delete_file(const str& name, bool cache) {
    delete_file_args args{.name = name, .cache = cache};
    post_server_message(BUS_ENCODE_TEXT("DeleteFile", DELETE_FILE_FIELDS, BUS_SEND));
}

void post_file_written(const str& file) {
    file_written_args args{.file = file};
    post_control_message(BUS_ENCODE_TEXT("FileWritten", FILE_WRITTEN_FIELDS, BUS_SEND));
}
