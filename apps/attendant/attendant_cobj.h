// The attendant's view of a call object: built from the `cobjs` row for
// one event, changed by the handler of that event and written back once
// when it goes out of scope. It runs calls to auto-attendant accounts and
// every plain call to an extension (no owner, the extension as target):
// ringing, forwarding, busy and no-answer handling. Control side, under
// ctrl_run_mutex; the ports are reached through bus posts only.
#pragma once

#include <map>
#include <set>

#include "apps/common/account_checks.h"
#include "apps/common/cobj_view.h"
#include "core/str.h"

struct dialog_response;

// The attendant's states, as the `is` column holds them.
namespace attendant_state {
inline const char* const welcome = "welcome";
inline const char* const wait = "wait";
inline const char* const noise = "noise";
inline const char* const ringing = "ringing";
inline const char* const redirecting = "redirecting";
inline const char* const busy = "busy";
inline const char* const blocked = "blocked";
inline const char* const no_answer = "no_answer";
inline const char* const not_existing = "not_existing";
inline const char* const pdenied = "pdenied";
inline const char* const ask1 = "ask1";
inline const char* const ask2 = "ask2";
inline const char* const ask3 = "ask3";
inline const char* const ask4 = "ask4";
inline const char* const connected = "connected";
inline const char* const ask_cb = "ask_cb";
inline const char* const ask_cb2 = "ask_cb2";
inline const char* const callback_active = "callback_active";
inline const char* const callback_added = "callback_added";
inline const char* const ring_regirect = "ring_regirect";  // spelled so in stored rows
inline const char* const cell_calling = "cell_calling";
inline const char* const search_name = "search_name";
inline const char* const select_name = "select_name";
inline const char* const name_not_existing = "name_not_existing";
inline const char* const ask_extension = "ask_extension";
inline const char* const wait_digits = "wait_digits";
inline const char* const special = "special";
inline const char* const say_ip = "say_ip";
inline const char* const say_ver = "say_ver";
inline const char* const restore = "restore";
inline const char* const say_name = "say_name";
inline const char* const read_balance = "read_balance";
}  // namespace attendant_state

// The results of a menu decision.
namespace menu_result {
inline const char* const none = "";
inline const char* const complete = "c";
inline const char* const name = "n";
inline const char* const select = "s";
inline const char* const mailbox = "m";
inline const char* const route = "r";
inline const char* const language = "l";
}  // namespace menu_result

class attendant_cobj : public cobj_view {
public:
    int owner = 0;   // the auto-attendant account; 0 for a call to an extension
    int domain = 0;  // the owner's domain, else the call object's
    int owner_row = 0;
    str state;
    int target = 0;  // the account being called
    str dialled;
    str name_file;
    str redirect_to;
    str keys;
    // Dial by name: the first candidate read out; the special codes: the
    // service whose PIN is asked.
    int choice = 0;
    str buffer;
    int loops = 0;
    // The state is the slot's first word; the target and the dialled
    // number share one slot: "<target> <dialled>".
    static void load_state(attendant_cobj& view, const str& text);
    static str state_text(const attendant_cobj& view);
    static void load_target(attendant_cobj& view, const str& text);
    static str target_text(const attendant_cobj& view);
    static constexpr cobj_field<attendant_cobj> fields[] = {
        custom_field(cobj_slot::is, &attendant_cobj::load_state, &attendant_cobj::state_text),
        custom_field(cobj_slot::i1, &attendant_cobj::load_target, &attendant_cobj::target_text),
        text_field(cobj_slot::i2, &attendant_cobj::name_file),
        text_field(cobj_slot::i3, &attendant_cobj::redirect_to),
        text_field(cobj_slot::i4, &attendant_cobj::keys),
        number_field(cobj_slot::i5, &attendant_cobj::choice),
        text_field(cobj_slot::i6, &attendant_cobj::buffer),
        number_field(cobj_slot::i7, &attendant_cobj::loops),
    };

    // Leg 0 means the call object's primary leg.
    attendant_cobj(int call_object, int leg_row);
    ~attendant_cobj();
    attendant_cobj(const attendant_cobj&) = delete;
    attendant_cobj& operator=(const attendant_cobj&) = delete;

    // Writes the changed columns now, as the destruction would; a handler
    // calls it before another view of the same call object takes over.
    void flush();

    void set_state(const char* new_state);
    bool play_state_prompt(const str& prompts);
    bool is_connected() const;

    // A new call: to the extension given, or (0, with the flag) to the
    // auto-attendant account that owns the call object.
    void start(int extension, bool attendant_account);
    // The same as call control hands them on (apps/common/view_entries.h):
    // a new call, or with a destination one handed over by another
    // application, which rings the dialled alias anew.
    void start_call(int extension, const str& destination);
    bool on_answered(const dialog_response& response);
    void on_key(int key_leg, bool on_primary, const str& key);
    void on_eof(int eof_leg, bool on_primary);
    void call_extension();
    // Ends the other legs and what the call did before, for a new dialled
    // number; false (in state not_existing) when it names no account.
    bool start_over_for(const str& number);
    void intercom_call(const str& number);
    void call_cell_phones(const str& number);

