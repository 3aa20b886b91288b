// The value commands. What they insert comes from session variables,
// request arguments, settings and tables, which may all hold what someone
// typed, so every inserted value is escaped for the page: the attribute
// form (html_escape_numeric) unless the command names another escaper.
// Control side, under ctrl_run_mutex.
#include "web/templates/value_commands.h"

#include <map>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/table_references.h"
#include "db/tables.h"
#include "routing/dial_plan_eval.h"
#include "settings/settings_registry.h"
#include "webfiles/web_file_store.h"

namespace {

const str checked_word("checked");
const str selected_word("selected");

// Reading by name creates the entry empty, so that a later presence test
// (check, sel, edit) finds it.
str& variable(const ssi_call& call, const str& name) { return call.session.variables[name]; }

// The fixed word and 0 when the test holds; else nothing and 1, which makes
// the scanner drop the attribute.
int mark_when(const ssi_call& call, bool holds, const str& word) {
    if (!holds) return 1;
    call.append(word);
    return 0;
}

bool variable_equals(const ssi_call& call, const str& name, const str& value) {
    return call.session.has(name) && call.session.get(name) == value;
}

int run_var(const ssi_call& call) {
    call.append(html_escape_numeric(variable(call, call.word(1))));
    return 0;
}

int run_varh(const ssi_call& call) {
    call.append(html_escape(variable(call, call.word(1))));
    return 0;
}

int run_varx(const ssi_call& call) {
    call.append(xml_escape(variable(call, call.word(1))));
    return 0;
}

int run_arg(const ssi_call& call) {
    call.append(html_escape_numeric(call.session.arguments[call.word(1)]));
    return 0;
}

int run_rvar(const ssi_call& call) {
    int id = find_setting(call.word(1));
    if (id != no_setting) call.append(html_escape_numeric(ctrl_read_registry(id)));
    return 0;
}

int run_check(const ssi_call& call) {
    return mark_when(call, variable_equals(call, call.word(1), call.word(2)), checked_word);
}

int run_checkn(const ssi_call& call) {
    return mark_when(call, !variable_equals(call, call.word(1), call.word(2)), checked_word);
}

int run_sel(const ssi_call& call) {
    return mark_when(call, variable_equals(call, call.word(1), call.word(2)), selected_word);
}

int run_ssel(const ssi_call& call) {
    str name = call.word(1);
    bool holds = call.session.has(name) && call.session.get(name).field(0, ' ') == call.word(2);
    return mark_when(call, holds, selected_word);
}

int run_rsel(const ssi_call& call) {
    int id = find_setting(call.word(1));
    return mark_when(call, id != no_setting && ctrl_read_registry(id) == call.word(2), selected_word);
}

int run_dbsel(const ssi_call& call) {
    return mark_when(call, read_table_reference(call.session, call.word(1)) == call.word(2), selected_word);
}

int run_edit(const ssi_call& call) {
    str name = call.word(1);
    if (call.session.has(name)) call.append(html_escape_numeric(call.session.get(name)));
    return 0;
}

// The aliases of an account the session may see, for a script string.
int run_pname(const ssi_call& call) {
    int account = variable(call, call.word(1)).to_int();
    if (account <= 0 || !session_may_read_row(call.session, str("users"), account)) return 0;
    call.append(backslash_escape(alias_displays(account, call.word(2) == "true")));
    return 0;
}

int run_templc(const ssi_call& call) {
    call.append(html_escape_numeric(get_web_file(call.word(1))));
    return 0;
}

int run_set(const ssi_call& call) {
    call.session.set(call.word(1), call.word(2));
    return 0;
}

int run_allow(const ssi_call& call) {
    call.session.set(str("allow"), call.words_from(1));
    return 0;
}

int run_lang(const ssi_call&) { return 0; }

// agent_login of an extension: on the status page the names of the agent
// groups of its domain that list the account as an agent; elsewhere
// whether it is an agent of any.
str agent_login_value(const ssi_call& call, int row) {
    int account = users.find("id", str(row, 0), "type", str("extensions"));
    if (call.page != "usr_status.htm") return str(account > 0 && find_acd_of_agent(account) > 0 ? "true" : "false");
    str names, own = user_name(account);
    if (account <= 0 || own.empty()) return names;
    for (int acd :
         users.search("domain", str(user_domain(account), 0), "type", str("acds"), db_table::no_limit, 0, false)) {
        str agents = acds.get(users.get_int(acd, "id"), "agents");
        for (int i = 0;; i++) {
            str agent = agents.field(i, ' ');
            if (agent.empty()) break;
            if (agent != own) continue;
            if (!names.empty()) names += " ";
            names += user_name(acd);
            break;
        }
    }
    return names;
}

// Copies a stored row (or, for "admin", the settings) into session
// variables for an edit form.
int run_load(const ssi_call& call) {
    str table = call.word(1), index = call.word(2);
    http_session& s = call.session;
    if (table == "admin") {
        // The settings hold the system's passwords: the administrator's only.
        if (s.level == level_administrator)
            copy_settings_to_map(s.variables);
        else
            log_line(log_webserver, level_warning, "load: The settings are loaded for the administrator only, file %s",
                     &call.page);
        return 0;
    }
    if (!is_table_name(table)) {
        log_line(log_webserver, level_always, "load: Table %s not found, file %s", &table, &call.page);
        return 0;
    }
    int row = variable(call, index).to_int();
    if (row == 0) {
        log_line(log_webserver, level_always, "load: Index %s not set, check {ssi load %s} in %s", &index, &table,
                 &call.page);
        return 0;
    }
    if (!session_may_read_row(s, table, row)) return 0;
    db_table& t = table_by_name(table);
    const str separators(" \t\r\n");
    str items = call.words_from(3).trim(separators);
    for (int i = 0;; i++) {
        str item = items.word(i, separators);
        if (item.empty()) break;
        int equals = item.find("=");
        str name = equals < 0 ? item : item.left(equals);
        str column = equals < 0 ? str() : item.substr(equals + 1);
        int further = column.find("=");
        if (further >= 0) column = column.left(further);
        if (name == "agent_login" && table == "extensions") {
            s.set(name, agent_login_value(call, row));
            continue;
        }
        if (column.empty()) column = name;
        s.set(name, is_readable_column(table, column, s.level) ? t.get(row, column) : str());
    }
    return 0;
}

}  // namespace

ssi_handler find_value_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("var"), run_var},     {str("varh"), run_varh},   {str("varv"), run_var},      {str("varx"), run_varx},
        {str("arg"), run_arg},     {str("rvar"), run_rvar},   {str("check"), run_check},   {str("checkn"), run_checkn},
        {str("sel"), run_sel},     {str("ssel"), run_ssel},   {str("rsel"), run_rsel},     {str("dbsel"), run_dbsel},
        {str("edit"), run_edit},   {str("pname"), run_pname}, {str("templc"), run_templc}, {str("set"), run_set},
        {str("allow"), run_allow}, {str("load"), run_load},   {str("lang"), run_lang},
    };
    return find_in_commands(commands, word);
}
