// The SIP message printer: the fixed header order, compact names, bodies
// and the filling of send-time placeholders for the outgoing interface.
// Address values and SDP bodies of a received message that nobody changed
// go out as received; changed ones are rebuilt from their parts.
// Runs on the sending thread under srv_run_mutex; SRTP master keys are
// written only into messages that leave over TLS.
#include "sip/sip_printer.h"

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/mutex.h"
#include "core/str_format.h"
#include "core/str_pool.h"
#include "net/interfaces.h"
#include "net/web_address.h"
#include "settings/settings_registry.h"
#include "sip/sip_message.h"
#include "sip/sip_ports.h"
#include "sip/sip_syntax.h"

str rtp_binding4;
str rtp_binding6;

namespace {

mutex representation_mutex;
std::atomic<bool> representations_loaded{false};
std::map<str, str> representations;  // written once under representation_mutex

bool is_dotted_ipv4(const str& text) {
    unsigned char address[4];
    return is_plain_ipv4(text.data(), 0, text.length(), address);
}

bool is_zero_address(const str& address) {
    if (address.length() != 4 && address.length() != 16) return false;
    for (int i = 0; i < address.length(); i++)
        if (address.at(i) != 0) return false;
    return true;
}

// What the placeholders of one fill share: the own identity is looked up
// at most once per fill.
struct fill_context {
    const ip_port& destination;
    int transport;
    const str& socket_key;
    bool have_identity = false;
    ip_port identity;

    fill_context(const ip_port& d, int t, const str& k) : destination(d), transport(t), socket_key(k) {}

    const ip_port& own() {
        if (!have_identity) {
            identity = sip_identity(socket_key, transport, destination.address);
            have_identity = true;
        }
        return identity;
    }
};

// The replacement of one placeholder name; false for an unknown name.
bool replacement(const char* name, int n, fill_context& context, str& out) {
    auto is = [&](const char* known) {
        return static_cast<int>(std::strlen(known)) == n && std::memcmp(name, known, static_cast<size_t>(n)) == 0;
    };
    if (is("x-pre-trans")) {
        out = transport_name(context.transport);
    } else if (is("x-pre-adr")) {
        out = sip_address_representation(ip_adr_to_text(context.own().address, true));
    } else if (is("x-pre-adrs")) {
        const str& destination = context.destination.address;
        str media;
        if (destination.length() == 16) {
            if (rtp_binding6.length() == 16 && !is_zero_address(rtp_binding6)) media = rtp_binding6;
        } else if (rtp_binding4.length() == 4 && !is_zero_address(rtp_binding4)) {
            media = rtp_binding4;
        }
        if (media.empty()) media = sip_identity(str(), context.transport, destination).address;
        out = sip_address_representation(ip_adr_to_text(media, false));
    } else if (is("x-pre-port")) {
        out = str(context.own().port, 0);
    } else if (is("x-pre-ipv")) {
        out = str(context.destination.address.length() == 16 ? "IP6" : "IP4");
    } else if (is("x-pre-http")) {
        out = get_web_host(context.destination.address, false);
    } else if (is("x-pre-https")) {
        out = get_web_host(context.destination.address, true);
    } else {
        return false;
    }
    return true;
}

str fill(const str& text, fill_context& context) {
    const char* p = text.data();
    int n = text.length();
    if (n < 8 || !std::memchr(p, '{', static_cast<size_t>(n))) return text;
    str r;
    int run = 0, pos = 0;
    for (;;) {
        int open = -1;
        for (int i = pos; i + 7 <= n; i++) {
            if (p[i] == '{' && is_placeholder_at(p + i, n - i)) {
                open = i;
                break;
            }
        }
        if (open < 0) break;
        const void* close_at = std::memchr(p + open, '}', static_cast<size_t>(n - open));
        if (!close_at) break;
        int close = static_cast<int>(static_cast<const char*>(close_at) - p);
        int name_end = open + 1;
        while (name_end < close && p[name_end] != ' ') name_end++;
        str value;
        if (!replacement(p + open + 1, name_end - open - 1, context, value)) break;
        r.append(p + run, open - run);
        r += value;
        run = pos = close + 1;
    }
    if (run == 0) return text;
    r.append(p + run, n - run);
    return r;
}

bool setting_is_true(int id) { return ctrl_read_registry(id).equals_nocase("true"); }

// The wire text is gathered as pieces and copied once into a buffer of
// the exact size. A piece points into a string that outlives the gathering:
// the message's own fields, literals, the number buffers, or a string kept
// here (a value that had to be built or filled; the bytes of a kept string
// stay where they are when the vector of kept strings grows).
class wire_text {
public:
    explicit wire_text(fill_context& context) : context_(context) {}

