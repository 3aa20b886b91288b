// Trunk rates: CSV export and import, the look-up by destination prefix and
// the rating of a trunk call. Control side, under ctrl_run_mutex.
#include "routing/rates.h"

#include "core/csv_cells.h"
#include "core/str_format.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "routing/prepaid.h"

namespace {

str number(int n) { return str(n, 0); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }

// ---- CSV with "," as separator -------------------------------------------

str csv_number(const str& value) { return csv_cell(value, ',', false); }

// ---- validation of imported lines ------------------------------------------

// Optional blanks, an optional "-", at least one digit, optional blanks.
bool is_integer_text(const str& text) {
    int i = 0, n = text.length();
    while (i < n && is_blank(text.at(i))) i++;
    if (i < n && text.at(i) == '-') i++;
    int digits = 0;
    while (i < n && is_digit(text.at(i))) i++, digits++;
    while (i < n && is_blank(text.at(i))) i++;
    return digits > 0 && i == n;
}

bool valid_prefix(const str& prefix) {
    if (prefix == "*") return true;
    if (!prefix.empty() && prefix.at(0) == '+') return is_integer_text(prefix.substr(1));
    return is_integer_text(prefix);
}

bool valid_price(const str& price) {
    return is_integer_text(price) || (is_integer_text(price.field(0, '.')) && is_integer_text(price.field(1, '.')));
}

str trimmed(const str& text) { return text.trim(str(" \t\r\n")); }

// Takes a "#" line: up to CR, LF, CRLF or LFCR.
str take_comment_line(str& text) {
    int n = text.length(), i = 0;
    while (i < n && text.at(i) != '\r' && text.at(i) != '\n') i++;
    str line = text.left(i);
    if (i < n) {
        int first = text.at(i++);
        if (i < n && (text.at(i) == '\r' || text.at(i) == '\n') && text.at(i) != first) i++;
    }
    text = text.substr(i);
    return line;
}

}  // namespace

str export_rates_csv(int trunk) {
    str out;
    str currency = trunks.get(trunk, "cur");
    if (!currency.empty()) out += str_format("#Currency: %s\r\n", &currency);
    for (int row : rates.search("trunk", number(trunk), db_table::no_limit, 0, false)) {
        // The name is free text: a formula sign gets its "'". Prefix and price
        // are numbers that the import checks.
        str line = csv_cell(rates.get(row, "name"), ',') + str(",") + csv_number(rates.get(row, "prefix")) + str(",") +
                   csv_number(rates.get(row, "price"));
        str period = rates.get(row, "period"), upfront = rates.get(row, "upfront");
        // An empty period keeps its place when an upfront charge follows.
        if (!period.empty() || !upfront.empty()) line += str(",") + csv_number(period);
        if (!upfront.empty()) line += str(",") + csv_number(upfront);
        out += line + str("\r\n");
    }
    return out;
}

void delete_trunk_rates(int trunk) {
    for (int row : rates.search("trunk", number(trunk), db_table::no_limit, 0, false)) rates.delete_row(row);
}

void import_rates_csv(int trunk, const str& csv) {
    str currency("USD");
    str text = csv;
    while (!text.empty()) {
        if (text.at(0) == '#') {
            str line = take_comment_line(text).trim_left('#');
            if (trimmed(line.field(0, ':')).equals_nocase("currency")) currency = trimmed(line.field(1, ':'));
            continue;
        }
        str line = csv_take_line(text);
        str name = csv_cell_value(csv_take_field(line, ',')), prefix = csv_take_field(line, ','),
            price = csv_take_field(line, ',');
        str period = csv_take_field(line, ','), upfront = csv_take_field(line, ',');
        if (!valid_prefix(prefix) || !valid_price(price)) continue;
        int row = rates.new_row(false);
        if (!row) break;
        rates.set(row, "trunk", number(trunk), db_table::in_memory, db_table::silently);
        rates.set(row, "name", name, db_table::in_memory, db_table::silently);
        rates.set(row, "prefix", prefix, db_table::in_memory, db_table::silently);
        rates.set(row, "price", price, db_table::in_memory, db_table::silently);
        rates.set(row, "period", period, db_table::in_memory, db_table::silently);
        rates.set(row, "upfront", upfront, db_table::in_memory, db_table::silently);
        rates.write_row(row, true);
    }
    trunks.set(trunk, "cur", currency, db_table::to_file, db_table::notify);
}

int find_rate(int trunk, const str& destination) {
    str global = to_global_number(trunks.get_int(trunk, "domain"), destination);
    str id = number(trunk);
    for (int n = global.length(); n >= 1; n--) {
        int row = rates.find("prefix", global.left(n), "trunk", id);
        if (row) return row;
    }
    return rates.find("prefix", str("*"), "trunk", id);
}

bool trunk_has_rates(int trunk) { return rates.count("trunk", number(trunk)) > 0; }

bool trunk_rates_pending(int trunk) { return awaits_background_load(rates) && !trunks.get(trunk, "cur").empty(); }

int check_trunk_rate(int trunk, int account, const str& destination, trunk_call_rate& out) {
    if (trunk_rates_pending(trunk)) return rate_loading;
    if (!trunk_has_rates(trunk)) return rate_not_charged;
    int row = find_rate(trunk, destination);
    if (!row) return rate_missing;
    str price = rates.get(row, "price"), upfront = rates.get(row, "upfront");
    if (!credit_covers(account, add_decimal_amounts(upfront, price))) return rate_no_credit;
    out.price = price;
    out.upfront = upfront;
    out.period = rates.get(row, "period");
    if (out.period.empty()) out.period = str("60");
    str currency = trunks.get(trunk, "cur");
    out.price_text = currency.empty() ? price : price + str(" ") + currency;
    return rate_charged;
}
