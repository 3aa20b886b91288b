// The caller's side of an agent group's queue (admission, waiting with
// music and announcements, keys and time-outs) and the agents' side
// (ringing stages, answers, failures, keys). Control side, under
// ctrl_run_mutex.
#include "apps/common/account_checks.h"
#include "apps/common/spoken_values.h"
#include "apps/common/view_entries.h"
#include "apps/common/view_helpers.h"
#include "apps/groups/acd_cobj.h"
#include "apps/groups/group_calls.h"
#include "apps/groups/hunt_cobj.h"
#include "bus/bus.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/clock.h"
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
#include "email/email_client.h"
#include "email/email_template.h"
#include "net/bytes.h"
#include "routing/trunk_calls.h"
#include "routing/trunk_failover.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

constexpr int full_volume = 65536;

bool waiting_state(const str& state) {
    return state_is_one_of(state, {acd_state::init, acd_state::waiting, acd_state::next});
}

str first_word(const str& text) { return text.word(0, str(" ")); }

// The first delay before an announcement and the interval between them.
int first_announcement_seconds(const str& gap_time) {
    int first = gap_time.word(1, str(" ")).to_int();
    if (first <= 0) first = first_word(gap_time).to_int() / 2;
    return first <= 0 ? 15 : first;
}

int announcement_interval(const str& gap_time) {
    int interval = first_word(gap_time).to_int();
    return interval <= 0 ? 30 : interval;
}

str seconds_ms(int seconds) { return number(seconds * 1000); }

// The subject of the connection mail: the document's title in lower case,
// else the queue and the caller.
str html_title(const str& document) {
    str lower = document.to_lower();
    int start = lower.find("<title>");
    if (start < 0) return str();
    int end = lower.find("</title>");
    if (end < start) return str();
    return lower.substr(start + 7, end - start - 7);
}

void send_connect_email(const acd_cobj& view, int agent) {
    str address = get_extension_setting(agent, "email_address");
    str text = view.setting("ecc");
    if (!(view.setting("ecf") == "true") || address.empty() || text.empty()) return;
    email_variables v;
    v[str("from")] = cobjs.get(view.cobj, "from");
    v[str("to")] = cobjs.get(view.cobj, "to");
    v[str("cmc")] = cobjs.get(view.cobj, "cmc");
    v[str("name")] = view.setting("display");
    str document = expand_email_template(text, v, str("email_acd_connect.htm"));
    str queue = view.setting("display"), caller = v[str("from")];
    str subject = str_format("%s: %s", &queue, &caller);
    str type("text/plain");
    if (document.to_lower().find("<html") >= 0) {
        str title = html_title(document);
        if (!title.empty()) subject = title;
        type = str(c_text_html_utf8);
    }
    send_email_to_address(view.domain, address, subject, type, str("base64"), base64_encode(document, 18));
}

}  // namespace

acd_cobj::acd_cobj(int call_object, int primary_leg) : cobj_view(call_object, primary_leg) {
    iu = cobjs.get_int(cobj, "iu");
    domain = user_domain(iu);
    if (!domain) domain = cobjs.get_int(cobj, "domain");
    load_fields(*this, fields);
}

acd_cobj::~acd_cobj() { flush(); }

void acd_cobj::flush() { write_back_fields(*this, fields); }

void acd_cobj::release() {
    flush();
    cobj = 0;
}

int acd_cobj::row() const { return users.get_int(iu, "id"); }

str acd_cobj::setting(const char* column) const {
    int r = row();
    return r ? acds.get(r, str(column)) : str();
}

void acd_cobj::set_state(const str& state) {
    if (state == queue_state) return;
    if (state == acd_state::connected || state == acd_state::outbound_talking)
        set_call_segment(cobj, str(c_segment_talking));
    else if (state == acd_state::ringing)
        set_call_segment(cobj, str(c_segment_ringing));
    else
        set_call_segment(cobj, str(c_segment_waiting));
    queue_state = state;
}

