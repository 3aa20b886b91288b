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
    return users.find(str("type"), table, str("id"), str(row, 0));
}

}  // namespace

bool session_may_read_row(const http_session& s, const str& table, int row) {
    if (row <= 0) return false;
    if (s.level == level_administrator) return true;
    if (!is_table_name(table, s.level)) return false;
    int domain = s.get(str("domain")).to_int();
    db_table& t = table_by_name(table);
    if (domain <= 0 || !t.has_row(row)) return false;
    int account = account_of_row(table, row);
    int owner;
    if (account)
        owner = user_domain(account);
    else if (table == "domains")
        owner = row;
    else if (t.has_column(str("domain")))
        owner = t.get(row, str("domain")).to_int();
    else
        return false;
    bool allowed = owner == domain;
    if (allowed && s.level != level_domain) {
        int own = s.get(str("id")).to_int();
        if (account)
            allowed = account == own;
        else
            allowed = t.has_column(str("user")) && t.get(row, str("user")).to_int() == own;
    }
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
    int row = users.get(account, str("id")).to_int();
    str type = users.get(account, str("type"));
    if (row <= 0 || !is_table_name(type) || !is_readable_column(type, column, s.level)) return str();
    return table_by_name(type).get(row, column);
}
