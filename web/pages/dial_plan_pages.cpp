// The dial plan pages. Control side, under ctrl_run_mutex.
#include "web/pages/dial_plan_pages.h"

#include <map>
#include <set>

#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "web/pages/page_rows.h"
#include "webfiles/dictionary.h"

namespace {

std::set<int> plans_of(const str& domain) { return dial_plan.search("domain", domain, db_table::no_limit, 0, false); }

}  // namespace

str html_dial_plan_list(const str& domain, const str&, const str& edit_page) {
    std::map<str, str> rows;
    for (int plan : plans_of(domain)) {
        str name = dial_plan.get(plan, "name");
        str shown = html_escape(name);
        rows[name] = str_format(
            "<td><input type=\"checkbox\" name=dialplan_%d /></td><td><a href=\"%s?dialplan=%d\">%s</a></td>", plan,
            &edit_page, plan, &shown);
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_dial_plan_link_list(const str& domain, const str& tmpl) {
    std::map<str, str> rows;
    for (int plan : plans_of(domain)) {
        str name = dial_plan.get(plan, "name");
        rows[name] = substitute_dollar_args(tmpl, str(plan, 0), html_escape(name));
    }
    return html_rows_from_map(rows, true, true, false);
}

namespace {

// The trunks an entry may use: the domain's and the global ones, neither
// disabled nor inbound only, by id.
std::map<int, str> trunk_choices(int domain) {
    std::map<int, str> choices;
    std::set<int> rows = trunks.search("domain", str(domain, 0), db_table::no_limit, 0, false);
    for (int row : trunks.search("global", str("true"), db_table::no_limit, 0, false)) rows.insert(row);
    for (int row : rows)
        if (!trunks.cell_is(row, "dis", "true") && !trunks.cell_is(row, "dir", "i"))
            choices[row] = trunks.get(row, "name");
    return choices;
}

// The domain's service flags by account, 0 for none.
std::map<int, str> flag_choices(int domain, const str& none) {
    std::map<int, str> choices;
    for (int account : users.search("domain", str(domain, 0), "type", str("srvflags"), db_table::no_limit, 0, false)) {
        str label = srvflags.get(users.get_int(account, "id"), "display");
        if (!label.empty()) choices[account] = label;
    }
    choices[0] = none;
    return choices;
}

struct entry_labels {
    str minus, plus, star, none, enabled, disabled;
};

str entry_row(int entry, int number, const std::map<str, str>& e, const entry_labels& labels,
              const std::map<int, str>& trunk_options, const std::map<int, str>& flags, const str& delete_page) {
    auto field = [&](const char* name) {
        auto it = e.find(str(name));
        return it == e.end() ? str() : it->second;
    };
    str k(number, 0), r(entry, 0), trunk = field("trunk"), cmc = field("cmc"), sf = field("sf");
    str out = str("<td><input type=\"hidden\" name=dpz") + k + str(" value=") + r + str(">") +
              html_input(str("dpa") + k, field("preference"), 50) + str("</td>");
    out += str("<td><select class=\"cCombo\" name=\"dpb") + k + str("\">");
    bool matched = false;
    for (const auto& option : trunk_options) {
        str value(option.first, 0);
        matched = matched || value == trunk;
        out += html_option(value, option.second, trunk);
    }
    out += html_option(str("-"), labels.minus, trunk) + html_option(str("+"), labels.plus, trunk) +
           html_option(str("*"), labels.star, trunk);
    if (!matched && trunk != "-" && trunk != "+" && trunk != "*") out += html_option(trunk, labels.none, trunk);
    out += "</select>\r\n</td>";
    str cmc_mark = cmc == "c" ? str(" checked=\"checked\"") : str(),
        pin_mark = cmc == "p" ? str(" checked=\"checked\"") : str();
    out += str_format("<td><input type=\"checkbox\" name=\"dpe%s\" id=\"dpe%s\" onclick=\"click_cmc(%s)\"%s></td>", &k,
                      &k, &k, &cmc_mark);
    out += str_format("<td><input type=\"checkbox\" name=\"dpf%s\" id=\"dpf%s\" onclick=\"click_pin(%s)\"%s></td>", &k,
                      &k, &k, &pin_mark);
    out += str("<td>") + html_input(str("dpc") + k, field("pattern"), 0) + str("</td>");
    out += str("<td>") + html_input(str("dpd") + k, field("replacement"), 0) + str("</td>");
    out += str_format("<td><select class=\"cCombo\" name=\"dpg%s\">", &k);
    for (const auto& flag : flags) {
        str value(flag.first, 0), label = html_escape(flag.second);
        const str& mark = sf == value ? c_selected : str::null;
        out += str_format("<option value=\"%s\"%s>%s</option>", &value, &mark, &label);
    }
    out += "</select></td>";
    out += str_format("<td><select name=\"dph%s\"  class=\"cCombo\">", &k);
    str on("false"), off("true"), enabled = html_escape(labels.enabled), disabled = html_escape(labels.disabled);
    if (field("dis") == "true")
        out += str_format("<option value=\"%s\" selected=\"selected\">%s</option><option value=\"%s\">%s</option>",
                          &off, &disabled, &on, &enabled);
    else
        out += str_format("<option value=\"%s\" selected=\"selected\">%s</option><option value=\"%s\">%s</option>", &on,
                          &enabled, &off, &disabled);
    out += "</select></td>";
    if (delete_page.empty()) {
        out += "<td></td>";
    } else {
        str target = html_escape_numeric(delete_page);
        out += str_format(
            "<td align=center><a href=\"%s?dialentrydel=%s\" onclick=\"return confirm_delete();\"><img "
            "src=\"img/delete.gif\"></a></td>",
            &target, &r);
    }
    return out;
}

}  // namespace

str html_dial_plan_editor(int domain, const str& plan, const str& label_minus, const str& label_plus,
                          const str& label_star, const str& label_none, const str& page, const str& asked_language) {
    str language = asked_language.empty() ? domain_web_language(domain) : asked_language;
    entry_labels labels{label_minus,
                        label_plus,
                        label_star,
                        label_none,
                        translate(str(), str("enabled"), language),
                        translate(str(), str("disabled"), language)};
    std::map<int, str> trunk_options = trunk_choices(domain), flags = flag_choices(domain, label_none);
    std::multimap<int, str> rows;
    int number = 0;
    for (int entry : dial_plan_entry.search("id", plan, db_table::no_limit, 0, false)) {
        std::map<str, str> values;
        dial_plan_entry.get_row(entry, values);
        rows.emplace(values[str("preference")].to_int(),
                     entry_row(entry, ++number, values, labels, trunk_options, flags, page));
    }
    std::map<str, str> fresh = {{str("preference"), str("100")}, {str("dis"), str("false")}};
    rows.emplace(0, entry_row(0, 0, fresh, labels, trunk_options, flags, str()));
    str out;
    for (const auto& row : rows) out += str("<tr class=\"cText\">") + row.second + str("</tr>\r\n");
    return out;
}

str dial_plan_csv(int, const str& plan) {
    std::multimap<int, str> lines;
    for (int entry : dial_plan_entry.search("id", plan, db_table::no_limit, 0, false)) {
        str preference = dial_plan_entry.get(entry, "preference");
        str trunk = dial_plan_entry.get(entry, "trunk");
        if (trunk.is_integer()) trunk = trunks.get(trunk.to_int(), "name");
        str row_cells[] = {preference,
                           trunk,
                           dial_plan_entry.get(entry, "cmc"),
                           dial_plan_entry.get(entry, "pattern"),
                           dial_plan_entry.get(entry, "replacement"),
                           dial_plan_entry.get(entry, "sf"),
                           dial_plan_entry.get(entry, "dis")};
        str line = csv_line(row_cells, 7);
        lines.emplace(preference.to_int(), line + str("\n"));
    }
    str out;
    for (const auto& line : lines) out += line.second;
    return octal_escape(out);
}