void acd_cobj::write_state_now() {
    if (!cobj) return;
    write_slot_now(cobj_slot::is, queue_state);
}

void acd_cobj::answer(const str& prompts, bool loop) {
    post_set_dialog_state(leg, leg_id, prompts, loop, !loop, false, str(), 200, str(c_ok), str(), false);
}

int acd_cobj::muted_level() const {
    str muting = setting("muting");
    return muting.empty() ? 8192 : muting.to_int() * full_volume / 100;
}

void acd_cobj::fade_music(int level, int step) { post_set_moh_file(leg_id, acd_moh_file(cobj), level, step); }

void acd_cobj::connect_if_ivr() {
    if (setting("contyp") == "ivr") set_cobj_state(cobj, str(c_connected));
}

void acd_cobj::start() {
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    post_clear_dialog_timeout(leg_id);
    set_cobj_state(cobj, str(c_idle));

    str caller = to_global_number(domain, name_addr(cobjs.get(cobj, "from")).get_uri().get_user());
    if (!caller.empty() && adrbook_number_type(0, caller, domain) == "black") {
        log_line(log_app, level_event, "ACD: Caller %s is on black list, dropping the call", &caller);
        send_domain_blacklist_call_email(cobj, caller, domain);
        hangup_all_legs(cobj, 486, str(c_black_listed));
        return;
    }

    str action = setting("max_call_action"), maxcall = setting("maxcall");
    if (!action.empty() && !maxcall.empty()) {
        int limit = maxcall.to_int();
        if (cobjs.count("iu", number(iu)) > limit) {
            log_line(log_app, level_verbose, "ACD: cobj %d maximum calls %d reached, rejecting call", cobj, limit);
            if (action == "play_audio") {
                answer(str("$a/pb_busy_callback.wav"), false);
                set_state(str(acd_state::rejecting));
            } else {
                // "reject", and any action this system does not know: a
                // caller left ringing at a full queue would wait for ever.
                hangup_all_legs(cobj, 486, str(c_busy));
            }
            return;
        }
    }

    str contyp = setting("contyp");
    if (contyp.empty() || contyp == "always") set_cobj_state(cobj, str(c_connected));
    announced = str();
    next_prompt = str();
    str priority = number(std::max(1, setting("prio").to_int()));
    cobjs.set(cobj, "priority", priority, db_table::in_memory, db_table::notify);
    log_line(log_app, level_detail, "ACD: Set priority to %s", &priority);

    str destination = setting("primary_logged_out");
    if (!destination.empty() && all_agents_in_dnd(*this, false)) {
        log_line(log_app, level_trace, "ACD: primary agents are logged out. Send calls to %s", &destination);
    } else if (!(destination = setting("all_logged_out")).empty() && all_agents_in_dnd(*this, true)) {
        log_line(log_app, level_trace, "ACD: All agents are logged out. Send calls to %s", &destination);
    } else if (!(destination = setting("all_unregistered")).empty() && all_agents_unregistered(*this, true)) {
        log_line(log_app, level_trace, "ACD: All agents are unregistered. Send calls to %s", &destination);
    } else {
        destination = str();
        str flags = setting("flag"), nights = setting("night");
        for (int i = 0;; i++) {
            str flag = flags.word(i, str(" "));
            str night = normalize_number(domain, nights.word(i, str(" ")));
            if (flag.empty() || night.empty()) break;
            str word = flag.to_lower();
            bool on = false;
            if (word == "#l") {
                on = all_agents_in_dnd(*this, false);
                if (on) log_line(log_app, level_trace, "ACD: primary agents are logged out. Send calls to %s", &night);
            } else if (word == "#e") {
                on = all_agents_in_dnd(*this, true);
                if (on) log_line(log_app, level_trace, "ACD: All agents are logged out. Send calls to %s", &night);
            } else if (word == "#r") {
                on = all_agents_unregistered(*this, true);
                if (on) log_line(log_app, level_trace, "ACD: All agents are unregistered. Send calls to %s", &night);
            } else if (word == "#t") {
                on = true;
                log_line(log_app, level_trace, "ACD: Night service always is set. Send calls to %s", &night);
            } else {
                int flag_account = find_user(domain, flag, false, false);
                if (flag_account && users.cell_is(flag_account, "type", "srvflags")) {
                    on = service_flag_on(flag_account);
                    if (on) log_line(log_app, level_trace, "ACD: Night service is active. Send calls to %s", &night);
                } else {
                    log_line(log_app, level_notice, "ACD: Account %s is not a Service Flag", &flag);
                }
            }
            if (on) {
                destination = night;
                break;
            }
        }
    }
    if (!destination.empty()) {
        log_line(log_app, level_trace, str("ACD: Night service"));
        send_call_event(str(), str("redirected"));
        str dialled = cobjs.get(cobj, "to");
        int handed = cobj;
        release();
        route_dialled_call(iu, handed, sip_uri(make_sip_uri(destination, domain)), dialled);
        return;
    }

    str add_adr = setting("add_adr");
    str cmc;
    if (add_adr.is_integer()) {
        book = add_caller_to_adrbook(cobj, 0, domain, add_adr.to_int());
        if (book) cmc = adrbook.get(book, "cmc");
    }
    str rule = setting("add_cmc");
    if (cmc.empty() && !rule.empty()) {
        cmc = generate_cmc(cobj, domain, rule);
        if (book && !cmc.empty()) adrbook.set(book, "cmc", cmc, db_table::to_file, db_table::notify);
    }
    if (!cmc.empty()) set_call_cmc(cobj, cmc);

    cobjs.set(cobj, "ss", ms_timestamp().to_text(), db_table::in_memory, db_table::notify);
    str wait_time = setting("wait_time");
    if (!wait_time.empty())
        post_set_dialog_timeout(leg_id, seconds_ms(std::max(1, wait_time.to_int())), str("wait"), str());

    str welcome = setting("wavfile0");
    if (!welcome.empty()) {
        connect_if_ivr();
        fade_music(muted_level(), -128);
        answer(welcome, false);
        set_state(str(acd_state::init));
    } else {
        answer(str(), false);
        set_state(str(acd_state::init));
        on_eof();
    }
}

