// The button profile pages. Control side, under ctrl_run_mutex.
#include "web/pages/button_pages.h"

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "web/pages/page_rows.h"

namespace {

str variable_of(const std::map<str, str>& variables, const char* name) {
    auto it = variables.find(str(name));
    return it == variables.end() ? str() : it->second;
}

// Up to the first "?".
str before_query(const str& text) {
    int at = text.find("?");
    return at < 0 ? text : text.left(at);
}

// Numbers sort as numbers up to five digits; words after them.
str key_order(const str& number) {
    if (!number.is_integer()) return number;
    str padded = str("0000") + number;
    return padded.substr(padded.length() - 5);
}

}  // namespace

str html_button_profile_list(const std::map<str, str>& variables, const str& edit_page) {
    if (!variables.count("domain") || !variables.count("filename")) {
        log_line(log_webserver, level_event, "Missing session variables");
        return str();
    }
    str domain = variable_of(variables, "domain");
    str target = before_query(edit_page);
    str self = before_query(variable_of(variables, "filename")).trim_left('/');
    std::map<str, str> rows;
    for (int profile : button_lists.search("domain", domain, db_table::no_limit, 0, false)) {
        if (!button_lists.get(profile, "user").empty()) continue;
        str name = button_lists.get(profile, "name");
        if (name.empty()) continue;
        str shown = html_escape(name);
        rows[row_key(name, profile)] = str_format(
            "<td>%s</td><td><a href=\"%s?button=%d\"><img src=\"img/edit.gif\"></a> <a href=\"%s?bc=%d\" "
            "onclick=\"return confirm_copy();\"><img src=\"img/copy.gif\"></a> <a href=\"%s?bd=%d\" "
            "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td>",
            &shown, &target, profile, &self, profile, &self, profile);
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_button_row(int row, const str& number, const str& type, const str& parameter, const str& label,
                    const std::vector<str>& choices) {
    str options;
    for (const str& choice : choices) {
        str value = choice.field(0, ' ');
        int blank = choice.find(" ");
        str caption = html_escape(blank < 0 ? str() : choice.substr(blank + 1));
        str mark = value == type ? str(" selected=\"selected\"") : str();
        options += str_format("<option value=\"%s\"%s>%s</option>\r\n", &value, &mark, &caption);
    }
    str shown_number = html_escape_numeric(number), shown_parameter = html_escape_numeric(parameter),
        shown_label = html_escape_numeric(label);
    str gap("                                ");
    return str_format(
               "<td><input type=\"text\" name=\"a%d\" value=\"%s\" class=\"cButtonName100\" "
               "onblur=\"validate_name(this)\"></td>",
               row, &shown_number) +
           gap +
           str_format(
               "<td><select name=\"b%d\" class=\"cCombo\">%s</select></td><td><input name=\"c%d\" value=\"%s\" "
               "class=\"cText150\"></td>",
               row, &options, row, &shown_parameter) +
           gap + str_format("<td><input name=\"l%d\" value=\"%s\" class=\"cText150\"></td>", row, &shown_label);
}

str html_button_editor(const str& profile, const std::vector<str>& choices) {
    std::map<str, str> rows;
    int domain = button_lists.get_int(profile.to_int(), "domain");
    if (domain != 0) {
        for (int key : buttons.search("profile", profile, db_table::no_limit, 0, false)) {
            str number = buttons.get(key, "number");
            // The new-key row keeps the empty key, before every other.
            rows[row_key(key_order(number), key)] =
                html_button_row(key, number, buttons.get(key, "type"), buttons.get(key, "parameter"),
                                buttons.get(key, "label"), choices);
        }
    }
    rows[str()] = html_button_row(0, str(), str(), str(), str(), choices);
    str out;
    for (const auto& row : rows) out += str("<tr class=\"cText\">") + row.second + str("</tr>\r\n");
    return out;
}

str button_profile_csv(int, const str& profile) {
    std::multimap<int, str> lines;
    for (int key : buttons.search("profile", profile, db_table::no_limit, 0, false)) {
        str number = buttons.get(key, "number");
        str row_cells[] = {number, buttons.get(key, "type"), buttons.get(key, "parameter"), buttons.get(key, "label")};
        lines.emplace(number.to_int(), csv_line(row_cells, 4) + str("\n"));
    }
    str out;
    for (const auto& line : lines) out += line.second;
    return octal_escape(out);
}
