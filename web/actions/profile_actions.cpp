// The button profile actions. Control side, under ctrl_run_mutex.
#include "web/actions/profile_actions.h"

#include <vector>

#include "apps/voicemail/mwi_notifications.h"
#include "core/csv_cells.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/registrations.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "presence/phone_buttons.h"
#include "web/actions/form_actions.h"
#include "web/server/session_tests.h"

namespace {

// The profile exists and is of the domain.
bool profile_of_domain(int profile, int domain) {
    return profile > 0 && domain > 0 && button_lists.has_row(profile) &&
           button_lists.get_int(profile, "domain") == domain;
}

str field_of(const std::map<str, str>& fields, const str& name) {
    auto it = fields.find(name);
    return it == fields.end() ? str() : it->second;
}

// The account a key's parameter names in the domain, in decimal; "0".
str key_user(int domain, const str& parameter) {
    int account = parameter.empty() ? 0 : find_user(domain, parameter, false, false);
    return str(account, 0);
}

struct key_values {
    str number, type, parameter, label;
};

void write_new_key(int profile, int domain, const key_values& k) {
    int row = buttons.new_row(false);
    if (row == 0) return;
    auto put = [row](const char* column, const str& value) {
        buttons.set(row, str(column), value, db_table::in_memory, db_table::silently);
    };
    put("number", k.number);
    put("type", k.type);
    put("parameter", k.parameter);
    put("label", k.label);
    put("user", key_user(domain, k.parameter));
    put("line", k.parameter);
    put("profile", str(profile, 0));
    buttons.write_row(row, true);
}

// "a" followed by an optional "-" and digits: the editor row's key.
bool key_field(const str& name, int& key) {
    if (name.length() < 2 || name.at(0) != 'a') return false;
    str rest = name.substr(1);
    if (!rest.is_signed_integer()) return false;
    key = rest.to_int();
    return true;
}

void save_editor_keys(int profile, int domain, bool user_mode, const std::map<str, str>& fields) {
    for (const auto& field : fields) {
        int k = 0;
        if (!key_field(field.first, k)) continue;
        str suffix = field.first.substr(1);
        key_values v{field.second, field_of(fields, str("b") + suffix), field_of(fields, str("c") + suffix),
                     field_of(fields, str("l") + suffix)};
        int owner = k > 0 && buttons.has_row(k) ? buttons.get_int(k, "profile") : 0;
        // A user who changes a key of a shared profile of the domain gets
        // a copy of it in the own profile; the shared key stays.
        bool copy =
            k == 0 || (user_mode && owner != profile && owner > 0 && button_lists.get_int(owner, "domain") == domain &&
                       button_lists.get(owner, "user").empty());
        if (copy) {
            if (!v.number.empty()) write_new_key(profile, domain, v);
            continue;
        }
        if (owner != profile) {
            log_line(log_webserver, level_event, "Invalid button reference");
            continue;
        }
        if (v.number.empty()) {
            buttons.delete_row(k);
            continue;
        }
        auto put = [k](const char* column, const str& value) {
            buttons.set(k, str(column), value, db_table::in_memory, db_table::silently);
        };
        put("number", v.number);
        put("type", v.type);
        put("user", key_user(domain, v.parameter));
        put("line", v.parameter);
        put("parameter", v.parameter);
        put("label", v.label);
        buttons.write_row(k, true);
    }
}

bool valid_key_number(const str& number) {
    if (number == "dnd") return true;
    if (!number.is_integer()) return false;
    int n = number.to_int();
    return n >= 1 && n <= 138;
}

// The usable lines replace the keys; none usable leaves them as they were.
void import_keys(int profile, int domain, const str& csv) {
    str text = csv;
    std::vector<key_values> usable;
    int lines = 0;
    while (!text.empty()) {
        str line = csv_take_line(text);
        if (line.empty()) continue;
        lines++;
        key_values v;
        v.number = csv_cell_value(csv_take_field(line, ';'));
        v.type = csv_cell_value(csv_take_field(line, ';'));
        v.parameter = csv_cell_value(csv_take_field(line, ';'));
        v.label = csv_cell_value(csv_take_field(line, ';'));
        if (!valid_key_number(v.number) || v.type.empty()) continue;
        usable.push_back(v);
    }
    if (usable.empty()) {
        log_line(log_webserver, level_warning,
                 "Button profile %d: none of the %d lines of the import is usable; not changed", profile, lines);
        return;
    }
    buttons.delete_where("profile", str(profile, 0));
    for (const key_values& v : usable) write_new_key(profile, domain, v);
    int count = static_cast<int>(usable.size());
    log_line(log_webserver, level_event, "Button profile %d: imported %d of %d lines", profile, count, lines);
}

}  // namespace

void push_buttons_to_user_phones(int account) {
    if (account <= 0) return;
    for (int registration : registrations_of_user(account, str())) {
        send_buttons_to_phone(registration);
        send_event_to_subscribers(account, registration, str("check-sync;reboot=false"), str(), str());
    }
}

