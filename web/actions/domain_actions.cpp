#include "web/actions/domain_actions.h"

#include <ctime>

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/dialplans.h"
#include "db/domain_import.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/renumber.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/report_emails.h"
#include "provisioning/definitions.h"
#include "settings/settings_registry.h"
#include "web/actions/form_actions.h"
#include "web/actions/template_editor.h"
#include "web/server/web_sessions.h"

namespace {

// What create_domain left in the session, in words.
bool report_domain_refusal(form_context& c) {
    if (c.session.has(str("dom_name"))) {
        c.session.erase(str("dom_name"));
        report_error(c.session, "res_domain_name_may_hold",
                     "A domain name may hold letters, digits, \"-\" and \".\" only; nothing was changed.");
        return true;
    }
    if (c.session.has(str("dom_exists"))) {
        c.session.erase(str("dom_exists"));
        report_error(c.session, "res_another_domain_already_name",
                     "Another domain already has that name; choose another one.");
        return true;
    }
    return false;
}

// A blank, an optional "-", digits and blanks.
bool is_integer_text(const str& value) {
    str t = value.trim(' ');
    if (t.left(1) == "-") t = t.substr(1);
    if (t.empty()) return false;
    for (int i = 0; i < t.length(); i++)
        if (t.at(i) < '0' || t.at(i) > '9') return false;
    return true;
}

bool is_limit_column(const str& column) {
    return column == "max_accounts" || column == "max_extensions" || column == "max_calls" || column == "max_regs";
}

}  // namespace

bool is_definition_page(const str& page) {
    for (int id : {setting::pnp_description, setting::ring_description, setting::dialplan_description})
        if (!page.empty() && page == ctrl_read_registry(id)) return true;
    return false;
}

void run_adddomain(form_context& c) {
    // A new domain: the form's domain is not the one shown before.
    c.session.set(str("domain"), str());
    int domain = create_domain(c.session, c.argument("primary_name").trim(str::lws), c.argument("alias_name"));
    if (domain == 0) {
        if (!report_domain_refusal(c))
            report_error(c.session, "res_give_new_domain_name", "Give the new domain a name.");
        return;
    }
    str file = c.argument("file");
    if (!file.empty()) import_domain(domain, file, c.session);
    str name = domain_name(domain);
    report_result(c.session, "res_domain_created", "The domain {0} was created.", {name});
}
const form_action adddomain_action{"adddomain", form_test::any, guard_admin, run_adddomain, 20};

void run_editdomainname(form_context& c) {
    int domain = create_domain(c.session, c.argument("primary_name").trim(str::lws), c.argument("alias_name"));
    if (domain == 0) {
        if (!report_domain_refusal(c)) report_error(c.session, "res_give_domain_name", "Give the domain a name.");
        return;
    }
    for (const char* column : {"max_accounts", "max_extensions", "max_calls", "max_regs", "credit"}) {
        auto found = c.arguments.find(str(column));
        if (found != c.arguments.end())
            domains.set(domain, str(column), found->second.trim(str::lws), db_table::to_file, db_table::notify);
    }
    str name = domain_name(domain);
    report_result(c.session, "res_domain_saved", "The domain {0} was saved.", {name});
}
const form_action editdomainname_action{"editdomainname", form_test::any, guard_admin, run_editdomainname, 230};

void run_editdomain(form_context& c) {
    int domain = c.domain;
    if (domain <= 0 || !domains.has_row(domain)) {
        report_error(c.session, "res_choose_domain", "Choose a domain first.");
        return;
    }
    bool changed = false, renumber = false;
    for (const auto& [name, value] : c.arguments) {
        int colon = name.find(":");
        str column = colon < 0 ? name : name.substr(colon + 1);
        if (!domains.has_column(column) || is_limit_column(column)) continue;
        // The name goes through the rename form, which keeps the aliases in
        // step; the credit is the system administrator's to give.
        if (column == "name" || column == "id") continue;
        if (column == "credit" && c.session.level != level_administrator) continue;
        // The page never shows the stored mail password: an empty field keeps it.
        if (column == "email_pass" && value.empty()) continue;
        if (column == "country_code" && domains.get(domain, column) != value) renumber = true;
        domains.set(domain, column, value, db_table::in_memory, db_table::silently);
        changed = true;
    }
    if (changed) domains.write_row(domain, true);
    if (renumber) renumber_domain(domain, true);
    report_result(c.session, "res_domain_settings_saved", "The domain settings were saved.");
}
const form_action editdomain_action{"editdomain", form_test::any, guard_admin_or_domain, run_editdomain, 460};