void acd_cobj::enter_queue() {
    str name = user_name(iu);
    log_line(log_app, level_verbose, "ACD: Entering queue %s", &name);
    int first = first_announcement_seconds(setting("gap_time"));
    connect_if_ivr();
    fade_music(full_volume, 4);
    post_set_dialog_timeout(leg_id, seconds_ms(first), str("mute"), str());
    set_state(str(acd_state::waiting));
    write_state_now();
    send_call_event(str(acd_state::waiting), str());
}

int acd_cobj::queue_position() {
    // The callers ahead are those still waiting that began before this
    // one; calls that an agent already took are served, not ahead.
    ms_timestamp own(cobjs.get(cobj, "ss"));
    int ahead = 0;
    for (int c : cobjs.search("iu", number(iu), "type", str(c_type_acd), db_table::no_limit, 0, false)) {
        if (c == cobj || !waiting_state(cobjs.get(c, "is"))) continue;
        if (ms_timestamp(cobjs.get(c, "ss")).value < own.value) ahead++;
    }
    return ahead;
}

void acd_cobj::on_eof() {
    if (queue_state == acd_state::init) {
        set_state(str(acd_state::waiting));
        write_state_now();
        enter_queue();
        if (next_waiting_call(iu, 0) == cobj) next_stage();
    } else if (queue_state == acd_state::waiting || queue_state == acd_state::next ||
               (queue_state == acd_state::ringing && setting("ringback") == "false")) {
        fade_music(full_volume, 4);
        post_set_dialog_timeout(leg_id, seconds_ms(announcement_interval(setting("gap_time"))), str("mute"), str());
    } else if (queue_state == acd_state::rejecting) {
        hangup_all_legs(cobj, 486, str(c_busy));
    } else if (queue_state == acd_state::outbound_prompt) {
        set_state(str(acd_state::outbound_talking));
    }
}

