// The account requests: one extension's parameters and its reset, the
// registrations of an account or domain, the older extension and paging
// group creations and deletions, and the general domain and account
// provisioning. Accounts change only through the account operations; a
// request is checked whole before anything is written.
#include "apps/voicemail/extension_information.h"
#include "apps/voicemail/mwi_notifications.h"
#include "core/log_helpers.h"
#include "core/xml.h"
#include "db/account_actions.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/tables.h"
#include "routing/prepaid.h"
#include "soap/soap_requests.h"

namespace {

// Whether the type's accounts are made with a row of their own settings
// (not a CO line's, whose row is its trunk's line).
bool has_type_row(const str& type) {
    const account_type* t = find_account_type(type);
    return t && t->has(account_settings_row);
}

// Where a free parameter goes: the account record, the settings row, or
// nowhere (it is refused). The columns that tie the rows together are
// never set this way.
enum class column_target { none, users_row, type_row };

column_target target_of(const str& name, const str& type) {
    if (is_protected_column(name)) return column_target::none;
    if (users.has_column(name)) return column_target::users_row;
    if (has_type_row(type) && table_by_name(type).has_column(name)) return column_target::type_row;
    return column_target::none;
}

// Every free parameter must have a place before the first one is written.
bool free_parameters_fit(const std::map<str, str>& free, const str& type) {
    for (const auto& [name, value] : free) {
        if (target_of(name, type) != column_target::none) continue;
        log_soap_failure("Unknown parameter %s", name);
        return false;
    }
    return true;
}

void apply_free_parameters(int account, const str& type, const std::map<str, str>& free) {
    int type_row = users.get_int(account, "id");
    for (const auto& [name, value] : free) {
        if (target_of(name, type) == column_target::users_row)
            users.set(account, name, value, db_table::to_file, db_table::notify);
        else if (type.equals("extensions")) {
            if (!soap_pin_refused(account, name, value)) set_extension_value(account, name, value);
        } else if (type_row > 0)
            table_by_name(type).set(type_row, name, value, db_table::to_file, db_table::notify);
    }
}

// The account's settings row, tied to its record.
void create_type_row(int account, const str& type) {
    int row = table_by_name(type).new_row(false);
    users.set(account, "id", str(row, 0), db_table::to_file, db_table::notify);
}

std::vector<str> split_names(const str& text) {
    std::vector<str> names;
    for (int i = 0;; i++) {
        str name = text.word(i, str::lws);
        if (name.empty()) break;
        names.push_back(name);
    }
    return names;
}

// Creates the account with its settings row and free parameters; 0 when
// any check refuses it (nothing is written then).
int create_account(const str& names, const str& domain_name, const str& type, const std::map<str, str>& free,
                   const char* exists_log, const str& body) {
    if (names.empty() || domain_name.empty() || type.empty()) {
        log_invalid_soap(body);
        return 0;
    }
    int domain = soap_domain(domain_name);
    if (domain == 0) {
        log_soap_failure("Wrong domain %s", domain_name);
        return 0;
    }
    if (!free_parameters_fit(free, type)) return 0;
    http_session session = soap_admin_session(domain);
    int account = create_user(session, split_names(names), type);
    if (account == 0) {
        log_soap_failure(exists_log, names);
        return 0;
    }
    if (has_type_row(type)) {
        create_type_row(account, type);
        apply_free_parameters(account, type, free);
    }
    return account;
}

// DeleteExtension and DeletePaging: the two names are read until both
// were seen.
bool delete_typed_account(const str& body, const char* name_parameter, const str& type) {
    str name, domain;
    bool seen_name = false, seen_domain = false;
    for (const soap_parameter& p : soap_parameters(body)) {
        if (seen_name && seen_domain) break;
        if (p.name.equals_nocase(name_parameter)) {
            name = p.value;
            seen_name = true;
        } else if (p.name.equals_nocase("Domain")) {
            domain = p.value;
            seen_domain = true;
        }
    }
    if (!seen_name || !seen_domain || name.empty() || domain.empty()) {
        log_invalid_soap(body);
        return false;
    }
    int d = soap_domain(domain);
    int account = d > 0 ? find_user(d, name, false, true) : 0;
    if (account == 0 || !users.get(account, "type").equals(type)) {
        if (log_enabled(log_soap, level_event))
            log_add_message(log_soap, level_event, str("User does not exist"), name);
        return false;
    }
    delete_user(account);
    return true;
}

// An extension named "name@domain" in a domain that exists by that name.
int extension_by_address(const str& address) {
    int at = address.find("@");
    if (at <= 0) return 0;
    int domain = soap_domain(address.substr(at + 1));
    int account = domain > 0 ? find_user(domain, address.left(at), false, false) : 0;
    return account > 0 && is_extension(account) ? account : 0;
}

// The account named in a domain for ModifyAccount and DeleteAccount: its
// user_alias row, 0 when there is none.
int alias_row_of(int domain, const str& name) { return user_alias.find("domain", str(domain, 0), "name", name); }

}  // namespace

