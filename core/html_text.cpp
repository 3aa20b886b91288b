// The escapers and URL decoders that every page generator, e-mail text and
// template command shares, so that all of them escape the same way. Pure
// functions of their input; no state, no failure.
#include "core/html_text.h"

namespace {

const char lower_hex[] = "0123456789abcdef";

void append_decimal_reference(str& out, int c) { out += str_format("&#%d;", c); }

void append_hex_escape(str& out, const char* lead, int c) {
    out += lead;
    out += lower_hex[c >> 4];
    out += lower_hex[c & 15];
}

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_markup_byte(int c) { return c == '<' || c == '>' || c == '&' || c == '"' || c == '\''; }

bool has_line_break(const str& text) { return text.contains('\r') || text.contains('\n'); }

}  // namespace

str html_escape(const str& text) {
    str out;
    bool line_start = true;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '\r' || c == '\n') {
            int n = text.at(i + 1);
            if ((n == '\r' || n == '\n') && n != c) i++;
            out += "<br>\n";
            line_start = true;
            continue;
        }
        if (c == ' ' && line_start) {
            out += "&nbsp;";
            continue;
        }
        line_start = false;
        if (is_markup_byte(c))
            append_decimal_reference(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

str html_escape_numeric(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (is_markup_byte(c))
            append_decimal_reference(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

str octal_escape(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c < 0x20 || c == '\\' || is_markup_byte(c))
            append_hex_escape(out, "\\x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

str url_encode(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            append_hex_escape(out, "%", c);
    }
    return out;
}

str url_decode(const str& text) {
    if (!text.contains('%') && !text.contains('+')) return text;
    str out;
    int n = text.length();
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        int high = i + 2 < n ? hex_digit(text.at(i + 1)) : -1;
        int low = i + 2 < n ? hex_digit(text.at(i + 2)) : -1;
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

str form_decode(const str& text) {
    str out;
    bool first_line = true;
    int n = text.length();
    for (int from = 0; from <= n;) {
        int to = from;
        while (to < n && text.at(to) != '&') to++;
        // Every "=" of the pair is a separator, the later ones too, and
        // each piece between them is decoded on its own.
        str line;
        for (int piece = from; piece <= to;) {
            int end = piece;
            while (end < to && text.at(end) != '=') end++;
            if (piece > from) line += ':';
            line += url_decode(text.substr(piece, end - piece));
            piece = end + 1;
        }
        if (!has_line_break(line)) {
            if (!first_line) out += '\n';
            out += line;
            first_line = false;
        }
        from = to + 1;
    }
    return out;
}

void parse_query_arguments(const str& text, std::map<str, str>& arguments) {
    int n = text.length();
    str name;
    int value_from = 0;
    auto store = [&](int value_to) {
        if (!name.empty())
            arguments[name.to_lower()] =
                url_decode(text.substr(value_from, value_to - value_from)).trim(str(" \t\r\n"));
    };
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (c == '&' || c == '?') {
            store(i);
            name.clear();
            value_from = i + 1;
        } else if (c == '=') {
            name = url_decode(text.substr(value_from, i - value_from));
            value_from = i + 1;
        }
    }
    store(n);
}
