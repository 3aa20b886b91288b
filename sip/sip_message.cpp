// The SIP message model: method constants, constructors, clear, the generic
// header store and the list-header adders. Used by the parser, the printer
// and every builder of SIP messages; nothing here reads global state.
#include "sip/sip_message.h"

#include <atomic>

#include "net/bytes.h"
#include "sip/sip_syntax.h"

const str m_invite("INVITE"), m_ack("ACK"), m_cancel("CANCEL"), m_bye("BYE"), m_prack("PRACK"), m_update("UPDATE"),
    m_refer("REFER"), m_info("INFO"), m_message("MESSAGE"), m_publish("PUBLISH"), m_subscribe("SUBSCRIBE"),
    m_notify("NOTIFY"), m_register("REGISTER"), m_options("OPTIONS"), m_discover("DISCOVER"), m_log("LOG"),
    m_ping("PING"), m_service("SERVICE");
const str sip_version("SIP/2.0");

namespace {

bool name_is_text(const str& stored, const str& name, const str& compact) {
    return stored.equals_nocase(name) || (!compact.empty() && stored.equals_nocase(compact));
}

}  // namespace

sip_message::sip_message(const str& text) : raw(text) { parse(); }

sip_message::sip_message(int status_code, const str& reason_phrase, const sip_message& request)
    : is_request(false),
      socket_key(request.socket_key),
      method(sip_version),
      status(status_code),
      reason(reason_phrase),
      from(request.from),
      to(request.to),
      call_id(request.call_id),
      cseq(request.cseq),
      cseq_method(request.cseq_method),
      max_forwards(0),
      port_index(request.port_index),
      via(request.via),
      record_route(request.record_route),
      path(request.path) {}

sip_message::sip_message(const str& request_method, const name_addr& from_value, const name_addr& to_value,
                         const str& call_id_value, const str& cseq_method_value)
    : is_request(true),
      method(request_method),
      from(from_value),
      to(to_value),
      call_id(call_id_value),
      cseq_method(cseq_method_value.empty() ? request_method : cseq_method_value) {}

void sip_message::clear() {
    raw.clear();
    method.clear();
    from.clear();
    to.clear();
    call_id.clear();
    cseq_method.clear();
    expires.clear();
    reason.clear();
    request_uri.clear();
    via.clear();
    route.clear();
    record_route.clear();
    path.clear();
    contact.clear();
    content_type.clear();
    other_bodies.clear();
    sdp_bodies.clear();
    headers.clear();
    cseq = 0;
    status = 0;
    incomplete = false;
    conflicting_lengths = false;
}

// ---- header_list --------------------------------------------------------------

void header_list::clear() {
    pairs_.clear();
    ranges_.clear();
    source_.clear();
    source_bytes_ = nullptr;
}

pair_list& header_list::pairs() const {
    if (!ranges_.empty()) {
        pairs_.reserve(ranges_.size() + 4);
        for (const range& r : ranges_)
            pairs_.emplace_back(source_, r.name_from, r.name_length, r.value_from, r.value_length);
        ranges_.clear();
        source_.clear();
        source_bytes_ = nullptr;
    }
    return pairs_;
}

void header_list::add_range(const str& source, const char* source_bytes, int name_from, int name_length, int value_from,
                            int value_length) {
    if (pairs_.empty()) {
        if (ranges_.empty()) {
            source_ = source;
            source_bytes_ = source_bytes;
            ranges_.reserve(16);
        }
        if (source_bytes == source_bytes_ && source.length() == source_.length()) {
            ranges_.push_back(range{name_from, name_length, value_from, value_length});
            return;
        }
    }
    pairs().emplace_back(source, name_from, name_length, value_from, value_length);
}

bool header_list::name_is(size_t i, const str& name, const str& compact) const {
    if (ranges_.empty()) return name_is_text(pairs_[i].name, name, compact);
    const range& r = ranges_[i];
    const char* h = source_bytes_ + r.name_from;
    return name.equals_nocase(h, r.name_length) || (!compact.empty() && compact.equals_nocase(h, r.name_length));
}

str header_list::value(size_t i) const {
    if (ranges_.empty()) return pairs_[i].value;
    return source_.substr(ranges_[i].value_from, ranges_[i].value_length);
}

