// Finished recording files, dispatched by the `messages` row that names
// them, by the `comment` column of the message they comment, or by a
// `wipers` row of context "record".
#include "apps/voicemail/finished_recordings.h"

#include "apps/voicemail/voicemail_emails.h"
#include "bus/bus.h"
#include "callcontrol/call_hooks.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/hooks.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "media/wav_format.h"
#include "provisioning/web_client.h"
#include "settings/settings_registry.h"

namespace {

void set_column(int row, const char* column, const str& value) {
    messages.set(row, str(column), value, db_table::in_memory, db_table::silently);
}

// The comment recorded while forwarding a message goes in front of it.
void join_comment(int message, const str& file) {
    str target = messages.get(message, "filename");
    append_wav_file(target, file, target);
    remove_file(file, 1);
    messages.set(message, "comment", str(), db_table::to_file, db_table::silently);
}

void mailbox_file_answer(const str& context, const str& host, const str& path, int status, const str&, const str&,
                         bool) {
    log_line(log_soap, level_detail, "SOAP: %s answer %d from %s%s", &context, status, &host, &path);
}

}  // namespace

str mailbox_file_envelope(const str& call_id, const str& file, const str& purpose) {
    str body("<sns:MailboxFile>");
    append_bus_element(body, "CallID", call_id);
    append_bus_element(body, "File", file);
    append_bus_element(body, "Purpose", purpose);
    body += "</sns:MailboxFile>";
    return wrap_soap_envelope(body);
}

void send_mailbox_file_request(const str& call_id, const str& file, const str& purpose) {
    str url = ctrl_read_registry(setting::soap_mailbox_file);
    if (url.empty()) return;
    str envelope = mailbox_file_envelope(call_id, file, purpose);
    str scheme, host, path;
    if (!split_url(url, scheme, host, path)) {
        log_line(log_soap, level_error, "SOAP: MailboxFile address %s is no http(s) URL", &url);
        return;
    }
    if (log_enabled(log_soap, level_packet))
        log_line(log_soap, level_packet, "SOAP: File written %s\r\n%s", &url, &envelope);
    http_client_request(str("MailboxFile"), scheme, host, path, str("POST"), envelope,
                        str("SOAPAction: MailboxFile\r\nContent-Type: text/xml\r\n"), mailbox_file_answer);
}

void handle_written_file(const str& file) {
    int row = messages.find("filename", file);
    if (!row) {
        if (int commented = messages.find("comment", file)) join_comment(commented, file);
        int wiper = wipers.find("name", file);
        if (wiper && wipers.cell_is(wiper, "context", "record")) {
            str call_id = wipers.get(wiper, "info");
            wipers.delete_row(wiper);
            send_mailbox_file_request(call_id, file, str("record"));
            send_admin_event_email(setting::email_new_recording, str("Recording available"),
                                   str_format("The call with the Call-ID %s has been recorded. The file was "
                                              "written to %s.\r\n",
                                              &call_id, &file),
                                   str());
        }
        return;
    }
    str call_id = messages.get(row, "callid");
    str type = messages.get(row, "type");
    str elapsed(static_cast<int>(ms_timestamp().ms_since(ms_timestamp(messages.get(row, "start"))) / 1000), 0);
    if (type == "rec") {
        set_column(row, "new", str("false"));
        set_column(row, "duration", elapsed);
        messages.write_row(row, true);
        if (ctrl_read_registry(setting::send_recording) == "true") send_voicemail_email(row);
    } else if (type == "msg" || type == "record") {
        set_column(row, "duration", elapsed);
        messages.write_row(row, true);
    } else if (type == "page") {
        set_column(row, "duration", elapsed);
        set_column(row, "new", str("to_be_played"));
        messages.write_row(row, true);
        call_hook(call_hooks.start_next_recorded_page, messages.get_int(row, "user"));
        return;
    }
    send_mailbox_file_request(call_id, file, str("mailbox"));
}
