// The reader of table references and the row check behind it, shared by
// the template commands and the select boxes of time zones and dial plans.
// Control side, under ctrl_run_mutex.
#include "db/table_references.h"

#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"

namespace {

// The `users` row whose record the row is: the row itself in `users`, the
// account of that type and number in an account table; 0 when none.
int account_of_row(const str& table, int row) {
    if (table == "users") return users.has_row(row) ? row : 0;
    return users.find("type", table, "id", str(row, 0));
}

// Rows that name their owner through another table's row: a dial plan's
// entries, a trunk's rates and CO lines, a button profile's buttons.
struct parent_link {
    const char* table;
    const char* column;
    db_table* parent;
};
const parent_link parent_links[] = {
    {"dial_plan_entry", "id", &dial_plan},
    {"rates", "trunk", &trunks},
    {"colines", "trunk", &trunks},
    {"buttons", "profile", &button_lists},
};

// The domain the row belongs to, and the account when it is an account's
// (its record, or a row naming it in `user` or `u`); domain 0 when the
// table does not tell.
int owner_of_row(const str& table, db_table& t, int row, int& account) {
    account = account_of_row(table, row);
    if (account) return user_domain(account);
    if (table == "domains") return row;
    for (const parent_link& link : parent_links)
        if (table == link.table) return link.parent->get(t.get(row, str(link.column)).to_int(), "domain").to_int();
    for (const char* column : {"user", "u"})
        if (t.has_column(str(column))) account = t.get(row, str(column)).to_int();
    if (t.has_column("domain")) return t.get(row, "domain").to_int();
    return account ? user_domain(account) : 0;
}

}  // namespace

bool session_may_read_row(const http_session& s, const str& table, int row) {
    if (row <= 0) return false;
    if (s.level == level_administrator) return true;
    // Users and consoles see their own domain's row (its feature codes, say),
    // whose secrets is_readable_column keeps from them.
    bool own_domain_row = table == "domains" && (s.level == level_user || s.level == level_console);
    if (!is_table_name(table, s.level) && !own_domain_row) return false;
    int domain = s.get(str("domain")).to_int();
    db_table& t = table_by_name(table);
    if (domain <= 0 || !t.has_row(row)) return false;
    int account = 0;
    bool allowed = owner_of_row(table, t, row, account) == domain;
    if (allowed && s.level != level_domain && !own_domain_row)
        allowed = account > 0 && account == s.get(str("id")).to_int();
    if (!allowed)
        log_line(log_webserver, level_notice, "Row %d of %s is not for the session of %s", row, &table, &s.account);
    return allowed;
}

str read_table_reference(const http_session& s, const str& reference) {
    // Fields at runs of ":"; a field also ends at CR or LF.
    str table = reference.field(0, ':'), column = reference.field(1, ':'), variable = reference.field(2, ':');
    if (!variable.empty()) {
        int row = s.get(variable).to_int();
        if (row <= 0 || !is_table_name(table) || !is_readable_column(table, column, s.level) ||
            !session_may_read_row(s, table, row))
            return str();
        return table_by_name(table).get(row, column);
    }
    // The account's own record, in the table of its type.
    int account = s.get(str("id")).to_int();
    if (account <= 0 || s.level >= level_login || !users.has_row(account)) return str();
    int row = users.get_int(account, "id");
    str type = users.get(account, "type");
    if (row <= 0 || !is_table_name(type) || !is_readable_column(type, column, s.level)) return str();
    return table_by_name(type).get(row, column);
}
