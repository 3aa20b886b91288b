// Lists in text, decimal counters, paths, short XML answers and line layout.
// Pure functions; the only side effect is the warning of wrap_text_lines
// when a line cannot be broken.
#include "net/text_list.h"

#include "core/log.h"
#include "core/str_format.h"

std::list<str> split_to_list(const str& text, char delimiter) {
    std::list<str> items;
    int n = text.length();
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && text.at(i) != static_cast<unsigned char>(delimiter)) continue;
        if (i > start) items.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return items;
}

std::set<str> split_to_set(const str& text, char delimiter) {
    std::list<str> items = split_to_list(text, delimiter);
    return std::set<str>(items.begin(), items.end());
}

namespace {

template <typename container>
str join_items(const container& items) {
    str out;
    for (const str& item : items) {
        if (!out.empty()) out.append_char(' ');
        out += item;
    }
    return out;
}

}  // namespace

str join_list(const std::list<str>& items) { return join_items(items); }

str join_set(const std::set<str>& items) { return join_items(items); }

bool list_contains(const str& list, const str& item, char delimiter) {
    for (const str& entry : split_to_list(list, delimiter))
        if (entry == item) return true;
    return false;
}

bool in_word_list(const str& word, const str& list) {
    if (list.empty()) return true;
    for (int i = 0;; i++) {
        str entry = list.field(i, ' ');
        if (entry.empty()) return false;
        if (entry == word) return true;
    }
}

int ms_text_to_seconds(const str& text) {
    int64_t ms = text.to_int();
    return static_cast<int>((ms + 500) / 1000);
}

str increment_decimal_text(const str& text) {
    str out = text;
    for (int i = out.length() - 1; i >= 0; i--) {
        int c = out.at(i);
        if (c < '0' || c > '9') return text;
        if (c != '9') {
            out.set_char(i, static_cast<char>(c + 1));
            return out;
        }
        out.set_char(i, '0');
    }
    return str("1") + out;
}

str strip_trailing_slash(const str& text) {
    int n = text.length();
    if (n > 0 && (text.at(n - 1) == '/' || text.at(n - 1) == '\\')) return text.left(n - 1);
    return text;
}

str xml_element_text(const str& text, const str& name) {
    str lower = text.to_lower();
    int open = lower.find(str_format("<%s", &name));
    int close = lower.find(str_format("</%s>", &name));
    if (open < 0 || close < 0) return str();
    str element = close > open ? lower.substr(open, close - open) : lower.substr(open);
    int gt = element.find(">");
    if (gt < 0) return str();
    return element.substr(gt + 1);
}

str wrap_text_lines(const str& text, int width) {
    str out;
    str rest_of_text = text;
    while (!rest_of_text.empty()) {
        str line = rest_of_text.cut_line();
        int indent = 0;
        while (indent < line.length() && line.at(indent) == ' ') indent++;
        line = line.substr(indent);
        int continuation = indent;
        if (line.length() >= 2 && (line.at(0) == '-' || line.at(0) == 'o') && line.at(1) == ' ') continuation += 2;
        if (line.empty()) {
            out += str::crlf;
            continue;
        }
        bool first = true;
        while (!line.empty()) {
            int this_indent = first ? indent : continuation;
            first = false;
            out += str(' ', this_indent);
            int room = width - this_indent;
            int cut = line.length();
            if (line.length() > room) {
                cut = -1;
                for (int i = room; i >= 1 && room > 0; i--)
                    if (i < line.length() && line.at(i) == ' ') {
                        cut = i;
                        break;
                    }
                if (cut < 0) {
                    if (log_enabled(log_general, level_packet))
                        log_add_message(log_general, level_packet,
                                        str_format("Warning: Line break for %s was not possible", &line), str());
                    // The long word stands alone: break behind it.
                    int space = line.find(" ");
                    cut = space < 0 ? line.length() : space;
                }
            }
            out += line.left(cut).trim(str::lws);
            out += str::crlf;
            line = line.substr(cut).trim(str::lws);
        }
    }
    return out;
}

str fold_long_line(const str& text, int width) {
    // Below 3 a continuation line (two spaces and one character) would not
    // be shorter than the text it continues, so nothing would progress.
    if (width < 3) width = 3;
    str out;
    str rest = text;
    while (rest.length() >= width) {
        int space = -1;
        for (int i = width - 1; i >= 2; i--)
            if (rest.at(i) == ' ') {
                space = i;
                break;
            }
        if (space >= 0) {
            out += rest.left(space);
            out += str::crlf;
            rest = str(" ") + rest.substr(space);
        } else {
            out += rest.left(width);
            out += str::crlf;
            rest = str("  ") + rest.substr(width);
        }
    }
    out += rest;
    return out;
}
