// The trace gate over the switches log_sip_register, log_sip_subnot,
// log_sip_other, log_sip_dialog and the watch list log_sip_watchlist.
#include "sip/sip_trace.h"

#include "callport/call_port_trace.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "sip/host_port.h"
#include "sip/sdp.h"

namespace {
constexpr int setting_log_sip_register = 3;
constexpr int setting_log_sip_subnot = 4;
constexpr int setting_log_sip_other = 5;
constexpr int setting_log_sip_dialog = 6;
constexpr int setting_log_sip_watchlist = 7;
}  // namespace

bool sip_watchlist_contains(const str& key) {
    str list = ctrl_read_registry(setting_log_sip_watchlist);
    if (list.empty()) return false;
    str peer = host_port_get_host(key.fields_from(1, ':'));
    for (int i = 0;; i++) {
        str entry = list.word(i, str::lws);
        if (entry.empty()) return false;
        if (host_port_get_host(entry) == peer) return true;
    }
}

// SRTP master keys (a=crypto) never reach a call trace or a log line.
void trace_sip_message(const sip_message& message, const str& key, const str& direction, const str& text) {
    if (message.port_index >= 0 && message.port_index < call_port_count) {
        format_sip_trace(message.port_index, mask_srtp_keys(text), direction, key);
        return;
    }
    int setting = setting_log_sip_other;
    if (message.method == m_register)
        setting = setting_log_sip_register;
    else if (message.method == m_invite)
        setting = setting_log_sip_dialog;
    else if (message.method == m_subscribe || message.method == m_notify)
        setting = setting_log_sip_subnot;
    // A switch is off only when it is exactly "false".
    if (ctrl_read_registry(setting) == "false" && !sip_watchlist_contains(key)) return;
    if (log_enabled(log_sip_trace, 5))
        log_add_message(log_sip_trace, 5, str_format("SIP %s %s:", &direction, &key), mask_srtp_keys(text));
}
