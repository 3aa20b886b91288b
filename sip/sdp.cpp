// Parsing and printing of SDP session descriptions, and the masking of SRTP
// keys in log texts. Called by the message parser and printer and by the call
// ports; it never fails: missing lines give empty fields.
#include "sip/sdp.h"

#include <strings.h>

#include <cstring>

#include "core/constant_strings.h"
#include "net/bytes.h"
#include "sip/sip_syntax.h"

const str m_line::m_audio("audio"), m_line::m_video("video"), m_line::m_image("image"), m_line::m_rtp_avp("RTP/AVP"),
    m_line::m_rtp_savp("RTP/SAVP"), m_line::m_udptl("udptl"), m_line::m_tcp("tcp"), m_line::m_t38("t38");
const str sdp::a_offer("offer"), sdp::a_answer("answer");

namespace {

const str a_sendrecv("a=sendrecv"), a_sendonly("a=sendonly"), a_recvonly("a=recvonly"), a_inactive("a=inactive");
const str a_crypto("a=crypto");

bool is_direction_line(const char* p, int n) {
    return a_sendrecv.equals(p, n) || a_sendonly.equals(p, n) || a_recvonly.equals(p, n) || a_inactive.equals(p, n);
}

bool begins_with(const str& text, const char* prefix) {
    int n = static_cast<int>(std::strlen(prefix));
    return text.length() >= n && std::memcmp(text.data(), prefix, static_cast<size_t>(n)) == 0;
}

// The text before the first ':' of an attribute line is exactly the name.
bool attribute_named(const str& line, const char* name) {
    int n = static_cast<int>(std::strlen(name));
    return line.length() > n && line.at(n) == ':' && std::memcmp(line.data(), name, static_cast<size_t>(n)) == 0;
}

int leading_int(const str& text) { return text.to_int(); }

}  // namespace

// ---- m_line -----------------------------------------------------------------

bool m_line::has_port() const { return port.to_int() > 0; }

str m_line::get_attribute(const str& name) const {
    for (const str& line : attributes) {
        if (line.length() <= 2 || !begins_with(line, "a=")) continue;
        str rest = line.substr(2);
        int colon = rest.find(":");
        if (colon >= 0 && rest.left(colon) == name) return rest.substr(colon + 1);
    }
    return str();
}

std::vector<str> m_line::get_attributes(const str& name) const {
    std::vector<str> values;
    for (const str& line : attributes) {
        if (line.length() <= 2 || !begins_with(line, "a=")) continue;
        str rest = line.substr(2);
        int colon = rest.find(":");
        if (colon >= 0 && rest.left(colon) == name) values.push_back(rest.substr(colon + 1));
    }
    return values;
}

str m_line::get_rtpmap(int payload_type) const {
    for (const str& line : attributes) {
        if (!begins_with(line, "a=rtpmap:")) continue;
        str value = line.substr(9);
        if (leading_int(space_word(value, 0)) == payload_type) return value;
    }
    return str();
}

void m_line::remove_rtpmap(int payload_type) {
    for (size_t i = 0; i < attributes.size(); i++) {
        const str& line = attributes[i];
        if (!begins_with(line, "a=rtpmap:")) continue;
        if (leading_int(space_word(line.substr(9), 0)) == payload_type) {
            attributes.erase(attributes.begin() + static_cast<long>(i));
            return;
        }
    }
}

str m_line::get_ptime() const { return get_attribute(c_ptime); }

// ---- sdp ----------------------------------------------------------------------

sdp::sdp() { reset(); }

sdp::sdp(const str& text) : sdp(empty_tag{}) { parse(text); }

void sdp::reset() {
    role.clear();
    origin_user = c_minus;
    session_id = str(get_random(), 0);
    session_version = session_id;
    origin_address.clear();
    timing = str("0 0");
    session_name = c_minus;
    bandwidth.clear();
    connection_address.clear();
    attributes.clear();
    media.clear();
}

void sdp::parse(const str& text) {
    role.clear();
    media.clear();
    bool seen_o = false, seen_s = false, seen_t = false, seen_b = false, seen_c = false;
    str session_direction;
    m_line* current = nullptr;
    attributes.reserve(4);
    const char* p = text.data();
    int pos = 0, n = text.length();
    // Field f becomes word n of the line's value p[from, to), a view made in place.
    auto word = [&](str& f, int from, int to, int n) {
        int word_from, word_to;
        if (space_word_range(p, from, to, n, word_from, word_to))
            assign_view(f, text, word_from, word_to - word_from);
        else
            f.clear();
    };
    while (pos < n) {
        int from = pos;
        const void* lf = std::memchr(p + from, '\n', static_cast<size_t>(n - from));
        int to = lf ? static_cast<int>(static_cast<const char*>(lf) - p) : n;
        pos = lf ? to + 1 : n;
        if (to > from && p[to - 1] == '\r') to--;
        int length = to - from;
        bool keyed = length >= 2 && p[from + 1] == '=';
        if (keyed) {
            // The fixed lines count wherever they stand, media sections included.
            int v = from + 2;
            switch (p[from] | 0x20) {
            case 'o':
                if (seen_o) break;
                seen_o = true;
                word(origin_user, v, to, 0);
                word(session_id, v, to, 1);
                word(session_version, v, to, 2);
                word(origin_address, v, to, 5);
                break;
            case 's':
                if (!seen_s) assign_view(session_name, text, v, to - v);
                seen_s = true;
                break;
            case 't':
                if (!seen_t) assign_view(timing, text, v, to - v);
                seen_t = true;
                break;
            case 'b':
                if (!seen_b) assign_view(bandwidth, text, v, to - v);
                seen_b = true;
                break;
            case 'c':
                if (!seen_c) word(connection_address, v, to, 2);
                seen_c = true;
                break;
            default: break;
            }
        }
        if (keyed && p[from] == 'm') {
            if (media.empty()) media.reserve(4);
            media.emplace_back();
            current = &media.back();
            current->formats.reserve(8);
            current->attributes.reserve(16);
            int v = from + 2;
            word(current->media, v, to, 0);
            word(current->port, v, to, 1);
            word(current->protocol, v, to, 2);
            // The formats: word 3 on, each found from the end of the one before.
            int word_from, word_to;
            bool more = space_word_range(p, v, to, 3, word_from, word_to);
            while (more) {
                assign_view(current->formats.emplace_back(), text, word_from, word_to - word_from);
                more = space_word_range(p, word_to, to, 0, word_from, word_to);
            }
            current->direction = session_direction;
            continue;
        }
        if (!keyed || (!current && p[from] != 'a')) continue;
        bool direction = is_direction_line(p + from, length);
        str& line = direction ? (current ? current->direction : session_direction)
                              : (current ? current->attributes : attributes).emplace_back();
        assign_view(line, text, from, length);
    }
}

