#include "apps/groups/hunt_cobj.h"

#include <set>

#include "apps/common/account_checks.h"
#include "apps/common/picture_push.h"
#include "apps/common/view_entries.h"
#include "apps/common/view_helpers.h"
#include "apps/groups/group_calls.h"
#include "bus/bus.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/number_forms.h"
#include "db/prompts_moh.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "email/call_emails.h"
#include "routing/trunk_calls.h"
#include "routing/trunk_failover.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

constexpr int lowest_preference = -2147483647 - 1;
const char* const stage_timer = "next_hunt";

std::set<str> entries_of(const str& list) {
    std::set<str> out;
    for (int i = 0;; i++) {
        str w = list.word(i, str(" "));
        if (w.empty()) return out;
        out.insert(w);
    }
}

int hunt_row_of(int account) { return users.get_int(account, "id"); }

// Whether any member leg of the call besides the given one still rings or
// talks: a terminated leg only waits for its port's report and rings no
// more.
bool other_member_leg_up(int call_object, int primary, int except) {
    for (int l : legs.search("ref", number(call_object), db_table::no_limit, 0, false))
        if (l != primary && l != except && !(legs.get(l, "state") == c_terminated)) return true;
    return false;
}

}  // namespace

hunt_cobj::hunt_cobj(int call_object, int primary_leg) : cobj_view(call_object, primary_leg) {
    account = cobjs.get_int(cobj, "iu");
    domain = user_domain(account);
    if (!domain) domain = cobjs.get_int(cobj, "domain");
    row = hunt_row_of(account);
    load_fields(*this, fields);
}

hunt_cobj::~hunt_cobj() { flush(); }

void hunt_cobj::flush() { write_back_fields(*this, fields); }

str hunt_cobj::setting(const char* column) const { return row ? hunts.get(row, str(column)) : str(); }

bool hunt_cobj::ringing_stage() const {
    return state_is_one_of(state, {hunt_state::stage1, hunt_state::stage2, hunt_state::stage3});
}

void hunt_cobj::ring_caller(const str& prompts) {
    int code = ask_hook(call_hooks.ringing_response_code, leg);
    if (code != 180) code = 183;
    post_set_dialog_state(leg, leg_id, prompts, true, false, false, str(), code,
                          code == 180 ? str(c_180_ringing) : str(c_session_progress), str(), false);
}

void hunt_cobj::end_call() {
    hangup_all_legs(cobj, 486, str(c_busy));
    leg = 0;
}

// The call leaves the group: routed as dialled by the group, it belongs to
// whatever the destination is, so the view writes nothing more.
void hunt_cobj::route_to(const str& destination) {
    sip_uri uri(make_sip_uri(destination, domain));
    str dialled = cobjs.get(cobj, "to");
    // The destination's application reads the row as it is now.
    flush();
    int handed = cobj;
    cobj = 0;
    route_dialled_call(account, handed, uri, dialled);
}

void hunt_cobj::start() {
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));
    ring_caller(str(c_file_noise));

    str caller = to_global_number(domain, name_addr(cobjs.get(cobj, "from")).get_uri().get_user());
    if (!caller.empty() && adrbook_number_type(0, caller, domain) == "black") {
        log_line(log_app, level_event, "Hunt: Caller %s is on black list, dropping the call", &caller);
        send_domain_blacklist_call_email(cobj, caller, domain);
        set_cobj_state(cobj, str(c_idle));
        hangup_all_legs(cobj, 486, str(c_black_listed));
        return;
    }

    str flags = setting("flag"), nights = setting("night");
    for (int i = 0;; i++) {
        str flag = flags.word(i, str(" "));
        str night = nights.word(i, str(" "));
        if (flag.empty() || night.empty()) break;
        bool on = flag.to_lower() == "#t";
        if (!on) {
            int flag_account = find_user(domain, flag, false, false);
            if (flag_account && users.cell_is(flag_account, "type", "srvflags")) {
                on = service_flag_on(flag_account);
            } else {
                log_line(log_app, level_notice, "Account %s is not a Service Flag", &flag);
            }
        }
        if (on) {
            log_line(log_app, level_trace, str("Hunt group: Night service"));
            route_to(normalize_number(domain, night));
            return;
        }
    }
    state = str(hunt_state::stage0);
    next_stage();
}

