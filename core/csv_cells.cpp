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
