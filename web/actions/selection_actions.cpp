#include "web/actions/selection_actions.h"

#include "apps/voicemail/voice_messages.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_actions.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/registrations.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "web/actions/form_actions.h"
#include "web/pages/password_strength.h"
#include "web/pages/trunk_provisioning.h"
#include "web/server/web_sessions.h"

std::vector<int> selected_rows(const std::map<str, str>& fields) {
    std::vector<int> rows;
    for (const auto& field : fields) {
        str name = field.first.trim_left('_');
        int mark = name.find("_");
        if (mark < 0) continue;
        str second = name.substr(mark).trim_left('_');
        int number = 0, i = 0;
        for (; i < second.length() && second.at(i) >= '0' && second.at(i) <= '9' && number < 100000000; i++)
            number = number * 10 + (second.at(i) - '0');
        if (i > 0 && number != 0) rows.push_back(number);
    }
    return rows;
}

namespace {

bool is_admin(const form_context& c) { return c.session.level == level_administrator; }

str session_domain(const form_context& c) { return c.session.get(str("domain")); }

// The alias row's account when the row exists and passes the test: of the
// session's domain (always with the domain test, for sessions below the
// system administrator otherwise), of type extensions with the extension
// test. 0 otherwise.
enum class alias_test { none, domain, extension };

int alias_account(const form_context& c, int alias, alias_test test) {
    if (!user_alias.has_row(alias)) return 0;
    bool same_domain = user_alias.get(alias, "domain") == session_domain(c);
    if ((test != alias_test::none || !is_admin(c)) && !same_domain) return 0;
    int account = user_alias.get_int(alias, "user");
    if (!users.has_row(account)) return 0;
    if (test == alias_test::extension && !users.cell_is(account, "type", "extensions")) return 0;
    return account;
}

template <typename Effect>
void for_selected_aliases(form_context& c, alias_test test, Effect effect) {
    for (int alias : selected_rows(c.arguments))
        if (int account = alias_account(c, alias, test)) effect(alias, account);
}

void set_on_extensions(form_context& c, const char* column, const char* value) {
    for_selected_aliases(c, alias_test::extension,
                         [&](int, int account) { set_extension_value(account, str(column), str(value)); });
}

// A row of a table with a `domain` column that the session may change.
bool domain_row(const form_context& c, db_table& table, int row, bool test_always) {
    if (!table.has_row(row)) return false;
    if (!test_always && is_admin(c)) return true;
    return table.get(row, "domain") == session_domain(c);
}

// The account's own rows of messages or outbounds; without an account
// the error is logged once and nothing happens.
template <typename Effect>
void for_own_rows(form_context& c, db_table& table, const char* error, Effect effect) {
    if (c.account == 0) {
        log_line(log_webserver, level_event, str(error));
        return;
    }
    for (int row : selected_rows(c.arguments))
        if (table.has_row(row) && table.get(row, "user").to_int() == c.account) effect(row);
}

void reboot_selected(form_context& c) {
    for_selected_aliases(c, alias_test::none, [](int alias, int) { reboot_user_phones(alias); });
}

void resync_selected(form_context& c) {
    for_selected_aliases(c, alias_test::none, [](int alias, int) { resync_user_phones(alias); });
}

void reset_dnd(form_context& c) { set_on_extensions(c, "dnd", "false"); }
void turnoff_vpa(form_context& c) { set_on_extensions(c, "no_vpa", "true"); }
void intercom_all(form_context& c) { set_on_extensions(c, "picom", "*"); }

void secure_extension(form_context& c) {
    // The new values exist nowhere else: the administrator's result page
    // shows them once, one line per renewed extension.
    str renewed;
    for_selected_aliases(c, alias_test::extension, [&](int, int account) {
        str values = secure_extension_credentials(account);
        if (values.empty()) return;
        if (!renewed.empty()) renewed += str("\n");
        renewed += user_address(account) + str(": ") + values;
    });
    if (!renewed.empty()) c.session.set(str("new_credentials"), renewed);
}

void welcome_email(form_context& c) {
    for_selected_aliases(c, alias_test::extension, [](int, int account) { send_welcome_email(account); });
}

void cleanup_ext(form_context& c) {
    for_selected_aliases(c, alias_test::extension, [](int, int account) { copy_extension_reset(account, true); });
}

void delete_vmail(form_context& c) {
    for_selected_aliases(c, alias_test::extension, [](int, int account) { delete_user_messages(account); });
}

void trunk_column(form_context& c, const char* value) {
    for (int trunk : selected_rows(c.arguments))
        if (domain_row(c, trunks, trunk, false))
            trunks.set(trunk, "dis", str(value), db_table::to_file, db_table::notify);
}

}  // namespace

void run_delete_selected(form_context& c) {
    for_selected_aliases(c, alias_test::domain, [](int alias, int) { delete_alias_or_user(alias); });
}
const form_action delete_selected_action{"delete_selected", form_test::any, guard_manage_accounts, run_delete_selected,
                                         790};

void run_reboot_selected(form_context& c) { reboot_selected(c); }
const form_action reboot_selected_action{"reboot_selected", form_test::any, guard_manage_accounts, run_reboot_selected,
                                         800};

