// The mailbox's view of a call object (type "mailbox", `iu` the owner):
// built for one event, changed by its handler and written back, only the
// columns that changed, when it goes out of scope. One dialogue serves the
// caller who leaves a message and the owner who listens to the messages.
// Control side, under ctrl_run_mutex; the ports are reached through bus
// posts only.
#pragma once

#include "apps/common/cobj_view.h"
#include "core/str.h"

class mailbox_cobj : public cobj_view {
public:
    int user = 0;  // the mailbox owner
    bool list_loaded = false;
    str state;
    str message_list;      // in playing order, "row:number" items
    str digits;            // the keys typed so far
    str counts;            // of the messages: new, saved, urgent new, urgent saved
    int last_message = 0;  // the message recorded or handled last
    str speed;             // the playback speed of the read states
    int wrong_pins = 0;    // wrong PINs entered
    str prompts;           // still to play
    static constexpr cobj_field<mailbox_cobj> fields[] = {
        text_field(cobj_slot::is, &mailbox_cobj::state),
        text_field(cobj_slot::if_, &mailbox_cobj::prompts),
        text_field(cobj_slot::i1, &mailbox_cobj::message_list),
        text_field(cobj_slot::i2, &mailbox_cobj::digits),
        text_field(cobj_slot::i3, &mailbox_cobj::counts),
        number_field(cobj_slot::i4, &mailbox_cobj::last_message),
        text_field(cobj_slot::i5, &mailbox_cobj::speed),
        number_field(cobj_slot::i6, &mailbox_cobj::wrong_pins),
    };

    // Leg 0 means the call object's primary leg.
    mailbox_cobj(int call_object, int leg_row);
    ~mailbox_cobj();
    mailbox_cobj(const mailbox_cobj&) = delete;
    mailbox_cobj& operator=(const mailbox_cobj&) = delete;

    // A call enters the mailbox; owner: the caller is known to be the
    // owner without the leg showing it (the PIN is asked all the same).
    void start(bool owner);
    // The caller's end of playback, keys and timers as call control hands
    // them on (apps/common/view_entries.h): mailbox_on_eof, mailbox_on_dtmf
    // and mailbox_on_timeout below.
    void on_eof();
    void on_dtmf(const str& key);
    void on_timeout(const str& name, const str& argument);
    // The owner's star code for one message.
    void read_message(const str& row);
    void start_greeting_recording();
    void start_name_recording();
    void start_message_recording();
    void redirect_external(const str& destination);

    void on_hangup();
    // Stops the caller's recording and keeps it as a voice message, unless
    // it is shorter than the minimum.
    void end_recording(int minimum_seconds);

    int domain() const;
    int current_row() const;  // the row of the first message of the list, or 0
};

// The dialogue's steps (the state names are those of the `is` column).
str first_mailbox_state(mailbox_cobj& view, bool owner);
str mailbox_home_state(mailbox_cobj& view);
void load_mailbox_list(mailbox_cobj& view);
int mailbox_new_count(mailbox_cobj& view);
int mailbox_saved_count(mailbox_cobj& view);
void set_mailbox_state(mailbox_cobj& view, const str& state);
bool play_mailbox_prompts(mailbox_cobj& view);
void stop_mailbox_prompt(mailbox_cobj& view);
void arm_mailbox_timeout(mailbox_cobj& view, int seconds);
void next_mailbox_message(mailbox_cobj& view, bool drop);
bool escape_mailbox_call(mailbox_cobj& view);
// The prompt list of the view's state.
str mailbox_prompts(mailbox_cobj& view);
// The number that sent the message, when it can be spoken and called
// back; else empty.
str mailbox_sender(int row);
// The stored message to its owner: mail, message waiting, cell phones.
void deliver_new_message(mailbox_cobj& view, int row);

void mailbox_on_eof(mailbox_cobj& view);
void mailbox_on_timeout(mailbox_cobj& view, const str& name, const str& argument);
void mailbox_on_dtmf(mailbox_cobj& view, const str& key);

// Failed owner logins over several calls lock owner access for a while,
// for the caller that failed: an extension of this system calling from its
// own phone is one caller ("extension <row>"), a call from outside is
// counted by the caller's number in its global form ("number <digits>"),
// so that one outside caller's failures lock neither the owner's own
// phone nor the owner calling in from his mobile.
str mailbox_caller(const mailbox_cobj& view);
bool mailbox_owner_locked(int account, const str& caller);
void count_failed_mailbox_call(int account, const str& caller);
void clear_mailbox_lock(int account, const str& caller);