void acd_cobj::on_timeout(const str& name) {
    bool announcing = !(queue_state == acd_state::ringing) || setting("ringback") == "false";
    if (name == "mute") {
        if (!announcing) return;
        int index = first_word(announced).to_int();
        int position = 0;
        next_prompt = str();
        if (setting("readpos") == "true") {
            position = queue_position();
            if (position != announced.word(1, str(" ")).to_int()) {
                announced = str_format("%d %d", index, position);
                if (position == 1) {
                    next_prompt = str("$a/pb_one_caller_ahead.wav");
                } else if (position > 1) {
                    str spoken = say_number(position, get_call_language(cobj));
                    next_prompt = str_format("$a/pb_there_are.wav %s $a/pb_callers_ahead.wav", &spoken);
                }
            }
        }
        if (next_prompt.empty()) {
            for (int tries = 0; tries < 10; tries++) {
                index = index % 9 + 1;
                str prompt = setting(str_format("wavfile%d", index).c_str());
                if (prompt.empty()) continue;
                announced = str_format("%d %d", index, position);
                next_prompt = prompt;
                break;
            }
        }
        if (setting("readpos") == "true" && next_prompt.empty()) next_prompt = str("$a/pb_hold_wait.wav");
        if (!next_prompt.empty()) {
            fade_music(muted_level(), -4);
            post_set_dialog_timeout(leg_id, str("2000"), str("prompt"), str());
        }
    } else if (name == "prompt") {
        if (announcing && !next_prompt.empty()) answer(next_prompt, false);
    } else if (name == "user") {
        logout_agents_not_answering(*this);
        str destination = normalize_number(domain, setting("redirect"));
        if (destination.empty()) return;
        send_call_event(str(), str("rr"));
        redirect(destination, str("rr"));
    } else if (name == "next_stage") {
        if (queue_state == acd_state::ringing || queue_state == acd_state::next) next_stage();
    } else if (name == "wait") {
        if (!waiting_state(queue_state)) return;
        str destination = normalize_number(domain, setting("wait_dest"));
        if (destination.empty()) return;
        log_line(log_app, level_verbose, "ACD: Caller waited too long, redirecting to %s", &destination);
        send_call_event(str(), str("rw"));
        redirect(destination, str("rw"));
    }
}

void acd_cobj::on_dtmf(const str& digits, int caller_leg) {
    int extension = legs.get_int(caller_leg, "ext");
    if (queue_state == acd_state::connected) {
        // Once an agent has the call, the caller's keys are for the agent's
        // conversation, whoever the caller is: they do not take the call
        // away to a key's destination.
        str state = queue_state;
        log_line(log_app, level_trace, "ACD: cobj %d, DTMF %s received, state %s, ignore it", cobj, &digits, &state);
        return;
    }
    if (digits.length() == 1 && digits.at(0) >= '0' && digits.at(0) <= '9') {
        str key = str("key") + digits;
        redirect(normalize_number(domain, setting(key.c_str())), str("user"));
        return;
    }
    if (extension && digits == "#" && queue_state == acd_state::outbound_talking) {
        if (int other = find_other_leg(cobj, caller_leg)) hangup_leg(cobj, other, 486, str(c_busy));
        acd_start_outbound_call(*this, iu, extension, false);
    }
}

void acd_cobj::redirect(const str& destination, const str& reason) {
    if (destination.empty() || !cobj) return;
    cobjs.set(cobj, "tr", reason, db_table::in_memory, db_table::notify);
    post_clear_dialog_timeout(leg_id);
    post_set_moh_file(leg_id, str(), 0, -512);
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    // The queue's accounting of the call ends here; the row's state must
    // say so before the next waiting call is offered.
    flush();
    set_call_segment(cobj, str());
    int handed = cobj;
    release();
    route_dialled_call(iu, handed, sip_uri(make_sip_uri(destination, domain)), str());
}