void hunt_cobj::next_stage() {
    // Each pass either rings a stage or leaves the group: at most four.
    for (int pass = 0; pass < 4 && cobj; pass++) {
        if (count_redirect_loop(cobj)) {
            hangup_all_legs(cobj, 482, str(c_loop_detected));
            return;
        }
        str name = user_name(account);
        log_line(log_app, level_verbose, "Hunt Group %s: Moving to next stage", &name);
        str melody = setting("melody");
        bool rang = false;
        if (state == hunt_state::stage0) {
            rang = ring_members(setting("st1_ext"), str(), hunt_stage_duration(setting("st1_dur")), melody);
            state = str(hunt_state::stage1);
        } else if (state == hunt_state::stage1) {
            rang =
                ring_members(setting("st2_ext"), setting("st1_ext"), hunt_stage_duration(setting("st2_dur")), melody);
            state = str(hunt_state::stage2);
        } else if (state == hunt_state::stage2) {
            rang =
                ring_members(setting("st3_ext"), setting("st2_ext"), hunt_stage_duration(setting("st3_dur")), melody);
            state = str(hunt_state::stage3);
        } else if (state == hunt_state::stage3) {
            str destination = normalize_number(domain, setting("st4_ext").word(0, str(" ")));
            if (!destination.empty()) {
                // The members of the last stage stop ringing: the call goes on
                // without them.
                hangup_other_legs(cobj, leg, 486, str(c_busy));
                route_to(destination);
                return;
            }
            log_line(log_app, level_detail, str("Hunt: Last stage, no destination"));
            if (cobjs.get(cobj, "state").empty()) set_cobj_state(cobj, str(c_idle));
            end_call();
            return;
        } else {
            log_line(log_app, level_detail, "Hunt: Unknown state %s", &state);
            return;
        }
        if (rang) return;
    }
}

bool hunt_cobj::ring_members(const str& new_list, const str& previous_list, const str& duration, const str& melody) {
    post_clear_dialog_timeout(leg_id);
    std::set<str> joining = entries_of(new_list), leaving = entries_of(previous_list);
    for (auto it = joining.begin(); it != joining.end();) {
        auto both = leaving.find(*it);
        if (both == leaving.end()) {
            ++it;
            continue;
        }
        leaving.erase(both);
        it = joining.erase(it);
    }
    bool continuing = false;
    for (int l : legs.search("ref", number(cobj), db_table::no_limit, 0, false)) {
        if (l == leg) continue;
        if (leaving.count(legs.get(l, "party")))
            hangup_leg(cobj, l, 486, str(c_busy));
        else if (!(legs.get(l, "state") == c_terminated))
            continuing = true;
    }
    str group = user_name(account);
    int wanted = static_cast<int>(joining.size());
    if (wanted > 3) log_line(log_app, level_notice, "Hunt group %s wants to add %d members", &group, wanted);

    str from = hunt_from_header(cobj, setting("display"), setting("from_header"));
    bool no_cells = setting("ncf") == "true";
    str to = cobjs.get(cobj, "to");
    bool secure = legs.cell_is(leg, "sec", "true");
    int started = 0;
    for (const str& entry : joining) {
        int member = find_user(domain, entry, false, false);
        if (!member) {
            int out_leg = 0;
            if (setup_trunk_call(out_leg, cobj, leg, account, entry, lowest_preference) == 0) {
                if (out_leg) legs.set(out_leg, "party", entry, db_table::to_file, db_table::notify);
                started++;
            }
            continue;
        }
        if (!(users.cell_is(member, "type", "extensions"))) {
            str domain_text = domain_name(domain);
            log_line(log_app, level_event, "Hunt %s: Account %s cannot be included in hunt group in domain %s", &group,
                     &entry, &domain_text);
            continue;
        }
        if (!hunt_member_available(member) || !extension_has_free_line(member, true, false)) continue;
        std::set<int> regs = registrations_of_user(cfr_target(member), str());
        if (!regs.empty()) {
            for (int l : invite_registrations(regs, cobj, leg, from, to, member, secure, melody, str())) {
                legs.set(l, "party", entry, db_table::to_file, db_table::notify);
                started++;
            }
        }
        if (no_cells) {
            log_line(log_app, level_trace,
                     "Hunt %s: Cell phone forking is turned off. So no need to even check the extension's cell "
                     "phone settings",
                     &group);
            continue;
        }
        str cell_hunt = get_extension_setting(member, "cell_hunt");
        int reg_count = static_cast<int>(regs.size());
        if (!(cell_hunt == "true" || (cell_hunt == c_unreg && regs.empty()))) {
            log_line(log_app, level_trace, "Hunt %s: Do not include the cell phone for member %s, regs %d", &group,
                     &entry, reg_count);
            continue;
        }
        if (!may_call_cell_phone(member)) {
            log_line(log_app, level_trace, "Hunt %s: Do not call the cell phone of member %s at this time, reg %d",
                     &group, &entry, reg_count);
            continue;
        }
        started += ring_member_cell_phones(cobj, leg, account, member, entry);
    }
    log_line(log_app, level_verbose, "Hunt %s: started %d calls", &group, started);
    if (!duration.empty() && duration.is_integer())
        post_set_dialog_timeout(leg_id, number(duration.to_int() * 1000), str(stage_timer), str());
    return started >= 1 || continuing;
}

