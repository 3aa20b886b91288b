// Recording of SIP messages in their call port's trace, and in the packet
// trace of the log when the settings ask for it. Runs on the thread that
// sends or receives, under srv_run_mutex.
#include "callport/call_port_trace.h"

#include <ctime>
#include <vector>

#include "core/log.h"
#include "core/pool_allocator.h"
#include "core/str_format.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "sip/sdp.h"
#include "sip/sip_trace.h"

str call_port_traces[call_port_count];

namespace {

// A message taken into a port's trace and not yet written out: its entry is
// made only when someone reads the trace (an e-mail about the call, seldom
// sent), in the order the messages came, exactly as it would have been made
// at once. Each call's dozen messages were masked and formatted into the
// trace as they came, a twentieth of the SIP thread's time, and the trace
// was then dropped unread with the call.
struct pending_message {
    str when;       // the entry time as the message came
    str direction;  // "Rx", "Tx"
    str key;        // transport and peer
    str text;       // the message as handed over, unmasked, in its own block
};

struct pending_trace {
    std::vector<pending_message, pool_allocator<pending_message>> messages;
    int bytes = 0;  // the pending texts' length

    // The list's storage goes too: the ports are taken in turn, and each
    // would keep its own otherwise.
    void clear() {
        decltype(messages)().swap(messages);
        bytes = 0;
    }
};

// Room for a call's usual messages, taken at the first.
constexpr int usual_messages = 16;

pending_trace pending[call_port_count];

// Past this many bytes written out and pending together the messages are
// written out at once, so that what waits stays within the trace's limit.
constexpr int pending_bound = 60000;

constexpr int trace_limit = 65535;
const str cut_marker("[...]\r\n");

str two_digits(int n) { return n < 10 ? str("0") + str(n, 0) : str(n, 0); }

bool ends_with(const str& text, const str& tail) {
    return text.length() >= tail.length() && text.right(tail.length()) == tail;
}

// Appends in place while the trace's block has room. A trace that outgrows
// its block moves to one of the pool's next size class, about twice as
// large, so a call's messages cost a few moves, not one each. Kept in a
// block of exactly its length, the trace had been copied whole into a new
// block from the C allocator for every message, and those blocks, freed
// and taken again call after call, made the allocator give pages back and
// fault them in again; the pool keeps its blocks. The most a trace leaves
// unused is about half of one block for each call port in use.
void keep_appended(str& trace, const str& head, const str& message = str()) {
    trace += head;
    trace += message;
}

// "Y/M/D hh:mm:ss" of now in the zone, made again only when the second or
// the zone has changed: a call's messages come several to a second. Only
// this thread's callers use it, under srv_run_mutex.
const str& entry_time(const str& zone) {
    static int64_t made_for = -1;
    static str made_zone, text;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now == made_for && made_zone.equals(zone)) return text;
    local_time t = get_localtime3(now, zone);
    str hour = two_digits(t.hour), minute = two_digits(t.minute), second = two_digits(t.second);
    text = str_format("%d/%d/%d %s:%s:%s", t.year, t.month, t.day, &hour, &minute, &second);
    made_for = now;
    made_zone = zone;
    return text;
}

// The trace goes into e-mails: keys and credentials never reach it,
// whoever hands the message over.
str masked(const str& text) { return mask_credentials(mask_srtp_keys(text)); }

// One message's entry, or the marker once the trace is full.
void write_entry(str& trace, const pending_message& m) {
    str message = masked(m.text);
    if (trace.length() <= trace_limit && !message.empty()) {
        str head = str_format("%s %s: %s (%d bytes)\r\n", &m.when, &m.direction, &m.key, message.length());
        keep_appended(trace, head, message);
    } else if (!ends_with(trace, cut_marker)) {
        keep_appended(trace, cut_marker);
    }
}

void write_out(int port) {
    pending_trace& p = pending[port];
    for (const pending_message& m : p.messages) write_entry(call_port_traces[port], m);
    p.clear();
}

}  // namespace

void format_sip_trace(int port, const str& text, const str& direction, const str& key) {
    if (!is_call_port(port)) return;
    if (ctrl_read_registry(setting::sip_log_collection) != "false") {
        pending_trace& p = pending[port];
        const str& when = entry_time(ctrl_read_registry(setting::timezone));
        if (p.messages.capacity() == 0) p.messages.reserve(usual_messages);
        p.messages.push_back({when, direction, key, str_own_copy(text)});
        p.bytes += text.length();
        if (call_port_traces[port].length() + p.bytes > pending_bound) write_out(port);
    }
    if (ctrl_read_registry(setting::log_sip_dialog) == "false" && !sip_watchlist_contains(key)) return;
    if (!log_enabled(log_sip_trace, level_event)) return;
    log_add_message(log_sip_trace, level_event, str_format("SIP %s %s:", &direction, &key), masked(text));
}

const str& call_port_trace(int port) {
    static const str none;
    if (!is_call_port(port)) return none;
    if (!pending[port].messages.empty()) write_out(port);
    return call_port_traces[port];
}

void clear_call_port_trace(int port) {
    if (!is_call_port(port)) return;
    pending[port].clear();
    call_port_traces[port].clear();
}
