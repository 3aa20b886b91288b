// What sits beside an agent group's queue: the queue events posted to the
// group's event server, the agents' outbound call lists, and what call
// control and the settings writer tell the groups. Control side, under
// ctrl_run_mutex.
#include "apps/common/acd_welcome.h"
#include "apps/groups/acd_cobj.h"
#include "apps/groups/groups.h"
#include "bus/bus.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_routing.h"
#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "provisioning/web_client.h"
#include "routing/trunk_calls.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

void acd_event_response(const str&, const str&, const str&, int status, const str&, const str&, bool) {
    log_line(log_webclient, level_trace, "ACD: Received http code %d", status);
}

// Plays the closing prompt of the outbound list; its end hangs the agent up.
void close_list(acd_cobj& view, const char* prompt) {
    view.answer(str(prompt), false);
    view.set_state(str(acd_state::rejecting));
}

}  // namespace

void acd_cobj::send_call_event(const str& state, const str& reason) {
    str url = setting("soap_welcome");
    if (url.empty() || !cobj) return;
    acd_queue_entry entry = acd_queue_entry_of(cobj, state.empty() ? queue_state : state, reason);
    // The view's agent may not be written back yet.
    int agent = agent_account.to_int();
    entry.agent = agent ? user_name(agent) : str();
    str body = soap_acd_welcome_body(user_sip_uri(iu, 0), entry);
    str scheme, host, path;
    split_url(url, scheme, host, path);
    http_client_request(str("acd"), scheme, host, path, str("POST"), body,
                        str("SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"), acd_event_response);
}

void acd_start_outbound_call(acd_cobj& view, int group, int agent, bool first) {
    int owner = view.iu;
    set_cobj_account(view.cobj, group, str("acd"));
    cobjs.set(view.cobj, "ia", number(owner), db_table::in_memory, db_table::notify);
    view.iu = group;
    view.domain = user_domain(group);
    if (!is_acd_agent(agent, group)) {
        str agent_text = user_name_addr(agent, str()), group_text = user_name_addr(group, str());
        log_line(log_app, level_event, "Caller %s is not logged into the agent group %s", &agent_text, &group_text);
        close_list(view, "$a/ex_permission.wav");
        return;
    }
    std::set<int> rows = outbounds.search("user", number(group), db_table::no_limit, 0, false);
    str group_name = user_name(group);
    if (rows.empty()) {
        log_line(log_app, level_event, "No numbers found in the outbound list for user %s", &group_name);
        close_list(view, "$a/pb_ob_empty.wav");
        return;
    }
    int chosen = 0;
    auto it = rows.begin();
    if (!first) {
        it = rows.upper_bound(view.outbound_row);
    }
    for (; it != rows.end(); ++it) {
        if (outbounds.cell_is(*it, "status", "Ok")) continue;
        chosen = *it;
        break;
    }
    view.outbound_row = chosen;
    if (!chosen) {
        if (first) {
            log_line(log_app, level_event,
                     "Looks like all the outbound numbers are already called successfully for user %s", &group_name);
            close_list(view, "$a/pb_ob_no_pending.wav");
        } else {
            log_line(log_app, level_event, "Completed the outbound list for user %s", &group_name);
            close_list(view, "$a/pb_ob_all_completed.wav");
        }
        return;
    }
    str dialled = outbounds.get(chosen, "number");
    str agent_text = user_name_addr(agent, str());
    log_line(log_app, level_event, "Starting the outbound call to %s, agent %s", &dialled, &agent_text);
    view.flush();
    route_dialled_call(agent, view.cobj, sip_uri(make_sip_uri(dialled, view.domain)), dialled);
    // A number that could not be routed may have ended the agent's call
    // already: nothing is left to mark.
    if (!cobjs.has_row(view.cobj)) {
        view.cobj = 0;
        return;
    }
    set_cobj_account(view.cobj, group, str("acd"));
    cobjs.set(view.cobj, "ia", number(owner), db_table::in_memory, db_table::notify);
    // Routing the call starts the call object's registers afresh: the row
    // being worked must be written again, or its answer could not be marked.
    cobjs.set(view.cobj, "i5", number(chosen), db_table::in_memory, db_table::notify);
    view.set_state(str(acd_state::outbound_calling));
}

void acd_timing_ended(int call_object) {
    int group = cobjs.get_int(call_object, "iu");
    if (group) acd_offer_next_call(group, call_object);
}

void acd_setting_changed(int account, const str& setting, const str& old_value, const str& value) {
    if (!(setting == "dnd") || old_value == value) return;
    if (value == "false")
        track_availability_all_acds(account, str("dnd"), str("login"));
    else
        track_availability_all_acds(account, str("dnd"), str("logout"));
}
