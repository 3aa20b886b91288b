// The extension settings writer with the `macs` and `cells` mirrors, the
// wake-up calls, the agent log-in and the notice of a change to its
// listeners.
// Called by every run-time change of an extension setting under
// ctrl_run_mutex; it never creates an `extensions` row that does not exist.
#include "db/extension_settings.h"

#include <vector>

#include "core/log.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"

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
                if (user_domain(macs.get_int(row, user)) != domain) {
                    if (log_enabled(log_general, level_notice))
                        log_add_message(log_general, level_notice,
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
        macs.set(row, adr, a, db_table::in_memory, db_table::silently);
        macs.set(row, user, id, db_table::to_file, db_table::notify);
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
        cells.set(row, "number", normalize_number(domain, piece), db_table::in_memory, db_table::silently);
        cells.set(row, user, id, db_table::to_file, db_table::notify);
    }
}

// "h:mm" from "730", "0730", "07:30" or "7:30".
str wakeup_form(const str& value) {
    str hour, minutes;
    int colon = value.find(":");
    if (colon >= 0) {
        hour = value.left(colon);
        minutes = value.substr(colon + 1);
    } else if (value.length() == 3) {
        hour = value.left(1);
        minutes = value.right(2);
    } else {
        hour = value.left(2);
        minutes = value.right(2);
    }
    int m = minutes.to_int();
    return str_format("%d:", hour.to_int()) + str(m, 2);
}

// Columns that hold only the state of the calls now running: a restart
// ends every call and clears `avail`, so their values mean nothing to the
// next start. A change of one stays in memory and reaches the row's file
// with the row's next written change, instead of costing a file write at
// every call's answer and end.
bool is_call_state(const str& column) { return column.equals("avail") || column.equals("active_calls"); }

// The phones learn what they show or use themselves; everything else is the
// listeners' business.
void after_write(int account, const str& column, const str& old_value, const str& value) {
    if (column.equals("password")) {
        push_password_to_registrations(account);
    } else if (column.equals("web_pass") || column.equals("first_name") || column.equals("display_name")) {
        resync_registered_phones(account);
    }
    account_setting_listeners.notify(account, column, old_value, value);
}

}  // namespace

account_setting_listener_list account_setting_listeners("account_setting_listeners");
extension_command_listener_list extension_command_listeners("extension_command_listeners");

bool set_extension_value(int account, const str& column, const str& value) {
    int row = users.get_int(account, "id");
    str current = extensions.get(row, column);
    str prepared = value;
    if (column.equals("mac")) {
        if (!prepare_mac(account, value, prepared)) return false;
    } else if (column.equals("cell_dis")) {
        mirror_cells(account, value);
    } else if (column.equals("wakeup")) {
        if (!value.empty()) prepared = wakeup_form(value);
        extension_command_listeners.notify(account, column, current, prepared);
    } else if (column.equals("agent_login")) {
        extension_command_listeners.notify(account, column, current, value);
        return true;
    }
    if (prepared == current) return true;
    if (row > 0 && extensions.has_row(row))
        extensions.set(row, column, prepared, is_call_state(column) ? db_table::in_memory : db_table::to_file,
                       db_table::notify);
    after_write(account, column, current, prepared);
    return true;
}