void hunt_cobj::on_ringing() {
    set_cobj_state(cobj, str(c_alerting));
    ring_caller(get_ringback_file(account, str("hunts")));
    set_call_segment(cobj, str("dr"));
}

bool hunt_cobj::on_answered(const str& call_id, bool internal) {
    if (state == hunt_state::connected) {
        log_line(log_app, level_notice, "Hunt: Call %s already connected", &call_id);
        return false;
    }
    post_clear_dialog_timeout(call_id);
    int answered = legs.find("id", call_id);
    if (answered && !internal && legs.get_int(answered, "trunk") != 0) {
        int member = legs.get_int(answered, "ext");
        if (member && !get_extension_setting(member, "cell_conn").empty()) {
            play_to_leg(answered, str(" $a/aa_connect_call.wav space50"));
            return false;
        }
    }
    cobjs.set(cobj, "ia", answered ? legs.get(answered, "ext") : str(), db_table::in_memory, db_table::notify);
    state = str(hunt_state::connected);
    set_cobj_state(cobj, str(c_connected));
    set_call_segment(cobj, str("dt"));
    return true;
}

void hunt_cobj::play_to_leg(int member_leg, const str& prompts) { play_to_member_leg(member_leg, prompts); }

void hunt_cobj::accept_member_leg(int member_leg, int code) {
    str call_id = legs.get(member_leg, "id");
    // The answer runs on a view of its own, which starts from this one's
    // changes; this one writes nothing over its result.
    flush();
    cobj = 0;
    answer_leg_internally(call_id, code);
}

void hunt_cobj::on_eof_ext(const str& call_id) {
    int member_leg = legs.find("id", call_id);
    if (member_leg && ringing_stage()) play_to_leg(member_leg, str(" $a/aa_connect_call.wav space50"));
}

void hunt_cobj::on_dtmf_ext(const str& call_id, const str& key) {
    int member_leg = legs.find("id", call_id);
    if (!member_leg) return;
    if (key.length() != 1) {
        log_line(log_app, level_always, "hunt: Received unknown DTMF %s", &key);
        return;
    }
    if (ringing_stage()) {
        hangup_other_legs(cobj, member_leg, cancelled_elsewhere, str(c_call_completed_elsewhere));
        if (key == "1") accept_member_leg(member_leg, 200);
        return;
    }
    if (!(state == hunt_state::connected)) return;
    digits += key;
    if (legs.get_int(member_leg, "ext") == 0) return;
    recording_keys(digits, key, cobjs.get_int(cobj, "domain"), call_id);
}

void hunt_cobj::on_call_failed(int code, const dialog_response& response) {
    int failed = legs.find("id", response.call_id);
    if (!failed) return;
    if (retry_trunk_leg(cobj, leg, account, code, failed)) return;
    int count = legs.count("ref", number(cobj));
    log_line(log_app, level_detail, "Hunt member returns error code (%d members)", count);
    // Legs that failed before and only wait for their ports' report ring no
    // more: counting them would leave a stage without a timer ringing for
    // ever.
    if (!other_member_leg_up(cobj, leg, failed)) next_stage();
}

void hunt_cobj::on_hangup(int hung_up, int primary) {
    if (hung_up == primary || state == hunt_state::connected) hangup_all_legs(cobj, 486, str(c_busy));
}