void run_disable_selected(form_context& c) {
    for_selected_aliases(c, alias_test::none, [](int alias, int) { disable_user(alias); });
}
const form_action disable_selected_action{"disable_selected", form_test::any, guard_manage_accounts,
                                          run_disable_selected, 810};

void run_enable_selected(form_context& c) {
    for_selected_aliases(c, alias_test::none, [](int alias, int) { enable_user(alias); });
}
const form_action enable_selected_action{"enable_selected", form_test::any, guard_manage_accounts, run_enable_selected,
                                         820};

void run_delete_trunks(form_context& c) {
    for (int trunk : selected_rows(c.arguments)) {
        if (!domain_row(c, trunks, trunk, false)) continue;
        http_session context;
        delete_trunk(context, trunk);
    }
}
const form_action delete_trunks_action{"delete_trunks", form_test::any, guard_manage_trunks, run_delete_trunks, 830};

void run_disable_trunks(form_context& c) { trunk_column(c, "true"); }
const form_action disable_trunks_action{"disable_trunks", form_test::any, guard_manage_trunks, run_disable_trunks, 840};
void run_enable_trunks(form_context& c) { trunk_column(c, "false"); }
const form_action enable_trunks_action{"enable_trunks", form_test::any, guard_manage_trunks, run_enable_trunks, 850};

void run_clear_reg(form_context& c) {
    for_selected_aliases(c, alias_test::domain, [](int, int account) { delete_registrations_to(account); });
}
const form_action clear_reg_action{"clear_reg", form_test::any, guard_manage_accounts, run_clear_reg, 890};

void run_remove_cellphone(form_context& c) { set_on_extensions(c, "cell_dis", ""); }
const form_action remove_cellphone_action{"remove_cellphone", form_test::any, guard_manage_accounts,
                                          run_remove_cellphone, 900};
void run_remove_email(form_context& c) { set_on_extensions(c, "email_address", ""); }
const form_action remove_email_action{"remove_email", form_test::any, guard_manage_accounts, run_remove_email, 910};
void run_remove_mac(form_context& c) { set_on_extensions(c, "mac", ""); }
const form_action remove_mac_action{"remove_mac", form_test::any, guard_manage_accounts, run_remove_mac, 920};

void run_delete_voicemail(form_context& c) {
    bool deleted = false;
    for_own_rows(c, messages, "Error: Trying to delete voicemail without user logged in", [&](int row) {
        delete_message(row);
        deleted = true;
    });
    if (deleted) update_mwi(c.account);
}
const form_action delete_voicemail_action{"delete_voicemail", form_test::any, nullptr, run_delete_voicemail, 930};

void run_delete_recording(form_context& c) {
    str level = session_level_name(c.session), ip = c.session.get(str("ip")), whose = user_address(c.account);
    log_line(log_webserver, level_error, "%s@%s: initiated delete recordings for %s from the web interface", &level,
             &ip, &whose);
    for_own_rows(c, messages, "Error: Trying to delete recording, User not found",
                 [](int row) { delete_message(row); });
}
const form_action delete_recording_action{"delete_recording", form_test::any, guard_manage_accounts,
                                          run_delete_recording, 940};

void run_delete_outbound(form_context& c) {
    for_own_rows(c, outbounds, "Error: Trying to delete outbound, User not found",
                 [](int row) { outbounds.delete_row(row); });
}
const form_action delete_outbound_action{"delete_outbound", form_test::any, guard_manage_accounts, run_delete_outbound,
                                         950};

void run_reset_outbound(form_context& c) {
    for_own_rows(c, outbounds, "Error: Trying to reset outbound, User not found",
                 [](int row) { outbounds.set(row, "status", str(), db_table::to_file, db_table::notify); });
}
const form_action reset_outbound_action{"reset_outbound", form_test::any, guard_manage_accounts, run_reset_outbound,
                                        960};

void run_delete_dialplan(form_context& c) {
    for (int plan : selected_rows(c.arguments))
        if (domain_row(c, dial_plan, plan, true)) delete_dial_plan(plan);
}
const form_action delete_dialplan_action{"delete_dialplan", form_test::any, guard_manage_dial_plans,
                                         run_delete_dialplan, 970};

void run_delete_domain(form_context& c) {
    for (int alias : selected_rows(c.arguments))
        if (domain_alias.has_row(alias)) delete_domain_alias(alias);
}
const form_action delete_domain_action{"delete_domain", form_test::any, guard_admin, run_delete_domain, 980};

void run_acc_action(form_context& c) {
    using operation = void (*)(form_context&);
    static const std::pair<const char*, operation> operations[] = {
        {"reboot_selected", reboot_selected},
        {"resync_selected", resync_selected},
        {"remove_cellphone", run_remove_cellphone},
        {"remove_email", run_remove_email},
        {"remove_mac", run_remove_mac},
        {"clear_reg", run_clear_reg},
        {"reset_dnd", reset_dnd},
        {"turnoff_vpa", turnoff_vpa},
        {"intercom_all", intercom_all},
        {"secure_extension", secure_extension},
        {"welcome_email", welcome_email},
        {"cleanup_ext", cleanup_ext},
        {"delete_vmail", delete_vmail},
    };
    str value = c.argument("acc_action");
    for (const auto& o : operations)
        if (value == o.first) {
            o.second(c);
            return;
        }
}
const form_action acc_action_action{"acc_action", form_test::exact, guard_manage_accounts, run_acc_action, 1010};
