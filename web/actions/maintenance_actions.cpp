#include "web/actions/maintenance_actions.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/log_writer.h"
#include "core/memory_dump.h"
#include "db/http_session.h"
#include "web/actions/form_actions.h"
#include "web/actions/form_guards.h"
#include "web/server/web_sessions.h"

void run_dump(form_context& c) {
    str who = session_user_name(c.session);
    log_line(log_webserver, level_info, "Memory dump requested by %s", &who);
    dump_everything();
}

void run_quickdump(form_context& c) {
    str who = session_user_name(c.session);
    log_line(log_webserver, level_info, "Quick memory dump requested by %s", &who);
    quick_dump();
}

void run_clearlog(form_context&) { clear_log(); }

void run_addreg(form_context& c) {
    str contact = c.argument("contact").trim(str::lws);
    if (contact.empty()) return;
    str scheme = contact.field(0, ':').to_lower();
    add_web_registration(c.session, contact, str(scheme == "http" || scheme == "https" ? "dialog" : ""));
}
