// SendNotify, SendRefer, SendNotifyTalk, SendNotifyDialog and SendAOC: the
// builders the control side calls under ctrl_run_mutex and the handlers the
// SIP thread runs under srv_run_mutex. A request naming a registration
// or port that is not there is dropped; nothing is reported back.
#include "bus/notify_messages.h"

#include "bus/bus.h"

void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body) {
    send_notify_args args{.call_id = call_id, .event = event, .type = content_type, .body = body};
    post_server_message(BUS_ENCODE_TEXT("SendNotify", SEND_NOTIFY_FIELDS, BUS_SEND));
}

void post_send_refer(const str& call_id, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                     const str& registration) {
    send_refer_args args{.call_id = call_id,
                         .uri = uri,
                         .from = from,
                         .to = to,
                         .outbound_proxy = outbound_proxy,
                         .registration = registration};
    post_server_message(BUS_ENCODE_TEXT("SendRefer", SEND_REFER_FIELDS, BUS_SEND));
}

void post_send_notify_talk(const str& call_id, const str& event) {
    send_notify_talk_args args{.call_id = call_id, .event = event};
    post_server_message(BUS_ENCODE_TEXT("SendNotifyTalk", SEND_NOTIFY_TALK_FIELDS, BUS_SEND));
}

void post_send_notify_dialog(const str& call_id, const str& event, const str& content_type, const str& body,
                             const str& subscription) {
    send_notify_dialog_args args{
        .call_id = call_id, .event = event, .type = content_type, .body = body, .subscription = subscription};
    post_server_message(BUS_ENCODE_TEXT("SendNotifyDialog", SEND_NOTIFY_DIALOG_FIELDS, BUS_SEND));
}

void post_send_aoc(const str& call_id, const str& body) {
    send_aoc_args args{.call_id = call_id, .aoc = body};
    post_server_message(BUS_ENCODE_TEXT("SendAOC", SEND_AOC_FIELDS, BUS_SEND));
}
