// The plain record line: its format codes, its receiver and its sending.
#include "routing/cdr_line.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/time_zones.h"
#include "provisioning/web_client.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

namespace {

void ignore_answer(const str&, const str&, const str&, int, const str&, const str&, bool) {}

str seconds_of(const str& ms) {
    if (ms.empty()) return str();
    return str((ms.to_int() + 500) / 1000, 0);
}

str party_user(const str& party) {
    if (party.empty()) return str();
    return name_addr(party).get_uri().get_user();
}

str party_address(const str& party) {
    if (party.empty()) return str();
    name_addr parsed(party);
    return parsed.get_uri().get_user() + str("@") + parsed.get_uri().get_host().to_lower();
}

str account_address(const str& account) { return account.empty() ? str() : user_address(account.to_int()); }

// The value of a code; the bool tells whether the width applies.
str code_value(const cdr_values& v, const str& code, const local_time& start, bool& padded) {
    padded = true;
    str talk(v.talk_seconds, 0);
    str held = seconds_of(v.held);
    if (code == "$") {
        padded = false;
        return str("$");
    }
    if (code == "primary_call_id") return v.primary_id;
    if (code == "i" || code == "call_id") return v.call_id;
    if (code == "v" || code == "call_type") return v.type;
    if (code == "m" || code == "domain") return v.domain_name;
    if (code == "l" || code == "lang") return v.lang;
    if (code == "f" || code == "sip_from") return v.from;
    if (code == "t" || code == "sip_to") return v.to;
    if (code == "F" || code == "calling") return party_address(v.from);
    if (code == "T" || code == "called") return party_address(v.to);
    if (code == "I" || code == "ivr_user") return account_address(v.iu);
    if (code == "x" || code == "trunk") return v.trunk_id > 0 ? v.trunk_name : str();
    if (code == "y" || code == "dest_trunk") return str();
    if (code == "R" || code == "account") return account_address(v.charged);
    if (code == "r" || code == "redirect_dest") return v.remote;
    if (code == "S" || code == "start_time") return str(static_cast<int>(ms_timestamp(v.segment_start).seconds()), 0);
    if (code == "C" || code == "talk_duration" || code == "d" || code == "duration") return talk;
    if (code == "A" || code == "ring_duration") return seconds_of(v.rang);
    if (code == "E" || code == "hold_duration") return held;
    if (code == "W" || code == "wait_duration") return seconds_of(v.waited);
    if (code == "M" || code == "cmc") return v.cmc;
    if (code == "record_location") return v.recording;
    if (code == "e" || code == "extension") return v.extension ? user_name(v.extension) : str();
    if (code == "o" || code == "direction") return v.direction;
    if (code == "c" || code == "remote_call_id") return party_user(v.to.empty() ? v.from : v.to);
    if (code == "s" || code == "extn_duration") return str(v.talk_seconds - held.to_int(), 0);
    padded = false;
    if (code == "w" || code == "start_date_time")
        return str_format("%04d%02d%02d%02d%02d%02d", start.year, start.month, start.day, start.hour, start.minute,
                          start.second);
    if (code == "b" || code == "date") return str_format("%04d%02d%02d", start.year, start.month, start.day);
    if (code == "B" || code == "time") return str_format("%02d%02d%02d", start.hour, start.minute, start.second);
    return str();
}

}  // namespace

str pad_cdr_field(const str& value, int width) {
    if (width <= 0) return value;
    str padded = str(' ', width) + value;
    return padded.right(width);
}

str format_cdr_tcp_line(const cdr_values& v, const str& format) {
    local_time start = get_localtime3(static_cast<int64_t>(ms_timestamp(v.segment_start).seconds()), system_timezone());
    str line;
    int i = 0, n = format.length();
    while (i < n) {
        str rest = format.substr(i);
        int dollar = rest.find("$");
        if (dollar < 0) {
            line += rest;
            break;
        }
        line += rest.left(dollar);
        i += dollar + 1;
        int width = 0;
        while (i < n && format.at(i) >= '0' && format.at(i) <= '9' && width < 100000)
            width = width * 10 + (format.at(i++) - '0');
        if (i >= n) break;
        str code;
        if (format.at(i) == '(') {
            str after = format.substr(i + 1);
            int close = after.find(")");
            if (close < 0) {
                i++;
            } else {
                code = after.left(close);
                i += close + 2;
            }
        } else {
            code = format.substr(i, 1);
            i++;
        }
        if (code.empty()) continue;
        bool padded = true;
        str value = code_value(v, code, start, padded);
        line += padded ? pad_cdr_field(value, width) : value;
    }
    return line;
}

str cdr_line_receiver(const str& rest) {
    str host, port_text;
    if (!rest.empty() && rest.at(0) == '[') {
        // An IPv6 literal keeps its colons inside the brackets.
        int close = rest.find("]");
        if (close < 0) return str();
        host = rest.substr(1, close - 1);
        str after = rest.substr(close + 1);
        if (!after.empty() && after.at(0) == ':') {
            port_text = after.substr(1);
            int next = port_text.find(":");
            if (next >= 0) port_text = port_text.left(next);
        }
    } else {
        int colon = rest.find(":");
        host = colon < 0 ? rest : rest.left(colon);
        str after = colon < 0 ? str() : rest.substr(colon + 1);
        int next = after.find(":");
        port_text = next < 0 ? after : after.left(next);
    }
    host = host.trim(str(" \t"));
    if (host.empty()) return str();
    int port = port_text.is_integer() ? port_text.to_int() : 0;
    if (port < 1 || port > 65535) port = 12000;
    if (host.contains(':')) return str_format("[%s]:%d", &host, port);
    return str_format("%s:%d", &host, port);
}

void send_cdr_line(const cdr_values& v, const str& rest, const str& address) {
    str receiver = cdr_line_receiver(rest);
    str format = ctrl_read_registry(setting::cdr_format);
    if (log_enabled(log_soap, level_trace)) log_line(log_soap, level_trace, "The cdr format string is %s", &format);
    str line = format_cdr_tcp_line(v, format);
    if (log_enabled(log_soap, level_packet))
        log_add_message(log_soap, level_packet, str_format("SOAP: send CDR to %s", &address), line);
    // Lines wait in the web client's queue with the other requests; a
    // receiver that is gone or slow must not let them pile up without end.
    if (too_many_requests()) {
        log_line(log_webclient, level_warning, "Too many webclient requests, dropping cdr:%s", &rest);
        return;
    }
    plain_client_request(str(v.call_object, 0), receiver, line + str("\r\n"), ignore_answer);
}
