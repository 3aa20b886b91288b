// The caller application's view of a call object: every call object of
// type "caller", an outbound service call the system places on behalf of
// an account (the application column `i1`; the call object has no owner).
// It rings the person, plays the kind's announcement once answered and,
// when the person accepts with a key, hands the call on: to an extension
// (camp-on), the mailbox, a dialled destination (click-to-dial), a
// conference, or the calling card's number entry (callback). Built for one
// event, written back once when it goes out of scope. Control side, under
// ctrl_run_mutex; the ports are reached through bus posts only.
#pragma once

#include "apps/common/cobj_view.h"
#include "core/str.h"

struct dialog_response;

// The kinds of service call, as the `is` column holds them.
namespace caller_kind {
inline const char* const camp = "camp";
inline const char* const mwi = "mwi";
inline const char* const c2d = "c2d";
inline const char* const c2d2 = "c2d2";
inline const char* const jc = "jc";
inline const char* const wakeup = "wakeup";
inline const char* const cb = "cb";
}  // namespace caller_kind

class caller_cobj : public cobj_view {
public:
    bool flag = false;  // camp only: exchange the parties before ringing the extension
    str kind;
    int account = 0;
    int timeout = 0;  // seconds the answering person has to press a key
    str number;       // the number called first
    str text4;        // "jc" the schedule row, "cb" the callback account
    str text5;        // "c2d"/"c2d2" destination, "jc" account, "wakeup" alias, "cb" outside call's owner
    static constexpr cobj_field<caller_cobj> fields[] = {
        text_field(cobj_slot::is, &caller_cobj::kind),      number_field(cobj_slot::i1, &caller_cobj::account),
        number_field(cobj_slot::i2, &caller_cobj::timeout), text_field(cobj_slot::i3, &caller_cobj::number),
        text_field(cobj_slot::i4, &caller_cobj::text4),     text_field(cobj_slot::i5, &caller_cobj::text5),
        flag_field(cobj_slot::i6, &caller_cobj::flag),
    };

    // Leg 0 means the call object's `leg` column.
    caller_cobj(int call_object, int leg_row);
    ~caller_cobj();
    caller_cobj(const caller_cobj&) = delete;
    caller_cobj& operator=(const caller_cobj&) = delete;

    // A new idle call object of type "caller" for the account with the
    // given From and To name-addr texts; returns its row (0: none).
    static int create(int account, const str& from, const str& to);

    // The starters: each places the first leg and, when that fails, hangs
    // every leg up with 486; true when the first leg went out.
    bool start_camp(const str& to_number, bool exchange_parties, int seconds);
    bool start_mwi(const str& to_number, int seconds);
    bool start_click_to_dial(const str& to_number, const str& destination, const str& tapi, int seconds);
    bool start_click_to_dial_auto_answer(const str& to_number, const str& destination, const str& tapi, int seconds);
    bool start_join_conference(const str& to_number, const str& account_text, const str& schedule_text, int seconds);
    bool start_wakeup(const str& to_number, const str& alias, int seconds);
    bool start_callback(const str& to_number, const str& owner_text, const str& account_text, const str& tapi,
                        int seconds);

    // Events, as call control hands them on.
    void on_answered(const str& call_id);
    void on_call_failed(int code, const str& call_id);
    void on_timeout(int reporting_leg);
    void on_dtmf(const str& digit);
    void on_eof();
    // The same as call control hands them on (apps/common/view_entries.h).
    bool on_answered(const dialog_response& response);
    void on_call_failed(const dialog_response& response);
    void on_timeout(int reporting_leg, const str& name, const str& argument);
    // Holding or resuming a leg of a service call joins nothing.
    bool is_connected() const { return false; }

    // The kind's announcement, prompt names joined by blanks.
    str announcement();
    void swap_parties();
    // Click-to-dial: the call, parties exchanged, dials the destination
    // (text5) as if the account had dialled it; the view is detached.
    void dial_destination();
    void callback_dial_out();

private:
    int domain = 0;

    bool start(const char* what, const str& to_number, const str& tapi, int seconds, bool auto_answer);
    bool call_first_leg(const str& to_number, const str& tapi, bool auto_answer);
    void snooze();
    void detach() { cobj = 0; }
};

// The wake-up time five minutes after the local hour and minute, as
// "h:m" on the 24-hour clock ("7:3" after 6:58, "0:2" after 23:57).
str snooze_time(int hour, int minute);

// The mail that tells the extension's `wakeup_fail_email` address that the
// user of the leg did not take the wake-up call; reason "timeout" or
// "error".
void send_wakeup_failure_email(int call_object, int leg, const str& reason);