void acd_cobj::on_hangup(int hung_up, int primary) {
    if (hung_up == primary || queue_state == acd_state::connected) {
        str reason("normal");
        if (waiting_state(queue_state))
            reason = str("hw");
        else if (queue_state == acd_state::ringing)
            reason = str("hr");
        if (!(reason == "normal")) cobjs.set(cobj, "tr", reason, db_table::in_memory, db_table::notify);
        send_call_event(str("terminated"), reason);
        hangup_all_legs(cobj, 486, str(c_busy));
        return;
    }
    if (queue_state == acd_state::outbound_talking) {
        set_state(str(acd_state::outbound_prompt));
        answer(str("$a/pb_call_next.wav"), false);
    }
}

void acd_cobj::next_stage() {
    int r = row();
    ms_timestamp start(cobjs.get(cobj, "ss"));
    int waited = static_cast<int>(ms_timestamp().seconds_since(start));
    bool escalated = waited > setting("esctime").to_int();
    int delay = setting("delay").to_int();
    if (delay < 1) delay = 5;
    str maxcall = setting("maxcall");
    if (!maxcall.empty()) {
        // At most maxcall calls talk to agents at once: a stage that would
        // connect one more waits for one of them to end.
        int limit = maxcall.to_int();
        int talking = 0;
        for (int c : cobjs.search("iu", number(iu), db_table::no_limit, 0, false))
            if (c != cobj && cobjs.get(c, "is") == acd_state::connected) talking++;
        if (talking >= limit) {
            log_line(log_app, level_verbose, "ACD: cobj %d maximum calls %d reached", cobj, limit);
            return;
        }
    }
    str group = user_name(iu);
    std::set<int> available = available_agents(cobj, iu, domain, escalated);
    bool started_ringing = false;
    if (!available.empty()) {
        std::set<int> selected = select_agents(*this, r, available);
        str names = agent_names_text(selected);
        log_line(log_app, level_verbose, "ACD: cobj %d Next stage in %s has %d agents available, %s selected", cobj,
                 &group, static_cast<int>(available.size()), &names);
        int rung = invite_agents(selected);
        if (rung >= 1 && (queue_state == acd_state::waiting || queue_state == acd_state::next)) {
            arm_ring_timers();
            set_state(str(acd_state::ringing));
            if (!(setting("ringback") == "false")) {
                post_set_moh_file(leg_id, str(), 0, -512);
                answer(get_ringback_file(iu, str("acds")), true);
            }
            write_state_now();
            account_state_listeners.notify(iu);
            started_ringing = true;
        }
    } else {
        log_line(log_app, level_verbose, "ACD: cobj %d Next stage in %s has no agents available", cobj, &group);
    }
    if (!started_ringing && !(queue_state == acd_state::ringing) && !(queue_state == acd_state::next)) {
        set_state(str(acd_state::next));
        write_state_now();
        account_state_listeners.notify(iu);
    }
    post_set_dialog_timeout(leg_id, seconds_ms(delay), str("next_stage"), str());
}

int acd_cobj::invite_agents(const std::set<int>& agents) {
    str group = user_name(iu);
    str from = hunt_from_header(cobj, setting("display"), setting("from_header"));
    str to = cobjs.get(cobj, "to");
    bool secure = legs.cell_is(leg, "sec", "true");
    str melody = setting("melody");
    bool no_cells = setting("ncf") == "true";
    int rung = 0;
    for (int agent : agents) {
        str name = user_name(agent);
        if (!extension_has_free_line(agent, true, false)) {
            log_line(log_app, level_trace, "ACD %s: Agent %s can not have more calls", &group, &name);
            continue;
        }
        std::set<int> regs = registrations_of_user(cfr_target(agent), str());
        if (!regs.empty()) {
            rung++;
            invite_registrations(regs, cobj, leg, from, to, agent, secure, melody, str());
        }
        int reg_count = static_cast<int>(regs.size());
        if (no_cells) {
            log_line(log_app, level_trace,
                     "ACD %s: Cell phone forking is turned off. So no need to even check the extension's cell phone "
                     "settings",
                     &group);
            continue;
        }
        str cell_acd = get_extension_setting(agent, "cell_acd");
        if (!(cell_acd == "true" || (cell_acd == c_unreg && regs.empty()))) {
            log_line(log_app, level_trace, "ACD %s: Do not include the cell phone for agent %s, regs %d", &group, &name,
                     reg_count);
            continue;
        }
        if (!may_call_cell_phone(agent)) {
            log_line(log_app, level_trace, "ACD %s: Do not call the cell phone of agent %s at this time, regs %d",
                     &group, &name, reg_count);
            continue;
        }
        // An agent reached on the cell phone alone rings all the same: the
        // call must enter ringing so that the ring time-out applies.
        if (ring_member_cell_phones(cobj, leg, iu, agent, str()) > 0 && regs.empty()) rung++;
    }
    return rung;
}

