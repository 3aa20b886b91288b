// The option list commands. Five hand their words to a generator that
// writes a whole select box; list_avail_prompts and list_domains write
// bare options, which the page encloses in its own select element.
#include "web/templates/option_commands.h"

#include <map>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/dialplans.h"
#include "db/http_session.h"
#include "db/prompts_moh.h"
#include "db/table_references.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "provisioning/ringtone_select.h"
#include "web/pages/admin_lists.h"
#include "web/templates/conference_lists.h"
#include "web/templates/template_scanner.h"

namespace {

// The language of the generated labels and of the prompt folders.
str session_language(const ssi_call& call) {
    str language = call.session.get(str("lang"));
    return language.empty() ? system_web_language() : language;
}

// An item of the page's area; an empty item stays empty.
str page_item(const ssi_call& call, const str& item) {
    return item.empty() ? str() : translate_item(call.connection, call.page, item);
}

str option(const str& value, bool selected, const str& label) {
    str shown_value = html_escape_numeric(value), shown = html_escape_numeric(label);
    return str_format(
        selected ? "<option value=\"%s\" selected>%s</option>\r\n" : "<option value=\"%s\">%s</option>\r\n",
        &shown_value, &shown);
}

int run_list_timezones(const ssi_call& call) {
    call.append(get_timezone_options(call.session, call.word(1), call.word(2), session_language(call)));
    return 0;
}

int run_list_profiles(const ssi_call& call) {
    call.append(html_select_button_profile(call.session.get(str("domain")), call.session.get(call.word(1)),
                                           call.word(2), page_item(call, call.word(3)), page_item(call, call.word(4))));
    return 0;
}

int run_list_dialplans(const ssi_call& call) {
    call.append(html_select_dialplan(call.session, call.word(1), call.word(2), session_language(call)));
    return 0;
}

int run_list_melodies(const ssi_call& call) {
    call.append(html_select_ringtone(call.session, call.word(1), call.word(2), session_language(call)));
    return 0;
}

int run_list_avail_prompts(const ssi_call& call) {
    str current = call.session.get(call.word(1)), language = session_language(call);
    for (int i = 2;; i++) {
        str prompt = call.word(i);
        if (prompt.empty()) break;
        if (prompt_available(prompt, language))
            call.append(option(prompt, prompt == current, translate_item(call.connection, call.page, prompt)));
    }
    return 0;
}

// The names of other domains are not shown below the system administrator:
// a domain administrator's page lists the session's own domain only.
int run_list_domains(const ssi_call& call) {
    int selected = call.session.get(call.word(1)).to_int();
    bool all = call.session.level == level_administrator;
    int own = call.session.get(str("domain")).to_int();
    for (int domain : domains.list_rows(db_table::no_limit, 0, false)) {
        if (!all && domain != own) continue;
        str name = html_escape_numeric(domain_name(domain));
        call.append(str_format(domain == selected ? "<option value=\"%d\" selected>%s</option>\r\n"
                                                  : "<option value=\"%d\">%s</option>\r\n",
                               domain, &name));
    }
    return 0;
}

// The rooms of the account's domain, for an account the session may see.
int run_list_confrooms(const ssi_call& call) {
    int account = call.session.get(call.word(1)).to_int();
    if (account == 0 || !session_may_read_row(call.session, str("users"), account)) return 0;
    call.append(conference_room_select(account, call.word(2), page_item(call, call.word(3))));
    return 0;
}

}  // namespace

ssi_handler find_option_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("list_timezones"), run_list_timezones},         {str("list_profiles"), run_list_profiles},
        {str("list_dialplans"), run_list_dialplans},         {str("list_melodies"), run_list_melodies},
        {str("list_avail_prompts"), run_list_avail_prompts}, {str("list_domains"), run_list_domains},
        {str("list_confrooms"), run_list_confrooms},
    };
    return find_in_commands(commands, word);
}
