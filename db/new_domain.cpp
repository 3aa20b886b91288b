// New domains with their default star codes and settings, renamed domains,
// and new dial plans. Called by the administrator's web forms, the SOAP API
// and the start-up (the domain "localhost"), under ctrl_run_mutex; a refused
// request leaves every table as it was.
#include "db/new_domain.h"

#include <vector>

#include "db/account_lookup.h"
#include "db/account_order.h"
#include "db/db_upgrade.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "db/trunk_setup.h"

namespace {

// In the order they are written.
const char* const star_codes[][2] = {
    {"code_callcell", "*00"}, {"code_c1", "*51"},          {"code_c2", "*52"},           {"code_conf", "*53"},
    {"code_cm", "*54"},       {"code_ob", "*55"},          {"code_connect", "*601"},     {"code_seize", "*602"},
    {"code_unseize", "*603"}, {"code_readvm", "*604"},     {"code_credit", "*61"},       {"code_wakeup", "*62"},
    {"code_trace", "*63"},    {"code_agent_login", "*64"}, {"code_agent_logout", "*65"}, {"code_redial", "*66"},
    {"code_bcide", "*67"},    {"code_bcidd", "*68"},       {"code_return", "*69"},       {"code_cfr", "*70"},
    {"code_cfae", "*71"},     {"code_cfad", "*72"},        {"code_cfbe", "*73"},         {"code_cfbd", "*74"},
    {"code_cfne", "*75"},     {"code_cfnd", "*76"},        {"code_transfer", "*77"},     {"code_dnde", "*78"},
    {"code_dndd", "*79"},     {"code_cfaa", "*80"},        {"code_barge", "*81"},        {"code_teach", "*82"},
    {"code_listen", "*83"},   {"code_cleanup", "*84"},     {"code_park", "*85"},         {"code_retrieve", "*86"},
    {"code_pickup", "*87"},   {"code_banoe", "*88"},       {"code_banod", "*89"},        {"code_intercom", "*90"},
    {"code_white", "*91"},    {"code_black", "*92"},       {"code_vme", "*95"},          {"code_vmd", "*96"},
    {"code_govm", "*97"},     {"code_rec", "*98"},         {"code_clrvm", "*99"},
};
static_assert(sizeof(star_codes) / sizeof(star_codes[0]) == 47, "47 default star codes");

std::vector<str> names_of(const str& list) {
    std::vector<str> names;
    for (int i = 0;; i++) {
        str name = list.field(i, ' ');
        if (name.empty()) return names;
        names.push_back(name);
    }
}

void add_domain_alias(int domain, const str& name) {
    int row = domain_alias.new_row(false);
    domain_alias.set(row, "domain", str(domain, 0), db_table::in_memory, db_table::notify);
    domain_alias.set(row, "name", name, db_table::to_file, db_table::notify);
}

}  // namespace

void set_default_star_codes(int domain) {
    for (const auto& code : star_codes)
        domains.set(domain, str(code[0]), str(code[1]), db_table::in_memory, db_table::notify);
    domains.write_row(domain, true);
}

int create_domain(http_session& session, const str& primary_text, const str& alias_text) {
    str primary = primary_text.to_lower();
    str alias_list = alias_text.to_lower();
    std::vector<str> aliases = names_of(alias_list);
    const str primary_name("primary_name"), alias_name("alias_name");

    bool valid = valid_domain_name(primary);
    for (const str& a : aliases) valid = valid && valid_domain_name(a);
    if (!valid) {
        session.set(str("dom_name"), "true");
        session.set(primary_name, primary);
        session.set(alias_name, alias_list);
        return 0;
    }
    int current = session.get(str("domain")).to_int();
    auto taken = [current](const str& name) {
        int owner = find_domain_exact(name);
        return owner != 0 && owner != current;
    };
    bool exists = taken(primary);
    for (const str& a : aliases) exists = exists || taken(a);
    if (exists) {
        session.set(str("dom_exists"), "true");
        session.set(primary_name, primary);
        session.set(alias_name, alias_list);
        return 0;
    }

    int domain = current;
    if (current != 0) {
        domain_alias.delete_where("domain", str(current, 0));
    } else {
        domain = domains.new_row(false);
        set_default_star_codes(domain);
        domains.set(domain, "prov_user", str("admin"), db_table::in_memory, db_table::notify);
        domains.set(domain, "prov_pass", random_password(), db_table::in_memory, db_table::notify);
        domains.set(domain, "prov_pin", random_pin(), db_table::in_memory, db_table::notify);
        domains.set(domain, "cfn_timeout", str("10"), db_table::in_memory, db_table::notify);
        domains.set(domain, "mb_timeout", str("20"), db_table::in_memory, db_table::notify);
        domains.set(domain, "mb_pinsize", str("4"), db_table::in_memory, db_table::notify);
        domains.set(domain, "mb_prefix", str("8"), db_table::in_memory, db_table::notify);
        domains.set(domain, "mb_size", str("20"), db_table::to_file, db_table::notify);
    }
    domains.set(domain, "name", primary, db_table::to_file, db_table::notify);
    add_domain_alias(domain, primary);
    for (const str& a : aliases) add_domain_alias(domain, a);

    session.set(str("dom_created"), "true");
    session.set(str("dom_primary"), primary);
    if (current == 0) {
        session.erase(primary_name);
        session.erase(alias_name);
    } else {
        session.set(primary_name, primary);
        session.set(alias_name, alias_list);
    }
    for (int trunk : trunks.search("domain", str(domain, 0), db_table::no_limit, 0, false)) send_trunk_setup(trunk);
    rebuild_domain_caches();
    session.set(str("domain"), str(domain, 0));
    return domain;
}

bool valid_dial_plan_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

void create_dial_plan(http_session& session, const str& name_text) {
    session.erase(str("dom_exists"));
    session.erase(str("dom_name"));
    str name = name_text.trim(str(" \t\r\n"));
    bool valid = !name.empty();
    for (int i = 0; valid && i < name.length(); i++) valid = valid_dial_plan_char(name.at(i));
    if (!valid) {
        session.set(str("dom_name"), "true");
        session.set(str("name"), name);
        return;
    }
    str domain = session.get(str("domain"));
    if (dial_plan.find("domain", domain, "name", name) != 0) {
        session.set(str("dom_exists"), "true");
        session.set(str("name"), name);
        return;
    }
    int row = dial_plan.new_row(false);
    dial_plan.set(row, "domain", domain, db_table::in_memory, db_table::notify);
    dial_plan.set(row, "name", name, db_table::to_file, db_table::notify);
    session.erase(str("name"));
}
