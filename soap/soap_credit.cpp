// Prepaid credit and agent requests: AddCredit adds a checked amount to an
// account's or a domain's credit in integer minor units; AgentLogin and
// AgentLogout ask the agent group's rules.
#include "apps/groups/agent_requests.h"
#include "db/account_lookup.h"
#include "db/tables.h"
#include "soap/soap_requests.h"

str soap_add_credit(const str& body) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str name = soap_parameter_value(parameters, "Extension");
    str domain_text = soap_parameter_value(parameters, "Domain");
    str amount = soap_parameter_value(parameters, "Amount");
    auto refuse = [] { return soap_answer("sns:AddCreditResponse", soap_ok(false)); };
    if (domain_text.empty() || amount.empty()) {
        log_invalid_soap(body);
        return refuse();
    }
    int domain = soap_domain(domain_text);
    if (domain == 0) {
        log_soap_failure("Worng domain name (%s)", domain_text);
        return refuse();
    }
    int account = 0;
    if (!name.empty()) {
        account = find_user(domain, name, false, false);
        if (account == 0) {
            log_soap_failure("User (%s) not found", name);
            return refuse();
        }
    }
    db_table& table = account > 0 ? users : domains;
    int row = account > 0 ? account : domain;
    bool ok = false;
    str balance = add_money(table.get(row, "credit"), amount, ok);
    if (!ok) {
        log_soap_failure("AddCredit: Amount %s or the stored credit is not a number", amount);
        return refuse();
    }
    table.set(row, "credit", balance, db_table::to_file, db_table::notify);
    return soap_answer("sns:AddCreditResponse",
                       soap_ok(true) + str("<CreditBalance>") + balance + str("</CreditBalance>"));
}

namespace {

str agent_request(const str& body, const char* answer, bool login) {
    std::vector<soap_parameter> parameters = soap_parameters(body);
    str agent_name = soap_parameter_value(parameters, "Agent");
    str domain_text = soap_parameter_value(parameters, "Domain");
    str group_name = soap_parameter_value(parameters, "Acd");
    if (agent_name.empty() || domain_text.empty() || group_name.empty()) {
        log_invalid_soap(body);
        return soap_answer(answer, soap_ok(false));
    }
    int domain = soap_domain(domain_text);
    if (domain == 0) {
        log_soap_failure("Worng domain name (%s)", domain_text);
        return soap_answer(answer, soap_ok(false));
    }
    int agent = find_user(domain, agent_name, false, false);
    if (agent == 0) {
        log_soap_failure("User (%s) not found", agent_name);
        return soap_answer(answer, soap_ok(false));
    }
    int group = find_user(domain, group_name, false, false);
    if (group == 0 || !users.get(group, "type").equals("acds")) {
        log_soap_failure("ACD (%s) not found", group_name);
        return soap_answer(answer, soap_ok(false));
    }
    return soap_answer(answer, soap_ok(login ? agent_login(agent, group) : agent_logout(agent, group)));
}

}  // namespace

str soap_agent_login(const str& body) { return agent_request(body, "sns:AgentLoginResponse", true); }

str soap_agent_logout(const str& body) { return agent_request(body, "sns:AgentLogoutResponse", false); }