bool is_money_amount(const str& text) {
    int i = 0, n = text.length();
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) i++;
    int digits = 0;
    while (i < n && text.at(i) >= '0' && text.at(i) <= '9') i++, digits++;
    if (i < n && text.at(i) == '.') {
        i++;
        int fraction = 0;
        while (i < n && text.at(i) >= '0' && text.at(i) <= '9') i++, fraction++;
        if (fraction == 0) return false;
        digits += fraction;
    }
    return digits > 0 && digits <= 15 && i == n;
}

str add_money(const str& balance, const str& amount, bool& ok) {
    ok = is_money_amount(amount) && (balance.empty() || is_money_amount(balance));
    return ok ? add_decimal_amounts(balance, amount) : str();
}

// ---- one extension -----------------------------------------------------------------

str soap_set_extension_parameter(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str address = soap_parameter_value(parameters, "Extension");
    str parameter = soap_parameter_value(parameters, "Parameter");
    str value = soap_parameter_value(parameters, "Value");
    int account = extension_by_address(address);
    str content;
    if (account == 0) {
        content = soap_ok(false);
    } else if (parameter == "dial_plan") {
        int domain = user_domain(account);
        int plan = dial_plan.find("name", value, "domain", str(domain, 0));
        if (plan > 0) {
            users.set(account, "dial_plan", str(plan, 0), db_table::to_file, db_table::notify);
        } else {
            str name = domain_name(domain);
            log_line(log_soap, level_info, "SetExtensionParameterRequest: Dial plan %s not found in domain %s", &value,
                     &name);
        }
    } else if (parameter == "check-sync;reboot=true" || parameter == "check-sync;reboot=false") {
        content = soap_ok(true);
        if (users.get_int(account, "domain") == user_domain(account)) send_event_to_subscribers(account, 0, parameter);
    } else if (parameter == "add-credit") {
        bool ok = false;
        str sum = add_money(users.get(account, "credit"), value, ok);
        if (ok)
            users.set(account, "credit", sum, db_table::to_file, db_table::notify);
        else
            log_soap_failure("add-credit: Amount %s is not a number", value);
        content = soap_ok(ok);
    } else if (!is_protected_column(parameter) && extensions.has_column(parameter)) {
        bool refused = soap_pin_refused(account, parameter, value);
        if (!refused) set_extension_value(account, parameter, value);
        content = soap_ok(!refused);
    } else if (!is_protected_column(parameter) && !parameter.equals("alias") && users.has_column(parameter)) {
        users.set(account, parameter, value, db_table::to_file, db_table::notify);
        content = soap_ok(true);
    } else {
        log_soap_failure("Unknown parameter %s", parameter);
        content = soap_ok(false);
    }
    return soap_answer("sns:SetExtensionParameterResponse", content);
}

str soap_reset_extension_parameter(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    int account = extension_by_address(soap_parameter_value(parameters, "Extension"));
    str keep_text;
    bool given = false;
    for (const soap_parameter& p : parameters)
        if (p.name.equals_nocase("KeepPassword")) keep_text = p.value, given = true;
    bool keep = !given || keep_text.equals_nocase("true");
    if (account == 0) return soap_answer("sns:SetExtensionParameterResponse", soap_ok(false));
    set_extension_value(account, str("vm_indicator"), str("0/0 (0/0)"));
    send_mwi(account, 0);
    send_extended_mwi(account, 0);
    send_event_to_subscribers(account, 0, str("check-sync;reboot=true"));
    reset_extension(account, keep);
    return soap_answer("sns:SetExtensionParameterResponse", soap_ok(true));
}

