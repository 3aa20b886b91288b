// The trace gate over the switches log_sip_register, log_sip_subnot,
// log_sip_other, log_sip_dialog and the watch list log_sip_watchlist.
#include "sip/sip_trace.h"

#include <cstring>

#include "core/log.h"
#include "core/str_format.h"
#include "settings/settings_registry.h"
#include "sip/host_port.h"
#include "sip/sdp.h"
#include "sip/sip_hooks.h"

namespace {
constexpr int setting_log_sip_register = 3;
constexpr int setting_log_sip_subnot = 4;
constexpr int setting_log_sip_other = 5;
constexpr int setting_log_sip_dialog = 6;
constexpr int setting_log_sip_watchlist = 7;

// The length of the header name of the line at `at` when it is one of the
// credential headers and a colon follows (blanks allowed before it); 0 else.
int credential_header_length(const char* p, int at, int end) {
    static const char* const names[] = {"authorization", "proxy-authorization"};
    for (const char* name : names) {
        int i = at, k = 0;
        while (name[k] && i < end && (p[i] | 0x20) == name[k]) i++, k++;
        if (name[k]) continue;
        while (i < end && (p[i] == ' ' || p[i] == '\t')) i++;
        if (i < end && p[i] == ':') return i + 1 - at;
    }
    return 0;
}

// The first CR or LF from at on (end when there is none), found with
// memchr: every traced message is scanned line by line.
int line_end(const char* p, int at, int end) {
    if (at >= end) return at;
    const void* lf = std::memchr(p + at, '\n', static_cast<size_t>(end - at));
    int limit = lf ? static_cast<int>(static_cast<const char*>(lf) - p) : end;
    const void* cr = std::memchr(p + at, '\r', static_cast<size_t>(limit - at));
    return cr ? static_cast<int>(static_cast<const char*>(cr) - p) : limit;
}

int after_line_break(const char* p, int at, int end) {
    if (at < end && p[at] == '\r') at++;
    if (at < end && p[at] == '\n') at++;
    return at;
}

}  // namespace

str mask_credentials(const str& text) {
    const char* p = text.data();
    int end = text.length();
    str out;
    int copied = 0;  // text before this offset is already in out
    for (int at = 0; at < end;) {
        int eol = line_end(p, at, end);
        int next = after_line_break(p, eol, end);
        int name = credential_header_length(p, at, eol);
        if (name == 0) {
            at = next;
            continue;
        }
        // Keep the name and the scheme word; drop the rest and its folds.
        int i = at + name;
        while (i < eol && (p[i] == ' ' || p[i] == '\t')) i++;
        int scheme = i;
        while (i < eol && ((p[i] | 0x20) >= 'a' && (p[i] | 0x20) <= 'z')) i++;
        // Only a plain word followed by a blank is a scheme name.
        if (i >= eol || (p[i] != ' ' && p[i] != '\t')) i = scheme;
        out += text.substr(copied, scheme - copied);
        out += text.substr(scheme, i - scheme);
        out += (i > scheme || scheme == at + name) ? " *****" : "*****";
        while (next < end && (p[next] == ' ' || p[next] == '\t')) {
            eol = line_end(p, next, end);
            next = after_line_break(p, eol, end);
        }
        copied = eol;
        at = next;
    }
    if (copied == 0) return text;
    out += text.substr(copied);
    return out;
}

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

// SRTP master keys (a=crypto) and credentials never reach a call trace or
// a log line.
namespace {

// The switch of the message's kind.
int trace_switch(const sip_message& message) {
    if (message.method == m_register) return setting_log_sip_register;
    if (message.method == m_invite) return setting_log_sip_dialog;
    if (message.method == m_subscribe || message.method == m_notify) return setting_log_sip_subnot;
    return setting_log_sip_other;
}

}  // namespace

void trace_sip_message(const sip_message& message, const str& key, const str& direction, const str& text) {
    if (message.port_index >= 0 && sip_hooks.port_trace) {
        // The port's trace masks keys and credentials itself.
        sip_hooks.port_trace(message.port_index, text, direction, key);
        return;
    }
    // A switch is off only when it is exactly "false".
    if (ctrl_read_registry(trace_switch(message)) == "false" && !sip_watchlist_contains(key)) return;
    if (log_enabled(log_sip_trace, level_event))
        log_add_message(log_sip_trace, level_event, str_format("SIP %s %s:", &direction, &key),
                        mask_credentials(mask_srtp_keys(text)));
}

void trace_sip_message(const sip_message& message, int transport, const ip_port& peer, const str& direction,
                       const str& text) {
    // Most messages are traced nowhere: their peer's key is not made.
    if ((message.port_index < 0 || !sip_hooks.port_trace) && ctrl_read_registry(trace_switch(message)) == "false" &&
        ctrl_read_registry(setting_log_sip_watchlist).empty())
        return;
    trace_sip_message(message, transport_address_key(transport, peer), direction, text);
}
