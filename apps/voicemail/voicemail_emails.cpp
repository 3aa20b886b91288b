// The voicemail e-mail. The attachment travels as the row id of a copy of
// the message (type "email") that keeps the file for the mail thread, which
// puts the file's base64 in its place when it sends the mail and then
// removes the copy.
#include "apps/voicemail/voicemail_emails.h"

#include "apps/voicemail/voice_messages.h"
#include "core/constant_strings.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/party_display.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "email/mime_builder.h"
#include "net/text_list.h"
#include "sip/name_addr.h"

namespace {

str column(int message, const char* name) { return messages.get(message, str(name)); }

// The file name after the recordings folder, as the attachment's name.
str attachment_name(const str& filename) {
    str name = filename.field(1, '/');
    return name.empty() ? filename : name;
}

// The multipart/mixed text of one mail: the HTML part, then the audio part
// whose body is the row id the mail thread replaces by the file.
str attachment_mail_text(const str& boundary, const str& html_body, const str& name, int copy) {
    str text("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(text, boundary);
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(text, str(c_text_html_utf8), html_body, true);
    mime_add_boundary(text, boundary);
    mime_add_header(text, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_header(text, str("Content-Disposition"), str_format("attachment;filename=\"%s\"", &name));
    mime_add_part_body(text, str_format("audio/wav;name=\"%s\"", &name), str(copy, 0), true);
    mime_add_final_boundary(text, boundary);
    return text;
}

}  // namespace

email_variables voicemail_email_variables(int message) {
    int owner = column(message, "user").to_int();
    int domain = user_domain(owner);
    str from = column(message, "from");
    email_variables v;
    v[str("from")] = format_party_for_display(from, domain, str());
    v[str("to")] = display_name(owner);
    v[str("duration")] = column(message, "duration");
    v[str("vmail_style")] = get_extension_setting(owner, "email_vmail");
    v[str("vmail_option")] = get_extension_setting(owner, "vmail_option");
    v[str("dest")] = name_addr(from).get_uri().get_user();
    v[str("cid")] = column(message, "callid");
    for (const char* code : {"code_return", "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"})
        v[str(code)] = domains.get(domain, str(code));
    v[str("user")] = str(owner, 0);
    v[str("lang")] = user_web_language(owner);
    return v;
}

void send_voicemail_email(int message) {
    if (!messages.has_row(message)) return;
    int owner = column(message, "user").to_int();
    str style = get_extension_setting(owner, "email_vmail");
    str option = get_extension_setting(owner, "vmail_option");
    bool attach = style == "attach";
    if (!attach && style != "plain") return;
    email_variables variables = voicemail_email_variables(message);
    str subject, document;
    if (!expand_template_mail("email_voicemail.htm", user_domain(owner), variables, subject, document)) return;
    str body = encoded_html_body(document);
    int delete_row = option == "delete" ? message : 0;
    bool queued = false;
    if (!attach) {
        queued = send_email_to_user(owner, subject, str(c_text_html_utf8), str("base64"), body, delete_row);
    } else {
        str name = attachment_name(column(message, "filename"));
        int domain = user_domain(owner);
        for (const str& address : split_to_list(get_extension_setting(owner, "email_address"), ';')) {
            if (address.trim(str(" \t")).empty()) continue;
            int copy = copy_message(owner, message, true);
            if (!copy) break;
            messages.set(copy, "type", str("email"), db_table::to_file, db_table::silently);
            str boundary = mime_make_boundary();
            str text = attachment_mail_text(boundary, body, name, copy);
            if (send_email_to_address(domain, address, subject,
                                      str_format("multipart/mixed;boundary=\"%s\"", &boundary), str(), text,
                                      delete_row)) {
                queued = true;
            } else {
                delete_message(copy);
            }
        }
    }
    if (queued && option == "read" && messages.has_row(message)) {
        messages.set(message, "new", str("false"), db_table::to_file, db_table::notify);
        update_mwi(owner);
    }
}

void delete_mailed_message(int message, const str& file) {
    if (!messages.has_row(message) || file.empty()) return;
    if (column(message, "filename") != file || column(message, "type") == "email") return;
    int owner = column(message, "user").to_int();
    delete_message(message);
    update_mwi(owner);
}

void mailbox_counts(int owner, int& new_count, int& saved_count) {
    message_counts counts;
    mailbox_message_list(owner, counts);
    new_count = counts.new_count;
    saved_count = counts.saved;
}