void run_domaindel(form_context& c) {
    str value = c.argument("domaindel");
    int alias = 0;
    if (is_integer_text(value)) {
        alias = value.trim(' ').to_int();
    } else {
        // A name is one alias row of that very name; no fall-back to
        // another domain.
        alias = domain_alias.find("name", value.trim(str::lws).to_lower());
    }
    if (alias <= 0 || !domain_alias.has_row(alias)) {
        report_error(c.session, "res_there_such_domain_name", "There is no such domain name.");
        return;
    }
    str name = domain_alias.get(alias, "name");
    delete_domain_alias(alias);
    report_result(c.session, "res_domain_name_deleted", "The domain name {0} was deleted.", {name});
}
const form_action domaindel_action{"domaindel", form_test::exact, guard_admin, run_domaindel, 610};

void run_gotodomain(form_context& c) {
    str value = c.argument("gotodomain");
    if (is_integer_text(value)) {
        c.session.set(str("domain"), value);
        return;
    }
    int domain = find_domain(value);
    if (domain > 0) c.session.set(str("domain"), str(domain, 0));
}
const form_action gotodomain_action{"gotodomain", form_test::exact, guard_admin, run_gotodomain, 620};

void run_domainedit(form_context& c) {
    int alias = c.argument("domainedit").to_int();
    if (alias <= 0 || !domain_alias.has_row(alias)) return;
    str domain = domain_alias.get(alias, "domain");
    str primary = domains.get(domain.to_int(), "name"), others;
    for (int row : domain_alias.search("domain", domain, db_table::no_limit, 0, false)) {
        str name = domain_alias.get(row, "name");
        if (name == primary) continue;
        if (!others.empty()) others += " ";
        others += name;
    }
    c.session.set(str("domain"), domain);
    c.session.set(str("primary_name"), primary);
    c.session.set(str("alias_name"), others);
}
const form_action domainedit_action{"domainedit", form_test::exact, guard_admin, run_domainedit, 630};

void run_send_cdr(form_context& c) {
    if (c.domain == 0) return;
    str to = domains.get(c.domain, "email_cdr");
    if (to.empty()) {
        report_error(c.session, "res_domain_address_call_records",
                     "The domain has no address for call records; set it in the domain settings.");
        return;
    }
    send_cdr_report_email(c.domain, to, domains.get(c.domain, "cdr_as_att"));
    report_result(c.session, "res_call_records_mailed", "The call records were mailed to {0}.", {to});
}
const form_action send_cdr_action{"send_cdr", form_test::exact, guard_admin_or_domain, run_send_cdr, 680};

void run_templates(form_context& c) {
    if (c.session.level != level_administrator && c.session.level != level_domain) return;
    str page = c.argument("page").trim(str::lws), content = c.argument("content");
    if (page.empty()) {
        report_error(c.session, "res_choose_page_store", "Choose the page to store.");
        return;
    }
    int domain = c.domain, user = 0;
    if (c.session.level == level_administrator) {
        // The administrator says whose copy it is: the editor's domain and
        // account fields (empty: the whole system, or the whole domain).
        domain = c.argument("domain").to_int();
        user = c.argument("user").to_int();
        // The editor's select box shows the choice again.
        c.session.set(str("tpl_domain"), domain > 0 ? str(domain, 0) : str());
    } else {
        user = c.argument("user").to_int();
    }
    if (user > 0 && (domain <= 0 || user_domain(user) != domain)) {
        report_error(c.session, "res_account_not_domain", "That account is not of the domain.");
        return;
    }
    bool definition = is_definition_page(page);
    if (definition) {
        // The definition files steer the whole system: the system
        // administrator's, stored for every domain, read again at start-up.
        if (c.session.level != level_administrator) {
            report_error(c.session, "res_only_system_administrator_may",
                         "Only the system administrator may change this file.");
            return;
        }
        domain = 0, user = 0;
    }
    if (!store_page_copy(page, domain, user, content)) {
        report_error(c.session, "res_page_could_not_stored", "The page could not be stored.");
        return;
    }
    if (definition) {
        // The call ports read the ring tones on the server side.
        mutex_hold hold(srv_run_mutex, "run_templates", __LINE__);
        if (page == ctrl_read_registry(setting::pnp_description))
            load_pnp_definitions(content);
        else if (page == ctrl_read_registry(setting::ring_description))
            load_ringtones(content);
        else
            load_dialplans(content);
    }
    report_result(c.session, "res_stored", "{0} was stored.", {page});
}
const form_action templates_action{"templates", form_test::any, guard_admin_or_domain, run_templates, 210, true};

void run_translation(form_context& c) {
    if (c.session.level != level_administrator) return;
    str page = c.argument("page"), language = c.argument("lang");
    if (save_translation(c.argument("content"), page, language))
        report_result(c.session, "res_texts_stored", "The texts were stored.");
    else
        report_error(c.session, "res_dictionary_language", "The dictionary has no language {0}.", {language});
}
const form_action translation_action{"translation", form_test::any, guard_admin, run_translation, 220, true};
