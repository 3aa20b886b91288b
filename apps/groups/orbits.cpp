#include "apps/groups/orbits.h"

#include "apps/common/account_checks.h"
#include "apps/common/app_hooks.h"
#include "apps/common/cobj_view.h"
#include "apps/common/view_entries.h"
#include "apps/common/view_helpers.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_playback_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/prompts_moh.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

str number(int n) { return str(n, 0); }

const char* const reminder_timer = "park_reminder";

// The first call object other than `except` that waits on the account.
int call_on(int account, int except) {
    if (!account) return 0;
    for (int c : cobjs.search("iu", number(account), db_table::no_limit, 0, false))
        if (c != except) return c;
    return 0;
}

void announce_orbit(int orbit, int domain, int call_object, int leg) {
    if (ctrl_read_registry(setting::web_console_disabled) == "true") return;
    str content = ask_hook(call_hooks.make_leg_content, orbit, call_object, leg, true, str());
    call_hook(app_hooks.post_state_change, orbit, domain, content, str("orbit"));
}

// The view of a parked call for one event.
class orbit_cobj : public cobj_view {
public:
    int orbit = 0;
    int domain = 0;
    int parker = 0;
    str keys;
    static constexpr cobj_field<orbit_cobj> fields[] = {text_field(cobj_slot::i1, &orbit_cobj::keys)};

    orbit_cobj(int call_object, int primary_leg) : cobj_view(call_object, primary_leg) {
        orbit = cobjs.get_int(cobj, "iu");
        domain = user_domain(orbit);
        if (!domain) domain = cobjs.get_int(cobj, "domain");
        parker = cobjs.get_int(cobj, "ia");
        load_fields(*this, fields);
    }
    ~orbit_cobj() { write_back_fields(*this, fields); }
    orbit_cobj(const orbit_cobj&) = delete;
    orbit_cobj& operator=(const orbit_cobj&) = delete;

    void answer() {
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
        set_cobj_state(cobj, str(c_connected));
    }

    void play_music_and_arm() {
        post_set_moh_file(leg_id, orbit_music_source(orbit, domain), 65536, 4);
        if (is_extension(parker)) arm_reminder();
    }

    void arm_reminder() {
        str text = is_orbit(orbit) ? orbits.get(users.get_int(orbit, "id"), "reminder") : str();
        if (text.empty()) text = domains.get(domain, "park_reminder");
        if (text.empty() || text == "false") return;
        int seconds = text.to_int();
        if (seconds < 1) seconds = 60;
        post_set_dialog_timeout(leg_id, number(seconds * 1000), str(reminder_timer), str());
    }

    void park(bool on_extension) {
        if (!on_extension) hangup_other_legs(cobj, leg, 486, str(c_busy));
        post_clear_dialog_timeout(leg_id);
        cobjs.set(cobj, "i8", cobjs.get(cobj, "type"), db_table::in_memory, db_table::notify);
        answer();
        play_music_and_arm();
    }

    void start() {
        hangup_other_legs(cobj, leg, 486, str(c_busy));
        post_clear_dialog_timeout(leg_id);
        int caller = legs.get_int(leg, "ext");
        int parked = call_on(orbit, cobj);
        if (!caller) {
            // A caller from outside parks itself; like a parked extension's
            // call, it finds the orbit taken when somebody waits there.
            if (parked) {
                str name = user_name(orbit);
                log_line(log_app, level_trace, "There is already a parked call in the orbit %s", &name);
                hangup_all_legs(cobj, 486, str(c_busy));
                return;
            }
            answer();
            play_music_and_arm();
            return;
        }
        answer();
        int parked_leg = parked ? cobjs.get_int(parked, "leg") : 0;
        if (parked_leg && legs.has_row(parked_leg)) {
            int handed = cobj;
            cobj = 0;
            pickup_leg(handed, parked_leg, leg);
            set_leg_state(parked_leg, str(c_connected));
            announce_orbit(orbit, domain, 0, 0);
            return;
        }
        // Nothing to take: the caller hears so and the call ends, so that
        // the failed attempt does not occupy the orbit itself.
        set_cobj_account(cobj, 0, str(c_type_orbit));
        cobjs.set(cobj, "is", str("failed"), db_table::in_memory, db_table::notify);
        post_set_dialog_state(leg, leg_id, str("$a/code_pickup_failed.wav"), false, true, true, str(), 200, str(c_ok),
                              str(), false);
    }

    void on_eof() {
        if (cobjs.cell_is(cobj, "is", "failed")) hangup_all_legs(cobj, 486, str(c_busy));
    }

    void on_timeout(const str& name) {
        if (!(name == reminder_timer)) return;
        if (!extension_can_take_call(parker)) {
            log_line(log_app, level_event, str("Park reminder failed, retry in 20 seconds"));
            post_set_dialog_timeout(leg_id, str("20000"), str(reminder_timer), str());
            return;
        }
        int ringing = cobjs.get_int(cobj, "ia");
        if (!is_extension(ringing)) return;
        log_line(log_app, level_event, str("Park reminder"));
        // The parked party now calls the parking extension like any caller;
        // the attendant starts from a clean row.
        int handed = cobj;
        cobj = 0;
        post_set_moh_file(leg_id, str(), 0, -512);
        cobjs.set(handed, "i1", str(), db_table::in_memory, db_table::silently);
        cobjs.set(handed, "is", str(), db_table::in_memory, db_table::silently);
        set_cobj_account(handed, 0, str(c_type_attendant));
        announce_orbit(orbit, domain, 0, 0);
        start_call_application(handed, str(c_type_attendant), ringing, str());
    }