    void add(const char* p, int n) {
        if (n > 0) {
            if (count_ < inline_pieces)
                inline_[count_++] = piece{p, n};
            else
                more_.push_back(piece{p, n});
        }
        total_ += n;
    }
    void add(const char* literal) { add(literal, static_cast<int>(std::strlen(literal))); }
    void add(const str& owned) { add(owned.data(), owned.length()); }
    void add_kept(const str& built) {
        if (kept_.empty()) kept_.reserve(8);
        kept_.push_back(built);
        add(kept_.back());
    }
    // A text of the message, with its placeholders filled when it has any.
    void add_filled(const str& owned) {
        if (std::memchr(owned.data(), '{', static_cast<size_t>(owned.length())))
            add_kept(fill(owned, context_));
        else
            add(owned);
    }
    // The same for bytes of a string that outlives the gathering.
    void add_filled(const char* p, int n) {
        if (n > 0 && std::memchr(p, '{', static_cast<size_t>(n)))
            add_kept(fill(str(p, n), context_));
        else
            add(p, n);
    }
    // A text built for this print, filled.
    void add_built_filled(const str& built) {
        if (kept_.empty()) kept_.reserve(8);
        kept_.push_back(built);
        add_filled(kept_.back());
    }
    void add_all(const wire_text& other) {
        for (int i = 0; i < other.count_; i++) add(other.inline_[i].p, other.inline_[i].n);
        for (const piece& item : other.more_) add(item.p, item.n);
    }
    void add_number(long long value) {
        if (numbers_ == number_slots) {
            add_kept(str(static_cast<int>(value), 0));
            return;
        }
        char* d = digits_[numbers_++];
        int n = 0;
        unsigned long long m = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
        char tmp[24];
        do {
            tmp[n++] = static_cast<char>('0' + m % 10);
            m /= 10;
        } while (m);
        int k = 0;
        if (value < 0) d[k++] = '-';
        while (n) d[k++] = tmp[--n];
        add(d, k);
    }
    void line(const char* name, const str& value) {
        add(name);
        add(value);
        add("\r\n", 2);
    }
    void filled_line(const char* name, const str& value) {
        add(name);
        add_filled(value);
        add("\r\n", 2);
    }
    void built_line(const char* name, const str& built) {
        add(name);
        add_built_filled(built);
        add("\r\n", 2);
    }
    long long total() const { return total_; }

    // One buffer of the gathered size; empty when it would not fit a string.
    str join() const {
        if (total_ <= 0 || total_ > 0x7fff0000) return str();
        str out(static_cast<const void*>(nullptr), static_cast<int>(total_));
        if (out.length() != total_) return str();
        char* w = out.writable_data();
        for (int i = 0; i < count_; i++) {
            std::memcpy(w, inline_[i].p, static_cast<size_t>(inline_[i].n));
            w += inline_[i].n;
        }
        for (const piece& item : more_) {
            std::memcpy(w, item.p, static_cast<size_t>(item.n));
            w += item.n;
        }
        return out;
    }

private:
    struct piece {
        const char* p;
        int n;
    };
    static constexpr int inline_pieces = 112;  // enough for most messages
    fill_context& context_;
    piece inline_[inline_pieces];
    int count_ = 0;
    std::vector<piece> more_;
    std::vector<str> kept_;
    static constexpr int number_slots = 8;
    char digits_[number_slots][24];
    int numbers_ = 0;
    long long total_ = 0;
};

}  // namespace

