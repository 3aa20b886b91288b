// The conference application's view of a call object of type
// "conference": a caller of a conference room, asked for a PIN where the
// room has one, perhaps recording his name, and finally in the media
// side's mixer, where every call of the same conference number hears the
// others. Built for one event and written back once when it goes out of
// scope. Control side, under ctrl_run_mutex; the ports are reached through
// bus posts only.
#pragma once

#include <cstdint>
#include <vector>

#include "apps/common/cobj_view.h"
#include "core/str.h"

// The number of wrong PINs that ends the call, and the seconds a caller
// has for a PIN after the last key or prompt.
constexpr int conference_pin_tries = 3;
constexpr int conference_pin_seconds = 30;
// How long before its start a schedule's PINs admit callers.
constexpr int conference_early_seconds = 600;

class conference_cobj : public cobj_view {
public:
    str state;
    str digits;   // the PIN typed so far
    str keys;     // the wrong PINs so far while a PIN is asked, then the key commands typed
    str role;     // "chair", "participant" or empty
    str prompts;  // still to play, first one next
    // The conference number of the mix: minus the room's account for an
    // open room, the `schedules` row for a schedule (its PIN callers and
    // invitees alike), minus the account for a star-code call.
    str number;
    str schedule;   // the `schedules` row, empty for an open room
    str name_file;  // the recorded name ("false" or empty: none)
    // The role and the schedule share one slot: "<role>[ <schedule>]".
    static void load_role(conference_cobj& view, const str& text);
    static str role_text(const conference_cobj& view);
    static constexpr cobj_field<conference_cobj> fields[] = {
        text_field(cobj_slot::is, &conference_cobj::state),
        text_field(cobj_slot::if_, &conference_cobj::prompts),
        text_field(cobj_slot::i1, &conference_cobj::digits),
        text_field(cobj_slot::i2, &conference_cobj::keys),
        custom_field(cobj_slot::i3, &conference_cobj::load_role, &conference_cobj::role_text),
        text_field(cobj_slot::i4, &conference_cobj::number),
        text_field(cobj_slot::i6, &conference_cobj::name_file),
    };

    // Leg 0 means the call object's `leg` column.
    conference_cobj(int call_object, int leg_row);
    ~conference_cobj();
    conference_cobj(const conference_cobj&) = delete;
    conference_cobj& operator=(const conference_cobj&) = delete;

    // A new call to a room account.
    void start();
    void on_eof();
    void on_dtmf(const str& key);
    void on_timeout(const str& name);
    // A leg of the call hung up, before call control removes it.
    void on_hangup();
    // An existing call meets the account's own conference.
    void join_by_star_code(int account);
    // An invited participant of a schedule accepted.
    void join_invited(int account, const str& called, const str& schedule_row);

    void set_state(const str& next);
    str state_prompt();
    bool play_next_prompt();
    bool needs_pin();
    void admit();
    str intro_mode();
    int member_count();
    bool is_recorded();
    str enter_policy();
    str exit_policy();
    bool chair_present();
    bool no_other_moderator();
    str moh_source();
    void start_music();
    void stop_music_of_others();

    // The other live calls of the conference, in row order.
    std::vector<int> others();
    int room_account();
    str room(const char* column);

private:
    void enter_conference();
    void key_command(const str& key);
    void pin_key(const str& key);
    void wrong_pin();
    void arm_pin_timer();
    // The key code that asked for it, empty for the last moderator's exit.
    void hang_up_others(const str& code);
    str schedule_column(const char* column);
    void announce(const char* tone);
    bool detached() const { return cobj == 0; }
};

// Mails the account the list of the conference's calls with their entry
// times, when its extension has an e-mail address.
void send_conference_participant_list(conference_cobj& view, int account);

// Whether the schedule's PINs admit a caller at the time (seconds since
// 1970): from shortly before its start to its end.
bool schedule_admits(int row, int64_t now);
// The first schedule of the room whose PIN in the column ("upin" or
// "mpin") is the one given and that admits callers now; 0 when none.
int find_schedule(int room_account, const str& pin, const char* column);

// "recordings/conference<name>.wav".
str conference_recording_file(const str& name);

// The digits a PIN of a scheduled room has: its `length`, where a length
// of 3 or less (whose schedules get PINs of 6 digits) counts as 6.
int scheduled_pin_length(int length);
