#include "apps/conference/conference_cobj.h"

#include "apps/common/leg_source.h"
#include "apps/common/spoken_values.h"
#include "apps/common/view_helpers.h"
#include "bus/bus.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_segments.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "db/wipers.h"
#include "settings/settings_registry.h"

namespace {

const char* const s_welcome = "welcome";
const char* const s_enterpin = "enterpin";
const char* const s_wrongpin = "wrongpin";
const char* const s_ask = "ask";
const char* const s_rec = "rec";
const char* const s_rightpin = "rightpin";
const char* const s_conference = "conference";

const char* const r_chair = "chair";
const char* const r_participant = "participant";

const char* const pin_timer = "conf_pin";
const char* const recording_name = "recname";
const char* const recordings_folder = "recordings";

// Name files are numbered from 1 again at each start of the program.
int name_counter = 0;

str join(const str& a, const char* b) { return a.empty() ? str(b) : a + str(" ") + str(b); }
str join(const str& a, const str& b) { return a.empty() ? b : b.empty() ? a : a + str(" ") + b; }

str now_text() {
    uint64_t ms = ms_timestamp().value;
    return str_format("%d.%03d", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
}

}  // namespace

bool schedule_admits(int row, int64_t now) {
    int64_t start = schedules.get(row, "start").to_unsigned();
    int64_t end = schedules.get(row, "end").to_unsigned();
    return now >= start - conference_early_seconds && now < end;
}

int find_schedule(int room_account, const str& pin, const char* column) {
    int64_t now = static_cast<int64_t>(ms_timestamp().value / 1000);
    for (int row : schedules.search("id", str(room_account, 0), db_table::no_limit, 0, false))
        if (schedules.get(row, str(column)) == pin && schedule_admits(row, now)) return row;
    return 0;
}

str conference_recording_file(const str& name) { return str_format("%S/conference%s.wav", recordings_folder, &name); }

int scheduled_pin_length(int length) { return length <= 3 ? 6 : length; }

conference_cobj::conference_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    load_fields(*this, fields);
}

conference_cobj::~conference_cobj() { write_back_fields(*this, fields); }

void conference_cobj::load_role(conference_cobj& view, const str& text) {
    int space = text.find(" ");
    view.role = space < 0 ? text : text.left(space);
    view.schedule = space < 0 ? str() : text.substr(space + 1);
}

str conference_cobj::role_text(const conference_cobj& view) {
    return view.schedule.empty() ? view.role : view.role + str(" ") + view.schedule;
}

int conference_cobj::room_account() { return cobjs.get_int(cobj, "iu"); }

str conference_cobj::room(const char* column) {
    // An invited or star-code call belongs to an extension, which has no
    // room row.
    int account = room_account();
    if (!(users.cell_is(account, "type", "conferences"))) return str();
    int row = users.get_int(account, "id");
    return row ? conferences.get(row, str(column)) : str();
}

str conference_cobj::schedule_column(const char* column) {
    int row = schedule.to_int();
    return row && schedules.has_row(row) ? schedules.get(row, str(column)) : str();
}

str conference_cobj::intro_mode() { return room("intro"); }

bool conference_cobj::needs_pin() {
    return room("type") == "scheduled" || !room("upin").empty() || !room("pin").empty();
}

bool conference_cobj::is_recorded() { return schedule_column("record") == "true"; }

// The conference number written at once: the queries of the other calls
// read the table.
static void decide_number(conference_cobj& view, const str& value) {
    view.number = value;
    cobjs.set(view.cobj, "i4", value, db_table::in_memory, db_table::notify);
}

std::vector<int> conference_cobj::others() {
    std::vector<int> out;
    if (number.empty()) return out;
    for (int row : cobjs.search("iu", str(room_account(), 0), "i4", number, db_table::no_limit, 0, false)) {
        if (row == cobj) continue;
        // A call hung up from here keeps its row until its leg is gone.
        int primary = cobjs.get_int(row, "leg");
        if (primary && legs.get(primary, "state") == c_terminated) continue;
        out.push_back(row);
    }
    return out;
}

int conference_cobj::member_count() { return number.empty() ? 0 : static_cast<int>(others().size()) + 1; }

bool conference_cobj::chair_present() {
    if (number.empty()) return false;
    if (role == r_chair) return true;
    for (int row : others())
        if (cobjs.get(row, "i3").word(0, str(" ")) == r_chair) return true;
    return false;
}

bool conference_cobj::no_other_moderator() {
    for (int row : others())
        if (!(cobjs.get(row, "i3").word(0, str(" ")) == r_participant)) return false;
    return true;
}

str conference_cobj::enter_policy() {
    str policy = schedule_column("mod_enter");
    return schedule.empty() ? str("no_mod") : policy;
}

