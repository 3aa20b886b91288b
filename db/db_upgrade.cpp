// The upgrade and tidying of the stored configuration after the tables are
// loaded, and the random password and PIN generators. Called by the global
// settings load at start-up and after a restore; it removes only rows that
// point nowhere and files those rows name, and never trusts a stored
// monotonic time from an earlier run.
#include "db/db_upgrade.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/access_rows.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/prompts_moh.h"
#include "db/renumber.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "db/trunk_headers.h"
#include "db/voicemail_files.h"
#include "db/wipers.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "settings/settings_registry.h"

bool upgrade_writes_deferred = false;

namespace {

// The version to store once the deferred rows are written.
str deferred_version;

void log_general_text(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str::null);
}

std::vector<int> rows_of(db_table& table) {
    std::set<int> rows = table.list_rows(db_table::no_limit, 0, false);
    return std::vector<int>(rows.begin(), rows.end());
}

// a*100 + b*10 + c of the setting `version` "a.b.c".
int stored_version_number() {
    str version = ctrl_read_registry(setting::version);
    return version.field(0, '.').to_int() * 100 + version.field(1, '.').to_int() * 10 + version.field(2, '.').to_int();
}

void fill_domain_defaults(int domain) {
    struct default_value {
        const char* column;
        const char* value;  // null: generated
    };
    const default_value defaults[] = {
        {"code_connect", "*601"}, {"code_seize", "*602"}, {"code_unseize", "*603"}, {"code_readvm", "*604"},
        {"code_cm", "*54"},       {"prov_user", "admin"}, {"prov_pass", nullptr},   {"prov_pin", nullptr},
    };
    bool changed = false;
    for (const default_value& d : defaults) {
        str column(d.column);
        if (!domains.get(domain, column).empty()) continue;
        str value = d.value ? str(d.value) : column.equals("prov_pass") ? random_password() : random_pin();
        domains.set(domain, column, value, db_table::in_memory, db_table::notify);
        changed = true;
    }
    // One write of the row file for all of the domain's new values.
    if (changed) domains.write_row(domain, true);
}

void check_aliases() {
    const str user("user"), domain("domain"), name("name"), display("display");
    for (int row : rows_of(user_alias)) {
        if (!user_alias.has_row(row)) continue;
        str alias_name = user_alias.get(row, name);
        int account = user_alias.get_int(row, user);
        int alias_domain = user_alias.get_int(row, domain);
        bool valid = true;
        if (!users.has_row(account)) {
            log_general_text(
                0, str_format("User alias %s points to non-existing user %d: Removing alias.", &alias_name, account));
            valid = false;
        }
        if (!domains.has_row(alias_domain)) {
            log_general_text(0, str_format("User alias %s points to non-existing domain %d: Removing alias.",
                                           &alias_name, alias_domain));
            valid = false;
        }
        if (!valid) {
            delete_alias(row);
            continue;
        }
        deferred_row_writes later(upgrade_writes_deferred);
        if (alias_name.left(4).equals("tel:")) {
            alias_name = str("+") + alias_name.substr(4);
            user_alias.set(row, name, alias_name, db_table::to_file, db_table::notify);
        }
        if (user_alias.get(row, display).empty())
            user_alias.set(row, display, number_to_display(alias_domain, alias_name), db_table::to_file,
                           db_table::notify);
    }
}

void upgrade_extension(int account, int version) {
    auto get = [account](const char* column) { return get_extension_setting(account, str(column)); };
    auto put = [account](const char* column, const str& value) { set_extension_value(account, str(column), value); };

    str plan = get("dial_plan");
    if (!plan.empty()) {
        users.set(account, "dial_plan", plan, db_table::to_file, db_table::notify);
        put("dial_plan", str());
    }
    put("mac", get("mac").to_upper());
    put("cell_dis", get("cell_dis"));
    {
        // Values of the row alone, which a start after a kill fills in
        // again from the loaded row: their write may wait.
        deferred_row_writes later(upgrade_writes_deferred);
        if (version < 204 && get("web_pass").empty()) put("web_pass", get("password"));
        if (get("web_pass").equals("*")) put("web_pass", random_password());
        if (get("password").equals("*")) put("password", random_password());
        if (get("mb_pin").equals("*")) put("mb_pin", random_pin());

        str mwi = get("mwi");
        if (mwi.equals("em_att")) {
            put("mwi", str("false"));
            put("email_vmail", str("attach"));
            put("vmail_option", str("delete"));
        } else if (mwi.equals("mwi")) {
            put("mwi", str("true"));
        }
    }

    if (get("name_use").equals("personal")) {
        str address = user_address(account);
        log_general_text(5, str_format("Upgrade personal greeting for user %s", &address));
        str old_file = str_format("recordings/personal%d.wav", account);
        str content = load_file(old_file, 1);
        if (!content.empty()) {
            str new_file = personal_greeting_file(account, str("1"));
            put("personal_greetings", str("1"));
            put("personal", new_file);
            // The old file goes only once its content is safe in the new one.
            if (write_file(content, new_file, false)) remove_file(old_file, 1);
        }
        put("name_use", str(mailbox_name_file(account).file_exists() ? "true" : "false"));
    }
}

