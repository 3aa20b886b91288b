#include "apps/starcode/night_service.h"

#include "callcontrol/call_joins.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/tables.h"

namespace {

// The text from its second blank-separated word on; empty for one word.
str after_first_word(const str& text) { return text.words_from(1, str(" ")); }

str trimmed(const str& text) { return text.trim(str(" \t\r\n")); }

}  // namespace

int set_redirection(int domain, int user, int target, const str& table, const str& flag_column, const str& night_column,
                    const str& destination) {
    if (!user_permits(user, target, str("predir"), false)) return 0;
    db_table& t = table_by_name(table);
    int row = users.get_int(target, "id");
    if (!row || !t.has_row(row)) return 1;
    str flag = t.get(row, flag_column), night = t.get(row, night_column);
    bool redirected = flag.word(0, str(" ")).equals_nocase("#t");
    str name = user_name(target), domain_text = domain_name(domain);
    if (destination.empty()) {
        if (!redirected) return 1;
        log_line(log_app, level_detail, "Clearing redirection for %s in domain %s", &name, &domain_text);
        t.set(row, flag_column, after_first_word(flag), db_table::in_memory, db_table::notify);
        t.set(row, night_column, after_first_word(night), db_table::to_file, db_table::notify);
    } else if (!redirected) {
        log_line(log_app, level_detail, "Setting redirection for %s in domain %s to %s", &name, &domain_text,
                 &destination);
        t.set(row, flag_column, trimmed(str("#t ") + flag), db_table::in_memory, db_table::notify);
        t.set(row, night_column, trimmed(destination + str(" ") + night), db_table::to_file, db_table::notify);
    } else {
        log_line(log_app, level_detail, "Changing redirection for %s in domain %s to %s", &name, &domain_text,
                 &destination);
        t.set(row, night_column, trimmed(destination + str(" ") + after_first_word(night)), db_table::to_file,
              db_table::notify);
    }
    return 1;
}

int set_domain_redirections(int user, int domain, const str& table, const str& flag_column, const str& night_column,
                            const str& destination) {
    int count = 0;
    for (int account : users.search("domain", str(domain, 0), "type", table, db_table::no_limit, 0, false))
        count += set_redirection(domain, user, account, table, flag_column, night_column, destination);
    return count;
}
