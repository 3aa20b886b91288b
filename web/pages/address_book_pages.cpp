// The address book's web views: the rows of the domain's shared book and of
// a user's own book on the administration and user pages, the console's
// rows and small-screen blocks, and the loading of one entry into its edit
// form. Only reads the table. Control side, under ctrl_run_mutex.
#include <map>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "email/email_template.h"
#include "web/pages/address_book_pages.h"
#include "web/pages/page_rows.h"

namespace {

str shown_number(int row) {
    str display = adrbook.get(row, "display_number");
    return display.empty() ? adrbook.get(row, "number") : display;
}

// The entries of the book, domain's or the user's, in ascending id order.
std::set<int> book_rows(int domain, int user, bool domain_book) {
    if (domain_book) return adrbook.search("domain", str(domain, 0), "user", str(), db_table::no_limit, 0, false);
    // A user's own book holds only entries of the user's domain.
    return adrbook.search("user", str(user, 0), "domain", str(domain, 0), db_table::no_limit, 0, false);
}

// Keeps the limit's number of smallest keys: an entry whose key sorts
// after all of a full map is not taken; a taken one that overfills the map
// pushes out the largest key. Keys carry the row id (row_key), so that
// entries of equal numbers or names are all shown.
void keep_smallest(std::map<str, str>& rows, int limit, const str& key, const str& content) {
    if (static_cast<int>(rows.size()) >= limit && !rows.empty() && rows.rbegin()->first < key) return;
    rows[key] = content;
    if (static_cast<int>(rows.size()) > limit) rows.erase(std::prev(rows.end()));
}

int limit_of(int entries_per_page) { return entries_per_page > 0 ? entries_per_page : 10; }

// Whether one of the fields holds the filter (already in lower case).
bool any_field_matches(const str& filter, std::initializer_list<str> fields) {
    if (filter.empty()) return true;
    for (const str& field : fields)
        if (address_entry_matches(filter, field)) return true;
    return false;
}

str type_mark(int row) {
    str type = adrbook.get(row, "type");
    if (type == "black") return str("(B)");
    if (type == "white") return str("(W)");
    return str();
}

str escaped(int row, const char* column) { return html_escape(adrbook.get(row, str(column))); }

}  // namespace

bool address_entry_matches(const str& filter, const str& field) {
    return filter.empty() || field.to_lower().find(filter) >= 0;
}

str html_address_book(int domain, int account, const str& search, int entries_per_page, bool domain_book, const str&,
                      const str& link_page) {
    str filter = search.to_lower();
    int limit = limit_of(entries_per_page);
    bool check_boxes = !(domain_book && account != 0);
    str link = html_escape_numeric(link_page);
    std::map<str, str> rows;
    for (int row : book_rows(domain, account, domain_book)) {
        str number = shown_number(row);
        if (!any_field_matches(filter, {number, adrbook.get(row, "number"), adrbook.get(row, "first"),
                                        adrbook.get(row, "name"), adrbook.get(row, "cmc"), adrbook.get(row, "speed")}))
            continue;
        str row_cells;
        if (check_boxes) row_cells += str_format("<td><input type=\"checkbox\" name=address_%d id=%d/></td>", row, row);
        str shown = html_escape(number);
        if (!link_page.empty())
            row_cells += str_format("<td><a href=\"%s?adrbook=%d\">%s</a>", &link, row, &shown);
        else
            row_cells += str_format("<td>%s", &shown);
        str mark = type_mark(row);
        row_cells += mark + str("</td>");
        for (const char* column : {"first", "name", "cmc", "speed"}) {
            str value = escaped(row, column);
            row_cells += str_format("<td>%s</td>", &value);
        }
        if (account != 0) {
            str call = html_escape_numeric(click_to_dial_url(account, adrbook.get(row, "number"), false));
            row_cells += str_format("<td><a href=\"%s\"><img src=\"img/call.png\"></a></td>", &call);
        }
        keep_smallest(rows, limit, row_key(number, row), row_cells);
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_pac_address_book(int domain, int account, const str& search, int entries_per_page, const str& page,
                          const str& link_page, const str& language) {
    str edit = html_escape_numeric(shared_text("icon_edit", "edit", language));
    str remove = html_escape_numeric(shared_text("icon_delete_entry", "delete", language));
    str filter = search.to_lower();
    int limit = limit_of(entries_per_page);
    str link = html_escape_numeric(link_page), here = html_escape_numeric(page);
    std::map<str, str> rows;
    for (int row : book_rows(domain, account, false)) {
        str number = shown_number(row);
        if (!any_field_matches(
                filter, {number, adrbook.get(row, "number"), adrbook.get(row, "first"), adrbook.get(row, "name")}))
            continue;
        str shown = html_escape(number);
        str row_cells;
        if (account != 0) {
            str call = html_escape_numeric(click_to_dial_url(account, adrbook.get(row, "number"), true));
            row_cells += str_format("<td><a href=\"%s\">%s</a></td>", &call, &shown);
        } else {
            row_cells += str_format("<td>%s</td>", &shown);
        }
        str first = escaped(row, "first"), last = escaped(row, "name");
        row_cells += str_format("<td>%s</td><td>%s</td>", &first, &last);
        if (!link_page.empty() && !page.empty())
            row_cells += str_format(
                "<td align=center><a href=\"%s?adrbook=%d\"><img src=\"img/pac_edit_adr.png\" alt=\"%s\" "
                "class=\"small\"></a></td><td align=center><a href=\"%s?adrbookdel=%d\" onclick=\"return "
                "confirm_delete();\"><img src=\"img/pac_del_adr.png\" alt=\"%s\" class=\"small\"></a></td>",
                &link, row, &edit, &here, row, &remove);
        keep_smallest(rows, limit, row_key(number, row), row_cells);
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_pac_address_book_mobile(int domain, int account, const str& search, int entries_per_page, const str&,
                                 const str&, const str& language) {
    str filter = search.to_lower(), unknown = shared_text("adrbook_no_name", "Unknown", language);
    int limit = limit_of(entries_per_page);
    std::map<str, str> blocks;
    for (int row : book_rows(domain, account, false)) {
        str last = adrbook.get(row, "name");
        if (last.empty()) last = unknown;
        last = last.left(1).to_upper() + last.substr(1);
        str number = shown_number(row);
        if (!any_field_matches(filter, {number, adrbook.get(row, "number"), adrbook.get(row, "first"), last})) continue;
        str first = escaped(row, "first"), shown_last = html_escape(last);
        keep_smallest(blocks, limit, row_key(last, row),
                      str_format("<div class=\"entry\" onClick=\"load_page(this, %d);\">%s <b>%s</b></div>", row,
                                 &first, &shown_last));
    }
    return html_letter_grouping(blocks);
}

void load_address_entry_into_session(http_session& session, const str& entry_id) {
    int row = entry_id.to_int();
    if (row <= 0 || !adrbook.has_row(row)) return;
    if (adrbook.get_int(row, "domain") != session.get(str("domain")).to_int()) return;
    str owner = adrbook.get(row, "user");
    if (!owner.empty() && owner.to_int() != session.get(str("id")).to_int()) return;
    session.set(str("adrbook"), entry_id);
    session.set(str("first"), adrbook.get(row, "first"));
    session.set(str("last"), adrbook.get(row, "name"));
    session.set(str("number"), shown_number(row));
    session.set(str("speed"), adrbook.get(row, "speed"));
    session.set(str("type"), adrbook.get(row, "type"));
    session.set(str("cmc"), adrbook.get(row, "cmc"));
    session.set(str("comment"), adrbook.get(row, "comment"));
}
