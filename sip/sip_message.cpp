// The SIP message model: method constants, constructors, clear, the generic
// header store and the list-header adders. Used by the parser, the printer
// and every builder of SIP messages; nothing here reads global state.
#include "sip/sip_message.h"

#include "net/bytes.h"

const str m_invite("INVITE"), m_ack("ACK"), m_cancel("CANCEL"), m_bye("BYE"), m_prack("PRACK"), m_update("UPDATE"),
    m_refer("REFER"), m_info("INFO"), m_message("MESSAGE"), m_publish("PUBLISH"), m_subscribe("SUBSCRIBE"),
    m_notify("NOTIFY"), m_register("REGISTER"), m_options("OPTIONS"), m_discover("DISCOVER"), m_log("LOG"),
    m_ping("PING"), m_service("SERVICE");
const str sip_version("SIP/2.0");

namespace {

bool is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool name_is(const str& stored, const str& name, const str& compact) {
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
}

// ---- generic headers ------------------------------------------------------------

str sip_message::get_header(const str& name, const str& compact) const {
    for (const text_pair& h : headers)
        if (name_is(h.name, name, compact)) return h.value;
    return str();
}

std::vector<str> sip_message::get_header_list(const str& name, const str& compact, bool split,
                                              char separator) const {
    std::vector<str> list;
    for (const text_pair& h : headers) {
        if (!name_is(h.name, name, compact)) continue;
        if (!split) {
            list.push_back(h.value);
            continue;
        }
        const char* p = h.value.data();
        int n = h.value.length();
        int i = 0;
        while (i < n) {
            while (i < n && p[i] == separator) i++;
            int from = i;
            while (i < n && p[i] != separator && p[i] != '\r' && p[i] != '\n') i++;
            if (i > from) list.push_back(h.value.substr(from, i - from));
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

void sip_message::remove_header(const str& name, const str& compact) {
    size_t kept = 0;
    for (size_t i = 0; i < headers.size(); i++) {
        if (name_is(headers[i].name, name, compact)) continue;
        if (kept != i) headers[kept] = headers[i];
        kept++;
    }
    headers.resize(kept);
}

// ---- list headers -------------------------------------------------------------

void sip_message::add_via(const str& value) {
    // Commas outside quoted strings split the items; an empty item (",,") is
    // skipped so that the Vias after it are kept.
    const char* p = value.data();
    int n = value.length();
    bool in_quotes = false;
    int item_start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n) {
            char c = p[i];
            if (c == '\\') {
                if (i + 1 < n) i++;
                continue;
            }
            if (c == '"') in_quotes = !in_quotes;
            if (in_quotes || c != ',') continue;
        }
        int from = item_start, to = i < n ? i : n;
        while (from < to && is_lws(p[from])) from++;
        while (to > from && is_lws(p[to - 1])) to--;
        if (to > from) via.push_back(value.substr(from, to - from));
        item_start = i + 1;
    }
}

void sip_message::add_route(const str& value) { parse_name_addr_list(route, value); }

void sip_message::add_record_route(const str& value) { parse_name_addr_list(record_route, value); }

void sip_message::add_path(const str& value) { parse_name_addr_list(path, value); }

void sip_message::add_contact(const str& value) { parse_name_addr_list(contact, value); }

str new_call_id() {
    static const char digits[] = "0123456789abcdef";
    char id[8];
    for (int i = 0; i < 8; i++) id[i] = digits[get_random() % 16];
    return str(id, 8) + str("@pbx");
}