void check_users(int version) {
    const str type_column("type"), id_column("id"), alias_column("alias");
    for (int account : rows_of(users)) {
        if (!users.has_row(account)) continue;
        str type = users.get(account, type_column);
        int row = users.get_int(account, id_column);
        if (type.equals("extensions")) {
            upgrade_extension(account, version);
        } else if (type.equals("acds")) {
            str speed = acds.get(row, "speed_limit");
            str delay = speed.field(1, '/');
            if (!delay.empty()) {
                acds.set(row, "speed_limit", speed.field(0, '/'), db_table::to_file, db_table::notify);
                acds.set(row, "delay", delay, db_table::to_file, db_table::notify);
            }
        }
        str alias = users.get(account, alias_column);
        bool valid = user_alias.has_row(alias.to_int());
        if (type.equals("extensions") && !extensions.has_row(row)) valid = false;
        if (type.equals("colines") && !colines.has_row(row)) valid = false;
        if (valid) continue;
        log_general_text(0, str_format("Database sanity check: Deleting user %d (%s)", account, &alias));
        delete_user(account);
        users.delete_row(account);
        user_alias.delete_where("user", str(account, 0));
    }
}

void check_colines() {
    const str user("user"), ts("ts"), leg("leg"), trunk("trunk");
    for (int line : rows_of(colines)) {
        colines.set(line, user, str(), db_table::in_memory, db_table::notify);
        colines.set(line, ts, str(), db_table::in_memory, db_table::notify);
        colines.set(line, leg, str(), db_table::to_file, db_table::notify);
        int account = users.find("id", str(line, 0), "type", str("colines"));
        if (account != 0 && trunks.has_row(colines.get_int(line, trunk))) continue;
        log_general_text(0, str_format("Database sanity check: Deleting coline %d", line));
        if (account != 0) delete_user(account);
        colines.delete_row(line);
    }
}

void check_messages() {
    const str filename("filename");
    for (int row : rows_of(messages)) {
        str file = messages.get(row, filename);
        if (file.empty() || file_size(file) > 0) continue;
        log_general_text(2,
                         str_format("Deleting message %d because the associated file %s is not present", row, &file));
        messages.delete_row(row);
    }
}

}  // namespace

str random_password() {
    // Printable ASCII only: a row file holding the password must stay valid
    // UTF-8, and a phone's keypad or web form must be able to type it.
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!.$%&/()=+#*_-";
    constexpr int size = sizeof(alphabet) - 1;
    static_assert(size == 76, "the password alphabet has 76 bytes");
    str out;
    for (int i = 0; i < 16; i++) out += alphabet[random_below(size)];
    return out;
}

str random_pin() {
    str out;
    for (int i = 0; i < 10; i++) out += static_cast<char>('0' + random_below(10));
    return out;
}

void sanity_check_accounts(db_table& table, const str& type) {
    const str id("id"), type_column("type");
    for (int row : rows_of(table)) {
        if (users.find(id, str(row, 0), type_column, type) != 0) continue;
        log_general_text(0, str_format("Database sanity check: Deleting account %d (type %s)", row, &type));
        table.delete_row(row);
    }
}

