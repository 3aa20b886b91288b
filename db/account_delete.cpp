// The cascading deletion of registrations, accounts and aliases. Called by
// the start-up tidying and the account operations under ctrl_run_mutex;
// files are removed quietly and only those the deleted rows name.
#include "db/account_delete.h"

#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_order.h"
#include "db/account_types.h"
#include "db/db_hooks.h"
#include "db/tables.h"
#include "db/voicemail_files.h"
#include "db/wipers.h"

namespace {

void config_log(int level, const str& message) {
    if (log_enabled(log_config, level)) log_add_message(log_config, level, message, str::null);
}

void remove_quietly(const str& file) {
    if (path_inside_root(file)) remove_file(file, 1);
}

void remove_named_files(db_table& table, int row, std::initializer_list<const char*> columns) {
    for (const char* c : columns) remove_quietly(table.get(row, str(c)));
}

// Empties `profile` of every extension using it, deletes its buttons and
// then the profile row.
void delete_button_profile(int profile) {
    str id(profile, 0);
    for (int row : extensions.search("profile", id, db_table::no_limit, 0, false))
        extensions.set(row, "profile", str(), db_table::to_file, db_table::notify);
    buttons.delete_where("profile", id);
    button_lists.delete_row(profile);
}

}  // namespace

void delete_registration(int registration) {
    regidx.delete_where("reg", str(registration, 0));
    registrations.delete_row(registration);
}

void delete_registrations_where(const str& column, const str& value) {
    for (int row : registrations.search(column, value, db_table::no_limit, 0, false)) delete_registration(row);
}

void delete_user(int account) {
    if (account <= 0 || !users.has_row(account)) return;
    int domain = user_domain(account);
    str id(account, 0);
    delete_registrations_where(str("tuser"), id);
    delete_registrations_where(str("fuser"), id);
    int profile = button_lists.find("user", id);
    if (profile) delete_button_profile(profile);
    login.delete_where("e", id);
    login.delete_where("g", id);
    macs.delete_where("user", id);
    // The cell-phone mirror goes at once too, so no caller is named after a
    // deleted extension until the next start.
    cells.delete_where("user", id);
    adrbook.delete_where("user", id);

    str type = users.get(account, "type");
    int row = users.get_int(account, "id");
    // The row of the account's own table goes, with the files it names.
    const account_type* kind = find_account_type(type);
    db_table* table = kind ? kind->table : nullptr;
    if (type.equals("extensions")) {
        remove_quietly(mailbox_name_file(account));
        str greetings = extensions.get(row, "personal_greetings");
        for (int i = 0;; i++) {
            str greeting = greetings.field(i, ' ');
            if (greeting.empty()) break;
            remove_quietly(personal_greeting_file(account, greeting));
        }
    } else if (type.equals("attendants")) {
        remove_named_files(attendants, row, {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"});
    } else if (type.equals("ivrnodes")) {
        remove_named_files(ivrnodes, row, {"wavfile"});
    } else if (type.equals("acds")) {
        remove_named_files(acds, row,
                           {"wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4", "wavfile5", "wavfile6",
                            "wavfile7", "wavfile8", "wavfile9"});
    } else if (type.equals("conferences")) {
        for (int schedule : schedules.search("id", str(account, 0), db_table::no_limit, 0, false)) {
            call_hook(db_hooks.delete_scheduled_conference, schedule);
            schedules.delete_row(schedule);
        }
    }
    if (table && row > 0) table->delete_row(row);

    const str filename("filename");
    for (int message : messages.search("user", id, db_table::no_limit, 0, false)) {
        remove_quietly(messages.get(message, filename));
        messages.delete_row(message);
    }
    users.delete_row(account);
    user_alias.delete_where("user", id);
    refresh_account_order(domain);
    call_hook(db_hooks.refresh_button_users, domain);
    config_log(1, str_format("Deleted user with id %d", account));
}

void delete_alias(int alias) {
    int account = user_alias.get_int(alias, "user");
    int primary = users.get_int(account, "alias");
    int domain = user_domain(account);
    str shown = display_name(account);
    config_log(1, str_format("Deleting user with alias %s", &shown));
    user_alias.delete_row(alias);
    if (alias == primary && account > 0) {
        int next = user_alias.find("user", str(account, 0));
        if (next) {
            users.set(account, "alias", str(next, 0), db_table::in_memory, db_table::notify);
            users.set(account, "domain", user_alias.get(next, "domain"), db_table::to_file, db_table::notify);
        } else {
            delete_user(account);
        }
    }
    refresh_account_order(domain);
    call_hook(db_hooks.refresh_button_users, domain);
}

void delete_alias_or_user(int alias) {
    int account = user_alias.get_int(alias, "user");
    int primary = users.get_int(account, "alias");
    if (account > 0 && alias == primary && domains.get(user_domain(account), "delete_alias").equals("true")) {
        for (int row : user_alias.search("user", str(account, 0), db_table::no_limit, 0, false)) delete_alias(row);
        return;
    }
    delete_alias(alias);
}

void delete_dial_plan(int plan) {
    dial_plan_entry.delete_where("id", str(plan, 0));
    dial_plan.delete_row(plan);
}

void delete_dial_plan_entry(int entry) { dial_plan_entry.delete_row(entry); }

void delete_domain(int domain) {
    if (domain <= 0) return;
    str id(domain, 0);
    const str c_domain("domain");
    for (int alias : user_alias.search(c_domain, id, db_table::no_limit, 0, false)) delete_alias(alias);
    // Accounts whose aliases all lay elsewhere but that still name the domain.
    for (int account : users.search(c_domain, id, db_table::no_limit, 0, false)) delete_user(account);
    for (int plan : dial_plan.search(c_domain, id, db_table::no_limit, 0, false)) delete_dial_plan(plan);
    for (int trunk : trunks.search(c_domain, id, db_table::no_limit, 0, false)) {
        rates.delete_where("trunk", str(trunk, 0));
        trunks.delete_row(trunk);
    }
    delete_registrations_where(c_domain, id);
    adrbook.delete_where(c_domain, id);
    for (int profile : button_lists.search(c_domain, id, db_table::no_limit, 0, false)) delete_button_profile(profile);
    // The domain's own music-on-hold entries, audio files and web pages, and
    // its names, so that nothing is left that names the deleted domain.
    mohs.delete_where(c_domain, id);
    audiofiles.delete_where(c_domain, id);
    webpages.delete_where(c_domain, id);
    domain_alias.delete_where(c_domain, id);
    domains.delete_row(domain);
    rebuild_domain_caches();
}

void delete_domain_alias(int alias) {
    int domain = domain_alias.get_int(alias, "domain");
    str name = domain_alias.get(alias, "name");
    str primary = domains.get(domain, "name");
    domain_alias.delete_row(alias);
    if (domain <= 0 || name != primary) return;
    int next = domain_alias.find("domain", str(domain, 0));
    if (next) {
        domains.set(domain, "name", domain_alias.get(next, "name"), db_table::to_file, db_table::notify);
        return;
    }
    if (log_enabled(log_webserver, level_warning))
        log_add_message(log_webserver, level_warning, str("Deleting last alias, removing all domain data"), str::null);
    delete_domain(domain);
}
