#include "web/actions/account_actions.h"

#include <set>
#include <vector>

#include "apps/voicemail/mwi_notifications.h"
#include "apps/voicemail/user_recordings.h"
#include "apps/voicemail/voice_messages.h"
#include "bus/recording_messages.h"
#include "core/dial_patterns.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/caller_identity.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/number_forms.h"
#include "db/pin_rule.h"
#include "db/registrations.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "media/wav_format.h"
#include "presence/account_state.h"
#include "registrar/registrar_message_handlers.h"
#include "settings/settings_registry.h"
#include "web/actions/account_csv.h"
#include "web/actions/account_recordings.h"
#include "web/actions/form_actions.h"
#include "web/actions/form_guards.h"
#include "web/pages/account_selection.h"
#include "web/server/web_sessions.h"

namespace {

std::vector<str> words_of(const str& text, const str& separators) {
    std::vector<str> words;
    for (int i = 0;; i++) {
        str word = text.word(i, separators);
        if (word.empty()) break;
        words.push_back(word);
    }
    return words;
}

// The account shown, when it is one of the session's domain.
bool account_of_session_domain(const form_context& c) {
    return c.account >= 1 && users.has_row(c.account) && users.get(c.account, "domain") == c.session.get(str("domain"));
}

// A hint's prefix or extension that would leave the folder `recordings`.
bool unsafe_name_part(const str& part) { return part.contains('/') || part.contains('\\') || part.find("..") >= 0; }

// A new account: the session's account (the one shown) must not be given
// the names instead, so it is set aside while the account is made.
int create_new_account(http_session& session, const std::vector<str>& names, const str& type) {
    str shown = session.get(str("id"));
    session.erase(str("id"));
    int account = create_user(session, names, type);
    if (!shown.empty()) session.set(str("id"), shown);
    return account;
}

// The columns of `users` that tie an account to its domain, table and
// names; no form writes them directly.
bool is_identity_column(const str& column) {
    return column == "domain" || column == "type" || column == "id" || column == "alias";
}

bool is_secret_column(const str& column) { return column == "password" || column == "web_pass" || column == "mb_pin"; }

// A user's or console's own pages change only the user's own call settings:
// rights, limits, dial plans, devices, credit and names stay the
// administrators'. A column that a `usr_change_` switch governs is the
// user's only while the switch allows it.
bool own_page_may_write(const str& column) {
    static const struct {
        const char* column;
        int setting;  // -1: no switch
    } columns[] = {
        {"first_name", -1},
        {"display_name", -1},
        {"tagline", -1},
        {"password", setting::usr_change_sippass},
        {"web_pass", setting::usr_change_webpass},
        {"lang_web", -1},
        {"lang_audio", -1},
        {"tz", -1},
        {"block_cid", -1},
        {"anonymous", setting::usr_change_iac},
        {"dnd", -1},
        {"cw", -1},
        {"cfa", -1},
        {"cfb", -1},
        {"cfn", -1},
        {"cfd", -1},
        {"cfn_timeout", setting::usr_change_cfnat},
        {"email_address", -1},
        {"email_vmail", setting::usr_change_sammbe},
        {"vmail_option", setting::usr_change_asam},
        {"email_missed", -1},
        {"email_mb_full", -1},
        {"email_all", -1},
        {"email_black_call", -1},
        {"mb_enable", setting::usr_change_mbe},
        {"mb_timeout", setting::usr_change_tumpu},
        {"mb_size", setting::usr_change_mnom},
        {"mailbox_escape", setting::usr_change_mea},
        {"mb_pin", -1},
        {"wakeup", -1},
        {"buddies", setting::usr_change_watch},
        {"presence", setting::usr_change_watch},
        {"pacusers", -1},
        {"cell_dis", -1},
        {"cell_time", -1},
        {"cell_mwi", -1},
        {"cell_acd", -1},
        {"cell_conn", -1},
        {"cell_c2d", -1},
        {"adrbook_pref", -1},
        {"include_local", -1},
    };
    for (const auto& c : columns) {
        if (column != c.column) continue;
        if (c.setting < 0) return true;
        // The watch lists are the user's only when switched on; the other
        // switches are on unless "false".
        if (c.setting == setting::usr_change_watch) return ctrl_read_registry(c.setting) == "true";
        return ctrl_read_registry(c.setting) != "false";
    }
    return false;
}

// A new mailbox PIN takes the rule the phone's dialogue applies; a refused
// one is not stored and the page says why. Sending the stored PIN again
// changes nothing and is no new PIN.
bool pin_refused(form_context& c, int account, const str& column, const str& value) {
    pin_fault fault = account_pin_fault(account, column, value);
    if (fault == pin_fault::none) return false;
    note_form_error(c.session, pin_fault_word(fault));
    return true;
}

bool is_own_page_session(const http_session& session) {
    return session.level == level_user || session.level == level_console;
}

// The column of the account's type row that the session may write.
bool session_may_write(const http_session& session, const str& type, const str& column) {
    return !is_own_page_session(session) || (type == "extensions" && own_page_may_write(column));
}

}  // namespace

