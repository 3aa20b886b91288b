#include "apps/voicemail/mailbox_cobj.h"

#include <set>

#include "apps/common/view_helpers.h"
#include "apps/voicemail/call_recordings.h"
#include "apps/voicemail/mailbox.h"
#include "apps/voicemail/voice_messages.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/prompts_moh.h"
#include "db/tables.h"
#include "routing/trunk_calls.h"
#include "settings/settings_registry.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

const char* const recording_id = "mailbox";

bool is_read_state(const str& state) { return state_is_one_of(state, {"read_short", "read_env"}); }

bool is_recording_state(const str& state) {
    return state_is_one_of(state, {"record", "name_rec", "greet_rec", "rec2", "move_rec2"});
}

int max_mb_duration(int domain) { return domains.get_int(domain, "max_mb_duration"); }

void start_recording(mailbox_cobj& view, const str& file, bool compress) {
    post_set_recording(view.leg_id, str(recording_id), file, compress, false, str());
}

// "move_mb2" when the language has the second forward prompt, else the
// single confirmation.
const char* after_comment_state(mailbox_cobj& view) {
    return prompt_available(str("$a/mb_to_move2.wav"), get_call_language(view.cobj)) ? "move_mb2" : "move_confirm";
}

void connect_caller(mailbox_cobj& view, bool leg_too) {
    hangup_other_legs(view.cobj, view.leg, 486, str(c_busy));
    set_cobj_state(view.cobj, str(c_connected));
    if (leg_too) set_leg_state(view.leg, str(c_connected));
    post_clear_dialog_timeout(view.leg_id);
    arm_mailbox_timeout(view, 0);
}

}  // namespace

mailbox_cobj::mailbox_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    load_fields(*this, fields);
    user = cobjs.get_int(cobj, "iu");
}

mailbox_cobj::~mailbox_cobj() { write_back_fields(*this, fields); }

int mailbox_cobj::domain() const { return user_domain(user); }

int mailbox_cobj::current_row() const { return message_list.word(0, str(" ")).field(0, ':').to_int(); }

void mailbox_cobj::start(bool owner) {
    str external = domains.get(domain(), "voicemail");
    if (!external.empty()) {
        redirect_external(external);
        return;
    }
    connect_caller(*this, true);
    bool own_device = legs.get(leg, "ext") == number(user);
    str address = user_address(user);
    str party(owner || own_device ? "owner" : "caller");
    log_line(log_app, level_event, "Mailbox: call %d for the mailbox of %s (%s)", cobj, &address, &party);
    post_fax_detection(leg_id, true);
    set_call_segment(cobj, str(c_segment_talking));
    state = first_mailbox_state(*this, owner || own_device);
    prompts = mailbox_prompts(*this);
    play_mailbox_prompts(*this);
}

namespace {

// The owner's own phone: a registered device of the account that
// authenticated, not a trunk call whose caller id names the owner.
bool own_device(mailbox_cobj& view) {
    return legs.get(view.leg, "ext") == number(view.user) && legs.get_int(view.leg, "trunk") == 0;
}

// Owner access without typing the PIN: only from the owner's own device,
// when the domain lets the PIN be skipped and the owner has set one.
bool owner_without_pin(mailbox_cobj& view) {
    return own_device(view) && domains.cell_is(view.domain(), "mb_enter_pin", "false") &&
           !get_extension_setting(view.user, "mb_pin").empty();
}

}  // namespace

void mailbox_cobj::read_message(const str& row) {
    connect_caller(*this, true);
    set_call_segment(cobj, str(c_segment_talking));
    int message = row.to_int();
    if (owner_without_pin(*this) && messages.get(message, "user") == number(user)) {
        state = str("read_short");
        message_list = row;
        last_message = message;
        speed = str("1");
        prompts = mailbox_prompts(*this);
        play_mailbox_prompts(*this);
        return;
    }
    start(false);
}

namespace {

void start_owner_recording(mailbox_cobj& view, const char* state) {
    hangup_other_legs(view.cobj, view.leg, 486, str(c_busy));
    set_cobj_state(view.cobj, str(c_connected));
    post_clear_dialog_timeout(view.leg_id);
    arm_mailbox_timeout(view, 0);
    // A star code reaches the recording only from the owner's own device
    // when the PIN may be skipped; anybody else starts at the PIN.
    if (!owner_without_pin(view)) {
        view.start(false);
        return;
    }
    view.state = str(state);
    view.prompts = mailbox_prompts(view);
    play_mailbox_prompts(view);
}

}  // namespace

void mailbox_cobj::start_greeting_recording() { start_owner_recording(*this, "greet_prerec"); }

void mailbox_cobj::start_name_recording() { start_owner_recording(*this, "name_prerec"); }

void mailbox_cobj::start_message_recording() { start_owner_recording(*this, "rec1"); }