// ---- registrations ------------------------------------------------------------------

str soap_get_registrations(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name = soap_parameter_value(parameters, "Extension");
    str domain_text = soap_parameter_value(parameters, "Domain");
    str content;
    int domain = 0, account = 0;
    if (name.empty() || domain_text.empty()) {
        log_invalid_soap(body);
        content = soap_ok(false);
    } else if ((domain = soap_domain(domain_text)) == 0) {
        log_soap_failure("Worng domain name (%s)", domain_text);
        content = soap_ok(false);
    } else if ((account = find_user(domain, name, false, false)) == 0) {
        log_soap_failure("User (%s) not found", name);
        content = soap_ok(false);
    } else {
        for (int row : registrations.search("fuser", str(account, 0), db_table::no_limit, 0, false)) {
            str event = registrations.get(row, "event");
            int target = registrations.get_int(row, "tuser");
            content +=
                str("<Registration><Type>") + xml_escape(event.empty() ? str("REGISTER") : event) + str("</Type>");
            if (target != 0) content += str("<Target>") + xml_escape(user_name(target)) + str("</Target>");
            content += str("<Contact>") + xml_escape(registrations.get(row, "contact")) + str("</Contact><Device>") +
                       xml_escape(registrations.get(row, "user_agent")) + str("</Device></Registration>");
        }
    }
    return soap_answer("sns:GetRegResponse", content);
}

// The one answer that is not wrapped into an envelope.
str soap_count_registrations(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name = soap_parameter_value(parameters, "User");
    str domain_text = soap_parameter_value(parameters, "Domain");
    int count = -1;
    if (domain_text.empty()) {
        count = registrations.count("event", str());
    } else if (int domain = soap_domain(domain_text); domain > 0) {
        if (name.empty()) {
            count = registrations.count("domain", str(domain, 0), "event", str());
        } else if (int account = find_user(domain, name, false, false); account > 0) {
            count = registrations.count("fuser", str(account, 0), "event", str());
        }
    }
    str answer("<sns:CountRegistrationsResponse>");
    if (count >= 0) answer += str("<Result>") + str(count, 0) + str("</Result>");
    return answer + str("</sns:CountRegistrationsResponse>");
}

// ---- extensions and paging groups ------------------------------------------------------

str soap_create_extension(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    std::map<str, str> free = soap_free_parameters(parameters, {"Extension", "Domain"}, nullptr);
    int account =
        create_account(soap_parameter_value(parameters, "Extension"), soap_parameter_value(parameters, "Domain"),
                       str("extensions"), free, "User already exists %s", body);
    return soap_answer("sns:CreateExtensionResponse", soap_index(account));
}

str soap_create_paging(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    std::map<str, str> free = soap_free_parameters(parameters, {"Name", "Domain"}, "Other parameter %s, %s");
    int account = create_account(soap_parameter_value(parameters, "Name"), soap_parameter_value(parameters, "Domain"),
                                 str("hoots"), free, "Paging already exists %s", body);
    return soap_answer("sns:CreatePagingResponse", soap_index(account));
}

str soap_delete_extension(const str& body) {
    return soap_answer("sns:DeleteExtensionResponse",
                       soap_ok(delete_typed_account(body, "Extension", str("extensions"))));
}

str soap_delete_paging(const str& body) {
    return soap_answer("sns:DeletePagingResponse", soap_ok(delete_typed_account(body, "Name", str("hoots"))));
}

// ---- domains ------------------------------------------------------------------------------

str soap_create_domain(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name = soap_parameter_value(parameters, "Name");
    str aliases = soap_parameter_value(parameters, "alias");
    std::map<str, str> free = soap_free_parameters(parameters, {"Name", "alias"}, "Other parameter %s, %s");
    if (name.empty()) {
        log_invalid_soap(body);
        return soap_answer("sns:CreateDomainResponse", soap_index(0));
    }
    for (const auto& [column, value] : free) {
        if (domains.has_column(column) && !is_protected_column(column) && !column.equals("name")) continue;
        log_soap_failure("Unknown parameter %s", column);
        return soap_answer("sns:CreateDomainResponse", soap_index(0));
    }
    http_session session = soap_admin_session(0);
    int domain = create_domain(session, name, aliases);
    if (domain == 0) {
        log_soap_failure("domain %s creation failed", name);
        return soap_answer("sns:CreateDomainResponse", soap_index(0));
    }
    for (const auto& [column, value] : free) domains.set(domain, column, value, db_table::to_file, db_table::notify);
    return soap_answer("sns:CreateDomainResponse", soap_index(domain));
}