str picture_extension(const str& data) {
    auto starts = [&data](const char* magic, int n) { return data.length() >= n && data.left(n).equals(magic, n); };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return str(".png");
    if (starts("\xff\xd8\xff", 3)) return str(".jpg");
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return str(".gif");
    if (starts("BM", 2) && data.length() > 26) return str(".bmp");
    return str();
}

// ---- editaccount ------------------------------------------------------------

namespace {

struct edited_account {
    int account = 0;
    str type;
    db_table* table = nullptr;
    int row = 0;  // the type row
};

void replace_aliases(form_context& c, const edited_account& a) {
    str hint = c.argument("alias_hint");
    // The account's names are the administrators' to give.
    if (hint.empty() || is_own_page_session(c.session)) return;
    str value = c.argument(hint.field(0, ':').c_str());
    std::vector<str> names = words_of(value, str(" \t"));
    if (names.empty()) return;
    str current;
    for (const str& name : words_of(alias_displays(a.account, false), str(" \t"))) {
        if (!current.empty()) current += ' ';
        current += name;
    }
    str wanted;
    for (const str& name : names) {
        if (!wanted.empty()) wanted += ' ';
        wanted += name;
    }
    if (wanted != current) create_user(c.session, names, a.type);
}

void add_unchecked_boxes(form_context& c) {
    std::vector<str> words = words_of(c.argument("check_hint"), str(" \t"));
    if (words.empty()) return;
    for (size_t i = 1; i < words.size(); i++)
        if (!c.arguments.count(words[i])) c.arguments[words[i]] = words[0];
}

void store_wav_files(form_context& c, const edited_account& a) {
    for (const str& item : words_of(c.argument("wav_hint"), str(" \t"))) {
        str field = item.field(0, ':'), column = item.field(1, ':'), prefix = item.field(2, ':');
        if (unsafe_name_part(prefix) || !a.table->has_column(column) || !session_may_write(c.session, a.type, column))
            continue;
        auto data = c.arguments.find(field);
        if (data == c.arguments.end() || !is_valid_wav(data->second)) continue;
        str path = str("recordings/") + prefix + str(a.account, 0) + str(".wav");
        // The old file goes here, before the new one is written; the media
        // side then only drops its cached copy.
        remove_file(path, 1);
        if (!write_file(data->second, path)) continue;
        post_delete_file(path, true);
        a.table->set(a.row, column, path, db_table::in_memory, db_table::silently);
    }
}

void store_picture(form_context& c, const edited_account& a) {
    str hint = c.argument("image_hint");
    if (hint.empty()) return;
    str field = hint.field(0, ':'), column = hint.field(1, ':'), prefix = hint.field(2, ':');
    // The own pages set the picture only by uploading one, never as a text.
    bool allowed = !is_own_page_session(c.session) || (a.type == "extensions" && column == "picture");
    if (unsafe_name_part(prefix) || !a.table->has_column(column) || !allowed) return;
    str data = c.argument(field.c_str());
    if (data.empty()) return;
    // The bytes decide what the picture is; a file of another kind is
    // never stored, so the page can serve it as the image it claims to be.
    str extension = picture_extension(data);
    if (extension.empty()) {
        str who = session_user_name(c.session);
        log_line(log_webserver, level_event, "Picture upload by %s is not a PNG, JPEG, GIF or BMP image", &who);
        note_form_error(c.session, "picture");
        return;
    }
    str name = str("/") + prefix + str(a.account, 0) + extension;
    if (!write_file(data, str("recordings") + name)) return;
    a.table->set(a.row, column, str("http://{x-pre-http}/images") + name, db_table::in_memory, db_table::silently);
}

// A field "table:column:variable": only the account's own `users` row and
// its own type row, whatever row the variable would name.
void write_qualified_field(form_context& c, const edited_account& a, const str& name, const str& value) {
    str table_name = name.field(0, ':'), column = name.field(1, ':'), variable = name.field(2, ':');
    if (!is_table_name(table_name)) return;
    int row = c.session.get(variable).to_int();
    db_table& table = table_by_name(table_name);
    bool own_users_row = table_name == "users" && row == a.account;
    bool own_type_row = table_name == a.type && (row == a.row || row == 0);
    if (!own_users_row && !own_type_row) return;
    if (is_own_page_session(c.session) && (own_users_row || !session_may_write(c.session, a.type, column))) return;
    if (!table.has_column(column) || (value.empty() && is_secret_column(column))) return;
    if (table_name == "users" && is_identity_column(column)) return;
    if (table_name == "extensions" && pin_refused(c, a.account, column, value)) return;
    int target = own_users_row ? a.account : a.row;
    if (apply_account_field_rules(c.session.level, table_name, a.account, column, value)) {
        if (table_name == "users" && column == "ani") {
            str who = session_user_name(c.session);
            log_line(log_webserver, level_notice,
                     "%s does not have the permission to assign the ANI. Contact the PBX administrator", &who);
        }
        return;
    }
    table.set(target, column, value, db_table::to_file, db_table::notify);
}

}  // namespace