str conference_cobj::exit_policy() {
    str policy = schedule_column("mod_exit");
    return schedule.empty() ? str("no_change") : policy;
}

str conference_cobj::moh_source() {
    int row = room("moh").to_int();
    if (!row || !mohs.has_row(row)) return str();
    str domain = mohs.get(row, "domain");
    if (!domain.empty() && !(domain == cobjs.get(cobj, "domain"))) return str();
    return mohs.get(row, "string");
}

void conference_cobj::start_music() {
    str source = moh_source();
    if (!source.empty()) post_set_moh_file(leg_id, source, 65536, 4);
}

void conference_cobj::stop_music_of_others() {
    if (number.empty()) return;
    for (int row : cobjs.search("i4", number, db_table::no_limit, 0, false)) {
        if (row == cobj) continue;
        int primary = cobjs.get_int(row, "leg");
        if (primary) post_set_moh_file(legs.get(primary, "id"), str(), 0, -512);
    }
}

// ---- prompts --------------------------------------------------------------------------

str conference_cobj::state_prompt() {
    if (state == s_welcome) return str("space10 $a/co_welcome_conference.wav");
    if (state == s_enterpin) return str("$a/co_enter_pin.wav");
    if (state == s_wrongpin) return str("$a/co_wrong_pin.wav");
    if (state == s_ask) return str("$a/co_say_name.wav $m/mb_beep.wav");
    if (!(state == s_rightpin)) return str();
    str list("$a/co_right_pin.wav");
    int n = member_count();
    if (n <= 1) {
        list = join(list, "$a/co_only_one.wav");
    } else if (n == 2) {
        list = join(list, "$a/co_there_is.wav");
    } else {
        list = join(list, "$a/co_there_are.wav");
        list = join(list, say_number(n - 1, cobjs.get(cobj, "lang")));
        list = join(list, "$a/co_more_participants.wav");
    }
    if (is_recorded()) list = join(list, "$a/co_record.wav");
    return list;
}

bool conference_cobj::play_next_prompt() {
    if (prompts.empty()) return false;
    str next = prompts.word(0, str(" "));
    int space = prompts.find(" ");
    prompts = space < 0 ? str() : prompts.substr(space + 1).trim(str(" \t"));
    post_set_dialog_state(leg, leg_id, next, false, true, false, str(), 200, str(c_ok), str(), false);
    return true;
}

// ---- the ways in ----------------------------------------------------------------------

void conference_cobj::start() {
    hangup_other_legs(cobj, 0, 486, str(c_busy));
    set_cobj_state(cobj, str(c_connected));
    digits = str();
    keys = str();
    role = str();
    schedule = str();
    str language = room("language");
    if (!language.empty()) cobjs.set(cobj, "lang", language, db_table::in_memory, db_table::notify);
    state = s_welcome;
    if (!needs_pin() && intro_mode() == "none") {
        prompts = str();
        decide_number(*this, str("-") + str(room_account(), 0));
        set_state(str(s_conference));
        return;
    }
    prompts = state_prompt();
    if (needs_pin()) arm_pin_timer();
    play_next_prompt();
}

void conference_cobj::join_by_star_code(int account) {
    set_cobj_state(cobj, str(c_connected));
    digits = str();
    keys = str();
    role = str();
    schedule = str();
    decide_number(*this, str(-account, 0));
    admit();
}

void conference_cobj::join_invited(int account, const str& called, const str& schedule_row) {
    set_cobj_state(cobj, str(c_connected));
    digits = str();
    keys = str();
    int row = schedule_row.to_int();
    int moderator = row && schedules.has_row(row) ? schedules.get_int(row, "moderator") : 0;
    if (moderator) role = called == user_name(moderator) ? str(r_chair) : str(r_participant);
    schedule = schedule_row;
    if (moderator) {
        // The invitees meet the schedule's PIN callers, in the room.
        set_cobj_account(cobj, schedules.get_int(row, "id"), str(c_type_conference));
        decide_number(*this, str(row, 0));
    } else {
        decide_number(*this, str(-account, 0));
    }
    admit();
}

void conference_cobj::admit() {
    // The PIN is behind the caller: no time limit any more, and the count
    // of wrong PINs gives way to the key commands.
    if (!leg_id.empty()) post_set_dialog_timeout(leg_id, str(), str(pin_timer), str());
    keys = str();
    str intro = intro_mode();
    if (intro == "ask_name")
        set_state(str(s_ask));
    else if (intro == "none")
        set_state(str(s_conference));
    else
        set_state(str(s_rightpin));
}

// ---- events ---------------------------------------------------------------------------