void upgrade_database() {
    // Written only when it differs, so that a restart of an unchanged
    // system rewrites nothing.
    const str recordings_index("recordings/index.txt");
    if (load_file(recordings_index, 1) != " ") write_file(str(" "), recordings_index, false);
    wipe_pending_files();
    int version = stored_version_number();
    // A later load (a restore) stores its own version.
    deferred_version.clear();

    for (int domain : rows_of(domains)) {
        fill_domain_defaults(domain);
        renumber_domain(domain, false);
    }
    check_aliases();
    check_users(version);
    for (db_table* t :
         {&extensions, &attendants, &callingcards, &hunts, &hoots, &srvflags, &ivrnodes, &acds, &conferences, &orbits})
        sanity_check_accounts(*t, t->name);
    check_colines();
    for (int trunk : rows_of(trunks))
        if (trunks.get(trunk, "hf").empty()) set_default_trunk_headers(trunk, trunks.get(trunk, "privacy"));

    if (mohs.size() == 0) {
        int row = mohs.new_row(false);
        mohs.set(row, "name", str("File moh.wav"), db_table::in_memory, db_table::notify);
        mohs.set(row, "type", str("file"), db_table::in_memory, db_table::notify);
        mohs.set(row, "file", str("moh.wav"), db_table::in_memory, db_table::notify);
        mohs.set(row, "string", make_moh_source(str("file"), str("moh.wav")), db_table::in_memory, db_table::notify);
        mohs.write_row(row, true);
    }
    check_messages();

    bool legacy = legacy_record_flag || !legacy_mailbox_call.empty();
    if (legacy_record_flag) {
        for (int domain : rows_of(domains)) {
            domains.set(domain, "record_start", legacy_record_start, db_table::to_file, db_table::notify);
            domains.set(domain, "record_end", legacy_record_end, db_table::to_file, db_table::notify);
        }
        save_config();
    }
    if (!legacy_mailbox_call.empty())
        for (int domain : rows_of(domains))
            domains.set(domain, "mailbox_call", legacy_mailbox_call, db_table::to_file, db_table::notify);
    // The consoles' switch-off is for finding a problem while the system
    // runs: every start ends it, or the consoles would stay off for good.
    ctrl_write_registry(setting::web_console_disabled, str("false"), true);
    if (legacy) {
        save_config();
        // Copied once: a later reload of the settings must not copy the old
        // values over what the domains hold by then.
        legacy_record_start.clear();
        legacy_record_end.clear();
        legacy_mailbox_call.clear();
        legacy_record_flag = false;
    }

    if (version < 200) {
        const str first_name("first_name"), display_name_column("display_name");
        // Tables written without a settings file (a root prepared by hand or
        // by a tool) have no version either: the upgrade is announced only
        // when an extension still has its names in the 1.x form.
        bool names_to_split = false;
        for (int row : rows_of(extensions))
            if (extensions.get(row, first_name).empty() && !extensions.get(row, display_name_column).empty())
                names_to_split = true;
        if (names_to_split) log_general_text(0, str("Upgrading from 1.x to 2.0"));
        deferred_row_writes later(upgrade_writes_deferred);
        for (int row : rows_of(extensions)) {
            if (!extensions.get(row, first_name).empty()) continue;
            str names = extensions.get(row, display_name_column);
            extensions.set(row, first_name, names.field(0, ' '), db_table::in_memory, db_table::notify);
            extensions.set(row, display_name_column, names.fields_from(1, ' '), db_table::to_file, db_table::notify);
        }
        // The rows the upgrade filled in for the older version are on disk
        // before the version that says so.
        if (upgrade_writes_deferred && deferred_rows_size() > 0)
            deferred_version = str("2.0.4");
        else
            ctrl_write_registry(setting::version, str("2.0.4"), true);
    }
}

void finish_deferred_upgrade() {
    if (deferred_version.empty()) return;
    ctrl_write_registry(setting::version, deferred_version, true);
    deferred_version.clear();
}

void reset_volatile_state() {
    const str date("date"), ad("ad");
    for (int row : rows_of(registrations)) {
        if (registrations.get(row, date).empty()) continue;
        str expiry = registrations.get(row, ad);
        if (expiry.empty()) {
            delete_registration(row);
            continue;
        }
        // The stored monotonic expiry means nothing after a reboot: the
        // wall-clock one gives the seconds left.
        int64_t left_ms = static_cast<int64_t>(ms_timestamp(expiry).value) - static_cast<int64_t>(ms_timestamp().value);
        int64_t left = left_ms / 1000;
        if (left <= 0) {
            delete_registration(row);
            continue;
        }
        if (left > INT_MAX) left = INT_MAX;
        rtimestamp due = rtimestamp::current();
        due += rtimestamp::from_seconds(static_cast<int>(left));
        registrations.set(row, date, due.to_hex(), db_table::in_memory, db_table::notify);
    }
    regidx.delete_all();
    {
        // A row the upgrade filled in keeps waiting for its deferred write.
        deferred_row_writes later(upgrade_writes_deferred);
        for (int row : rows_of(extensions)) extensions.set(row, "avail", str(), db_table::to_file, db_table::notify);
    }
    for (int row : rows_of(trunks)) trunks.set(row, "status", str(), db_table::in_memory, db_table::notify);

    load_access_rows();
}
