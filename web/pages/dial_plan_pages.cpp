// The dial plan pages. Control side, under ctrl_run_mutex.
#include "web/pages/dial_plan_pages.h"

#include <map>
#include <set>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "web/pages/page_rows.h"

namespace {

std::set<int> plans_of(const str& domain) {
    return dial_plan.search(str("domain"), domain, db_table::no_limit, 0, false);
}

}  // namespace

str html_dial_plan_list(const str& domain, const str&, const str& edit_page) {
    std::map<str, str> rows;
    for (int plan : plans_of(domain)) {
        str name = dial_plan.get(plan, str("name"));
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
        str name = dial_plan.get(plan, str("name"));
        rows[name] = substitute_dollar_args(tmpl, str(plan, 0), html_escape(name));
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_dial_plan_editor(int, const str&, const str&, const str&, const str&, const str&, const str&) { return str(); }

str dial_plan_csv(int, const str& plan) {
    std::multimap<int, str> lines;
    for (int entry : dial_plan_entry.search(str("id"), plan, db_table::no_limit, 0, false)) {
        str preference = dial_plan_entry.get(entry, str("preference"));
        str trunk = dial_plan_entry.get(entry, str("trunk"));
        if (trunk.is_integer()) trunk = trunks.get(trunk.to_int(), str("name"));
        str cells[] = {preference,
                       trunk,
                       dial_plan_entry.get(entry, str("cmc")),
                       dial_plan_entry.get(entry, str("pattern")),
                       dial_plan_entry.get(entry, str("replacement")),
                       dial_plan_entry.get(entry, str("sf")),
                       dial_plan_entry.get(entry, str("dis"))};
        str line = csv_line(cells, 7);
        lines.emplace(preference.to_int(), line + str("\n"));
    }
    str out;
    for (const auto& line : lines) out += line.second;
    return octal_escape(out);
}
