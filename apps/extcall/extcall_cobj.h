// The external call's view of a call object: every call object of type
// "extcall", a call leaving the system through a trunk on behalf of an
// account. It runs the calling-card dialogue (extension, PIN, number,
// callback), the PIN or client matter code a dial-plan entry asks for,
// places the trunk call with failover to the next trunk and to further
// numbers, and follows the outgoing leg's ringing, early media, answer and
// failure. Built for one event, written back once when it goes out of
// scope. Control side, under ctrl_run_mutex; the ports are reached through
// bus posts only.
//
// The expected PIN and the keyed digits live in memory only, never in the
// call object's row (and so never in its file).
#pragma once

#include <cstdint>

#include "apps/common/cobj_view.h"
#include "core/str.h"

struct dialog_response;

class extcall_cobj : public cobj_view {
public:
    int owner = 0;  // calling-card account, extension or other account
    int domain = 0;
    str state;
    str prompts;         // the names still to play
    str caller_account;  // whose rates, credit and callback
    str pin;             // expected PIN, also the keys that end an outgoing call
    str number;          // the number called
    str further;         // the numbers to try after it, blank-separated
    str digits;          // keys entered in the current state
    // The numbers share one slot: the first word, then the rest.
    static void load_numbers(extcall_cobj& view, const str& text);
    static str numbers_text(const extcall_cobj& view);
    static constexpr cobj_field<extcall_cobj> fields[] = {
        text_field(cobj_slot::is, &extcall_cobj::state),
        text_field(cobj_slot::if_, &extcall_cobj::prompts),
        text_field(cobj_slot::i1, &extcall_cobj::caller_account),
        custom_field(cobj_slot::i3, &extcall_cobj::load_numbers, &extcall_cobj::numbers_text),
    };

    // Leg 0 means the call object's primary leg.
    extcall_cobj(int call_object, int leg_row);
    ~extcall_cobj();
    extcall_cobj(const extcall_cobj&) = delete;
    extcall_cobj& operator=(const extcall_cobj&) = delete;
    void flush();

    // Entry points.
    void start(const str& dialled);
    void ask_pin();
    void ask_number();
    void on_ringing(const dialog_response& response);
    // True: the answer is taken.
    bool on_answered(const dialog_response& response);
    void on_call_failed(int code, const str& reason, const str& port);
    void on_hangup(int hung_up_leg, int primary);
    void on_timeout(const str& name, const str& argument, int reporting_leg);
    void on_eof();
    void on_dtmf(const str& key);
    bool is_connected() const;
    // The same as call control hands them on (apps/common/view_entries.h).
    void start(int extension, const str& destination);
    void on_call_failed(const dialog_response& response);
    void on_timeout(int reporting_leg, const str& name, const str& argument);

    // Operations of the dialogue.
    void set_state(const char* name);
    str state_prompt();
    bool play_next();
    void stop_prompt();
    bool is_call_active();
    void dial(const str& dialled);
    bool place_trunk_call(const str& dialled, int start_preference);
    void hangup_busy();

private:
    str cobj_id;  // the call object's `id`, which keys the in-memory fields

    void enter_first(const char* name);
    int caller_account_id();
    int callingcard_row();
    bool card_flag(const char* column);
    void busy_or_error();
    str caller_from_number();
    void order_callback(const str& to);
    bool pin_locked(int account);
    bool check_pin(int account);
    void select_extension(int extension);
    void keys_enter_extension(char k);
    void keys_pin(char k);
    void keys_access_pin(char k);
    void keys_cmc(char k);
    void keys_number(char k);
    void keys_during_call(char k);
};

// The completion rule of number entry on a calling card.
enum class autodial_result { not_yet, now, after_pause };
autodial_result autodial_rule(const str& digits, const str& rule);

// Whether a client matter code keyed after "#" is accepted for the account.
bool is_valid_cmc(int account, const str& code);

// Wrong PINs in a row before the account's PIN access is locked, and for
// how long.
inline constexpr int pin_tries_allowed = 3;
inline constexpr int pin_lock_seconds = 900;
// Forgets every PIN failure and lock (tests).
void clear_pin_guards();
