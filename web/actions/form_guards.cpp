#include "web/actions/form_guards.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "registrar/registration_changes.h"
#include "settings/settings_registry.h"

namespace {

bool non_empty_field(const std::map<str, str>& fields, const str& name) {
    auto found = fields.find(name);
    return found != fields.end() && !found->second.empty();
}

// The domain administrators share the management unless the switch is
// exactly "false".
bool may_manage(const http_session* session, int switch_setting) {
    if (!session) return false;
    if (session->level == level_administrator) return true;
    return session->level == level_domain && ctrl_read_registry(switch_setting) != "false";
}

constexpr int web_registration_seconds = 3600;

}  // namespace

bool form_has_action(const std::map<str, str>& fields, const str& name) {
    return non_empty_field(fields, name) || non_empty_field(fields, name + str(".x"));
}

bool form_has_value(const std::map<str, str>& fields, const str& name) { return non_empty_field(fields, name); }

bool may_run_admin_action(const http_session* session) { return session && session->level == level_administrator; }

bool may_access_file(const http_session* session, const str&) { return may_run_admin_action(session); }

bool may_manage_trunks(const http_session* session) { return may_manage(session, setting::trunk_dom_admin); }

bool may_manage_dial_plans(const http_session* session) { return may_manage(session, setting::dp_dom_admin); }

bool may_manage_accounts(const http_session* session) { return may_manage(session, setting::ac_dom_admin); }

bool session_domain_chosen(http_session& session, const char* what) {
    int domain = session.get(str("domain")).to_int();
    if (domain > 0 && domains.has_row(domain)) return true;
    // Rows of no domain would be shown by no page and reached by no phone.
    str who = session.account;
    log_line(log_webserver, level_info, "Web form: no %S created for %s: the session has no domain chosen", what, &who);
    session.set(str("no_domain"), str("true"));
    return false;
}

int add_web_registration(http_session& session, const str& contact, const str& event) {
    int domain = session.get(str("domain")).to_int();
    if (domain == 0 || !domains.has_row(domain)) {
        log_line(log_webserver, level_error, "Add Registration: Domain %d does not exist", domain);
        return 0;
    }
    int account = session.get(str("id")).to_int();
    if (account == 0 || users.get_int(account, "domain") != domain) {
        log_line(log_webserver, level_error, "Add Registration: User %d is not in domain %d", account, domain);
        return 0;
    }
    // A contact the server sends requests to: nothing but a SIP address,
    // whatever a form may carry.
    str scheme = contact.field(0, ':').to_lower();
    if (!(scheme == "sip" || scheme == "sips") || contact.length() <= scheme.length() + 1 || contact.contains('\r') ||
        contact.contains('\n') || contact.contains(' ')) {
        log_line(log_webserver, level_error, "Add Registration: %s is no SIP contact", &contact);
        return 0;
    }
    int row = registrations.new_row(false);
    if (!row) return 0;
    registration_change change;
    change.account = account;
    change.registration = row;
    change.package = event.to_lower();
    registration_listeners.notify(change);
    str name = user_name(account);
    const struct {
        const char* column;
        str value;
    } row_cells[] = {
        {"domain", str(domain, 0)},
        {"from", name},
        {"to", name},
        {"fuser", str(account, 0)},
        {"tuser", str(account, 0)},
        {"contact", contact},
        {"event", change.package},
    };
    for (const auto& cell : row_cells)
        registrations.set(row, str(cell.column), cell.value, db_table::in_memory, db_table::notify);
    rtimestamp expiry(rtimestamp::current().value + static_cast<int64_t>(web_registration_seconds) * 1000000000);
    registrations.set(row, "date", expiry.to_hex(), db_table::in_memory, db_table::notify);
    registrations.write_row(row, true);
    log_line(log_webserver, level_event, "Add Registration: %s for %s", &contact, &name);
    return row;
}
