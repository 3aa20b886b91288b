// Extension reset and the account actions of the web interface, the SOAP
// API and the star codes. Called under ctrl_run_mutex; files are removed
// quietly and only inside the root directory.
#include "db/account_actions.h"

#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/account_delete.h"
#include "db/account_settings.h"
#include "db/db_hooks.h"
#include "db/extension_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/voicemail_files.h"
#include "db/wipers.h"

namespace {

void remove_quietly(const str& file) {
    if (path_inside_root(file)) remove_file(file, 1);
}

void general_log(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str::null);
}

// The common part of both resets; `kept` lists the columns written back.
void reset_with(int account, bool keep, const std::vector<const char*>& kept, bool personal_profile) {
    std::vector<str> remembered;
    for (const char* c : kept) remembered.push_back(get_extension_setting(account, str(c)));
    int row = users.get_int(account, "id");

    remove_quietly(mailbox_name_file(account));
    str greetings = get_extension_setting(account, "personal_greetings");
    for (int i = 0;; i++) {
        str greeting = greetings.field(i, ' ');
        if (greeting.empty()) break;
        remove_quietly(personal_greeting_file(account, greeting));
    }
    str id(account, 0);
    for (int message : messages.search("user", id, db_table::no_limit, 0, false)) {
        remove_quietly(messages.get(message, "filename"));
        messages.delete_row(message);
    }
    adrbook.delete_where("user", id);
    if (personal_profile) {
        int profile = button_lists.find("user", id, "name", str());
        if (profile) {
            buttons.delete_where("profile", str(profile, 0));
            button_lists.delete_row(profile);
        }
    }
    // Every set column is emptied through the writer (mirrors, wake-up call,
    // notices); those written back below are left to clear_row, so that the
    // write-back counts as a change.
    if (row > 0 && extensions.has_row(row)) {
        for (const str& column : extensions.column_names()) {
            bool written_back = false;
            if (keep)
                for (const char* c : kept)
                    if (column.equals(c)) written_back = true;
            if (written_back || extensions.get(row, column).empty()) continue;
            set_extension_value(account, column, str());
        }
        extensions.clear_row(row);
    }
    if (!keep) {
        // The mirrors of the columns cleared without the writer above.
        macs.delete_where("user", id);
        return;
    }
    for (size_t i = 0; i < kept.size(); i++) set_extension_value(account, str(kept[i]), remembered[i]);
    set_extension_value(account, str("name_use"), str("false"));
}

int alias_account(int alias) { return user_alias.get_int(alias, "user"); }

}  // namespace

void reset_extension(int account, bool keep) {
    reset_with(account, keep, {"password", "web_pass", "mb_pin", "mac", "profile"}, false);
}

void copy_extension_reset(int account, bool keep) {
    reset_with(account, keep, {"password", "web_pass", "mb_pin", "mac"}, true);
}

void delete_user_messages(int account) {
    for (int message : messages.search("user", str(account, 0), db_table::no_limit, 0, false))
        delete_message_and_file(message);
    call_hook(db_hooks.update_mwi, account);
}

void reboot_user_phones(int alias) {
    int account = alias_account(alias);
    if (account == 0 || !users.get(account, "type").equals("extensions")) return;
    general_log(1, str_format("Reboot accounts initiated from the web interface on user id %d", account));
    call_hook(db_hooks.send_event_to_subscribers, account, 0, str("check-sync;reboot=true"), str(), str());
}

void resync_user_phones(int alias) {
    int account = alias_account(alias);
    if (account == 0 || !users.get(account, "type").equals("extensions")) return;
    general_log(1, str_format("Resync accounts initiated from the web interface on user id %d", account));
    resync_registered_phones(account);
}

void disable_user(int alias) {
    int account = alias_account(alias);
    if (account == 0) return;
    general_log(1, str_format("Disable user initiated from the web interface on user id %d", account));
    users.set(account, "disabled", str("true"), db_table::to_file, db_table::notify);
    if (users.get(account, "type").equals("extensions")) {
        delete_registrations_where(str("tuser"), str(account, 0));
        delete_registrations_where(str("fuser"), str(account, 0));
    }
}

void enable_user(int alias) {
    int account = alias_account(alias);
    if (account == 0) return;
    general_log(1, str_format("Enable user initiated from the web interface on user id %d", account));
    users.set(account, "disabled", str("false"), db_table::to_file, db_table::notify);
}
