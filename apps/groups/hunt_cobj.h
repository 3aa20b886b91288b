// The hunt group's view of a call object: built from the `cobjs` row for
// one event, changed by that event's handler and written back once when it
// goes out of scope. A hunt group rings its members in up to three stages,
// each for its own time, and then hands the caller to its final
// destination; the first member to answer takes the call. Control side,
// under ctrl_run_mutex; the ports are reached through bus posts only.
#pragma once

#include "apps/common/cobj_view.h"
#include "callcontrol/call_apps.h"
#include "core/str.h"

struct dialog_response;

namespace hunt_state {
inline const char* const stage0 = "stage0";
inline const char* const stage1 = "stage1";
inline const char* const stage2 = "stage2";
inline const char* const stage3 = "stage3";
inline const char* const connected = "connected";
}  // namespace hunt_state

class hunt_cobj : public cobj_view {
public:
    int account = 0;  // the hunt group
    int domain = 0;
    int row = 0;  // the group's `hunts` row
    str state;
    str digits;  // keys of the answering member, for the recording codes
    static constexpr cobj_field<hunt_cobj> fields[] = {
        text_field(cobj_slot::is, &hunt_cobj::state),
        text_field(cobj_slot::i1, &hunt_cobj::digits),
    };

    hunt_cobj(int call_object, int primary_leg);
    ~hunt_cobj();
    hunt_cobj(const hunt_cobj&) = delete;
    hunt_cobj& operator=(const hunt_cobj&) = delete;

    void start();
    void next_stage();
    bool ring_members(const str& new_list, const str& previous_list, const str& duration, const str& melody);
    void ring_caller(const str& prompts);
    void end_call();

    void on_ringing();
    bool on_answered(const str& call_id, bool internal);
    void on_call_failed(int code, const dialog_response& response);
    void on_hangup(int hung_up, int primary);
    void on_timeout(const str& name);
    void on_eof_ext(const str& call_id);
    void on_dtmf_ext(const str& call_id, const str& key);
    bool is_connected() const { return state == hunt_state::connected; }
    // The same as call control hands them on (apps/common/view_entries.h):
    // of the playback ends and keys, those of the members' legs.
    bool on_answered(const dialog_response& response);
    void on_call_failed(const dialog_response& response);
    void on_eof(int eof_leg, bool on_primary);
    void on_key(int key_leg, bool on_primary, const str& key);

private:
    str setting(const char* column) const;
    bool ringing_stage() const;
    void route_to(const str& destination);
    void play_to_leg(int member_leg, const str& prompts);
    void accept_member_leg(int member_leg, int code);
    void flush();
};

// A stage's ringing time as the timer takes it: a whole number unchanged,
// empty stays empty (no timer), anything else, and a negative time, 10.
str hunt_stage_duration(const str& text);
// An extension that neither is in do-not-disturb nor forwards every call.
bool hunt_member_available(int member);
// The From of the members' INVITEs: the caller's From as the group's mode
// presents it.
str hunt_from_header(int call_object, const str& group_display, const str& mode);
// "$x" is the variable x, "$$" one dollar sign; other "$" pairs vanish.
str expand_display_template(const str& text, const str (&variables)[26]);
// After a member answered: the caller's camera picture, when the caller is
// an extension with a `video_url`, is pushed to the answering phone.
void hunt_show_video(int call_object);
// The music a held hunt call plays: the group's `moh` row when it is the
// domain's, else the domain's music.
str hunt_moh_file(int call_object);

extern const call_app hunt_app;
