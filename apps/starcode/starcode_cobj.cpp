#include "apps/starcode/starcode_cobj.h"

#include "apps/common/app_hooks.h"
#include "apps/common/spoken_values.h"
#include "apps/common/view_helpers.h"
#include "apps/starcode/star_codes.h"
#include "bus/recording_messages.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_segments.h"
#include "callcontrol/prompt_files.h"
#include "core/constant_strings.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/tables.h"

namespace {

const char* const noise = "$m/noise.wav";
// The column of the call object that holds the files last played, and its
// value after a stop.
const char* const playing_column = "i4";
const char* const stopped = "-";

str join(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + str(" ") + b;
}

struct state_prompt {
    const char* state;
    const char* prompts;
};

// The results that announce themselves with one fixed list.
const state_prompt fixed_prompts[] = {
    {"trace", "$a/code_trace.wav"},
    {"bcidd", "$a/code_bcidd.wav"},
    {"bcide", "$a/code_bcide.wav"},
    {"cfad", "$a/code_cfad.wav"},
    {"cfbd", "$a/code_cfbd.wav"},
    {"cfnd", "$a/code_cfnd.wav"},
    {"dndd", "$a/code_dndd.wav"},
    {"dnde", "$a/code_dnde.wav"},
    {"agent_logout", "$a/code_agent_logout.wav"},
    {"agent_login", "$a/code_agent_login.wav"},
    {"clrvm", "$a/code_clrvm.wav"},
    {"banoe", "$a/code_banoe.wav"},
    {"banod", "$a/code_banod.wav"},
    {"vme", "$a/code_vme.wav"},
    {"vmd", "$a/code_vmd.wav"},
    {"speed1", "$a/code_speed1.wav"},
    {"speed2", "$a/code_speed2.wav"},
    {"park_failed", "$a/code_park_failed.wav"},
    {"retrieve_failed", "$a/code_pickup_failed.wav"},
    {"not_exist", "$a/aa_not_existing.wav"},
    {"not_allowed", "$a/ex_permission.wav"},
    {"deleted", "$a/mb_message_deleted.wav"},
    {"trans", "$a/code_transfered.wav"},
    {"wko", "$a/wk_off.wav"},
    {"record", ""},
    {"tap", ""},
    {"cfr1", "$a/ex_enter_extension_number.wav space50"},
    {"ie", "$a/aa_enter_extension_number.wav space50"},
    {"pe", "$a/aa_enter_extension_number.wav space50"},
    {"re", "$a/aa_enter_extension_number.wav space50"},
    {"cfr2", "$a/ex_enter_access_code.wav space50"},
    {"cfr3", "$a/bi_active.wav"},
    {"cfr4", "$a/bi_inactive.wav"},
    {"cfr5", "$a/code_unavailable.wav"},
    {"cfr6", "$a/ex_wrong_pin_try_again.wav space20"},
    {"cfae", "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfbe", "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfne", "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfaa",
     "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {"cfae1", "$m/noise.wav"},
    {"cfbe1", "$m/noise.wav"},
    {"cfne1", "$m/noise.wav"},
    {"cfaa1", "$m/noise.wav"},
    {"cleanup", "$a/code_pound_confirm.wav space20"},
    {"prerec", "$a/code_record_start.wav $a/mb_to_delete.wav $a/bi_press_star.wav $m/mb_beep.wav"},
    {"wkw", "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
    {"pin", "$a/ex_enter_access_code.wav space20"},
    {"wrongpin", "$a/mb_wrong_pin.wav space10"},
    {"cmd", "$a/aa_redirect_dest.wav"},
    {"cmt", "$a/aa_redirect_dest.wav"},
    {"cmbs", "$a/aa_bridge_success.wav"},
    {"cmbf", "$a/aa_bridge_failure.wav"},
};

// What follows the end of a state's prompts: the states that wait for keys
// play again, the announcements of a dialogue step lead to the next one,
// and every other result ends the call.
struct state_after {
    const char* state;
    const char* next;
};
const state_after after_prompts[] = {
    {"cfr1", "cfr1"},     {"cfr2", "cfr2"},       {"wkw", "wkw"},    {"pin", "pin"},    {"ie", "ie"},
    {"pe", "pe"},         {"cleanup", "cleanup"}, {"cm", "cm"},      {"cmd", "cmd"},    {"cmt", "cmt"},
    {"cblist", "cblist"}, {"cmbc", "cmbc"},       {"re", "re"},      {"ob", "ob"},      {"cfr6", "cfr2"},
    {"cfae", "cfae1"},    {"cfbe", "cfbe1"},      {"cfne", "cfne1"}, {"cfaa", "cfaa1"}, {"prerec", "record"},
    {"wrongpin", "pin"},  {"cmbs", "cmbc"},       {"cmbf", "cmd"},   {"rb", "cm"},
};

// The owner's parked calls: the orbit call objects he parked.
int parked_count(int owner) { return cobjs.count("type", str(c_type_orbit), "ia", str(owner, 0)); }

// The credit of the owner's account: the whole part as a number and, when
// it has one, the dot and the fraction as a number.
str credit_prompt(int owner, const str& language) {
    str credit = users.get(owner, "credit");
    int dot = credit.find(".");
    str whole = dot < 0 ? credit : credit.substr(0, dot);
    str out = join(str("$a/ex_your_credit.wav"), say_number(whole.to_int(), language));
    if (dot >= 0 && dot + 1 < credit.length())
        out = join(join(out, say_digits(str("."), language)), say_number(credit.substr(dot + 1).to_int(), language));
    return out;
}

str call_management_menu(int owner) {
    int n = parked_count(owner);
    str out("$m/bi_gong1.wav space10");
    if (n == 1) out = join(out, str("$a/aa_resume_call.wav"));
    if (n > 1) out = join(out, str("$a/aa_pickup_parked_call.wav"));
    out = join(out, str("$a/aa_call_number.wav"));
    if (n == 0 && !callback_list_entry(owner, 0).empty())
        out = join(out, join(str("$a/aa_start_callback_list.wav"), say_digits(str("2"))));
    if (n == 1) out = join(out, str("$a/aa_call_transfer.wav"));
    if (n > 1) out = join(out, str("$a/aa_call_conference.wav"));
    if (n == 2) out = join(out, str("$a/aa_call_bridge.wav"));
    return join(out, str("space50"));
}

str callback_list_menu(int owner) {
    str first = callback_list_entry(owner, 0);
    if (first.empty()) return str("$a/aa_call_number.wav space20 space10");
    return join(join(str("$a/aa_call_next.wav"), say_phone_number(first)),
                str("space10 $a/aa_move_number.wav $a/aa_delete_number.wav $a/aa_call_number.wav space20 space10"));
}

}  // namespace

starcode_cobj::starcode_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    iu = cobjs.get_int(cobj, "iu");
    domain = iu ? user_domain(iu) : cobjs.get_int(cobj, "domain");
    load_fields(*this, fields);
}

starcode_cobj::~starcode_cobj() { write_back_fields(*this, fields); }

void starcode_cobj::execute(const str& dialled, bool pin_ok) {
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    set_cobj_state(cobj, str(c_connected));
    str tag = interpret_star_code(*this, dialled, pin_ok);
    if (!cobj) return;
    state = tag;
    log_line(log_app, level_event, "Star code %s of %d: %s", &dialled, iu, &tag);
    str first = tag.word(0, str(" "));
    if (first == "mailbox" || first == "mailbox_rec" || first == "readvm") {
        // The owner's mailbox takes the call: a message left for himself,
        // the greeting recorded, or one message opened.
        int owner = iu;
        str message = argument;
        int call_object = hand_over();
        mailbox_entry entry = first == "mailbox"       ? mailbox_entry::leave_message
                              : first == "mailbox_rec" ? mailbox_entry::record_greeting
                                                       : mailbox_entry::open_message;
        call_hook(app_hooks.mailbox_take_call, call_object, owner, entry, message);
        return;
    }
    queue = starcode_prompt(*this);
    play_next_prompt();
}

int starcode_cobj::hand_over() {
    int call_object = cobj;
    // The column that held the prompt files is the next application's.
    if (cobj && cobjs.has_row(cobj))
        cobjs.set(cobj, str(playing_column), str(), db_table::in_memory, db_table::silently);
    cobj = 0;
    return call_object;
}

bool starcode_cobj::play_next_prompt() {
    str blanks(" \t\r\n");
    str next = queue.word(0, str(" "));
    if (next.empty()) {
        queue = str();
        return false;
    }
    queue = queue.words_from(1, str(" ")).trim(blanks);
    bool loop = next == noise;
    remember_playing(resolve_prompt_files(leg_id, next));
    post_set_dialog_state(leg, leg_id, next, loop, !loop, false, str(), 200, str(c_ok), str(), false);
    return true;
}

void starcode_cobj::stop_prompt() {
    remember_playing(str(stopped));
    post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
}

// The files last sent to the caller's port, kept with the call: an end of
// playback that names other files ended a prompt this call has replaced
// since (a key came as it ended) and moves nothing on.
void starcode_cobj::remember_playing(const str& files) {
    if (cobj && cobjs.has_row(cobj))
        cobjs.set(cobj, str(playing_column), files, db_table::in_memory, db_table::silently);
}

bool starcode_cobj::is_current_eof() const {
    const str& ended = eof_event_file();
    if (ended.empty() || !cobj) return true;
    return ended == cobjs.get(cobj, str(playing_column));
}

void starcode_cobj::hangup() { hangup_all_legs(cobj, 486, str(c_busy)); }

namespace {

// The (table, column) pairs a star code may record a prompt into: the
// greetings and prompts of the accounts the interpreter names, and the
// owner's list of personal greetings. A record target naming anything else
// writes nothing.
bool recordable_column(const str& table, const str& column) {
    static const char* const pairs[][2] = {
        {"attendants", "wavfile"},
        {"attendants", "wf1"},
        {"attendants", "wf2"},
        {"attendants", "wf3"},
        {"attendants", "wf4"},
        {"attendants", "wf5"},
        {"ivrnodes", "wavfile"},
        {"hoots", "wavfile"},
        {"acds", "wavfile0"},
        {"acds", "wavfile1"},
        {"acds", "wavfile2"},
        {"acds", "wavfile3"},
        {"acds", "wavfile4"},
        {"acds", "wavfile5"},
        {"acds", "wavfile6"},
        {"acds", "wavfile7"},
        {"acds", "wavfile8"},
        {"acds", "wavfile9"},
        {"extensions", "personal_greetings"},
    };
    for (const auto& p : pairs)
        if (table == p[0] && column == p[1]) return true;
    return false;
}

}  // namespace

bool parse_record_spec(const str& spec, record_spec& out) {
    str blanks(" ");
    out.table = spec.word(0, blanks);
    out.row = spec.word(1, blanks).to_int();
    out.file = spec.word(2, blanks);
    out.column = spec.word(3, blanks);
    out.recorded = form_decode(spec.word(4, blanks));
    out.deleted = form_decode(spec.word(5, blanks));
    return !out.file.empty() && out.row > 0 && is_table_name(out.table) && recordable_column(out.table, out.column) &&
           table_by_name(out.table).has_row(out.row);
}

void starcode_cobj::stop_recording() { post_set_recording(leg_id, str("prompt"), str(), false, false, str()); }

void starcode_cobj::enter_state(const str& next) {
    set_call_segment(cobj, str(next == "prerec" || next == "deleted" ? "dw" : "dt"));
    str old = state;
    state = next;
    if (next == "record") {
        record_spec spec;
        if (!parse_record_spec(argument, spec)) {
            // A record target that names nothing to record into is told,
            // not left as silence.
            enter_state(str("unavail"));
            return;
        }
        str value = spec.recorded.empty() ? spec.file : spec.recorded;
        post_delete_file(spec.file, true);
        stop_prompt();
        post_set_recording(leg_id, str("prompt"), spec.file, false, false, str());
        table_by_name(spec.table).set(spec.row, spec.column, value, db_table::to_file, db_table::notify);
        return;
    }
    if (next == "cmbc") {
        // After a bridge the caller is back in the call-management menu,
        // which takes his keys as before.
        state = str("cm");
    }
    if (old == "record") stop_recording();
    queue = starcode_prompt(*this);
    if (!queue.empty()) play_next_prompt();
}

void starcode_cobj::on_eof() {
    if (!is_current_eof()) return;
    if (play_next_prompt()) return;
    for (const state_after& a : after_prompts) {
        if (state == a.state) {
            enter_state(str(a.next));
            return;
        }
    }
    hangup();
}

void starcode_cobj::on_hangup(int hung_up_leg, int primary_leg) {
    if (hung_up_leg != primary_leg && !(state == c_connected)) return;
    str ext = legs.get(leg, "ext"), trunk = legs.get(leg, "trunk");
    if (!ext.empty() && !trunk.empty()) {
        for (int other = cobjs.first_row(); other; other = cobjs.next_row(other)) {
            if (other == cobj || !(cobjs.cell_is(other, "type", "orbit")) || !(cobjs.get(other, "ia") == ext)) continue;
            log_line(log_app, level_event, "starcode cobj %d: hangup cobj %d too", cobj, other);
            hangup_all_legs(other, 486, str(c_busy));
        }
    }
    hangup();
}

str callback_list_entry(int user, int n) {
    if (!is_extension(user)) return str();
    return get_extension_setting(user, "callback").word(n, str(" "));
}

str starcode_prompt(const starcode_cobj& view) {
    for (const state_prompt& p : fixed_prompts)
        if (view.state == p.state) return str(p.prompts);
    if (view.state == "black") return join(say_phone_number(view.argument), str("$a/code_blacklist.wav"));
    if (view.state == "white") return join(say_phone_number(view.argument), str("$a/code_whitelist.wav"));
    if (view.state == "cfae2") return join(str("$a/code_cf2.wav"), say_digits(view.argument));
    if (view.state == "cfbe2") return join(str("$a/code_cf3.wav"), say_digits(view.argument));
    if (view.state == "cfne2") return join(str("$a/code_cf4.wav"), say_digits(view.argument));
    if (view.state == "park") return join(str("$a/code_park.wav"), say_digits(view.argument));
    if (view.state == "wkc") return join(str("$a/wk_on.wav"), say_time(view.argument, cobjs.get(view.cobj, "lang")));
    if (view.state == "credit") return credit_prompt(view.iu, cobjs.get(view.cobj, "lang"));
    if (view.state == "rb")
        return join(str("$a/ex_your_credit.wav"),
                    say_amount(users.get(view.iu, "credit"), cobjs.get(view.cobj, "lang")));
    if (view.state == "cm") return call_management_menu(view.iu);
    if (view.state == "cblist") return callback_list_menu(view.iu);
    if (view.state == "ob")
        return join(join(str("$a/aa_start_callback_list.wav"), say_digits(str("1"))), str("space50"));
    return str("$a/code_unavailable.wav");
}
