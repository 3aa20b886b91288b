#include "web/actions/address_book_actions.h"

#include <vector>

#include "core/csv_cells.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "db/number_forms.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "web/actions/account_csv.h"
#include "web/actions/form_actions.h"
#include "web/server/session_tests.h"
#include "web/server/web_sessions.h"

namespace {

constexpr db_table::write_mode memory = db_table::in_memory;
constexpr db_table::write_mode through = db_table::to_file;
constexpr db_table::notify_mode quiet = db_table::silently;

// The book a form names: the shared one (owner empty) or the account's.
struct book {
    bool shared = false;
    str domain;
    str owner;
};

book chosen_book(const form_context& c) {
    book b;
    b.shared = c.argument("mode") == "domain";
    b.domain = str(c.domain, 0);
    if (!b.shared) b.owner = str(c.account, 0);
    return b;
}

// The shared book is the administrators'; a personal book needs an account.
bool may_change_book(const form_context& c, const book& b, const char* action) {
    if (b.shared ? is_admin_or_domain_session(c.session) : c.account != 0) return true;
    str who = session_user_name(c.session);
    log_line(log_webserver, level_warning, "Address book: %S refused for %s", action, &who);
    return false;
}

bool in_book(int row, const book& b) {
    return adrbook.has_row(row) && adrbook.get(row, "domain") == b.domain && adrbook.get(row, "user") == b.owner;
}

// An entry the session may change: of its domain, and either its own
// account's or, for an administrator, shared or of any account of the
// domain.
bool may_change_entry(const form_context& c, int row) {
    if (row <= 0 || !adrbook.has_row(row)) return false;
    if (adrbook.get_int(row, "domain") != c.domain || c.domain == 0) return false;
    if (is_admin_or_domain_session(c.session)) return true;
    str owner = adrbook.get(row, "user");
    return !owner.empty() && owner.to_int() == c.account && c.account != 0;
}

// The speed dial of a saved entry as the book's rule allows it; the cell
// is written through, which writes the row's file.
void store_speed_dial(int row, const book& b, const str& speed) {
    if (b.shared) {
        adrbook.set(row, "speed", speed, through, quiet);
        claim_domain_speed_dial(b.domain, row, speed);
    } else {
        bool refused = claim_user_speed_dial(b.domain, b.owner, row, speed);
        adrbook.set(row, "speed", refused ? str() : speed, through, quiet);
    }
}

void set_type_of_selected(form_context& c, const char* type) {
    for (const auto& [name, value] : c.arguments) {
        int mark = name.find("_");
        if (mark < 0 || name.left(mark) != "address") continue;
        int row = name.substr(mark + 1).to_int();
        if (row == 0 || !may_change_entry(c, row)) continue;
        if (type)
            adrbook.set(row, "type", str(type), through, quiet);
        else
            adrbook.delete_row(row);
    }
}

}  // namespace

void run_searchadrbook(form_context& c) {
    c.session.set(str("search"), c.argument("search"));
    c.session.set(str("maxlen"), c.argument("maxlen"));
}
const form_action searchadrbook_action{"searchadrbook", form_test::any, nullptr, run_searchadrbook, 300};

void run_addadrbook(form_context& c) {
    book b = chosen_book(c);
    if (!may_change_book(c, b, "addadrbook")) return;
    int row = c.argument("adrbook").to_int();
    if (row != 0) {
        if (!in_book(row, b)) return;
    } else {
        row = adrbook.new_row(false);
        if (row == 0) return;
        adrbook.set(row, "domain", b.domain, memory, quiet);
        if (!b.shared) adrbook.set(row, "user", b.owner, memory, quiet);
    }
    str number = c.argument("number");
    adrbook.set(row, "display_number", number, memory, quiet);
    adrbook.set(row, "number", normalize_number(c.domain, number), memory, quiet);
    adrbook.set(row, "first", c.argument("first"), memory, quiet);
    adrbook.set(row, "name", c.argument("last"), memory, quiet);
    adrbook.set(row, "type", c.argument("type"), memory, quiet);
    adrbook.set(row, "cmc", c.argument("cmc"), memory, quiet);
    adrbook.set(row, "comment", c.argument("comment"), memory, quiet);
    store_speed_dial(row, b, c.argument("speed"));
    note_form_saved(c.session);
}
const form_action addadrbook_action{"addadrbook", form_test::any, nullptr, run_addadrbook, 310};

void run_loadadrbook(form_context& c) {
    book b = chosen_book(c);
    if (!may_change_book(c, b, "loadadrbook")) return;
    if (c.argument("clear") == "true") {
        std::set<int> rows = adrbook.search("domain", b.domain, "user", b.owner, db_table::no_limit, 0, false);
        for (int row : rows) adrbook.delete_row(row);
    }
    str text = c.argument("csv");
    char separator = csv_detect_separator(text);
    while (!text.empty()) {
        str line = csv_take_line(text);
        str first = csv_take_field(line, separator), last = csv_take_field(line, separator);
        str typed = csv_take_field(line, separator), speed = csv_take_field(line, separator);
        str cmc = csv_take_field(line, separator);
        str number = normalize_number(c.domain, typed);
        if ((first.empty() && last.empty()) || number.empty()) continue;
        int row = adrbook.find("domain", b.domain, "user", b.owner, "number", number);
        if (row == 0) {
            row = adrbook.new_row(false);
            if (row == 0) return;
            adrbook.set(row, "domain", b.domain, memory, quiet);
            adrbook.set(row, "number", number, memory, quiet);
            if (!b.shared) adrbook.set(row, "user", b.owner, memory, quiet);
        }
        adrbook.set(row, "display_number", typed, memory, quiet);
        adrbook.set(row, "cmc", cmc, memory, quiet);
        adrbook.set(row, "first", first, memory, quiet);
        bool with_speed = speed.left(1) == "*";
        adrbook.set(row, "name", last, with_speed ? memory : through, quiet);
        if (with_speed) store_speed_dial(row, b, speed);
    }
}
const form_action loadadrbook_action{"loadadrbook", form_test::any, nullptr, run_loadadrbook, 320};

void run_adrbookdel(form_context& c) {
    int row = c.argument("adrbookdel").to_int();
    if (may_change_entry(c, row)) adrbook.delete_row(row);
}
const form_action adrbookdel_action{"adrbookdel", form_test::exact, nullptr, run_adrbookdel, 600};

void run_delete_address(form_context& c) { set_type_of_selected(c, nullptr); }
const form_action delete_address_action{"delete_address", form_test::any, nullptr, run_delete_address, 860};

void run_white_list(form_context& c) { set_type_of_selected(c, "white"); }
const form_action white_list_action{"white_list", form_test::any, nullptr, run_white_list, 870};

void run_black_list(form_context& c) { set_type_of_selected(c, "black"); }
const form_action black_list_action{"black_list", form_test::any, nullptr, run_black_list, 880};