void acd_cobj::arm_ring_timers() {
    str timeout = setting("timeout");
    if (timeout.is_integer()) post_set_dialog_timeout(leg_id, seconds_ms(timeout.to_int()), str("user"), str());
    if (!(setting("ringback") == "false")) {
        post_set_dialog_timeout(leg_id, str(), str("mute"), str());
        post_set_dialog_timeout(leg_id, str(), str("prompt"), str());
    }
}

void acd_cobj::on_ringing() { set_cobj_state(cobj, str(c_alerting)); }

bool acd_cobj::on_answered(const str& call_id, bool internal) {
    if (queue_state == acd_state::connected) {
        log_line(log_app, level_notice, str("ACD: Call already connected"));
        return false;
    }
    int answered = legs.find("id", call_id);
    post_clear_dialog_timeout(call_id);
    if (answered && !internal && legs.get_int(answered, "trunk") != 0) {
        int agent = legs.get_int(answered, "ext");
        if (agent && !get_extension_setting(agent, "cell_conn").empty()) {
            play_to_leg(answered, acd_connect_announcement());
            return false;
        }
    }
    if (queue_state == acd_state::outbound_calling) {
        set_state(str(acd_state::outbound_talking));
        if (outbound_row && outbounds.has_row(outbound_row)) {
            outbounds.set(outbound_row, "time", ms_timestamp().to_text(), db_table::in_memory, db_table::notify);
            outbounds.set(outbound_row, "status", str("Ok"), db_table::to_file, db_table::notify);
        }
    } else {
        set_state(str(acd_state::connected));
    }
    // The caller's queue timers (waiting time, announcements, stages, the
    // ring time-out) end with the answer.
    post_clear_dialog_timeout(leg_id);
    str contyp = setting("contyp");
    if (contyp.empty() || contyp == "pickup" || contyp == "ivr" || contyp == "always")
        set_cobj_state(cobj, str(c_connected));
    agent_account = answered ? legs.get(answered, "ext") : str();
    int agent = agent_account.to_int();
    if (agent) {
        cobjs.set(cobj, "ia", agent_account, db_table::in_memory, db_table::notify);
        str name = user_name(agent);
        log_line(log_app, level_trace, "ACD: Connected agent %s", &name);
        record_agent_usage(row(), agent);
        if (book && adrbook.has_row(book))
            adrbook.set(book, "agent", user_name_addr(agent, str()), db_table::to_file, db_table::notify);
        send_connect_email(*this, agent);
        send_call_event(str(), str());
    }
    flush();
    acd_offer_next_call(iu, cobj);
    return true;
}

void acd_cobj::on_call_failed(int code, const str& call_id) {
    if (queue_state == acd_state::outbound_calling) {
        if (outbound_row && outbounds.has_row(outbound_row)) {
            outbounds.set(outbound_row, "time", ms_timestamp().to_text(), db_table::in_memory, db_table::notify);
            outbounds.set(outbound_row, "status", str("Error"), db_table::to_file, db_table::notify);
        }
        set_state(str(acd_state::outbound_talking));
    }
    if (int failed = legs.find("id", call_id)) retry_trunk_leg(cobj, leg, iu, code, failed);
}