void run_editaccount(form_context& c) {
    if (!account_of_session_domain(c)) return;
    edited_account a;
    a.account = c.account;
    a.type = users.get(a.account, "type");
    a.row = users.get_int(a.account, "id");
    if (!is_table_name(a.type) || a.row == 0) return;
    a.table = &table_by_name(a.type);
    replace_aliases(c, a);
    add_unchecked_boxes(c);
    store_wav_files(c, a);
    store_picture(c, a);
    // The fields that carry uploaded files are no column values, whatever
    // their names.
    std::set<str> upload_fields;
    for (const str& item : words_of(c.argument("wav_hint"), str(" \t"))) upload_fields.insert(item.field(0, ':'));
    if (!c.argument("image_hint").empty()) upload_fields.insert(c.argument("image_hint").field(0, ':'));
    for (const auto& field : std::map<str, str>(c.arguments)) {
        const str& name = field.first;
        if (upload_fields.count(name)) continue;
        if (name.contains(':')) {
            if (!name.field(1, ':').empty()) write_qualified_field(c, a, name, field.second);
            continue;
        }
        if (!a.table->has_column(name) || !session_may_write(c.session, a.type, name)) continue;
        // The pages never show a secret, so an empty secret field keeps it.
        if (field.second.empty() && is_secret_column(name)) continue;
        if (a.type == "extensions" && pin_refused(c, a.account, name, field.second)) continue;
        if (apply_account_field_rules(c.session.level, a.type, a.account, name, field.second)) {
            // A limit the session may not raise is kept; the page says so.
            if (a.type == "extensions" && name == "max_regs" && a.table->get(a.row, name) != field.second)
                note_form_error(c.session, "max_regs");
            continue;
        }
        a.table->set(a.row, name, field.second, db_table::in_memory, db_table::silently);
    }
    a.table->write_row(a.row, true);
    if (c.argument("update_hint") == "true") notify_account_state(a.account, 0);
    note_form_saved(c.session);
}
const form_action editaccount_action{"editaccount", form_test::any, nullptr, run_editaccount, 420};

// ---- bulkupdate -------------------------------------------------------------