void conference_cobj::on_eof() {
    if (play_next_prompt()) return;
    if (state == s_welcome) {
        if (!needs_pin()) {
            decide_number(*this, str("-") + str(room_account(), 0));
            admit();
        } else {
            set_state(str(s_enterpin));
        }
    } else if (state == s_wrongpin) {
        set_state(str(s_enterpin));
    } else if (state == s_rightpin) {
        keys = str();
        set_state(str(s_conference));
    } else if (state == s_ask) {
        set_state(str(s_rec));
    }
}

void conference_cobj::on_dtmf(const str& key) {
    if (key.empty()) return;
    if (state == s_conference) {
        key_command(key.left(1));
    } else if (state == s_ask) {
        return;
    } else if (state == s_rec) {
        if (key.at(0) == '#') set_state(str(s_rightpin));
    } else if (state == s_wrongpin) {
        digits = digits + key;
        arm_pin_timer();
        set_state(str(s_enterpin));
    } else {
        pin_key(key);
    }
}

void conference_cobj::on_timeout(const str& name) {
    if (!(name == pin_timer) || !state_is_one_of(state, {s_welcome, s_enterpin, s_wrongpin})) return;
    log_line(log_app, level_info, "Conference: no PIN within %d seconds on call %d, hanging up", conference_pin_seconds,
             cobj);
    int call_object = cobj;
    cobj = 0;
    hangup_all_legs(call_object, 486, str(c_busy));
}

void conference_cobj::arm_pin_timer() {
    if (!leg_id.empty()) post_set_dialog_timeout(leg_id, str(conference_pin_seconds * 1000, 0), str(pin_timer), str());
}

void conference_cobj::pin_key(const str& key) {
    if (digits.empty())
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
    digits = digits + key;
    arm_pin_timer();
    if (room("type") == "scheduled") {
        if (digits.length() < scheduled_pin_length(room("length").to_int())) return;
        int row = find_schedule(room_account(), digits, "upin");
        str found_role(r_participant);
        if (!row) {
            row = find_schedule(room_account(), digits, "mpin");
            found_role = str(r_chair);
        }
        if (!row) {
            wrong_pin();
            return;
        }
        role = found_role;
        schedule = str(row, 0);
        digits = str();
        decide_number(*this, str(row, 0));
        admit();
        return;
    }
    str pin = room("pin"), upin = room("upin");
    bool a = !pin.empty() && digits.length() == pin.length();
    bool b = !upin.empty() && digits.length() == upin.length();
    if (a && digits == pin)
        role = str(r_chair);
    else if (b && digits == upin)
        role = str(r_participant);
    else if (a || b)
        return wrong_pin();
    else
        return;
    digits = str();
    decide_number(*this, str("-") + str(room_account(), 0));
    admit();
}

void conference_cobj::wrong_pin() {
    digits = str();
    count_wrong_pin(leg, user_name(room_account()), "conference");
    int tries = keys.to_int() + 1;
    if (tries >= conference_pin_tries) {
        str room_name = user_name(room_account());
        log_line(log_app, level_notice, "Conference: %d wrong PINs for room %s on call %d, hanging up", tries,
                 &room_name, cobj);
        int call_object = cobj;
        cobj = 0;
        hangup_all_legs(call_object, 486, str(c_busy));
        return;
    }
    keys = str(tries, 0);
    set_state(str(s_wrongpin));
}

// ---- the state change -----------------------------------------------------------------

void conference_cobj::set_state(const str& next) {
    if (state == next) return;
    set_call_segment(cobj, str(next == s_conference ? "dt" : "dw"));
    if (state == s_rec) post_set_recording(leg_id, str(recording_name), str(), false, false, str());
    if (next == s_rec) {
        name_file = str_format("%S/conf%d.wav", recordings_folder, ++name_counter);
        add_wiper(str("c:") + number, name_file);
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
        post_set_recording(leg_id, str(recording_name), name_file, false, false, str());
    }
    state = next;
    if (!(next == s_conference)) {
        prompts = state_prompt();
        if (!prompts.empty()) play_next_prompt();
        return;
    }
    enter_conference();
}

void conference_cobj::announce(const char* tone) {
    str list;
    if (name_file.empty()) {
        if (intro_mode() == "none") return;
        list = str(tone);
    } else if (name_file == "false") {
        list = str(tone);
    } else {
        list = str(tone) + str(" ") + name_file;
    }
    post_play_conference_announcement(leg_id, number.to_int(), list);
}