    // The outcomes when the extension cannot take the call.
    void redirect(const str& destination, const str& reason);
    void go_to_mailbox(const str& reason);
    void give_up(const char* give_up_state, int code, const str& reason);
    void on_busy();
    void on_unavailable();
    void reject_anonymous();
    void record_missed_call();
    // The extension's phones that rang and did not answer before the call
    // went on elsewhere: their records count it as a missed call.
    void mark_unanswered_legs();
    void hang_up();

    // Responses of the called legs, timers of the caller's leg, hang-ups.
    void on_ringing(const dialog_response& response);
    bool on_answered(const dialog_response& response, bool internal);
    void on_call_failed(const dialog_response& response);
    void on_timeout(const str& name, const str& argument);
    void on_hangup(int hung_up_leg, int primary);
    void arm_hangup_timer();

    // Cell phones.
    bool accept_cell_phone_caller();
    bool call_cell_number(const str& number);

    // The called party: its options while a call rings or is announced,
    // its keys and the end of its prompts.
    str options_prompt();
    bool play_to_leg(int to_leg, const str& prompts);
    void on_eof_ext(const str& call_id);
    void on_dtmf_ext(const str& call_id, const str& key);
    void answer_leg_internally(int answered_leg, int code);
    void move_leg_to_code(int moved_leg);
    void add_caller_to_callbacks();
    void delete_name_recording();

    // The menus of auto-attendant accounts: the dialogue before the caller
    // has chosen where the call goes, and the caller's keys.
    void restart(const str& destination, bool test_cell_phone);
    void on_eof();
    void on_dtmf(const str& dtmf);
    str menu_decide(const str& key);
    bool match_menu_entry(int entry, const str& key, bool& more_possible, str& result);
    bool is_not_excluded(const str& number_text);
    void finish_dialling();
    void route_collected_number();
    bool night_service_redirect();
    void set_first_language();
    void enable_menu_fax_detection();
    void disable_fax_detection();
    void arm_operator_timer();
    void end_greeting_loops();
    void go_to_operator();
    void set_press_timer(int seconds, const str& key);
    void set_named_timer(int seconds, const char* name);
    void answer_caller();
    void cancel_ringing();
    void dial_number(const str& number_text);
    // An attendant column of the owner; empty for a call to an extension.
    str setting(const char* column) const;

    // Dial by name.
    str name_decide();
    void name_key(const str& key);
    // The caller's keys while the call to an extension goes on; true when
    // the key ended the handling.
    bool caller_key(const str& key);

    // After a bridged answer: the target's camera on the caller's phone, the
    // caller's camera on the other party's phone.
    void show_door_video();

    // Whether the number names the extension of the caller's leg.
    bool forwards_to_caller(const str& number);

private:
    int caller_extension();
    str caller_number();
    str forward_setting(const char* column);
    bool usable_forward(const str& number);
    void release() { cobj = 0; }
    void enter_menu();
    void act_on_decision(const str& decision, const str& key, bool from_wait_digits);
    void service_key(const str& key);
    void special_key(const str& key);
    void arm_dead_end_timer();
    void arm_timer(const char* name, int seconds);
    void end_other_legs(int code, const str& reason);

    // The phases of caller_key, one per state of the call to the extension.
    void queue_auto_callback(int ext);
    bool screened_caller_key(const str& key, int ext);
    void arm_no_answer_timers();
    bool connected_call_key(const str& key, int ext);
    bool take_key_code(const str& key, int ext);
    void open_door_for_caller(int ext);
    bool cell_phone_menu_key(const str& key);
    void start_cell_phone_outbound_call();
    void read_balance_or_welcome();
};

// True for the states in which the called party rings: "noise",
// "ringing" and "redirecting".
bool attendant_is_ringing(const str& state);

// A leg picked up from another call joins the call object, which from then
// on only bridges.
void attendant_reset_call(int call_object, int leg);

// The prompt list of the view's state; for "wait" it also arms the
// "wait" timer.
str attendant_prompt(attendant_cobj& view);
// The silence items of a gap code.
str gap_prompt(const str& code);
// Whether the leg's extension is an administrator of the system.
bool is_admin_caller(int leg);

// Dial by name: a lower-case name as the keys that spell it, and the
// extensions of the domain whose first or display name begins with the
// keys (account row to the matched digits, in row order).
str keypad_digits(const str& text);
void find_name_matches(int attendant_row, int domain, const str& keys, std::map<int, str>& out);
void candidate_list_text(str& out, const std::map<int, str>& candidates);

// Whether the caller of the leg may be offered a callback from the target.
bool camp_on_allowed(int call_object, int leg, int domain, int target);

// 180 or 183: the code the caller of the leg hears while the call rings.
int ringing_response_code(int leg);
// The extension a number beginning with the domain's mailbox prefix names
// when its mailbox is on; 0 otherwise.
int mailbox_prefix_target(int domain, const str& number);

// The counter of the recorded names of anonymous callers.
extern int anonymous_name_counter;
