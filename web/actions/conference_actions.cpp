#include "web/actions/conference_actions.h"

#include "apps/conference/conference_cobj.h"
#include "apps/conference/conference_invitations.h"
#include "apps/conference/schedule_requests.h"
#include "callcontrol/call_lifecycle.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "web/actions/form_actions.h"
#include "web/actions/form_guards.h"
#include "web/actions/system_control.h"
#include "web/server/http_answers.h"
#include "web/server/web_sessions.h"

namespace {

// The schedule of the field when the session's account is its moderator;
// else 0.
int moderated_schedule(const form_context& c, const char* field) {
    int row = c.argument(field).to_int();
    if (row <= 0 || c.account == 0 || !schedules.has_row(row)) return 0;
    return schedules.get_int(row, "moderator") == c.account ? row : 0;
}

// Whether one of the call's legs is the account's.
bool takes_part(int call_object, int account) {
    for (int leg : legs.search("ref", str(call_object, 0), db_table::no_limit, 0, false))
        if (legs.get_int(leg, "ext") == account) return true;
    return false;
}

}  // namespace

void run_addconf(form_context& c) {
    int booked =
        create_scheduled_conference(str(c.account, 0), c.argument("room"), c.argument("date"), c.argument("start"),
                                    c.argument("end"), c.argument("name"), c.argument("emails"), c.argument("record"),
                                    c.argument("mod_enter"), c.argument("mod_exit"), c.argument("initiate_call"));
    if (booked > 0)
        note_form_saved(c.session);
    else
        note_form_error(c.session, "conference");
}
const form_action addconf_action{"addconf", form_test::any, nullptr, run_addconf, 290};

void run_delete_conf(form_context& c) {
    if (int row = moderated_schedule(c, "delete_conf")) {
        delete_scheduled_conference(row);
        return;
    }
    log_line(log_app, level_warning, str("Cannot delete conference because ID does not match moderator ID"));
}
const form_action delete_conf_action{"delete_conf", form_test::exact, nullptr, run_delete_conf, 750};

void run_sched_conf(form_context& c) {
    int row = moderated_schedule(c, "sched_conf");
    if (row == 0) return;
    str calendar = conference_calendar_text(row);
    if (calendar.empty()) return;
    send_200_response(c.connection, calendar, str("text/calendar;charset=\"utf-8\""), str(), true);
    c.answered = true;
}
const form_action sched_conf_action{"sched_conf", form_test::exact, nullptr, run_sched_conf, 760};

void run_load_conf(form_context& c) {
    int row = moderated_schedule(c, "load_conf");
    if (row == 0) return;
    str pin = schedules.get(row, "mpin");
    if (pin.empty()) return;
    if (send_file_download(c.connection, conference_recording_file(pin), str("audio/wav"))) c.answered = true;
}
const form_action load_conf_action{"load_conf", form_test::exact, nullptr, run_load_conf, 770};

void run_delete_call(form_context& c) {
    int call_object = c.argument("delete_call").to_int();
    if (call_object <= 0 || !cobjs.has_row(call_object)) return;
    bool allowed = false;
    if (may_run_admin_action(&c.session))
        allowed = true;
    else if (cobjs.get_int(call_object, "domain") != c.domain)
        allowed = false;
    else if (c.session.level == level_domain)
        allowed = true;
    else
        allowed = c.account != 0 && takes_part(call_object, c.account);
    if (!allowed) {
        str who = session_user_name(c.session);
        log_line(log_webserver, level_warning, "Web form: %s may not end call %d", &who, call_object);
        return;
    }
    drop_call_object(call_object);
}
const form_action delete_call_action{"delete_call", form_test::exact, nullptr, run_delete_call, 780};
