// The extension settings writer with the `macs` and `cells` mirrors. Called
// by the start-up tidying and the account operations under ctrl_run_mutex;
// it never creates an `extensions` row that does not exist.
#include "db/extension_settings.h"

#include <vector>

#include "core/log.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/number_forms.h"
#include "db/tables.h"

namespace {

std::vector<str> words_of(const str& text) {
    std::vector<str> words;
    for (int i = 0;; i++) {
        str w = text.field(i, ' ');
        if (w.empty()) return words;
        words.push_back(w);
    }
}

// The upper-case hex digits of an address.
str reduced_mac(const str& piece) {
    str upper = piece.to_upper();
    str out;
    for (int i = 0; i < upper.length(); i++) {
        int c = upper.at(i);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) out += static_cast<char>(c);
    }
    return out;
}

// False when an address is held by an account of another domain.
bool prepare_mac(int account, const str& value, str& prepared) {
    const str adr("adr"), user("user");
    std::vector<str> addresses;
    bool special = value.empty() || value.equals("*") || value.equals("?") || value.equals("$");
    if (!special) {
        int domain = user_domain(account);
        for (const str& piece : words_of(value)) {
            str address = reduced_mac(piece);
            if (address.empty()) continue;
            for (int row : macs.search(adr, address, db_table::no_limit, 0, false)) {
                if (user_domain(macs.get(row, user).to_int()) != domain) {
                    if (log_enabled(log_general, 3))
                        log_add_message(log_general, 3,
                                        str_format("MAC %s already used in different domain", &address), str::null);
                    return false;
                }
            }
            addresses.push_back(address);
        }
        prepared.clear();
        for (const str& a : addresses) {
            if (!prepared.empty()) prepared += ' ';
            prepared += a;
        }
    }
    str id(account, 0);
    macs.delete_where(user, id);
    for (const str& a : addresses) {
        int row = macs.new_row(false);
        macs.set(row, adr, a, false, false);
        macs.set(row, user, id, true, true);
    }
    return true;
}

void mirror_cells(int account, const str& value) {
    const str user("user");
    str id(account, 0);
    int domain = user_domain(account);
    cells.delete_where(user, id);
    for (const str& piece : words_of(value)) {
        int row = cells.new_row(false);
        cells.set(row, str("number"), normalize_number(domain, piece), false, false);
        cells.set(row, user, id, true, true);
    }
}

}  // namespace

void set_extension_value(int account, const str& column, const str& value) {
    int row = users.get(account, str("id")).to_int();
    str current = extensions.get(row, column);
    str prepared = value;
    if (column.equals("mac")) {
        if (!prepare_mac(account, value, prepared)) return;
    } else if (column.equals("cell_dis")) {
        mirror_cells(account, value);
    }
    if (prepared == current) return;
    if (row > 0 && extensions.has_row(row)) extensions.set(row, column, prepared, true, true);
}
