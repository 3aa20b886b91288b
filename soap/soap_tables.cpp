// Table access: DBSet, DBGet, DBIndex and DBSearch on the rows of the table
// store. Only the tables known by name can be reached (never the stored web
// pages), by their exact names; credentials are never handed out nor
// searched for, the call and access tables are read-only, and rows that
// belong to an account (its record, its names, its settings row) change
// only through the account operations.
#include <set>

#include "core/log_helpers.h"
#include "core/xml.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "soap/soap_requests.h"

namespace {

const char* const read_only_tables[] = {"accesslist", "legs", "cobjs"};

// Credentials and keys: never answered, never a search condition.
const char* const secret_columns[] = {
    "password", "web_pass", "mb_pin", "reg_pass", "prov_pass", "prov_pin", "email_pass", "pin", "upin", "mpin", "pass",
};

template <int n>
bool listed(const str& name, const char* const (&names)[n]) {
    for (const char* item : names)
        if (name.equals(item)) return true;
    return false;
}

// Every table known by name but the stored web pages.
bool reachable(const str& table) { return is_table_name(table); }

bool secret(const str& table, const str& column) {
    return listed(column, secret_columns) || (table.equals("certificates") && column.equals("private"));
}

// The account whose settings row this is; 0 for a row no account owns.
int owning_account(const str& table, int row) {
    // The account tables' rows tie names and settings to accounts.
    if (!find_account_type(table) || row <= 0) return 0;
    return users.find("id", str(row, 0), "type", table);
}

// Column pairs of DBSet and DBSearch: the last Name and Value of each
// Column; pairs without a name are counted so that they can be refused.
struct column_pairs {
    std::map<str, str> pairs;
    int columns = 0;
    int unnamed = 0;
};

column_pairs read_pairs(const std::vector<soap_parameter>& parameters) {
    column_pairs out;
    for (const soap_parameter& p : parameters) {
        if (!p.name.equals_nocase("Column")) continue;
        out.columns++;
        std::vector<soap_parameter> inner = soap_parameters(p.body);
        str name = soap_parameter_value(inner, "Name");
        if (name.empty()) {
            out.unnamed++;
            continue;
        }
        out.pairs[name] = soap_parameter_value(inner, "Value");
    }
    return out;
}

str set_answer(int row) { return soap_answer("sns:DBSetResponse", soap_index(row)); }

str refuse_set(const char* why, const str& table) {
    log_soap_failure(why, table);
    return set_answer(0);
}

// Deleting a row: an account's records go with the account operations.
bool delete_table_row(db_table& t, const str& table, int row) {
    if (!t.has_row(row)) return false;
    if (owning_account(table, row) > 0) return false;
    if (table.equals("users"))
        delete_user(row);
    else if (table.equals("user_alias"))
        delete_alias_or_user(row);
    else if (table.equals("domain_alias"))
        delete_domain_alias(row);
    else if (table.equals("domains"))
        delete_domain(row);
    else
        t.delete_row(row);
    return true;
}

}  // namespace

str soap_db_set(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str table = soap_parameter_value(parameters, "Table");
    int row = soap_parameter_value(parameters, "Index").to_int();
    column_pairs given = read_pairs(parameters);
    if (!reachable(table)) return refuse_set("DBSet: Table %s cannot be reached", table);
    if (listed(table, read_only_tables)) return refuse_set("DBSet: Table %s is read-only", table);
    if (given.unnamed > 0) return refuse_set("DBSet: A Column without a Name in table %s", table);
    db_table& t = table_by_name(table);
    if (given.columns == 0) {
        if (row <= 0) return set_answer(0);
        if (!delete_table_row(t, table, row)) return refuse_set("DBSet: Row cannot be deleted in table %s", table);
        return set_answer(row);
    }
    // Accounts, their names and domains are created, renamed and tied
    // together by the provisioning requests only.
    bool names_table = table.equals("user_alias") || table.equals("domain_alias");
    bool account_record = table.equals("users") || table.equals("domains");
    if (names_table) return refuse_set("DBSet: Table %s changes through the account requests", table);
    if (account_record && (row <= 0 || !t.has_row(row)))
        return refuse_set("DBSet: Rows of table %s are created by the account requests", table);
    if (table.equals("users"))
        for (const auto& [column, value] : given.pairs)
            if (is_protected_column(column) || column.equals("alias"))
                return refuse_set("DBSet: Column %s of users is set by the account requests", column);
    if (row < 0) return set_answer(0);
    int account = owning_account(table, row);
    if (row == 0) {
        row = t.new_row(false);
        if (row == 0) return refuse_set("DBSet: No row left in table %s", table);
    }
    if (account > 0 && table.equals("extensions"))
        for (const auto& [column, value] : given.pairs)
            if (soap_pin_refused(account, column, value)) return set_answer(0);
    for (const auto& [column, value] : given.pairs) {
        if (!t.has_column(column)) continue;
        // An account's settings change with their side effects (the new
        // password reaches the phones' registrations, say).
        if (account > 0 && table.equals("extensions"))
            set_extension_value(account, column, value);
        else
            t.set(row, column, value, db_table::in_memory, db_table::notify);
    }
    t.write_row(row, true);
    return set_answer(row);
}

str soap_db_get(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str table = soap_parameter_value(parameters, "Table");
    int row = soap_parameter_value(parameters, "Index").to_int();
    std::set<str> names;
    for (const soap_parameter& p : parameters) {
        if (!p.name.equals_nocase("Column")) continue;
        for (const soap_parameter& inner : soap_parameters(p.body))
            if (inner.name.equals_nocase("Name") && !inner.value.empty()) names.insert(inner.value);
    }
    str content;
    if (reachable(table) && row > 0) {
        db_table& t = table_by_name(table);
        for (const str& name : names) {
            if (secret(table, name)) continue;
            content += str("<Column><Name>") + xml_escape(name) + str("</Name><Value>") + xml_escape(t.get(row, name)) +
                       str("</Value></Column>");
        }
    }
    return soap_answer("sns:DBGetResponse", content);
}

str soap_db_index(const str& body) {
    str table = soap_parameter_value(soap_parameters(body), "Table");
    str content;
    if (reachable(table)) content = soap_index(table_by_name(table).next_id);
    return soap_answer("sns:DBIndexResponse", content);
}

str soap_db_search(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str table = soap_parameter_value(parameters, "Table");
    int skip = soap_parameter_value(parameters, "Skip").to_int();
    bool back = soap_parameter_value(parameters, "Back") == "true";
    str max_text = soap_parameter_value(parameters, "Max");
    int max = max_text.empty() ? db_table::no_limit : max_text.to_int();
    column_pairs given = read_pairs(parameters);
    str content;
    bool probes_secret = false;
    for (const auto& [column, value] : given.pairs) probes_secret |= secret(table, column);
    if (reachable(table) && !probes_secret && max > 0 && given.pairs.size() <= 3) {
        if (skip < 0) skip = 0;
        db_table& t = table_by_name(table);
        std::vector<std::pair<str, str>> c(given.pairs.begin(), given.pairs.end());
        std::set<int> rows;
        if (c.empty())
            rows = t.list_rows(max, skip, back);
        else if (c.size() == 1)
            rows = t.search(c[0].first, c[0].second, max, skip, back);
        else if (c.size() == 2)
            rows = t.search(c[0].first, c[0].second, c[1].first, c[1].second, max, skip, back);
        else
            rows = t.search(c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second, max, skip, back);
        for (int r : rows) content += soap_index(r);
    }
    return soap_answer("sns:DBSearchResponse", content);
}
