// The lazy parse, the per-part escaping rebuild and the comparison of
// `sip_uri`. Used wherever a SIP address is read or built; a URI that is only
// copied and printed is never parsed, so it goes out byte for byte as it came.
#include "sip/sip_uri.h"

#include <cstring>

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void decode_if_escaped(str& part) {
    if (part.contains('%')) percent_decode(part);
}

void append_list(str& out, const pair_list& list, char first, char next, const char_class& cls) {
    bool at_first = true;
    for (const text_pair& item : list) {
        out += at_first ? first : next;
        at_first = false;
        out += percent_encode(item.name, cls);
        if (!item.value.empty()) {
            out += '=';
            out += percent_encode(item.value, cls);
        }
    }
}

bool ignorable_when_absent(const str& name) {
    return name.equals_nocase("user") || name.equals_nocase("ttl") || name.equals_nocase("method") ||
           name.equals_nocase("maddr");
}

// Rule 4 of the comparison, for every parameter of a against b.
bool params_agree(const sip_uri& a, const sip_uri& b) {
    for (const text_pair& item : a.params) {
        const text_pair* other = find_pair(b.params, item.name);
        if (other) {
            if (other->value != item.value) return false;
        } else if (ignorable_when_absent(item.name)) {
            return false;
        }
    }
    return true;
}

}  // namespace

sip_uri::sip_uri(const str& scheme_text, const str& user_text, const str& host_text, const str& port_text) {
    scheme = scheme_text;
    user = user_text;
    host = host_text;
    port = port_text;
}

void sip_uri::assign(const str& text) {
    raw = text;
    needs_parse = true;
    needs_rebuild = false;
}

void sip_uri::assign(const str& source, int from, int length) {
    assign_view(raw, source, from, length);
    needs_parse = true;
    needs_rebuild = false;
}

void sip_uri::parse() const {
    if (needs_parse) parse_now();
}

void sip_uri::parse_now() const {
    needs_parse = false;
    {
        const char* r = raw.data();
        int from = 0, to = raw.length();
        while (from < to && (r[from] == ' ' || r[from] == '\t' || r[from] == '\r' || r[from] == '\n')) from++;
        while (to > from && (r[to - 1] == ' ' || r[to - 1] == '\t' || r[to - 1] == '\r' || r[to - 1] == '\n')) to--;
        if (from > 0 || to < raw.length()) raw = raw.substr(from, to - from);
    }
    const str& text = raw;
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    params.clear();
    headers.clear();
    needs_rebuild = false;
    const char* p = text.data();
    int n = text.length();

    const void* at = n > 0 ? std::memchr(p, '@', static_cast<size_t>(n)) : nullptr;
    int userinfo_end = at ? static_cast<int>(static_cast<const char*>(at) - p) : 0;
    int i = at ? userinfo_end + 1 : 0;  // start of the rest

    if (userinfo_end > 0) {
        int k = 0;
        while (k < userinfo_end && is_alpha(p[k])) k++;
        int u = 0;
        if (k > 0 && k < userinfo_end && p[k] == ':') {
            assign_view(scheme, text, 0, k);
            u = k + 1;
        }
        int j = u;
        while (j < userinfo_end && p[j] != ':') j += p[j] == '%' ? 3 : 1;
        if (j > userinfo_end) j = userinfo_end;
        assign_view(user, text, u, j - u);
        if (j < userinfo_end) assign_view(password, text, j + 1, userinfo_end - j - 1);
        decode_if_escaped(user);
        decode_if_escaped(password);
    } else {
        int k = i;
        while (k < n && is_alpha(p[k])) k++;
        if (k > i && k < n && p[k] == ':') {
            int e = k + 1;
            while (e < n && p[e] != ';') e++;
            if (!text.substr(k + 1, e - k - 1).is_integer()) {
                assign_view(scheme, text, i, k - i);
                i = k + 1;
            }
        }
    }

    int host_from = i;
    bool bracket = false;
    for (; i < n; i++) {
        char c = p[i];
        if (c == '[')
            bracket = true;
        else if (c == ']')
            bracket = false;
        else if (!bracket && (c == ';' || c == '?' || c == ':'))
            break;
    }
    assign_view(host, text, host_from, i - host_from);

    if (i < n && p[i] == ':') {
        i++;
        int d = i;
        while (d < n && is_digit(p[d])) d++;
        assign_view(port, text, i, d - i);
        i = d;
    }

    // Each item is made in place as views of the text, decoded afterwards.
    auto add_item = [&](pair_list& list, int name_from, int name_to, int value_from, int value_to) {
        if (name_to == name_from) return;
        if (list.empty()) list.reserve(4);
        text_pair& item = list.emplace_back(text, name_from, name_to - name_from, value_from, value_to - value_from);
        decode_if_escaped(item.name);
        decode_if_escaped(item.value);
    };
    while (i < n && p[i] == ';') {
        i++;
        int name_from = i;
        while (i < n && p[i] != '=' && p[i] != ';' && p[i] != '?') i++;
        int name_to = i, value_from = i, value_to = i;
        if (i < n && p[i] == '=') {
            value_from = ++i;
            while (i < n && p[i] != ';' && p[i] != '?') i++;
            value_to = i;
        }
        add_item(params, name_from, name_to, value_from, value_to);
    }

    if (i < n && p[i] == '?') {
        i++;
        while (i < n) {
            int name_from = i;
            while (i < n && p[i] != '=' && p[i] != '&') i++;
            int name_to = i, value_from = i, value_to = i;
            if (i < n && p[i] == '=') {
                value_from = ++i;
                while (i < n && p[i] != '&') i++;
                value_to = i;
            }
            if (i < n && p[i] == '&') i++;
            add_item(headers, name_from, name_to, value_from, value_to);
        }
    }
}

