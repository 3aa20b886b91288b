// Builders and handlers of SetRecording, SetMuteRecording,
// ChangeRecordFilename, DeleteFile and FileWritten. The server-side
// handlers run under srv_run_mutex and leave the file work to the audio
// file thread's queue; FileWritten is built on that thread and only posts.
#include "bus/recording_messages.h"

#include "bus/bus.h"

void post_delete_file(const str& name, bool cache) {
    str body("<sns:DeleteFile>");
    append_bus_element(body, "Name", name);
    append_bus_element(body, "Cache", bool_text(cache));
    body += "</sns:DeleteFile>";
    post_server_message(body);
}

void post_file_written(const str& file) {
    str body("<sns:FileWritten>");
    append_bus_element(body, "File", file);
    body += "</sns:FileWritten>";
    post_control_message(body);
}