    void on_dtmf(const str& key) {
        if (key.length() == 1)
            keys += key;
        else
            log_line(log_app, level_always, "Received unknown DTMF %s", &key);
    }
};

// The first orbit of the list (names separated by blanks) that the test
// accepts.
template <typename Test>
int first_orbit_of_list(int domain, const str& list, Test test) {
    for (int i = 0;; i++) {
        str name = list.word(i, str(" "));
        if (name.empty()) return 0;
        int account = find_user(domain, name, false, false);
        if (account && is_orbit(account) && test(account)) return account;
    }
}

}  // namespace

int find_held_leg_of_extension(int extension) {
    int chosen = 0;
    uint64_t kept = 0;
    for (int l : legs.search("ext", number(extension), db_table::no_limit, 0, false)) {
        str held = cobjs.get(legs.get_int(l, "ref"), "hs");
        uint64_t time = held.empty() ? 0 : ms_timestamp(held).value;
        if (kept == 0 || time > kept) {
            chosen = l;
            kept = time;
        }
    }
    return chosen;
}

str orbit_music_source(int orbit, int domain) {
    if (is_orbit(orbit)) {
        int moh = orbits.get_int(users.get_int(orbit, "id"), "moh");
        if (moh && mohs.has_row(moh)) {
            str owner = mohs.get(moh, "domain");
            if (owner.empty() || owner.to_int() == domain) return mohs.get(moh, "string");
        }
    }
    return get_domain_moh(domain);
}

int park_call_in_orbit(int parker, int call_object, int parked_leg, int parker_leg, int orbit, bool on_extension) {
    cobjs.set(call_object, "ia", number(parker), db_table::to_file, db_table::notify);
    cobjs.set(call_object, "leg", number(parked_leg), db_table::to_file, db_table::notify);
    cobjs.set(call_object, "iu", number(orbit), db_table::to_file, db_table::notify);
    {
        orbit_cobj view(call_object, parked_leg);
        view.park(on_extension);
    }
    set_cobj_account(call_object, orbit, str(c_type_orbit));
    post_clear_rtp_dest(legs.get(parker_leg, "id"));
    post_clear_rtp_dest(legs.get(parked_leg, "id"));
    return call_object;
}

int park_user_call(int user, int leg, const str& orbit_name) {
    str user_text = user_name(user);
    if (!leg || legs.get_int(leg, "ext") != user) leg = find_held_leg_of_extension(user);
    if (!leg) {
        log_line(log_app, level_event, "Could not find call of user %s that should be parked", &user_text);
        return 0;
    }
    int domain = user_domain(user);
    int orbit = 0;
    if (!orbit_name.empty()) {
        orbit = find_user(domain, orbit_name, false, false);
        if (!is_orbit(orbit)) return 0;
        if (call_on(orbit, 0)) {
            log_line(log_app, level_trace, "There is already a parked call in the orbit %s", &orbit_name);
            return 0;
        }
        log_line(log_app, level_trace, "Parking call on orbit %s", &orbit_name);
    } else {
        str list = get_extension_setting(user, "orbits").trim(' ');
        if (list.empty()) return 0;
        orbit = first_orbit_of_list(domain, list, [](int account) { return call_on(account, 0) == 0; });
        if (!orbit) {
            log_line(log_app, level_event,
                     "The call of user %s cannot be parked as there was no free orbit available in %s", &user_text,
                     &list);
            return 0;
        }
    }
    int call_object = legs.get_int(leg, "ref");
    int parked_leg = find_other_leg(call_object, leg);
    if (!parked_leg) {
        log_line(log_app, level_event, "Could not find call of user %s that should be parked", &user_text);
        return 0;
    }
    park_call_in_orbit(user, call_object, parked_leg, leg, orbit, false);
    account_state_listeners.notify(orbit);
    announce_orbit(orbit, domain, call_object, parked_leg);
    return orbit;
}

int find_parked_call(int user, const str& name) {
    int domain = user_domain(user);
    if (!name.empty()) {
        int account = find_user(domain, name, false, false);
        if (!is_orbit(account) && !is_ivrnode(account)) return 0;
        return call_on(account, 0);
    }
    str list = get_extension_setting(user, "orbits").trim(' ');
    if (!list.empty()) return call_on(first_orbit_of_list(domain, list, [](int a) { return call_on(a, 0) != 0; }), 0);
    for (int c : cobjs.search("domain", number(domain), db_table::no_limit, 0, false)) {
        if (!(cobjs.get(c, "type") == c_type_orbit)) continue;
        int on = cobjs.get_int(c, "iu");
        // A failed retrieval waits on nothing; a call parked on an
        // extension is taken back by its own code.
        if (!is_orbit(on)) continue;
        return c;
    }
    return 0;
}

namespace {

using entries = view_entries<orbit_cobj>;

}  // namespace

const call_app orbit_app = {
    .type = "orbit",
    .start = entries::start<&orbit_cobj::start>,
    .eof = entries::caller_eof<&orbit_cobj::on_eof>,
    .key = entries::caller_key<&orbit_cobj::on_dtmf>,
    .timeout = entries::timeout<&orbit_cobj::on_timeout>,
    .flags = app_keys_of_caller | app_eof_of_caller,
    .answer = app_answer::join,
};