str soap_delete_domain(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name = soap_parameter_value(parameters, "Name");
    bool alias_only = soap_parameter_value(parameters, "alias") == "true";
    if (name.empty()) {
        log_invalid_soap(body);
        return soap_answer("sns:DeleteDomainResponse", soap_index(0));
    }
    int row = domain_alias.find("name", name);
    int domain = row > 0 ? domain_alias.get_int(row, "domain") : 0;
    if (domain <= 0 || !domains.has_row(domain)) return soap_answer("sns:DeleteDomainResponse", soap_index(0));
    if (alias_only) {
        delete_domain_alias(row);
    } else {
        for (int alias : domain_alias.search("domain", str(domain, 0), db_table::no_limit, 0, false))
            if (domain_alias.has_row(alias)) delete_domain_alias(alias);
    }
    return soap_answer("sns:DeleteDomainResponse", soap_index(domain));
}

// ---- accounts of every type -------------------------------------------------------------------

str soap_create_account(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    std::map<str, str> free = soap_free_parameters(parameters, {"Domain", "Type", "Name"}, "Other parameter %s, %s");
    str type = soap_parameter_value(parameters, "Type").to_lower();
    // A CO line has no settings row of its own to take parameters.
    if (type.equals("colines") && !free.empty()) {
        log_soap_failure("Unknown parameter %s", free.begin()->first);
        return soap_answer("sns:CreateAccountResponse", soap_index(0));
    }
    int account = create_account(soap_parameter_value(parameters, "Name"), soap_parameter_value(parameters, "Domain"),
                                 type, free, "User already exists %s", body);
    return soap_answer("sns:CreateAccountResponse", soap_index(account));
}

namespace {

// ModifyAccount and DeleteAccount: the domain and the name's alias row;
// 0 with the log line when one of them is missing.
int named_alias(const std::vector<soap_parameter>& parameters, const str& body) {
    str domain_text = soap_parameter_value(parameters, "Domain");
    str type = soap_parameter_value(parameters, "Type");
    str name = soap_parameter_value(parameters, "Name");
    if (domain_text.empty() || type.empty() || name.empty()) {
        log_invalid_soap(body);
        return 0;
    }
    int domain = soap_domain(domain_text);
    if (domain == 0) {
        log_soap_failure("Wrong domain %s", domain_text);
        return 0;
    }
    int row = alias_row_of(domain, name);
    if (row == 0) log_soap_failure("Could not find user %s", name);
    return row;
}

}  // namespace

str soap_modify_account(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    int row = named_alias(parameters, body);
    if (row == 0) return soap_answer("sns:ModifyAccountResponse", soap_index(0));
    str type = soap_parameter_value(parameters, "Type").to_lower();
    str name = soap_parameter_value(parameters, "Name");
    std::map<str, str> free = soap_free_parameters(parameters, {"Domain", "Type", "Name"}, "Other parameter %s, %s");
    int account = user_alias.get_int(row, "user");
    bool matches = account > 0 && users.get_int(account, "id") > 0 && users.get(account, "type") == type;
    if (!matches) {
        log_soap_failure("Could not find %s account %s", type, name);
        return soap_answer("sns:ModifyAccountResponse", soap_index(0));
    }
    if (!free_parameters_fit(free, type)) return soap_answer("sns:ModifyAccountResponse", soap_index(0));
    apply_free_parameters(account, type, free);
    return soap_answer("sns:ModifyAccountResponse", soap_index(account));
}

str soap_delete_account(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    int row = named_alias(parameters, body);
    if (row == 0) return soap_answer("sns:DeleteAccountResponse", soap_index(0));
    int account = user_alias.get_int(row, "user");
    if (account == 0) {
        str type = soap_parameter_value(parameters, "Type").to_lower();
        log_soap_failure("Could not find %s account %s", type, soap_parameter_value(parameters, "Name"));
        return soap_answer("sns:DeleteAccountResponse", soap_index(0));
    }
    delete_alias_or_user(row);
    return soap_answer("sns:DeleteAccountResponse", soap_index(account));
}