str sip_uri::text() const {
    if (!needs_rebuild) return raw;
    needs_rebuild = false;
    str r;
    if (!scheme.empty()) {
        r += scheme;
        r += ':';
    }
    if (!user.empty()) {
        r += percent_encode(user, user_class);
        if (!password.empty()) {
            r += ':';
            r += percent_encode(password, user_class);
        }
        r += '@';
    }
    if (!host.empty()) {
        r += host;
        if (!port.empty()) {
            r += ':';
            r += port;
        }
        append_list(r, params, ';', ';', param_class);
        append_list(r, headers, '?', '&', header_class);
    }
    raw = r;
    return raw;
}

void sip_uri::clear() {
    raw.clear();
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    params.clear();
    headers.clear();
    needs_parse = false;
    needs_rebuild = false;
}

void sip_uri::touch() {
    parse();
    needs_rebuild = true;
}

str sip_uri::get_scheme() const {
    parse();
    return scheme;
}

str sip_uri::get_user() const {
    parse();
    return user;
}

str sip_uri::get_password() const {
    parse();
    return password;
}

str sip_uri::get_host() const {
    parse();
    return host.to_lower();
}

str sip_uri::get_port() const {
    parse();
    return port;
}

str sip_uri::host_port() const {
    parse();
    if (port.empty()) return host.to_lower();
    str r = host.to_lower();
    r += ':';
    r += port;
    return r;
}

void sip_uri::set_scheme(const str& value) {
    touch();
    scheme = value;
}

void sip_uri::set_user(const str& value) {
    touch();
    user = value;
}

void sip_uri::set_password(const str& value) {
    touch();
    password = value;
}

void sip_uri::set_host(const str& value) {
    touch();
    host = value;
}

void sip_uri::set_port(const str& value) {
    touch();
    port = value;
}

str sip_uri::get_param(const str& name) const {
    parse();
    const text_pair* item = find_pair(params, name);
    return item ? item->value : str();
}

bool sip_uri::has_param(const str& name) const {
    parse();
    return find_pair(params, name) != nullptr;
}

void sip_uri::set_param(const str& name, const str& value) {
    touch();
    if (text_pair* item = find_pair(params, name))
        item->value = value;
    else
        params.emplace_back(name, value);
}

void sip_uri::remove_param(const str& name) {
    touch();
    for (size_t i = params.size(); i-- > 0;)
        if (params[i].name.equals_nocase(name)) params.erase(params.begin() + static_cast<long>(i));
}

int sip_uri::param_count() const {
    parse();
    return static_cast<int>(params.size());
}

str sip_uri::get_header(const str& name) const {
    parse();
    const text_pair* item = find_pair(headers, name);
    return item ? item->value : str();
}

void sip_uri::set_header(const str& name, const str& value) {
    touch();
    if (text_pair* item = find_pair(headers, name))
        item->value = value;
    else
        headers.emplace_back(name, value);
}

void sip_uri::clear_headers() {
    touch();
    headers.clear();
}

int sip_uri::header_count() const {
    parse();
    return static_cast<int>(headers.size());
}

bool sip_uri::equals(const sip_uri& other) const {
    parse();
    other.parse();
    if (scheme != other.scheme || user != other.user || password != other.password || port != other.port) return false;
    if (!host.equals_nocase(other.host)) return false;
    if (headers.size() != other.headers.size()) return false;
    if (!params_agree(*this, other) || !params_agree(other, *this)) return false;
    for (const text_pair& item : headers) {
        const text_pair* match = find_pair(other.headers, item.name);
        if ((match ? match->value : str()) != item.value) return false;
    }
    return true;
}
