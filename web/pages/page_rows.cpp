// Row and cell helpers of the administration pages.
#include "web/pages/page_rows.h"

#include <cstring>
#include <vector>

#include "core/constant_strings.h"
#include "core/csv_cells.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "webfiles/dictionary.h"

str shared_text(const char* item, const char* english, const str& language) {
    str text = translate_if_present(str(), str(item), language);
    if (text.empty() && language != lang_en) text = translate_if_present(str(), str(item), str(lang_en));
    return text.empty() ? str(english) : text;
}

str fill_placeholders(const str& text, const std::vector<str>& values) {
    str out = text;
    for (size_t i = 0; i < values.size(); i++) {
        str placeholder = str_format("{%d}", static_cast<int>(i));
        int at = out.find(placeholder);
        if (at >= 0) out = out.left(at) + values[i] + out.substr(at + placeholder.length());
    }
    return out;
}

str join_texts(const std::vector<str>& pieces) {
    long long total = 0;
    for (const str& piece : pieces) total += piece.length();
    str out;
    // One block for the whole text: growing a long text piece by piece
    // would copy it again and again.
    if (total == 0 || total > 0x7fffffff || !out.writable(static_cast<int>(total))) return out;
    char* at = out.writable_data();
    for (const str& piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), static_cast<size_t>(piece.length()));
        at += piece.length();
    }
    return out;
}

str html_rows_from_map(const std::map<str, str>& rows, bool as_rows, bool highlight, bool numbered) {
    std::vector<str> pieces;
    pieces.reserve(rows.size());
    int number = 0;
    for (const auto& row : rows) {
        str number_cell = numbered ? str_format("<td>%d</td>", ++number) : str();
        if (as_rows && highlight)
            pieces.push_back(
                str_format("<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
                           "onMouseOut=\"this.className='normal'\">%s%s</tr>\r\n",
                           &number_cell, &row.second));
        else if (as_rows)
            pieces.push_back(str_format("<tr>%s%s</tr>\r\n", &number_cell, &row.second));
        else
            pieces.push_back(str_format("%s%s\r\n", &number_cell, &row.second));
    }
    return join_texts(pieces);
}

str csv_line(const str* row_cells, int count) {
    str line;
    for (int i = 0; i < count; i++) {
        if (i > 0) line += ';';
        line += csv_cell(row_cells[i], ';');
    }
    return line;
}

namespace {

str row_of(const str& cells, bool as_rows, bool highlight) {
    if (as_rows && highlight)
        return str_format(
            "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
            "onMouseOut=\"this.className='normal'\">%s</tr>\r\n",
            &cells);
    if (as_rows) return str_format("<tr>%s</tr>\r\n", &cells);
    return str_format("%s\r\n", &cells);
}

}  // namespace

str html_rows_from_str_map(const std::map<str, str>& rows, bool as_rows, bool highlight) {
    str out;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) out += row_of(it->second, as_rows, highlight);
    return out;
}

str html_letter_grouping(const std::map<str, str>& rows) {
    str out, letter("0");
    for (const auto& row : rows) {
        str first = row.first.left(1).to_upper();
        if (first != letter) {
            letter = first;
            out += str("<div class=\"letter_grouping\">") + html_escape(first) + str("</div>");
        }
        out += row.second;
    }
    return out;
}

str row_key(const str& name, int row) { return name + str(" ") + str_format("%010d", row); }

str html_option(const str& value, const str& label, const str& current) {
    str shown_value = html_escape_numeric(value), shown_label = html_escape(label);
    const str& mark = value == current ? c_selected : str::null;
    return str_format("<option value=\"%s\"%s>%s</option>\r\n", &shown_value, &mark, &shown_label);
}

str html_input(const str& name, const str& value, int width) {
    str shown_name = html_escape_numeric(name), shown = html_escape_numeric(value);
    str style = width > 0 ? str_format(" style=\"width:%dpx;\"", width) : str();
    return str_format("<input name=\"%s\" value=\"%s\"%s>", &shown_name, &shown, &style);
}