void refresh_button_users(int domain) {
    for (int profile : button_lists.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        for (int key : buttons.search("profile", str(profile, 0), db_table::no_limit, 0, false)) {
            str parameter = buttons.get(key, "parameter");
            if (parameter.empty()) continue;
            buttons.set(key, "user", key_user(domain, parameter), db_table::to_file, db_table::notify);
        }
    }
}

void save_button_profile(http_session& session, const std::map<str, str>& fields) {
    int domain = session.get(str("domain")).to_int();
    bool user_mode = session.level == level_user || field_of(fields, str("mode")) == "user";
    if (session.level > level_user) return;
    int profile = 0, account = 0;
    if (user_mode) {
        account = session.get(str("id")).to_int();
        if (account <= 0 || user_domain(account) != domain || !users.cell_is(account, "type", "extensions")) {
            log_line(log_webserver, level_warning, "Could not save buttons: account %d is not of the domain", account);
            return;
        }
        profile = button_lists.find("user", str(account, 0));
        if (profile == 0) {
            profile = button_lists.new_row(false);
            if (profile == 0) return;
            button_lists.set(profile, "domain", str(domain, 0), db_table::in_memory, db_table::silently);
            button_lists.set(profile, "user", str(account, 0), db_table::to_file, db_table::notify);
        }
        set_extension_value(account, str("profile"), str(profile, 0));
    } else {
        profile = field_of(fields, str("button")).to_int();
    }
    if (!profile_of_domain(profile, domain)) {
        str own = button_lists.get(profile, "domain"), logged(domain, 0);
        log_line(log_webserver, level_warning,
                 "Could not save buttons because it affects another domain. Button domain %s, logged in domain %s",
                 &own, &logged);
        return;
    }
    str name = field_of(fields, str("name")).trim(str::lws);
    if (!name.empty()) button_lists.set(profile, "name", name, db_table::to_file, db_table::notify);
    str csv = field_of(fields, str("csv"));
    if (csv.empty())
        save_editor_keys(profile, domain, user_mode, fields);
    else
        import_keys(profile, domain, csv);
    note_form_saved(session);
    if (user_mode) {
        push_buttons_to_user_phones(account);
        return;
    }
    for (int user : profile_users(profile)) push_buttons_to_user_phones(user);
}

void choose_button_profile(http_session& session, const std::map<str, str>& fields) {
    int domain = session.get(str("domain")).to_int();
    int account = session.get(str("id")).to_int();
    if (session.level > level_user || account <= 0 || domain <= 0 || user_domain(account) != domain) return;
    int own = button_lists.find("user", str(account, 0));
    str chosen = field_of(fields, str("profile"));
    if (!chosen.empty() && chosen.to_int() == own && own > 0) return;
    // Only a shared profile of the domain, or none.
    if (!chosen.empty()) {
        int profile = chosen.to_int();
        if (!profile_of_domain(profile, domain) || !button_lists.get(profile, "user").empty()) {
            log_line(log_webserver, level_warning, "Button profile %s is not a profile of the domain; not chosen",
                     &chosen);
            return;
        }
        chosen = str(profile, 0);
    }
    if (own > 0) delete_button_profile(own);
    set_extension_value(account, str("profile"), chosen);
    push_buttons_to_user_phones(account);
}

void run_addbutton(form_context& c) {
    if (!is_admin_or_domain_session(c.session)) return;
    str name = c.argument("name").trim(str::lws);
    if (name.empty() || c.domain <= 0) return;
    create_button_profile(c.domain, name);
}
const form_action addbutton_action{"addbutton", form_test::any, guard_admin_or_domain, run_addbutton, 280};

void run_bd(form_context& c) {
    int profile = c.argument("bd").to_int();
    if (!is_admin_or_domain_session(c.session) || !profile_of_domain(profile, c.domain)) return;
    delete_button_profile(profile);
}
const form_action bd_action{"bd", form_test::exact, guard_admin_or_domain, run_bd, 670};

void run_bc(form_context& c) {
    int profile = c.argument("bc").to_int();
    if (!is_admin_or_domain_session(c.session) || !profile_of_domain(profile, c.domain)) return;
    str name = button_lists.get(profile, "name");
    str candidate = str_format("%s (Copy)", &name);
    for (int n = 2; button_lists.find("name", candidate) > 0; n++) candidate = str_format("%s (Copy %d)", &name, n);
    copy_button_profile(profile, candidate);
}
const form_action bc_action{"bc", form_test::exact, guard_admin_or_domain, run_bc, 720};

void run_savebutton(form_context& c) { save_button_profile(c.session, c.arguments); }
const form_action savebutton_action{"savebutton", form_test::any, nullptr, run_savebutton, 490};

void run_editbutton(form_context& c) { choose_button_profile(c.session, c.arguments); }
const form_action editbutton_action{"editbutton", form_test::any, nullptr, run_editbutton, 500};
