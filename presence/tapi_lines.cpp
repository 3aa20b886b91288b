// TAPI commands and line events. A command speaks for the account of the
// subscription it came in (the registrar checked that it came over the
// subscription's own flow); it never reaches another account's calls or
// lines. Control side, under ctrl_run_mutex.
#include "presence/tapi_lines.h"

#include "apps/caller/service_calls.h"
#include "apps/voicemail/mwi_notifications.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "presence/presence_hooks.h"

namespace {

const char x_tapi[] = "x-tapi";
const char tapi_type[] = "application/x-tapi";

str value_of(const str& text, const char* name) { return get_header_value(text, str(name), ':', str(" \t")); }

// The driver's subscriptions of the account.
std::set<int> subscriptions_of(const str& account) {
    return registrations.search("event", str(x_tapi), "fuser", account, db_table::no_limit, 0, false);
}

}  // namespace

void tapi_handle_action(int registration, const str& text) {
    str action = value_of(text, "Action");
    if (action.equals_nocase("MakeCall"))
        tapi_make_call(registration, text);
    else if (action.equals_nocase("Drop"))
        tapi_drop(registration, text);
    else if (action.equals_nocase("CloseCall"))
        tapi_close_call(registration, text);
}

void tapi_make_call(int registration, const str& text) {
    str line = value_of(text, "Line");
    str number = tapi_dial_digits(value_of(text, "Address"));
    int account = registrations.get_int(registration, "fuser");
    if (account <= 0) return;
    log_line(log_webserver, level_detail, "TAPI: Click to dial to %s", &number);
    click_to_dial_auto_answer(account, user_name(account), number, line);
}

void tapi_drop(int registration, const str& text) {
    str key = registrations.get(registration, "fuser") + str(" ") + value_of(text, "Line");
    int leg = legs.find("tapi", key);
    if (!leg) return;
    int call_object = legs.get_int(leg, "ref");
    if (presence_hooks.drop_call_object) presence_hooks.drop_call_object(call_object);
}

void tapi_close_call(int registration, const str& text) {
    str body = str_format("Message: LINE_CLOSE\r\nLine: %d\r\n", value_of(text, "Line").to_int());
    // The line closes for the driver's own account, not for everybody's.
    for (int row : subscriptions_of(registrations.get(registration, "fuser")))
        deliver_subscription_event(row, str(x_tapi), str(tapi_type), body);
}

str tapi_dial_digits(const str& address) {
    str out;
    for (int i = 0; i < address.length(); i++) {
        char c = static_cast<char>(address.at(i));
        if ((c >= '0' && c <= '9') || (c == '+' && out.empty())) out += c;
    }
    return out;
}

str tapi_call_state_text(const str& state, int line) {
    const char* format =
        "Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: LINECALLSTATE_DISCONNECTED\r\n"
        "Param2: LINEDISCONNECTMODE_NORMAL\r\n";
    if (state == c_ringback)
        format =
            "Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: LINECALLSTATE_OFFERING\r\n"
            "Param2: LINECALLORIGIN_OUTBOUND\r\n";
    else if (state == c_alerting)
        format =
            "Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: LINECALLSTATE_RINGBACK\r\n"
            "Param2: LINECALLORIGIN_OUTBOUND\r\n";
    else if (state == c_connected || state == c_holding)
        format =
            "Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: LINECALLSTATE_CONNECTED\r\n"
            "Param2: LINECALLORIGIN_OUTBOUND\r\n";
    else if (state == c_onhold)
        format = "Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: LINECALLSTATE_ONHOLD\r\n";
    else if (state == c_seized)
        format = "Message: LINE_CALLSTATE\r\nLine: %d\r\nParam1: LINECALLSTATE_DIALTONE\r\n";
    return str_format(format, line);
}

void tapi_send_call_state(int leg, const str& line) {
    str account = str(line.word(0, str(" ")).to_int(), 0);
    int number = line.word(1, str(" ")).to_int();
    std::set<int> rows = subscriptions_of(account);
    if (rows.empty()) return;
    str body = tapi_call_state_text(legs.get(leg, "state"), number);
    for (int row : rows) deliver_subscription_event(row, str(x_tapi), str(tapi_type), body);
}