void acd_cobj::show_video() { hunt_show_video(cobj); }

void acd_cobj::play_to_leg(int agent_leg, const str& prompts) { play_to_member_leg(agent_leg, prompts); }

void acd_cobj::accept_agent_leg(int agent_leg, int code) {
    str call_id = legs.get(agent_leg, "id");
    // The answer runs on a view of its own, which starts from this one's
    // changes; this one writes nothing over its result.
    release();
    answer_leg_internally(call_id, code);
}

void acd_cobj::on_dtmf_ext(const str& call_id, const str& key) {
    int agent_leg = legs.find("id", call_id);
    if (!agent_leg) return;
    if (key.length() != 1) {
        log_line(log_app, level_always, "acd: Received unknown DTMF %s", &key);
        return;
    }
    if (queue_state == acd_state::ringing || queue_state == acd_state::next) {
        // Only the key that accepts takes the call from the other agents:
        // a stray key on a cell phone would otherwise stop every phone
        // ringing and leave the caller with nobody.
        if (!(key == "1")) return;
        hangup_other_legs(cobj, agent_leg, cancelled_elsewhere, str(c_call_completed_elsewhere));
        // The kept agent leg and the caller's leg stay.
        accept_agent_leg(agent_leg, 200);
        return;
    }
    if (!(queue_state == acd_state::connected)) return;
    announced += key;
    if (legs.get_int(agent_leg, "ext") == 0 || announced.empty()) return;
    recording_keys(announced, key, domain, call_id);
}

void acd_cobj::on_eof_ext(const str& call_id) {
    int agent_leg = legs.find("id", call_id);
    if (agent_leg && queue_state == acd_state::ringing) play_to_leg(agent_leg, acd_connect_announcement());
}

str acd_connect_announcement() { return str(" $a/aa_connect_call.wav space50"); }

str acd_moh_file(int call_object) {
    int call_domain = user_domain(cobjs.get_int(call_object, "iu"));
    if (!call_domain) call_domain = cobjs.get_int(call_object, "domain");
    return group_moh_file(call_object, acds, call_domain);
}

void acd_offer_next_call(int group, int skip) {
    int next = next_waiting_call(group, skip);
    if (!next) return;
    acd_cobj view(next, 0);
    view.next_stage();
}

bool acd_cobj::on_answered(const dialog_response& response) { return on_answered(response.call_id, response.local); }

void acd_cobj::on_call_failed(const dialog_response& response) { on_call_failed(response.code, response.call_id); }

void acd_cobj::on_eof(int eof_leg, bool on_primary) {
    if (on_primary)
        on_eof();
    else
        on_eof_ext(legs.get(eof_leg, "id"));
}

void acd_cobj::on_key(int key_leg, bool on_primary, const str& key) {
    if (on_primary)
        on_dtmf(key, key_leg);
    else
        on_dtmf_ext(legs.get(key_leg, "id"), key);
}

namespace {

using entries = view_entries<acd_cobj>;

str moh_file(int call_object, const str&) { return acd_moh_file(call_object); }

}  // namespace

const call_app acd_app = {
    .type = "acd",
    .start = entries::start<&acd_cobj::start>,
    .ringing = entries::ringing<&acd_cobj::on_ringing>,
    .answered = entries::answered<&acd_cobj::on_answered>,
    .call_failed = entries::call_failed<&acd_cobj::on_call_failed>,
    .hangup = entries::hangup<&acd_cobj::on_hangup>,
    .eof = entries::eof<&acd_cobj::on_eof>,
    .key = entries::key<&acd_cobj::on_key>,
    .timeout = entries::timeout<&acd_cobj::on_timeout>,
    .connected = entries::connected<&acd_cobj::is_connected>,
    .moh_file = moh_file,
    .flags = app_keys_of_caller | app_keys_of_called | app_eof_of_caller | app_eof_of_called | app_keeps_music |
             app_group_pickup | app_queue_timing,
    .answer = app_answer::group_call,
    .recording_setting = "rec_acd",
    .show_video = hunt_show_video,
};
