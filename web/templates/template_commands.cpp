// handle_ssi: the frame every template command shares (blocks first, then
// the session and output tests, then the command by its word), the block
// commands, the named conditions and the first plain commands (li, file,
// xml-config, oem, help). Control side, under ctrl_run_mutex.
#include "web/templates/template_commands.h"

#include <map>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "web/server/http_connection.h"
#include "web/server/session_tests.h"
#include "web/server/web_sessions.h"
#include "web/templates/command_values.h"
#include "web/templates/diagnostic_commands.h"
#include "web/templates/dial_plan_commands.h"
#include "web/templates/list_commands.h"
#include "web/templates/media_commands.h"
#include "web/templates/menu_commands.h"
#include "web/templates/option_commands.h"
#include "web/templates/page_element_commands.h"
#include "web/templates/queue_commands.h"
#include "web/templates/selection_commands.h"
#include "web/templates/status_commands.h"
#include "web/templates/system_commands.h"
#include "web/templates/table_commands.h"
#include "web/templates/template_scanner.h"
#include "web/templates/value_commands.h"
#include "webfiles/help_links.h"
#include "webfiles/template_scan.h"
#include "webfiles/web_file_store.h"

namespace {

// ---- blocks -------------------------------------------------------------

// The blocks of the template scanner (webfiles/template_scan.h), counted in
// the connection's suppress_depth.
void start_block(http_connection& c, bool hide) { start_template_block(c.suppress_depth, hide); }

// An end without its start would leave the counter below zero and hide the
// rest of the page: it is logged and changes nothing.
void end_block(http_connection& c, bool hide, const str& command, const str& page) {
    if (!end_template_block(c.suppress_depth, hide))
        log_line(log_webserver, level_error, "Template %s: {ssi %s} ends no block", &page, &command);
}

// The session variable equals the value (an absent one reads empty; it is
// not created).
bool variable_is(http_session& s, const str& name, const str& value) { return s.get(name) == value; }

// The four block commands that work without a session and while the output
// is off. True when the word was one of them.
bool run_outer_block(http_connection& c, const str& word, const str& command, const str& page) {
    str x = command.field(1, ' ');
    if (word == "start_enabled") {
        start_block(c, !template_condition(c, x, command.field(2, ' ')));
    } else if (word == "end_enabled") {
        end_block(c, !template_condition(c, x, command.field(2, ' ')), command, page);
    } else if (word == "lang_on") {
        start_block(c, !is_page_language(c, x));
    } else if (word == "lang_off") {
        end_block(c, !is_page_language(c, x), command, page);
    } else {
        return false;
    }
    return true;
}

// The blocks on session variables.
bool run_variable_block(http_connection& c, http_session& s, const str& word, const str& command, const str& page) {
    str x = command.field(1, ' '), v = command.field(2, ' ');
    if (word == "if") {
        start_block(c, !variable_is(s, x, v));
    } else if (word == "fi") {
        end_block(c, !variable_is(s, x, v), command, page);
    } else if (word == "ifn") {
        start_block(c, variable_is(s, x, v));
    } else if (word == "fin") {
        end_block(c, variable_is(s, x, v), command, page);
    } else {
        return false;
    }
    return true;
}

// ---- conditions ---------------------------------------------------------

bool setting_is(int id, const char* value) { return ctrl_read_registry(id) == value; }

bool session_level_is(http_connection& c, int level) {
    http_session* s = bound_session(c);
    return s && s->level == level;
}

bool session_level_is_not(http_connection& c, int level) {
    http_session* s = bound_session(c);
    return s && s->level != level;
}

// The user-permission switches: on unless "false", always for the levels
// other than the user's.
const int user_switches[] = {
    setting::usr_change_sippass, setting::usr_change_webpass, setting::usr_change_iac,     setting::usr_change_cfnat,
    setting::usr_change_mbe,     setting::usr_change_tumpu,   setting::usr_change_mnom,    setting::usr_change_mea,
    setting::usr_change_sammbe,  setting::usr_change_asam,    setting::usr_change_adrbook,
};

// ---- plain commands -----------------------------------------------------

int run_li(const ssi_call& call) {
    call.append(translate_item(call.connection, call.page, call.word(1)));
    return 0;
}

int run_file(const ssi_call& call) {
    str name = call.word(1), last_modified;
    str content = get_web_file(name, last_modified, call.session.get(str("domain")).to_int(),
                               call.session.get(str("id")).to_int());
    if (!content.empty()) expand_template(call.connection, content, name);
    return 0;
}

// The export holds every password of the system: only for the system
// administrator.
int run_xml_config(const ssi_call& call) {
    if (call.session.level != level_administrator) {
        log_line(log_webserver, level_warning, "Template %s: the configuration is shown to the administrator only",
                 &call.page);
        return 0;
    }
    call.append(html_escape(serialize_config()));
    return 0;
}

int run_oem(const ssi_call& call) {
    str what = call.word(1);
    if (what == "copyright")
        call.append(html_escape_numeric(ctrl_read_registry(setting::app_footer)));
    else if (what == "login")
        call.append(html_escape_numeric(ctrl_read_registry(setting::app_login_text)));
    else if (what == "web")
        call.append(html_escape_numeric(ctrl_read_registry(setting::app_link)));
    else if (what == "help")
        call.append(html_escape_numeric(help_base_path(call.session.get(str("lang")))));
    return 0;
}

int run_help(const ssi_call& call) {
    str page = call.word(1), image = call.word(2);
    str link = get_help_link(page, call.session.get(str("lang")), true);
    if (link.empty()) return 0;
    str alt = html_escape_numeric(translate_item(call.connection, str(), call.word(3)));
    call.append(str_format("<!-- Help Item %s --><a href=\"%s\" target=\"_blank\"><img src=\"%s\" alt=\"%s\" /></a>",
                           &page, &link, &image, &alt));
    return 0;
}

ssi_handler find_plain_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("li"), run_li},   {str("file"), run_file}, {str("xml-config"), run_xml_config},
        {str("oem"), run_oem}, {str("help"), run_help},
    };
    return find_in_commands(commands, word);
}

}  // namespace