void header_list::remove(const str& name, const str& compact) {
    size_t kept = 0, n = size();
    for (size_t i = 0; i < n; i++) {
        if (name_is(i, name, compact)) continue;
        if (kept != i) {
            if (ranges_.empty())
                pairs_[kept] = pairs_[i];
            else
                ranges_[kept] = ranges_[i];
        }
        kept++;
    }
    if (ranges_.empty())
        pairs_.resize(kept);
    else
        ranges_.resize(kept);
}

// ---- sdp_list -----------------------------------------------------------------

void sdp_list::clear() {
    received_.clear();
    items_.clear();
    parsed_ = false;
    changed_ = false;
}

const std::vector<sdp>& sdp_list::parsed() const {
    if (!parsed_) {
        items_.reserve(received_.size());
        for (const str& text : received_) items_.emplace_back(text);
        parsed_ = true;
    }
    return items_;
}

std::vector<sdp>& sdp_list::items() {
    parsed();
    changed_ = true;
    received_.clear();
    return items_;
}

void sdp_list::add_received(const str& text) {
    if (changed_) {
        items_.emplace_back(text);
        return;
    }
    received_.push_back(text);
    if (parsed_) items_.emplace_back(text);
}

// ---- generic headers ------------------------------------------------------------

str sip_message::get_header(const str& name, const str& compact) const {
    for (size_t i = 0, n = headers.size(); i < n; i++)
        if (headers.name_is(i, name, compact)) return headers.value(i);
    return str();
}

std::vector<str> sip_message::get_header_list(const str& name, const str& compact, bool split, char separator) const {
    std::vector<str> list;
    for (size_t k = 0, count = headers.size(); k < count; k++) {
        if (!headers.name_is(k, name, compact)) continue;
        str value = headers.value(k);
        if (!split) {
            list.push_back(value);
            continue;
        }
        const char* p = value.data();
        int n = value.length();
        int i = 0;
        while (i < n) {
            while (i < n && p[i] == separator) i++;
            int start = i;
            while (i < n && p[i] != separator && p[i] != '\r' && p[i] != '\n') i++;
            if (i > start) list.push_back(value.substr(start, i - start));
            while (i < n && p[i] != separator) i++;  // the rest after a line break
        }
    }
    return list;
}

void sip_message::add_header(const str& name, const str& value) { headers.emplace_back(name, value); }

void sip_message::set_header(const str& name, const str& compact, const str& value) {
    remove_header(name, compact);
    headers.emplace_back(name, value);
}

void sip_message::remove_header(const str& name, const str& compact) { headers.remove(name, compact); }

// ---- list headers -------------------------------------------------------------

void sip_message::add_via(const str& value) { add_via(value, 0, value.length()); }

void sip_message::add_via(const str& source, int offset, int length) {
    // Commas outside quoted strings split the items; an empty item (",,") is
    // skipped so that the Vias after it are kept.
    if (offset < 0 || length <= 0 || offset > source.length() - length) return;
    const char* p = source.data();
    int n = offset + length;
    bool in_quotes = false;
    int item_start = offset;
    for (int i = offset; i <= n; i++) {
        if (i < n) {
            char c = p[i];
            if (c == '\\') {
                if (i + 1 < n) i++;
                continue;
            }
            if (c == '"') in_quotes = !in_quotes;
            if (in_quotes || c != ',') continue;
        }
        int item_from = item_start, item_to = i < n ? i : n;
        while (item_from < item_to && is_lws(p[item_from])) item_from++;
        while (item_to > item_from && is_lws(p[item_to - 1])) item_to--;
        if (item_to > item_from) {
            via.emplace_back();
            assign_view(via.back(), source, item_from, item_to - item_from);
        }
        item_start = i + 1;
    }
}

void sip_message::add_route(const str& value) { parse_name_addr_list(route, value); }

void sip_message::add_record_route(const str& value) { parse_name_addr_list(record_route, value); }

void sip_message::add_path(const str& value) { parse_name_addr_list(path, value); }

void sip_message::add_contact(const str& value) { parse_name_addr_list(contact, value); }

str new_call_id() {
    static const char digits[] = "0123456789abcdef";
    // The last digit adds a running count of the Call-IDs made to its
    // random value.
    static std::atomic<unsigned> counter{1};
    char id[8];
    for (int i = 0; i < 7; i++) id[i] = digits[get_random() % 16];
    id[7] = digits[(static_cast<unsigned>(get_random()) + counter++) % 16];
    return str(id, 8) + str("@pbx");
}