void mailbox_cobj::redirect_external(const str& destination) {
    str expanded = expand_account_placeholders(destination, user, str());
    str uri = make_sip_uri(expanded, domain());
    post_fax_detection(leg_id, false);
    str name = user_name(user);
    log_line(log_app, level_detail, "Redirecting to external voicemail account %s destination %s", &name, &uri);
    set_cobj_account(cobj, user, str(c_type_extcall));
    int call_object = cobj;
    cobj = 0;
    start_call_application(call_object, str(c_type_extcall), 0, uri);
}

str first_mailbox_state(mailbox_cobj& view, bool owner) {
    if (owner) {
        view.digits = str();
        // No PIN yet: the owner's own phone sets one first; nobody else
        // gets at the messages until then.
        bool locked = mailbox_owner_locked(view.user, mailbox_caller(view));
        if (get_extension_setting(view.user, "mb_pin").empty() && !locked)
            return own_device(view) ? str("pin_greet") : str("ask_pin");
        if (!owner_without_pin(view) || locked) return str("ask_pin");
        if (get_extension_setting(view.user, "name_use").empty()) return str("name_greet");
        return mailbox_home_state(view);
    }
    return mailbox_room_state(view.user, view.cobj);
}

str mailbox_home_state(mailbox_cobj& view) {
    load_mailbox_list(view);
    return str(view.message_list.empty() ? "menu" : "read_messages");
}

void load_mailbox_list(mailbox_cobj& view) {
    message_counts counts;
    view.message_list = mailbox_message_list(view.user, counts);
    view.counts = str_format("%d %d %d %d", counts.new_count, counts.saved, counts.urgent_new, counts.urgent_saved);
    view.list_loaded = true;
}

int mailbox_new_count(mailbox_cobj& view) {
    if (!view.list_loaded) load_mailbox_list(view);
    return view.counts.word(0, str(" ")).to_int();
}

int mailbox_saved_count(mailbox_cobj& view) {
    if (!view.list_loaded) load_mailbox_list(view);
    return view.counts.word(1, str(" ")).to_int();
}

void set_mailbox_state(mailbox_cobj& view, const str& state) {
    str old = view.state;
    int domain = view.domain();
    if (is_read_state(old) || state == "record") {
        int limit = max_mb_duration(domain);
        arm_mailbox_timeout(view, limit > 0 ? limit : 3300);
    }
    if (state == "menu") delete_unsent_messages(view.user);
    bool waiting = state_is_one_of(state, {"announcement", "announcement2", "announcement3", "anorec", "full", "thanks",
                                           "thanks2", "after_recording"});
    set_call_segment(view.cobj, str(waiting ? c_segment_waiting : c_segment_talking));
    if (old == "record" && state != "record") view.end_recording(0);
    view.state = state;
    if (is_read_state(state)) view.speed = str("1");
    if (is_read_state(old)) post_set_playback_speed(view.leg_id, 1);
    view.prompts = mailbox_prompts(view);
    if (!view.prompts.empty()) {
        if (is_recording_state(old)) post_set_recording(view.leg_id, str(recording_id), str(), false, false, str());
        play_mailbox_prompts(view);
        return;
    }
    int limit = max_mb_duration(domain);
    if (state == "record") {
        view.last_message = create_message(view.cobj, view.user, str(message_type::recording));
        stop_mailbox_prompt(view);
        start_recording(view, messages.get(view.last_message, "filename"), true);
        if (limit > 0) post_set_dialog_timeout(view.leg_id, number(limit * 1000), str("stop"), str());
    } else if (state == "rec2") {
        stop_mailbox_prompt(view);
        view.last_message = create_message(view.cobj, view.user, str(message_type::unsent));
        start_recording(view, messages.get(view.last_message, "filename"), false);
    } else if (state == "name_rec") {
        stop_mailbox_prompt(view);
        start_recording(view, mailbox_name_file(view.user), false);
    } else if (state == "greet_rec") {
        std::set<str> greetings;
        str list = get_extension_setting(view.user, "personal_greetings");
        for (int i = 0; !list.word(i, str(" ")).empty(); i++) greetings.insert(list.word(i, str(" ")));
        greetings.insert(str("1"));
        str joined;
        for (const str& g : greetings) joined += (joined.empty() ? str() : str(" ")) + g;
        set_extension_value(view.user, str("personal_greetings"), joined);
        stop_mailbox_prompt(view);
        start_recording(view, personal_greeting_file(view.user, str("1")), false);
    } else if (state == "move_rec2") {
        int row = view.current_row();
        if (!row) return;
        str file = comment_file(row);
        messages.set(row, "comment", file, db_table::to_file, db_table::notify);
        stop_mailbox_prompt(view);
        start_recording(view, file, true);
        if (limit > 0) post_set_dialog_timeout(view.leg_id, number(limit * 1000), str("comment"), str());
    }
}