void ssi_call::append(const str& text) const { connection.body += text; }

int handle_ssi(http_connection& c, const str& command, const str& page) {
    str word = command.field(0, ' ');
    if (run_outer_block(c, word, command, page)) return 0;
    http_session* s = bound_session(c);
    if (s && run_variable_block(c, *s, word, command, page)) return 0;
    if (c.suppress_depth != 0) return 0;
    if (!s) {
        log_line(log_webserver, level_always, "Need a session");
        return 0;
    }
    ssi_call call{c, *s, command, page};
    ssi_handler run = find_plain_command(word);
    if (!run) run = find_value_command(word);
    if (!run) run = find_menu_command(word);
    if (!run) run = find_option_command(word);
    if (!run) run = find_table_command(word);
    if (!run) run = find_selection_command(word);
    if (!run) run = find_page_element_command(word);
    if (!run) run = find_system_command(word);
    if (!run) run = find_media_command(word);
    if (!run) run = find_list_command(word);
    if (!run) run = find_status_command(word);
    if (!run) run = find_queue_command(word);
    if (!run) run = find_dial_plan_command(word);
    if (!run) run = find_diagnostic_command(word);
    if (!run) return unknown_command(call);
    return run(call);
}

int unknown_command(const ssi_call& call) {
    str word = call.word(0);
    log_line(log_webserver, level_error, "Unknown SSI command %s", &word);
    return 0;
}

bool template_condition(http_connection& c, const str& name, const str&) {
    if (name == "root") return is_admin_session(c);
    if (name == "localhost") return domains.size() == 1 && domain_alias.find("name", str("localhost")) == 0;
    if (name == "oem") return !setting_is(setting::oem_lock, "true");
    if (name == "email_global") return !setting_is(setting::email_global, "true");
    if (name == "cdr_url_global") return !setting_is(setting::cdr_url_global, "true");
    if (name == "usr_change_watch")
        return setting_is(setting::usr_change_watch, "true") || session_level_is_not(c, level_user);
    for (int id : user_switches)
        if (name == setting_name(id)) return !setting_is(id, "false") || session_level_is_not(c, level_user);
    if (name == "passedit") return !setting_is(setting::perm_sip_pass, "false") || session_level_is_not(c, level_user);
    if (name == "trunks")
        return !setting_is(setting::trunk_dom_admin, "false") || session_level_is(c, level_administrator);
    if (name == "dialplans")
        return !setting_is(setting::dp_dom_admin, "false") || session_level_is(c, level_administrator);
    if (name == "accounts")
        return !setting_is(setting::ac_dom_admin, "false") || session_level_is(c, level_administrator);
    if (name == "linux" || name == "sheeva" || name == "tarvelo") return true;
    if (name == "filelog") return !ctrl_read_registry(setting::log_filename).empty();
    return false;
}

bool is_page_language(http_connection& c, const str& language) {
    http_session* s = bound_session(c);
    if (!s) return language == (c.language.empty() ? str("en") : c.language);
    str selected = s->get(str("langsel"));
    return selected == language || (selected.empty() && language == "en");
}