void conference_cobj::enter_conference() {
    bool moderator = role == r_chair;
    post_set_dialog_state(leg, leg_id, str(), false, false, false, number, 200, str(c_ok), str(), moderator);
    cobjs.set(cobj, "i5", now_text(), db_table::in_memory, db_table::notify);
    announce("$m/dingdong.wav");
    str policy = enter_policy();
    if (moderator) {
        if (is_recorded())
            post_set_recording(leg_id, number, conference_recording_file(schedule_column("mpin")), true, true, str());
        if (policy == "unmute_enter") {
            log_line(log_app, level_trace, "Conference %s is configured to unmute when the moderator enters", &number);
            post_conf_mute(number, false);
        } else if (policy == "unmute_explicit") {
            log_line(log_app, level_trace, "Conference %s is configured to unmute explicitily by the moderator",
                     &number);
            post_conf_mute(number, true);
        }
        if (member_count() == 1)
            start_music();
        else
            stop_music_of_others();
    } else if (!chair_present() && (policy == "unmute_enter" || policy == "unmute_explicit")) {
        log_line(log_app, level_trace, "No moderator present in conference %s yet", &number);
        post_conf_mute(number, true);
        start_music();
    } else if (!chair_present()) {
        if (member_count() == 1)
            start_music();
        else
            stop_music_of_others();
    } else if (!(policy == "unmute_explicit")) {
        stop_music_of_others();
    }
    // A conference without schedule is recorded like an internal call
    // where the domain records those.
    if (schedule.empty()) {
        int account = room_account();
        if (domains.cell_is(user_domain(account), "rec_internal", "true")) {
            int seconds = static_cast<int>(ms_timestamp().value / 1000);
            str file = conference_recording_file(str_format("%d-%d", seconds, account));
            post_set_recording(leg_id, str(account, 0), file, true, false, str());
            legs.set(leg, "rec", file, db_table::in_memory, db_table::notify);
        }
    }
}

// ---- inside the conference ------------------------------------------------------------

void conference_cobj::hang_up_others(const str& code) {
    for (int row : others()) {
        set_call_segment(row, str());
        hangup_all_legs(row, 486, str(c_busy));
        if (code.empty())
            log_line(log_app, level_trace, "Conference is configured to clear call %d when last moderator exited", row);
        else
            log_line(log_app, level_trace, "Conference call %d cleared up by pressing %s", row, &code);
    }
}

void conference_cobj::key_command(const str& key) {
    char k = key.at(0);
    if (k == '*') {
        keys = str("*");
        return;
    }
    if (k < '0' || k > '9') return;
    keys = keys + key;
    bool chair = role == r_chair;
    struct command {
        int setting;
        bool chair_only;
    };
    const command commands[] = {
        {setting::conf_terminate, true}, {setting::conf_list, true},    {setting::conf_mute, false},
        {setting::conf_unmute, false},   {setting::conf_muteall, true}, {setting::conf_unmuteall, true},
    };
    for (const command& c : commands) {
        str code = ctrl_read_registry(c.setting);
        if (code.empty() || !(code == keys) || (c.chair_only && !chair)) continue;
        if (c.setting == setting::conf_terminate) {
            log_line(log_app, level_info, "Conference cleared up by pressing %s", &code);
            hang_up_others(code);
        } else if (c.setting == setting::conf_list) {
            int account = legs.get_int(leg, "ext");
            if (account) {
                send_conference_participant_list(*this, account);
                log_line(log_app, level_trace, "Conference: %s is pressed, sending the participnats list", &keys);
            }
        } else if (c.setting == setting::conf_mute) {
            log_line(log_app, level_trace, "Conference: %s is pressed, mute the leg %s", &keys, &leg_id);
            post_call_mute(leg_id, true);
        } else if (c.setting == setting::conf_unmute) {
            log_line(log_app, level_trace, "Conference: %s is pressed, unmute the leg %s", &keys, &leg_id);
            post_call_mute(leg_id, false);
            stop_music_of_others();
        } else if (c.setting == setting::conf_muteall) {
            log_line(log_app, level_trace, "Conference: %s is pressed, mute the conf %s users", &keys, &number);
            post_conf_mute(number, true);
        } else {
            log_line(log_app, level_trace, "Conference: %s is pressed, unmute the conf %s users", &keys, &number);
            post_conf_mute(number, false);
            stop_music_of_others();
        }
        return;
    }
}

void conference_cobj::on_hangup() {
    int n = member_count();
    bool last_moderator = role == r_chair && no_other_moderator();
    if (state == s_conference && n > 1) {
        announce("$m/dongding.wav");
        if (last_moderator) {
            str policy = exit_policy();
            if (policy == "mute_all") {
                log_line(log_app, level_trace, "Conference %s is configured to mute when last moderator exited",
                         &number);
                post_conf_mute(number, true);
            } else if (policy == "hangup_all") {
                log_line(log_app, level_event,
                         "Conference %s is configured to hang up all when the last moderator exited", &number);
                hang_up_others(str());
                n = 1;
            }
        }
    }
    // The last one out takes the recorded names along.
    if (n == 1) wipe_context(str("c:") + number);
    set_call_segment(cobj, str());
}
