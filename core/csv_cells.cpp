// Cells of the CSV exports.
#include "core/csv_cells.h"

namespace {

bool is_formula_sign(int c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

}  // namespace

str csv_cell(const str& value, char separator, bool guard) {
    str text = guard && value.length() > 1 && is_formula_sign(value.at(0)) ? str("'") + value : value;
    bool quote = false;
    for (int i = 0; i < text.length() && !quote; i++) {
        int c = text.at(i);
        quote = c == separator || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote) return text;
    str out("\"");
    for (int i = 0; i < text.length(); i++) {
        if (text.at(i) == '"') out += '"';
        out += static_cast<char>(text.at(i));
    }
    out += '"';
    return out;
}

str csv_cell_value(const str& field) {
    if (field.length() > 2 && field.at(0) == '\'' && is_formula_sign(field.at(1))) return field.substr(1);
    return field;
}

str csv_take_line(str& text) {
    bool quoted = false;
    int n = text.length(), i = 0;
    for (; i < n; i++) {
        int c = text.at(i);
        if (c == '\n' && !quoted) break;
        if (c == '"') {
            if (i + 1 < n && text.at(i + 1) == '"')
                i++;
            else
                quoted = !quoted;
        }
    }
    str line = text.left(i);
    text = i < n ? text.substr(i + 1) : str();
    int start = 0, end = line.length();
    while (start < end && (line.at(start) == '\r' || line.at(start) == '\n')) start++;
    while (end > start && (line.at(end - 1) == '\r' || line.at(end - 1) == '\n')) end--;
    return line.substr(start, end - start);
}

str csv_take_field(str& line, char separator) {
    int n = line.length();
    if (n == 0) return str();
    if (line.at(0) != '"') {
        int at = 0;
        while (at < n && line.at(at) != separator) at++;
        str field = line.left(at);
        line = at < n ? line.substr(at + 1) : str();
        return field;
    }
    str value;
    int i = 1;
    for (; i < n; i++) {
        int c = line.at(i);
        if (c == '"') {
            if (i + 1 < n && line.at(i + 1) == '"') {
                value += '"';
                i++;
                continue;
            }
            break;
        }
        value += static_cast<char>(c);
    }
    while (i < n && line.at(i) != separator) i++;
    line = i < n ? line.substr(i + 1) : str();
    return value;
}

char csv_detect_separator(const str& text) {
    auto is_separator = [](int c) { return c == ',' || c == '\t' || c == ';'; };
    int n = text.length();
    if (n > 0 && text.at(0) == '"') {
        for (int i = 2; i < n; i++) {
            if (text.at(i - 1) == '"' && text.at(i - 2) != '\\') {
                int c = text.at(i);
                return is_separator(c) ? static_cast<char>(c) : ';';
            }
            if (text.at(i) == '\n') return ';';
        }
        return ';';
    }
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (c == '\n') return ';';
        if (is_separator(c)) return static_cast<char>(c);
    }
    return ';';
}
