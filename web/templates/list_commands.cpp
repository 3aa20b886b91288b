// The list commands. Most hand their words and the session's domain and
// account to a generator of the administration pages; the dial plan
// selection box and the dial plan loader are built here. A list that spans
// every domain is shown whole only in the system administrator's session,
// since a domain may customise its own pages.
#include "web/templates/list_commands.h"

#include <map>
#include <set>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/session_level.h"
#include "db/table_references.h"
#include "db/tables.h"
#include "routing/rates.h"
#include "web/pages/account_lists.h"
#include "web/pages/address_book_pages.h"
#include "web/pages/trunk_pages.h"
#include "web/templates/command_values.h"
#include "web/templates/template_scanner.h"

namespace {

bool is_admin(const ssi_call& call) { return call.session.level == level_administrator; }

int run_domain_list(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    call.append(html_domain_list(call.page, call.word(1), call.word(2), call.session.get(str("langsel"))));
    return 0;
}

// The address books: the domain's (shared) or the account's own.
enum class book { domain_admin, personal, domain_user };

void append_address_book(const ssi_call& call, book kind) {
    int domain = session_number(call, "domain");
    int account = kind == book::domain_admin ? 0 : session_number(call, "id");
    str search = session_variable(call, "search");
    int per_page = session_number(call, "maxlen");
    call.append(html_address_book(domain, account, search, per_page, kind != book::personal, call.page, call.word(1)));
}

int run_adrbook_list(const ssi_call& call) {
    append_address_book(call, book::domain_admin);
    return 0;
}

int run_padrbook_list(const ssi_call& call) {
    append_address_book(call, book::personal);
    return 0;
}

int run_dadrbook_list(const ssi_call& call) {
    append_address_book(call, book::domain_user);
    return 0;
}

int run_pac_adrbook(const ssi_call& call) {
    call.append(html_pac_address_book(session_number(call, "domain"), session_number(call, "id"),
                                      session_variable(call, "search"), session_number(call, "maxlen"), call.page,
                                      call.word(1), call.session.get(str("langsel"))));
    return 0;
}

int run_pac_adrbook_iphone(const ssi_call& call) {
    call.append(html_pac_address_book_mobile(session_number(call, "domain"), session_number(call, "id"),
                                             session_variable(call, "search"), session_number(call, "maxlen"),
                                             call.page, call.word(1), call.session.get(str("langsel"))));
    return 0;
}

bool may_edit_trunks(const ssi_call& call) { return template_condition(call.connection, str("trunks"), str()); }

int run_trunk_list(const ssi_call& call) {
    call.append(
        html_trunk_list(call.session, session_number(call, "domain"), call.page, call.word(1), may_edit_trunks(call)));
    return 0;
}

int run_all_trunks(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    call.append(html_all_trunks(call.session, call.page, call.word(1), may_edit_trunks(call)));
    return 0;
}

int run_load_trunk(const ssi_call& call) {
    load_trunk_into_session(call.session, session_variable(call, call.word(1)));
    return 0;
}

int run_load_rates(const ssi_call& call) {
    int trunk = session_variable(call, call.word(1)).to_int();
    if (trunks.has_row(trunk) && session_may_read_row(call.session, str("trunks"), trunk))
        call.session.set(str("rates"), export_rates_csv(trunk));
    return 0;
}

int run_load_adrbook(const ssi_call& call) {
    load_address_entry_into_session(call.session, session_variable(call, call.word(1)));
    return 0;
}

// A plan of the session's domain, or one that every domain may use.
bool may_read_plan(const ssi_call& call, int plan) {
    if (dial_plan.cell_is(plan, "global", "true")) return true;
    return session_may_read_row(call.session, str("dial_plan"), plan);
}

int run_load_dialplan(const ssi_call& call) {
    int plan = session_variable(call, call.word(1)).to_int();
    bool readable = dial_plan.has_row(plan) && may_read_plan(call, plan);
    call.session.set(str("dname"), readable ? dial_plan.get(plan, "name") : str());
    call.session.set(str("global"), readable ? dial_plan.get(plan, "global") : str());
    return 0;
}

int run_dialplan_select(const ssi_call& call) {
    str name = html_escape_numeric(call.word(2));
    str empty = html_escape(translate_item(call.connection, call.page, call.word(3)));
    str out = str_format("<select name=\"%s\" size=\"1\" class=\"cCombo\">\r\n<option value=\"\">%s</option>\r\n",
                         &name, &empty);
    std::set<int> plans = dial_plan.search("domain", session_variable(call, "domain"), db_table::no_limit, 0, false);
    for (int plan : dial_plan.search("global", str("true"), db_table::no_limit, 0, false)) plans.insert(plan);
    str current = session_variable(call, call.word(1));
    for (int plan : plans) {
        str value(plan, 0);
        str mark = value == current ? str(" selected=\"selected\"") : str();
        str label = html_escape(dial_plan.get(plan, "name"));
        out += str_format("<option value=\"%s\"%s>%s</option>\r\n", &value, &mark, &label);
    }
    out += "</select>\r\n";
    call.append(out);
    return 0;
}

// Triples of account type, link page and label item; the first incomplete
// one ends the list, a later type replaces an earlier one.
int run_user_list(const ssi_call& call) {
    std::map<str, str> link_pages, labels;
    for (int i = 1;; i += 3) {
        str type = call.word(i), page = call.word(i + 1);
        if (type.empty() || page.empty()) break;
        link_pages[type] = page;
        labels[type] = translate_item(call.connection, call.page, call.word(i + 2));
    }
    call.append(html_account_list(call.session, call.page, link_pages, labels, session_variable(call, "view_type")));
    return 0;
}

int run_user_list_xml(const ssi_call& call) {
    call.append(accounts_xml(call.session, call.page, session_variable(call, "view_type")));
    return 0;
}

int run_user_index(const ssi_call& call) {
    call.append(html_user_index(call.session, call.page));
    return 0;
}

int run_accounts_nav(const ssi_call& call) {
    call.append(html_accounts_nav(call.session, call.page, call.word(1)));
    return 0;
}

}  // namespace

ssi_handler find_list_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("domain_list"), run_domain_list},         {str("adrbook_list"), run_adrbook_list},
        {str("padrbook_list"), run_padrbook_list},     {str("dadrbook_list"), run_dadrbook_list},
        {str("pac_adrbook"), run_pac_adrbook},         {str("pac_adrbook_iphone"), run_pac_adrbook_iphone},
        {str("trunk_list"), run_trunk_list},           {str("all_trunks"), run_all_trunks},
        {str("load_trunk"), run_load_trunk},           {str("load_rates"), run_load_rates},
        {str("load_adrbook"), run_load_adrbook},       {str("load_dialplan"), run_load_dialplan},
        {str("dialplan_select"), run_dialplan_select}, {str("user_list"), run_user_list},
        {str("user_list_xml"), run_user_list_xml},     {str("user_index"), run_user_index},
        {str("accounts_nav"), run_accounts_nav},
    };
    return find_in_commands(commands, word);
}
