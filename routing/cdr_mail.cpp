// The extension record mail.
#include "routing/cdr_mail.h"

#include "core/clock.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/email_client.h"
#include "email/mime_builder.h"
#include "net/bytes.h"
#include "routing/call_records.h"
#include "routing/cdr_delivery.h"

namespace {

str cell(int row, const char* column) { return cdre.get(row, str(column)); }

// Seen from the extension: "I" in the row means its phone placed the call.
bool placed_by_extension(int row) { return cell(row, "o") == "I"; }

int64_t seconds_of(const str& time) { return static_cast<int64_t>(ms_timestamp(time).seconds()); }

}  // namespace

str extension_cdr_subject(int row) {
    str other = placed_by_extension(row) ? cell(row, "t") : cell(row, "f");
    return str_format("CDR for call with %s", &other);
}

str extension_cdr_text(int row) {
    str from = cell(row, "f"), to = cell(row, "t"), type = cell(row, "y"), redirect = cell(row, "r");
    str direction(placed_by_extension(row) ? "O" : "I");
    int domain = cell(row, "d").to_int();
    str domain_text = domain_name(domain);
    str extension = user_name_addr(cell(row, "u").to_int(), str());
    int64_t start = seconds_of(cell(row, "s"));
    str local_time = cdr_time_text(start, domain_timezone(domain)), start_time = cdr_time_text(start, str());
    str text = str_format(
        "From: %s\r\nTo: %s\r\nDirection: %s\r\nType: %s\r\nDomain: %s\r\nExtension: %s\r\nRedirect: %s\r\n"
        "LocalTime: %s\r\nStart: %s\r\n",
        &from, &to, &direction, &type, &domain_text, &extension, &redirect, &local_time, &start_time);
    str connect = cell(row, "c");
    int64_t end = seconds_of(cell(row, "e"));
    if (!connect.empty()) {
        int64_t talk = end - seconds_of(connect);
        if (talk < 0) talk = 0;
        str connect_time = cdr_time_text(seconds_of(connect), str()), hms = cdr_hms(static_cast<int>(talk));
        text += str_format("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n", &connect_time, &hms,
                           static_cast<int>(talk));
    }
    str end_time = cdr_time_text(end, str());
    text += str_format("End: %s\r\n", &end_time);
    str source = cell(row, "p"), cmc = cell(row, "cmc"), rec = cell(row, "rec");
    if (!source.empty()) text += str_format("IPAdr: %s\r\n", &source);
    if (!cmc.empty()) text += str_format("CMC: %s\r\n", &cmc);
    if (!rec.empty()) text += str_format("RecordLocation: %s\r\n", &rec);
    return text;
}

str extension_cdr_message(int row, const str& boundary) {
    str message("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(message, boundary);
    mime_add_header(message, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(message, str("text/plain; charset=\"us-ascii\""), base64_encode(extension_cdr_text(row), 18),
                       false);
    str report = cell(row, "vq");
    if (!report.empty()) {
        mime_add_boundary(message, boundary);
        mime_add_header(message, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_part_body(message, str("text/plain"), base64_encode(report, 18), false);
    }
    mime_add_final_boundary(message, boundary);
    return message;
}

void mail_extension_cdr(int row) {
    str boundary = mime_make_boundary();
    send_email_to_user(cell(row, "u").to_int(), extension_cdr_subject(row), multipart_content_type(boundary),
                       str("base64"), extension_cdr_message(row, boundary));
}