void run_bulkupdate(form_context& c) {
    str table = c.argument("tbls"), column = c.argument("col_names"), value = c.argument("val");
    str selection = c.argument("range_value");
    int domain = c.session.get(str("domain")).to_int();
    if (domain == 0) {
        log_line(log_webserver, level_event, "Bulk update: domain index is not set");
        return;
    }
    if (!is_table_name(table) || !is_account_table(table)) {
        log_line(log_webserver, level_event, "Bulk update: table %s does not exist", &table);
        return;
    }
    std::set<int> selected;
    select_accounts_by_spec(selected, selection, domain, table);
    if (selected.empty()) {
        log_line(log_webserver, level_event, "Bulk update: no account(s) found in table %s for %s", &table, &selection);
        return;
    }
    db_table& rows = table_by_name(table);
    if (!rows.has_column(column)) return;
    for (int account : selected) {
        // The editor's limits hold for a bulk change as for one account.
        if (table == "extensions" && pin_refused(c, account, column, value)) continue;
        if (apply_account_field_rules(c.session.level, table, account, column, value)) continue;
        int row = users.get_int(account, "id");
        if (row != 0) rows.set(row, column, value, db_table::to_file, db_table::notify);
    }
    note_form_saved(c.session);
}
const form_action bulkupdate_action{"bulkupdate", form_test::exact, guard_manage_accounts, run_bulkupdate, 430};

// ---- addacc -----------------------------------------------------------------

namespace {

void add_extensions_from_form(form_context& c) {
    str plan = c.argument("dialplan"), pnp = c.argument("pnp");
    str default_mac = pnp == "temp" ? str("?") : pnp == "perm" ? str("*") : str();
    for (int i = 1; i <= 10; i++) {
        auto field = [&c, i](const char* name) { return c.argument((std::string(name) + std::to_string(i)).c_str()); };
        str names_text = field("account");
        if (names_text.empty()) continue;
        int account = create_new_account(c.session, words_of(names_text, str("/")), str("extensions"));
        if (account == 0) continue;
        int row = extensions.new_row(true);
        users.set(account, "epid", new_epid(), db_table::to_file, db_table::notify);
        users.set(account, "id", str(row, 0), db_table::to_file, db_table::notify);
        users.set(account, "dial_plan", plan, db_table::to_file, db_table::notify);
        str mac = field("mac");
        const std::pair<const char*, str> values[] = {
            {"first_name", field("first_name")},
            {"display_name", field("last_name")},
            {"password", field("pass_sip")},
            {"web_pass", field("pass_web")},
            {"mb_pin", field("pin")},
            {"email_address", field("email")},
            {"mac", mac.empty() ? default_mac : mac},
        };
        for (const auto& v : values)
            if (!v.second.empty() && !pin_refused(c, account, str(v.first), v.second))
                set_extension_value(account, str(v.first), v.second);
        extensions.write_row(row, true);
        if (c.domain != 0 && !domains.cell_is(c.domain, "welcome_email", "false")) send_welcome_email(account);
    }
}

void add_accounts_from_names(form_context& c, const str& type) {
    for (const str& word : words_of(c.argument("account"), str(" \t"))) {
        int account = create_new_account(c.session, words_of(word, str("/")), type);
        if (account == 0 || !is_table_name(type)) continue;
        int row = table_by_name(type).new_row(true);
        if (type == "extensions") users.set(account, "epid", new_epid(), db_table::to_file, db_table::notify);
        users.set(account, "id", str(row, 0), db_table::to_file, db_table::notify);
    }
}

}  // namespace

void run_addacc(form_context& c) {
    // The page shows what this request's creations left.
    for (const char* result :
         {"user_created", "user_exists", "invalid_user_type", "no_more_dom_accounts", "no_more_dom_extensions"})
        c.session.erase(str(result));
    if (!session_domain_chosen(c.session, "account")) return;
    str type = c.argument("type");
    if (type == "extensions") add_extensions_from_form(c);
    if (type.empty() && !c.argument("csv").empty()) create_accounts_from_csv(c.argument("csv"), c.session);
    if (type == "modify") {
        if (!c.argument("csv1").empty()) update_accounts_from_csv(c.argument("csv1"), c.session);
        return;
    }
    add_accounts_from_names(c, type);
}
const form_action addacc_action{"addacc", form_test::any, guard_manage_accounts, run_addacc, 450, true};

// ---- services of one account ---------------------------------------------------

void run_sendim(form_context& c) {
    std::vector<str> patterns = words_of(c.argument("im_dest"), str(" \t"));
    str message = c.argument("im_msg");
    int count = 0;
    if (!patterns.empty()) {
        for (int account : users.search("domain", str(c.domain, 0), db_table::no_limit, 0, false)) {
            if (account == c.account || !users.cell_is(account, "type", "extensions")) continue;
            str name = user_name(account);
            for (const str& pattern : patterns) {
                if (!match_dial_pattern(name, pattern)) continue;
                count += send_instant_message(c.account, account, 0, message, str("text/plain"), str());
                break;
            }
        }
    }
    c.session.set(str("im_delivered"), str(count, 0));
}
const form_action sendim_action{"sendim", form_test::any, nullptr, run_sendim, 520};