str sdp::text(bool include_crypto) const {
    str r("v=0\r\no=");
    r += origin_user;
    r += ' ';
    r += session_id;
    r += ' ';
    r += session_version;
    r += " IN {x-pre-ipv} ";
    r += origin_address;
    r += "\r\ns=";
    r += session_name;
    r += "\r\nc=IN {x-pre-ipv} ";
    r += connection_address;
    r += "\r\n";
    if (!bandwidth.empty()) {
        r += "b=";
        r += bandwidth;
        r += "\r\n";
    }
    r += "t=";
    r += timing;
    r += "\r\n";
    for (const str& line : attributes) {
        if (!include_crypto && attribute_named(line, "a=crypto")) continue;
        r += line;
        r += "\r\n";
    }
    for (const m_line& m : media) {
        r += "m=";
        r += m.media;
        r += ' ';
        r += m.port;
        r += ' ';
        r += m.protocol;
        if (m.formats.empty()) r += " 0";
        for (const str& format : m.formats) {
            r += ' ';
            r += format;
        }
        r += "\r\n";
        for (const str& line : m.attributes) {
            if (!include_crypto && attribute_named(line, "a=crypto")) continue;
            r += line;
            r += "\r\n";
        }
    }
    return r;
}

str sdp::get_audio_direction() const {
    for (const m_line& m : media)
        if (m.media == m_line::m_audio) return m.direction.substr(2);
    return c_sendrecv;
}

void sdp::set_audio_direction(const str& word) {
    for (m_line& m : media)
        if (m.media == m_line::m_audio) m.direction = c_aprefix + word;
}

bool sdp::has_no_media() const { return media.empty() || media.front().formats.empty(); }

str sdp::get_media_port(const str& media_type) const {
    for (const m_line& m : media)
        if (m.media == media_type) return m.port;
    return str();
}

void sdp::set_connection_address(const str& address) {
    origin_address = address;
    connection_address = address;
    for (m_line& m : media)
        for (str& line : m.attributes)
            if (line.length() >= 2 && (line.data()[0] | 0x20) == 'c' && line.data()[1] == '=')
                line = str("c=IN {x-pre-ipv} ") + address;
}

// ---- key masking --------------------------------------------------------------

str mask_srtp_keys(const str& text) {
    const char* p = text.data();
    int n = text.length();
    static const char marker[] = "a=crypto:";
    const int marker_length = 9;
    int i = 0;
    // Fast path: most texts hold no crypto line. Only an "=" after an "a"
    // can begin one, and a message has far fewer of those than letters a.
    for (;;) {
        const void* equals = i + 1 < n ? std::memchr(p + i + 1, '=', static_cast<size_t>(n - i - 1)) : nullptr;
        if (!equals) return text;
        i = static_cast<int>(static_cast<const char*>(equals) - p) - 1;
        if (i + marker_length > n) return text;
        if ((p[i] | 0x20) == 'a' && strncasecmp(p + i, marker, marker_length) == 0) break;
        i += 2;
    }
    str r;
    int run = 0;
    while (i + marker_length <= n) {
        if (!((p[i] | 0x20) == 'a' && strncasecmp(p + i, marker, marker_length) == 0)) {
            i++;
            continue;
        }
        int line_end = i;
        while (line_end < n && p[line_end] != '\r' && p[line_end] != '\n') line_end++;
        // Key material follows every "inline:"; without one, everything after
        // the tag and the suite is taken as key parameters.
        bool any_inline = false;
        for (int k = i; k + 7 <= line_end; k++) {
            if (strncasecmp(p + k, "inline:", 7) != 0) continue;
            any_inline = true;
            int from = k + 7, to = from;
            while (to < line_end && p[to] != '|' && p[to] != ';' && p[to] != ' ' && p[to] != '\t') to++;
            r.append(p + run, from - run);
            r += "***";
            run = to;
            k = to - 1;
        }
        if (!any_inline) {
            int k = i + marker_length, words = 0;
            while (k < line_end && words < 2) {
                while (k < line_end && p[k] != ' ') k++;
                while (k < line_end && p[k] == ' ') k++;
                words++;
            }
            if (k < line_end) {
                r.append(p + run, k - run);
                r += "***";
                run = line_end;
            }
        }
        i = line_end;
    }
    r.append(p + run, n - run);
    return r;
}