bool play_mailbox_prompts(mailbox_cobj& view) {
    if (view.prompts.empty()) return false;
    if (is_read_state(view.state) && !view.speed.empty()) {
        str blanks(" ");
        str first = view.prompts.word(0, blanks);
        view.prompts = view.prompts.words_from(1, blanks).trim(' ');
        post_set_playfile(view.leg_id, first, false, false, view.speed);
        return true;
    }
    post_set_dialog_state(view.leg, view.leg_id, view.prompts, false, true, false, str(), 200, str(c_ok), str(), false);
    view.prompts = str();
    return true;
}

void stop_mailbox_prompt(mailbox_cobj& view) {
    post_set_dialog_state(view.leg, view.leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
}

void arm_mailbox_timeout(mailbox_cobj& view, int seconds) {
    post_set_dialog_timeout(view.leg_id, number(seconds * 1000 + 300000), str("inactive"), str());
}

void next_mailbox_message(mailbox_cobj& view, bool drop) {
    if (drop) view.message_list = view.message_list.words_from(1, str(" ")).trim(' ');
    if (view.message_list.empty()) {
        set_mailbox_state(view, str("menu"));
        return;
    }
    view.last_message = view.current_row();
    set_mailbox_state(view, str("read_short"));
}

bool escape_mailbox_call(mailbox_cobj& view) {
    str destination = get_mailbox_escape(view.domain(), view.user);
    if (destination.empty()) return false;
    post_fax_detection(view.leg_id, false);
    set_call_segment(view.cobj, str());
    str uri = make_sip_uri(destination, view.domain());
    int call_object = view.cobj;
    view.cobj = 0;
    route_dialled_call(0, call_object, sip_uri(uri), destination);
    return true;
}

namespace {

void end_call(mailbox_cobj& view) {
    set_call_segment(view.cobj, str());
    post_set_dialog_state(view.leg, view.leg_id, str(), false, false, false, str(), 487, str(c_temporarily_unavailable),
                          str(), false);
}

bool is_unsent_message(int row) { return messages.has_row(row) && messages.get(row, "type") == message_type::unsent; }

}  // namespace

void mailbox_on_eof(mailbox_cobj& view) {
    if (play_mailbox_prompts(view)) return;
    const str& s = view.state;
    if (state_is_one_of(s, {"menu", "name_greet", "name_postrec", "greet_postrec", "after_recording", "move_mb2"})) {
        set_mailbox_state(view, str(s));
    } else if (state_is_one_of(s, {"full", "thanks", "thanks2", "anorec"})) {
        end_call(view);
    } else if (state_is_one_of(s, {"announcement", "announcement2", "announcement3"})) {
        set_mailbox_state(view, str("record"));
    } else if (s == "record") {
        set_mailbox_state(view, str("thanks"));
    } else if (s == "read_messages" || s == "message_deleted" || s == "move_confirm") {
        next_mailbox_message(view, false);
    } else if (is_read_state(s)) {
        set_mailbox_state(view, str("next_message"));
    } else if (s == "next_message") {
        int row = view.current_row();
        next_mailbox_message(view, true);
        if (row && messages.has_row(row)) {
            messages.set(row, "new", str("false"), db_table::to_file, db_table::notify);
            // The lamp follows the message just heard.
            update_mwi(view.user);
        }
    } else if (s == "rec1") {
        set_mailbox_state(view, str("rec2"));
    } else if (s == "name_prerec") {
        set_mailbox_state(view, str("name_rec"));
    } else if (s == "greet_prerec") {
        set_mailbox_state(view, str("greet_rec"));
    } else if (s == "name_rec" || s == "name_play") {
        set_mailbox_state(view, str("name_postrec"));
    } else if (s == "greet_rec" || s == "greet_play") {
        set_mailbox_state(view, str("greet_postrec"));
    } else if (s == "wrong_pin") {
        set_mailbox_state(view, str("ask_pin"));
    } else if (s == "move_rec1") {
        set_mailbox_state(view, str("move_rec2"));
    } else if (s == "move_rec2") {
        set_mailbox_state(view, str(after_comment_state(view)));
    } else if (s == "mm1") {
        set_mailbox_state(view, str("mm3"));
    } else if (s == "mm2" || s == "cc2") {
        set_mailbox_state(view, str(view.message_list.empty() ? "menu" : "move_mb2"));
    } else if (s == "mm3") {
        if (is_unsent_message(view.last_message))
            set_mailbox_state(view, str("menu"));
        else
            next_mailbox_message(view, false);
    } else if (s == "fax") {
        post_start_t38(view.leg_id);
    }
}

void mailbox_on_timeout(mailbox_cobj& view, const str& name, const str& argument) {
    (void)argument;
    if (name == "stop" && view.state == "record") {
        post_set_dialog_timeout(view.leg_id, str("30000"), str("inactive"), str());
        set_mailbox_state(view, str("after_recording"));
    } else if (name == "comment" && view.state == "move_rec2") {
        set_mailbox_state(view, str(after_comment_state(view)));
    } else if (name == "inactive") {
        int call_object = view.cobj;
        view.on_hangup();
        hangup_all_legs(call_object, 486, str(c_busy));
    }
}
