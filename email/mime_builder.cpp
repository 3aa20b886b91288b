// MIME pieces, header encoding and mail addresses.
#include "email/mime_builder.h"

#include "core/log_helpers.h"
#include "net/bytes.h"

str mime_make_boundary() { return str("b-") + random_string(26); }

void mime_add_boundary(str& text, const str& boundary) {
    text += "--";
    text += boundary;
    text += "\r\n";
}

void mime_add_header(str& text, const str& name, const str& value) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
}

void mime_add_part_body(str& text, const str& type, const str& body, bool transparency) {
    mime_add_header(text, str("Content-Type"), type);
    text += "\r\n";
    if (!transparency) {
        text += body;
    } else {
        str rest = body;
        while (!rest.empty()) {
            text += rest.cut_line();
            text += "\r\n";
        }
    }
    text += "\r\n";
}

void mime_add_final_boundary(str& text, const str& boundary) {
    text += "--";
    text += boundary;
    text += "--\r\n";
}

std::list<str> split_multipart(const str& body, const str& boundary) {
    std::list<str> parts;
    str delimiter = str("--") + boundary;
    str rest = body;
    while (!rest.empty()) {
        int at = rest.find(delimiter);
        if (at < 0) break;
        if (at > 0) parts.push_back(rest.left(at));
        rest = rest.substr(at + delimiter.length());
        if (rest.length() >= 2 && rest.left(2) == "--") break;
        if (rest.length() >= 2 && rest.left(2) == "\r\n") rest = rest.substr(2);
    }
    return parts;
}

bool needs_q_encoding(const str& value) {
    for (int i = 0; i < value.length(); i++) {
        int c = value.at(i);
        if (c < '!' || c > '~' || c == '=' || c == '?' || c == '_') return true;
    }
    return false;
}

namespace {

bool is_utf8_continuation(int c) { return (c & 0xc0) == 0x80; }

// The bytes of the character that starts at i: its lead byte and the
// continuation bytes that follow it as the lead byte announces (a stray
// continuation byte, or a lead byte cut short, stands for itself).
int utf8_sequence_length(const str& text, int i) {
    int c = text.at(i);
    int wanted = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
    int n = 1;
    while (n < wanted && i + n < text.length() && is_utf8_continuation(text.at(i + n))) n++;
    return n;
}

}  // namespace

str encode_header_line(const str& name, const str& value, bool address) {
    if (!needs_q_encoding(value) && name.length() + value.length() <= 71) return name + value;
    str text = value;
    str address_part;
    if (address) {
        int last = -1;
        for (int i = 0; i < value.length(); i++)
            if (value.at(i) == '<') last = i;
        if (last >= 0) {
            text = value.left(last);
            address_part = value.substr(last);
        }
    }
    static const char hex[] = "0123456789ABCDEF";
    auto plain = [](int c) { return c >= '!' && c <= '~' && c != '?' && c != '=' && c != '_'; };
    str line = name + str(" =?UTF-8?Q?");
    int count = name.length() + 10;
    int rest_of_character = 0;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        // An encoded word must hold whole characters (RFC 2047): a fold goes
        // before the first byte of a character, and before it also when the
        // whole character would not fit on the line any more.
        if (rest_of_character > 0) {
            rest_of_character--;
        } else {
            int bytes = utf8_sequence_length(text, i);
            int width = c == ' ' || plain(c) ? 1 : 3 * bytes;
            if (count > 66 || count + width > 69) {
                line += "?=\r\n =?UTF-8?Q?";
                count = 11;
            }
            rest_of_character = bytes - 1;
        }
        if (c == ' ') {
            line.append_char('_');
            count++;
        } else if (!plain(c)) {
            line.append_char('=');
            line.append_char(hex[(c >> 4) & 15]);
            line.append_char(hex[c & 15]);
            count += 3;
        } else {
            line.append_char(static_cast<char>(c));
            count++;
        }
    }
    line += "?=";
    count += 2;
    if (!address_part.empty()) {
        if (address_part.length() + count + 1 > 71) line += "\r\n";
        line += " ";
        line += address_part;
    }
    return line;
}

bool parse_mail_address(const str& input, str& display_name, str& address) {
    display_name.clear();
    address.clear();
    str text = input.trim(str(" \t\r\n"));
    if (text.empty()) return false;
    if (text.at(0) == '"') {
        str name;
        int i = 1;
        bool closed = false;
        for (; i < text.length(); i++) {
            int c = text.at(i);
            if (c == '\\' && i + 1 < text.length()) {
                name.append_char(static_cast<char>(text.at(++i)));
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                name.append_char(static_cast<char>(c));
            }
        }
        if (!closed) return false;
        str inner_name;
        if (!parse_mail_address(text.substr(i + 1), inner_name, address)) return false;
        display_name = name;
        return true;
    }
    int last = text.at(text.length() - 1);
    if (last == '>' || last == ']') {
        int open = text.find(str(last == '>' ? "<" : "["));
        if (open >= 0) {
            str inner_name;
            if (!parse_mail_address(text.substr(open + 1, text.length() - open - 2), inner_name, address)) return false;
            display_name = text.left(open).trim(str(" \t\r\n"));
            return true;
        }
    }
    address = text;
    return true;
}

str format_mail_address(const str& display_name, const str& address) {
    return display_name + str("<") + address + str(">");
}

str normalize_mail_address(const str& text) {
    str name, address;
    if (!parse_mail_address(text, name, address)) return str();
    return format_mail_address(name, address);
}

bool contains_at_sign(const str& text) { return text.length() > 1 && text.substr(1).find("@") >= 0; }

str html_title(const str& html) {
    int start = -1, end = -1;
    for (int i = 0; i < html.length(); i++) {
        if (html.at(i) != '<') continue;
        if (i + 7 <= html.length() && html.substr(i, 7).equals_nocase("<title>")) {
            start = i + 7;
        } else if (i + 8 <= html.length() && html.substr(i, 8).equals_nocase("</title>")) {
            end = i;
            break;
        }
    }
    if (end < 0 || start < 0 || end <= start) {
        log_line(log_email, level_event, str("Could not find title tag in html document"));
        return str();
    }
    return html.substr(start, end - start);
}
