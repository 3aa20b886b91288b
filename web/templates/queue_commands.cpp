// The call log and queue commands: each picks the account, the domain, the
// agent group and the list length from the session and the settings and
// hands the work to a generator.
#include "web/templates/queue_commands.h"

#include <map>

#include "apps/groups/acd_tables.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/session_level.h"
#include "web/pages/call_lists.h"
#include "web/templates/command_values.h"
#include "web/templates/template_scanner.h"

namespace {

int run_pac_mailbox(const ssi_call& call) {
    if (int account = session_number(call, "id"))
        call.append(html_pac_mailbox(account, call.page, call.session.get(str("langsel"))));
    return 0;
}

int run_missed(const ssi_call& call) {
    call.append(ext_call_log(session_number(call, "id"), call.page, false, call.session.get(str("langsel"))));
    return 0;
}

int run_allcalls(const ssi_call& call) {
    call.append(ext_call_log(session_number(call, "id"), call.page, true, call.session.get(str("langsel"))));
    return 0;
}

// The console's call logs go page by page with the request's "skip".
int console_log_skip(const ssi_call& call) {
    auto given = call.session.arguments.find("skip");
    return given == call.session.arguments.end() ? 0 : given->second.to_int();
}

int run_pac_missed(const ssi_call& call) {
    call.append(pac_html_missed(session_number(call, "id"), call.page, false, console_log_skip(call),
                                call.session.get(str("langsel"))));
    return 0;
}

int run_pac_allcalls(const ssi_call& call) {
    call.append(pac_html_missed(session_number(call, "id"), call.page, true, console_log_skip(call),
                                call.session.get(str("langsel"))));
    return 0;
}

// The queue of the agent group that an extension's page chose (`queue`), or
// of the group whose page it is.
int run_queue_list(const ssi_call& call) {
    str connected = translate_item(call.connection, call.page, call.word(1));
    str ringing = translate_item(call.connection, call.page, call.word(2));
    str other = translate_item(call.connection, call.page, call.word(3));
    int domain = session_number(call, "domain"), account = session_number(call, "id");
    int group = is_extension(account) ? session_number(call, "queue") : is_acd(account) ? account : 0;
    // `queue` is set from a request: only an agent group of the session's
    // domain is shown.
    bool own = call.session.level == level_administrator || user_domain(group) == domain;
    if (group != 0 && is_acd(group) && own)
        call.append(acd_calls_table(domain, group, call.page, connected, ringing, other, false));
    return 0;
}

int run_queue_history(const ssi_call& call) {
    if (int account = session_number(call, "id"))
        call.append(acd_recordings_table(account, call_list_length(), call.session.get(str("langsel"))));
    return 0;
}

int run_queue_agents(const ssi_call& call) {
    int account = session_number(call, "id");
    if (is_acd(account))
        acd_statistics_report(account, call.session.variables, false, false, call.session.get(str("langsel")));
    return 0;
}

// The records of every domain only for the system administrator; a
// domain's records (every account's calls) only for its administrators.
int run_call_history(const ssi_call& call) {
    if (call.session.level != level_administrator && call.session.level != level_domain) return 0;
    bool domain_only = !call.word(1).empty() || call.session.level != level_administrator;
    call.append(html_call_history(domain_only, session_number(call, "domain"), call_list_length(),
                                  call.session.get(str("langsel"))));
    return 0;
}

}  // namespace

ssi_handler find_queue_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("pac_mailbox"), run_pac_mailbox},     {str("missed"), run_missed},
        {str("allcalls"), run_allcalls},           {str("pac_missed"), run_pac_missed},
        {str("pac_allcalls"), run_pac_allcalls},   {str("queue_list"), run_queue_list},
        {str("queue_history"), run_queue_history}, {str("queue_agents"), run_queue_agents},
        {str("call_history"), run_call_history},
    };
    return find_in_commands(commands, word);
}
