// Dial plans and trunks provisioned by request: a plan with or without one
// new entry, the deletion of a domain's plans of a name, and the trunks
// through the administration's trunk operations.
#include "core/log_helpers.h"
#include "db/account_delete.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "routing/dial_patterns.h"
#include "soap/soap_requests.h"
#include "web/pages/trunk_provisioning.h"

namespace {

int find_dial_plan(int domain, const str& name) { return dial_plan.find("domain", str(domain, 0), "name", name); }

bool dial_plan_has_pattern(int plan, const str& pattern) {
    if (plan <= 0) return false;
    for (int entry : dial_plan_entry.search("id", str(plan, 0), db_table::no_limit, 0, false))
        if (dial_plan_entry.get(entry, "pattern") == pattern) return true;
    return false;
}

// Every column of the entry must exist, its pattern must be one the
// evaluation can match, and a trunk name must name a trunk of the domain or
// one of the special values, before the entry is made.
bool entry_fits(int domain, const std::map<str, str>& entry, str& trunk) {
    for (const auto& [name, value] : entry) {
        if (!dial_plan_entry.has_column(name) || name.equals("id")) {
            log_soap_failure("Unknown parameter %s", name);
            return false;
        }
        if (name.equals("pattern")) {
            str why = dial_pattern_refusal(value);
            if (!why.empty()) {
                log_soap_failure("Dialplan entry not created: %s", why);
                return false;
            }
        }
        if (!name.equals("trunk")) continue;
        int row = trunks.find("domain", str(domain, 0), "name", value);
        if (row > 0) {
            trunk = str(row, 0);
        } else if (value == "-" || value == "+" || value == "*") {
            trunk = value;
        } else {
            log_soap_failure("Could not find the trunk %s. Dialplan will not be setup right", value);
            return false;
        }
    }
    return true;
}

void create_entry(int plan, const std::map<str, str>& entry, const str& trunk) {
    int row = dial_plan_entry.new_row(false);
    if (row == 0) return;
    dial_plan_entry.set(row, "id", str(plan, 0), db_table::in_memory, db_table::silently);
    for (const auto& [name, value] : entry)
        dial_plan_entry.set(row, name, name.equals("trunk") ? trunk : value, db_table::in_memory, db_table::silently);
    dial_plan_entry.write_row(row, true);
}

// The Name and the domain of a request: the domain's row, 0 after the log
// line when either is missing or the domain is unknown.
int named_domain(const std::vector<soap_parameter>& parameters, const str& body, const char* wrong_domain, str& name) {
    name = soap_parameter_value(parameters, "Name");
    str domain_text = soap_parameter_value(parameters, "Domain");
    if (name.empty() || domain_text.empty()) {
        log_invalid_soap(body);
        return 0;
    }
    int domain = soap_domain(domain_text);
    if (domain == 0) log_soap_failure(wrong_domain, domain_text);
    return domain;
}

}  // namespace

str soap_create_dialplan(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    std::map<str, str> entry;
    for (const soap_parameter& p : parameters) {
        if (!p.name.equals_nocase("Entry")) continue;
        for (auto& [key, value] : soap_free_parameters(soap_parameters(p.body), {}, "Other parameter %s, %s"))
            entry[key] = value;
    }
    auto answer = [](int plan) { return soap_answer("sns:CreateDialplanResponse", soap_index(plan)); };
    str name;
    int domain = named_domain(parameters, body, "Wrong domain %s", name);
    if (domain == 0) return answer(0);
    str trunk;
    if (!entry_fits(domain, entry, trunk)) return answer(0);
    int plan = find_dial_plan(domain, name);
    if (plan > 0) {
        str pattern = entry.count("pattern") ? entry[str("pattern")] : str();
        if (dial_plan_has_pattern(plan, pattern))
            log_soap_failure("dialplan pattern already exists %s", pattern);
        else if (!entry.empty())
            create_entry(plan, entry, trunk);
        return answer(0);
    }
    plan = dial_plan.new_row(false);
    if (plan == 0) return answer(0);
    dial_plan.set(plan, "name", name, db_table::in_memory, db_table::silently);
    dial_plan.set(plan, "domain", str(domain, 0), db_table::in_memory, db_table::silently);
    dial_plan.write_row(plan, true);
    if (!entry.empty()) create_entry(plan, entry, trunk);
    return answer(plan);
}

str soap_delete_dialplan(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name;
    int domain = named_domain(parameters, body, "Wrong domain %s", name);
    if (domain == 0) return soap_answer("sns:DeleteDialplanResponse", soap_ok(false));
    str content;
    for (int plan : dial_plan.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        if (dial_plan.get(plan, "name") != name) continue;
        delete_dial_plan(plan);
        content += soap_ok(true);
    }
    if (content.empty()) {
        log_soap_failure("dialplan(%s) does not exists", name);
        content = soap_ok(false);
    }
    return soap_answer("sns:DeleteDialplanResponse", content);
}

str soap_create_trunk(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    std::map<str, str> trunk_parameters = soap_free_parameters(parameters, {}, "trunk parameter %s, %s");
    str name;
    int domain = named_domain(parameters, body, "Worng domain name (%s)", name);
    if (domain == 0) return soap_answer("sns:CreateTrunkResponse", soap_ok(false) + soap_index(0));
    http_session session = soap_admin_session(domain);
    int trunk = add_trunk_from_soap(session, trunk_parameters);
    if (trunk == 0) log_line(log_soap, level_event, str("There was a problem in creating the trunk"));
    return soap_answer("sns:CreateTrunkResponse", soap_index(trunk));
}

str soap_delete_trunk(http_session& session, const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name;
    int domain = named_domain(parameters, body, "Worng domain name (%s)", name);
    if (domain == 0) return soap_answer("sns:DeleteTrunkResponse", soap_ok(false));
    // The CO lines go with their accounts, which takes the administrator's
    // rights in the trunk's domain; a trusted sender's session has none.
    http_session admin = soap_admin_session(domain);
    http_session& acting = session.level == level_administrator ? session : admin;
    bool deleted = false;
    for (int trunk : trunks.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        if (trunks.get(trunk, "name") != name) continue;
        delete_trunk(acting, trunk);
        deleted = true;
    }
    if (!deleted)
        log_soap_failure("trunk(%s) does not exists in domain (%s)", name, soap_parameter_value(parameters, "Domain"));
    return soap_answer("sns:DeleteTrunkResponse", soap_ok(deleted));
}
