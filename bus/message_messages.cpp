// SendMessage, Message and TAPI: builders and handlers of both sides. The
// server side runs under srv_run_mutex (SIP thread, connection threads, SIP
// timer thread), the control side under ctrl_run_mutex. An instant message
// is relayed only as the account whose registration it came through, and a
// configuration message is obeyed only after the administrator's digest.
#include "bus/message_messages.h"

#include "bus/bus.h"
#include "core/xml.h"

str media_type_of(const str& content_type) { return content_type.field(0, ';').trim(str::lws); }

void post_send_message(const std::set<str>& ids, const str& method, const str& from, const str& to, const str& call_id,
                       const str& type, const str& body, const std::map<str, str>& headers) {
    str out("<sns:SendMessage>");
    for (const str& id : ids) append_bus_element(out, "ID", id);
    append_bus_element(out, "CallID", call_id);
    append_bus_element(out, "From", from);
    append_bus_element(out, "To", to);
    append_bus_element(out, "Method", method);
    append_bus_element(out, "Type", type);
    append_bus_element(out, "Body", body);
    for (const auto& [name, value] : headers) {
        out += "<OtherHeader name=";
        out += xml_quote_attribute(name);
        out += ">";
        out += xml_escape(value);
        out += "</OtherHeader>";
    }
    out += "</sns:SendMessage>";
    post_server_message(out);
}

void post_message(const str& from, const str& to, const str& type, const str& body, const str& subject, const str& id) {
    message_args args{.from = from, .to = to, .type = type, .body = body, .subject = subject, .id = id};
    post_control_message(BUS_ENCODE_TEXT("Message", MESSAGE_FIELDS, BUS_SEND));
}

void post_tapi(const str& call_id, const str& text) {
    tapi_args args{.call_id = call_id, .state = text};
    post_control_message(BUS_ENCODE_TEXT("TAPI", TAPI_FIELDS, BUS_SEND));
}