str fill_placeholders(const str& text, const ip_port& destination, int transport, const str& socket_key) {
    fill_context context(destination, transport, socket_key);
    return fill(text, context);
}

void load_address_representations() {
    if (representations_loaded.load(std::memory_order_acquire)) return;
    mutex_hold hold(representation_mutex, "load_address_representations", __LINE__);
    if (representations_loaded.load(std::memory_order_relaxed)) return;
    str list = ctrl_read_registry(setting::ip_replacement_list).trim(str::lws);
    for (int i = 0;; i++) {
        str item = list.word(i, str::space);
        if (item.empty()) break;
        int slash = item.find("/");
        if (slash < 0) continue;
        str address = item.left(slash).trim(str::lws);
        str rest = item.substr(slash + 1);
        int second = rest.find("/");
        str shown = (second >= 0 ? rest.left(second) : rest).trim(str::lws);
        if (!is_dotted_ipv4(address) || shown.empty()) continue;
        representations[address] = shown;
        log_line(log_sip, level_event, "SIP IP address representation: %s -> %s", &address, &shown);
    }
    representations_loaded.store(true, std::memory_order_release);
}

str sip_address_representation(const str& address_text) {
    load_address_representations();
    if (representations.empty()) return address_text;
    auto found = representations.find(address_text);
    return found == representations.end() ? address_text : found->second;
}

namespace {

// The received text of the message, against which values are checked: an
// address value nobody changed that is still the view of it the parser made
// goes out as received.
struct received_text {
    uintptr_t from, to;

    explicit received_text(const str& raw)
        : from(reinterpret_cast<uintptr_t>(raw.data())), to(from + static_cast<uintptr_t>(raw.length())) {}

    bool holds(const name_addr& a) const {
        int n = a.raw.length();
        if (n == 0 || !a.unchanged()) return false;
        const char* p = a.raw.data();
        auto at = reinterpret_cast<uintptr_t>(p);
        if (at < from || at + static_cast<uintptr_t>(n) > to) return false;
        // The parser never leaves a line break in a value; anything else
        // could break the header line.
        return !std::memchr(p, '\r', static_cast<size_t>(n)) && !std::memchr(p, '\n', static_cast<size_t>(n));
    }
};

// True when the value's full form is its URI in angle brackets and ";tag="
// with a token tag, or without one: no display name and no other
// parameter. Its URI's text is then current in uri.raw.
bool plain_address_form(const name_addr& a) {
    a.parse();
    if (!a.display_name.empty() || !a.params.empty() || (!a.tag.empty() && !is_token(a.tag))) return false;
    // Rebuilt into its raw when a part changed.
    int n = a.uri.text().length();
    return static_cast<long long>(n) + a.tag.length() + 7 <= str_max_block;
}

// The text holds "a=crypto" in any case.
bool holds_crypto_line(const str& text) {
    const char* p = text.data();
    int n = text.length();
    for (int i = 1; i + 7 <= n; i++) {
        const void* eq = std::memchr(p + i, '=', static_cast<size_t>(n - i));
        if (!eq) return false;
        i = static_cast<int>(static_cast<const char*>(eq) - p);
        if (i + 7 <= n && (p[i - 1] | 0x20) == 'a' && strncasecmp(p + i + 1, "crypto", 6) == 0) return true;
    }
    return false;
}

}  // namespace