void hunt_cobj::on_timeout(const str& name) {
    if (name == stage_timer && !(state == hunt_state::connected)) next_stage();
}

str hunt_stage_duration(const str& text) {
    if (text.empty()) return text;
    // A negative time would arm a timer that never fires, leaving the
    // stage ringing for ever.
    if (!text.is_integer() || text.to_int() < 0) return str("10");
    return text;
}

bool hunt_member_available(int member) {
    return !(get_extension_setting(member, "dnd") == "true") && get_extension_setting(member, "cfa").empty();
}

str expand_display_template(const str& text, const str (&variables)[26]) {
    str out;
    int n = text.length();
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (c != '$') {
            out += text.substr(i, 1);
            continue;
        }
        if (i + 1 >= n) break;
        int next = text.at(i + 1);
        if (next == '$')
            out += "$";
        else if (next >= 'a' && next <= 'z')
            out += variables[next - 'a'];
        i++;
    }
    return out;
}

str hunt_from_header(int call_object, const str& group_display, const str& mode) {
    str from_text = cobjs.get(call_object, "from");
    name_addr from(from_text);
    str caller_display = from.get_display_name();
    str user = from.get_uri().get_user();
    str cmc = cobjs.get(call_object, "cmc");
    if (mode == "display") {
        from.set_display_name(caller_display.empty() ? group_display
                                                     : str_format("%s (%s)", &group_display, &caller_display));
    } else if (mode == "name") {
        from.set_display_name(group_display);
    } else if (mode == "number") {
        from.set_display_name(user.empty() ? group_display : str_format("%s (%s)", &group_display, &user));
    } else if (mode == "cmc1") {
        if (cmc.empty()) return from_text;
        from.set_display_name(str_format("%s (%s)", &caller_display, &cmc));
    } else if (mode.empty() || mode == "id") {
        return from_text;
    } else {
        str variables[26];
        variables['f' - 'a'] = user;
        variables['t' - 'a'] = name_addr(cobjs.get(call_object, "to")).get_uri().get_user();
        variables['g' - 'a'] = group_display;
        variables['c' - 'a'] = cmc;
        from.set_display_name(expand_display_template(mode, variables));
    }
    return from.build_text();
}

void hunt_show_video(int call_object) {
    int answering = find_other_leg(call_object, 0);
    int caller = legs.get_int(get_primary_leg(call_object), "ext");
    if (answering && caller) push_door_picture(caller, answering);
}

str hunt_moh_file(int call_object) { return group_moh_file(call_object, hunts, cobjs.get_int(call_object, "domain")); }

bool hunt_cobj::on_answered(const dialog_response& response) { return on_answered(response.call_id, response.local); }

void hunt_cobj::on_call_failed(const dialog_response& response) { on_call_failed(response.code, response); }

void hunt_cobj::on_eof(int eof_leg, bool on_primary) {
    if (!on_primary) on_eof_ext(legs.get(eof_leg, "id"));
}

void hunt_cobj::on_key(int key_leg, bool on_primary, const str& key) {
    if (!on_primary) on_dtmf_ext(legs.get(key_leg, "id"), key);
}

namespace {

using entries = view_entries<hunt_cobj>;

str moh_file(int call_object, const str&) { return hunt_moh_file(call_object); }

}  // namespace

const call_app hunt_app = {
    .type = "hunt",
    .start = entries::start<&hunt_cobj::start>,
    .ringing = entries::ringing<&hunt_cobj::on_ringing>,
    .answered = entries::answered<&hunt_cobj::on_answered>,
    .call_failed = entries::call_failed<&hunt_cobj::on_call_failed>,
    .hangup = entries::hangup<&hunt_cobj::on_hangup>,
    .eof = entries::eof<&hunt_cobj::on_eof>,
    .key = entries::key<&hunt_cobj::on_key>,
    .timeout = entries::timeout<&hunt_cobj::on_timeout>,
    .connected = entries::connected<&hunt_cobj::is_connected>,
    .moh_file = moh_file,
    .flags = app_keys_of_called | app_eof_of_called | app_group_pickup,
    .answer = app_answer::group_call,
    .recording_setting = "rec_hunt",
    .show_video = hunt_show_video,
};
