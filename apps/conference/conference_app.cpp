#include "apps/conference/conference_app.h"

#include "apps/conference/conference_cobj.h"
#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "db/tables.h"

namespace {

bool ours(const str& type) { return type == c_type_conference; }

void on_start(int call_object, const str& type, int extension, const str& destination) {
    (void)type, (void)extension, (void)destination;
    conference_cobj view(call_object, 0);
    view.start();
}

void on_hangup(int call_object, const str& type, int leg, int primary) {
    (void)primary;
    if (!ours(type)) return;
    // The ended dialog itself gets no hang-up: its port may already serve
    // another call.
    legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
    {
        conference_cobj view(call_object, 0);
        view.on_hangup();
    }
    hangup_all_legs(call_object, 486, str(c_busy));
}

void on_eof(int call_object, const str& type, int leg, bool on_primary) {
    if (!ours(type) || !on_primary) return;
    conference_cobj view(call_object, leg);
    view.on_eof();
}

void on_key(int call_object, const str& type, int leg, bool on_primary, const str& key) {
    if (!ours(type) || !on_primary) return;
    conference_cobj view(call_object, leg);
    view.on_dtmf(key);
}

void on_timeout(int call_object, const str& type, int leg, const str& name, const str& argument) {
    (void)leg, (void)argument;
    if (!ours(type)) return;
    conference_cobj view(call_object, 0);
    view.on_timeout(name);
}

bool is_connected(int call_object, const str& type) {
    (void)call_object;
    return ours(type);
}

}  // namespace

const call_app conference_app = {
    .type = "conference",
    .account_type = "conferences",
    .start = on_start,
    .hangup = on_hangup,
    .eof = on_eof,
    .key = on_key,
    .timeout = on_timeout,
    .connected = is_connected,
    .flags = app_keys_of_caller | app_eof_of_caller,
    .answer = app_answer::alone,
};

void conference_join_invited(int call_object, int account, const str& number, const str& schedule) {
    conference_cobj view(call_object, 0);
    view.join_invited(account, number, schedule);
}

void conference_join_by_star_code(int call_object, int account) {
    conference_cobj view(call_object, 0);
    view.join_by_star_code(account);
}