void run_clearreg(form_context& c) {
    if (account_of_session_domain(c)) delete_registrations_to(c.account);
}
const form_action clearreg_action{"clearreg", form_test::exact, nullptr, run_clearreg, 540};

void run_welcome(form_context& c) {
    if (account_of_session_domain(c)) send_welcome_email(c.account);
}
const form_action welcome_action{"welcome", form_test::exact, nullptr, run_welcome, 550};

void run_checksync(form_context& c) {
    int subscription = c.argument("checksync").to_int();
    if (!account_of_session_domain(c) || subscription == 0) return;
    send_event_to_subscribers(c.account, subscription, str("check-sync;reboot=true"), str(), str());
}
const form_action checksync_action{"checksync", form_test::exact, nullptr, run_checksync, 570};

void run_sq(form_context& c) {
    int account = c.session.get(str("id")).to_int();
    if (!is_extension(account)) return;
    str group = c.argument("sq");
    for (const str& name : words_of(get_extension_setting(account, "showacd"), str(" \t"))) {
        if (name != group) continue;
        int found = find_user(user_domain(account), group, false, false);
        if (found != 0) c.session.set(str("queue"), str(found, 0));
        return;
    }
}
const form_action sq_action{"sq", form_test::exact, nullptr, run_sq, 690};

void run_msgdel(form_context& c) {
    int row = c.argument("msgdel").to_int();
    if (c.account == 0 || row <= 0 || !messages.has_row(row)) return;
    if (messages.get_int(row, "user") != c.account) return;
    delete_message(row);
    update_mwi(c.account);
}
const form_action msgdel_action{"msgdel", form_test::exact, nullptr, run_msgdel, 730};

void run_addob(form_context& c) {
    int account = c.argument("user").to_int();
    // Outbound numbers only for accounts of the session's domain.
    if (!users.has_row(account) ||
        (c.session.level != level_administrator && users.get_int(account, "domain") != c.domain))
        return;
    str number = to_global_number(c.domain, c.argument("number"));
    if (number.empty()) return;
    if (outbounds.find("user", str(account, 0), "number", number) != 0) {
        str who = user_name_addr(account, str());
        log_line(log_webserver, level_detail, "The number %s already exists under outbound table for %s", &number,
                 &who);
        return;
    }
    int row = outbounds.new_row(true);
    outbounds.set(row, "number", number, db_table::to_file, db_table::notify);
    outbounds.set(row, "user", str(account, 0), db_table::to_file, db_table::notify);
}
const form_action addob_action{"addob", form_test::any, guard_manage_accounts, run_addob, 1020, true};

// ---- an account's recordings and pictures ----------------------------------------

void run_editfiles(form_context& c) {
    if (!account_of_session_domain(c) || !is_extension(c.account)) return;
    bool refused = false;
    for (const auto& field : std::map<str, str>(c.arguments)) {
        const str& name = field.first;
        bool upload = name == "name" || name == "ringback" || (name.length() > 8 && name.left(8) == "personal");
        if (!store_user_recording(c.account, name, field.second) && upload && !field.second.empty()) refused = true;
    }
    // An upload the mailbox could not play is not kept; the page says so.
    if (refused) note_form_error(c.session, "recording");
    note_form_saved(c.session);
}
const form_action editfiles_action{"editfiles", form_test::any, nullptr, run_editfiles, 440};

void run_deletewav(form_context& c) {
    str file = c.argument("file");
    if (!account_of_session_domain(c) || file.empty()) return;
    str type = users.get(c.account, "type");
    if (type == "extensions")
        delete_user_recording(c.account, file);
    else if (const account_recording_handlers* h = recording_handlers_of(type))
        h->remove(c.account, file);
}
const form_action deletewav_action{"deletewav", form_test::any, nullptr, run_deletewav, 340};

void run_deletepic(form_context& c) {
    str file = c.argument("file");
    if (account_of_session_domain(c) && !file.empty() && is_extension(c.account))
        delete_user_recording(c.account, file);
}
const form_action deletepic_action{"deletepic", form_test::any, nullptr, run_deletepic, 400};