str sip_message::print(const ip_port& destination, int transport_number, printed_place* places, int count) const {
    fill_context context(destination, transport_number, socket_key);
    bool compact = setting_is_true(setting::short_header);
    received_text original(raw);
    wire_text out(context);
    // The places asked for are noted as those texts' own bytes are added:
    // the few that a caller asks about, without a look at every piece.
    for (int k = 0; k < count; k++) places[k].at = -1;
    auto note = [&](const str& text) {
        for (int k = 0; k < count; k++)
            if (places[k].text == &text && places[k].at < 0) places[k].at = static_cast<int>(out.total());
    };
    if (is_request) {
        out.add(method);
        out.add(" ", 1);
        if (request_uri.needs_rebuild)
            out.add_built_filled(request_uri.text());
        else
            out.add_filled(request_uri.raw);
        out.add(" SIP/2.0\r\n");
    } else {
        out.add("SIP/2.0 ");
        out.add_number(status);
        out.add(" ", 1);
        out.add(reason);
        out.add("\r\n", 2);
    }
    // Address values nobody changed go out as they were received.
    auto address_line = [&](const char* name, const name_addr& a) {
        if (original.holds(a))
            out.filled_line(name, a.raw);
        else
            out.built_line(name, a.build_text());
    };
    auto address = [&](const name_addr& a) {
        if (original.holds(a)) {
            out.add(a.raw);
            return;
        }
        // The usual From and To of an answer or of a request of ours, an
        // address in angle brackets with a token tag or none, go out in the
        // pieces build_text would join, without a text made for each.
        if (plain_address_form(a)) {
            out.add("<", 1);
            out.add(a.uri.raw);
            if (a.tag.empty()) {
                out.add(">", 1);
            } else {
                out.add(">;tag=", 6);
                note(a.tag);
                out.add(a.tag);
            }
            return;
        }
        out.add_kept(a.build_text());
    };
    for (const str& v : via) {
        out.add(compact ? "v: " : "Via: ");
        note(v);
        out.add_filled(v);
        out.add("\r\n", 2);
    }
    for (const name_addr& r : route) address_line("Route: ", r);
    for (const name_addr& r : record_route) address_line("Record-Route: ", r);
    for (const name_addr& r : path) address_line("Path: ", r);
    out.add(compact ? "f: " : "From: ");
    address(from);
    out.add(compact ? "\r\nt: " : "\r\nTo: ");
    address(to);
    out.add("\r\n", 2);
    out.add(compact ? "i: " : "Call-ID: ");
    note(call_id);
    out.add(call_id);
    out.add("\r\n", 2);
    out.add("CSeq: ");
    out.add_number(cseq);
    out.add(" ", 1);
    note(cseq_method);
    out.add(cseq_method);
    out.add("\r\n", 2);
    if (is_request) {
        out.add("Max-Forwards: ");
        out.add_number(max_forwards);
        out.add("\r\n", 2);
    }
    for (const name_addr& c : contact) address_line(compact ? "m: " : "Contact: ", c);
    if (headers.in_ranges()) {
        // Headers nobody read are still ranges of their text.
        const char* base = headers.source().data();
        for (const header_list::range& h : headers.ranges()) {
            out.add(base + h.name_from, h.name_length);
            out.add(": ", 2);
            out.add_filled(base + h.value_from, h.value_length);
            out.add("\r\n", 2);
        }
    } else {
        for (const text_pair& h : headers) {
            out.add(h.name);
            out.add(": ", 2);
            out.add_filled(h.value);
            out.add("\r\n", 2);
        }
    }
    if (!expires.empty()) out.line("Expires: ", expires);

    // Keys of SRTP sessions travel only inside TLS: a received description
    // with a crypto line is sent without it over anything else.
    bool include_crypto = transport_number == transport_tls;
    wire_text body(context);
    if (sdp_bodies.as_received()) {
        const std::vector<str>& texts = sdp_bodies.received();
        for (size_t i = 0; i < texts.size(); i++) {
            if (!include_crypto && holds_crypto_line(texts[i]))
                body.add_built_filled(sdp_bodies[i].text(false));
            else
                body.add_filled(texts[i]);
        }
    } else {
        for (const sdp& d : sdp_bodies) body.add_built_filled(d.text(include_crypto));
    }
    for (const str& b : other_bodies) body.add(b);
    long long body_length = body.total();
    if (!content_type.empty()) out.line(compact ? "c: " : "Content-Type: ", content_type);
    out.add(compact ? "l: " : "Content-Length: ");
    out.add_number(body_length);
    out.add("\r\n\r\n", 4);
    out.add_all(body);
    return out.join();
}
