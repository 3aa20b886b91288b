// The agent group's (ACD queue's) view of a call object: built from the
// `cobjs` row for one event, changed by that event's handler and written
// back, only the changed columns, when it goes out of scope. Callers wait
// in the queue with music and announcements; the call at the head of the
// queue rings the available agents in stages and the first agent to answer
// takes it. Agents log in and out of their groups; their logged-in periods
// are kept in `login`. Control side, under ctrl_run_mutex; the ports are
// reached through bus posts only.
#pragma once

#include <set>

#include "apps/common/cobj_view.h"
#include "callcontrol/call_apps.h"
#include "core/str.h"

struct dialog_response;

namespace acd_state {
inline const char* const init = "init";
inline const char* const waiting = "waiting";
inline const char* const next = "next";
inline const char* const ringing = "ringing";
inline const char* const connected = "connected";
inline const char* const rejecting = "rejecting";
inline const char* const outbound_calling = "obs";
inline const char* const outbound_talking = "obc";
inline const char* const outbound_prompt = "obp";
}  // namespace acd_state

class acd_cobj : public cobj_view {
public:
    int iu = 0;      // the group
    int domain = 0;  // the group's domain
    str queue_state;
    // While the caller waits: "<announcement> <position>", the announcement
    // played last and the queue position told last; once connected: the
    // agent's keys.
    str announced;
    str next_prompt;       // the announcement to play next
    str agent_account;     // the agent's account that answered
    str prompt_list;       // carried unchanged
    int book = 0;          // the caller's address-book row
    int outbound_row = 0;  // the outbound-list row being worked
    static constexpr cobj_field<acd_cobj> fields[] = {
        text_field(cobj_slot::is, &acd_cobj::queue_state),
        text_field(cobj_slot::if_, &acd_cobj::prompt_list),
        text_field(cobj_slot::i1, &acd_cobj::announced),
        text_field(cobj_slot::i2, &acd_cobj::next_prompt),
        text_field(cobj_slot::i3, &acd_cobj::agent_account),
        number_field(cobj_slot::i4, &acd_cobj::book, slot_form::kept_number),
        number_field(cobj_slot::i5, &acd_cobj::outbound_row, slot_form::kept_number),
    };

    acd_cobj(int call_object, int primary_leg);
    ~acd_cobj();
    acd_cobj(const acd_cobj&) = delete;
    acd_cobj& operator=(const acd_cobj&) = delete;

    // The group's `acds` row and one of its columns.
    int row() const;
    str setting(const char* column) const;

    void set_state(const str& state);
    // Writes the state into the row at once, so that the queue's other
    // calls see it within this event.
    void write_state_now();
    void answer(const str& prompts, bool loop);
    // Writes the changed columns now; the view goes on.
    void flush();
    // Lets go of the call object: the view writes nothing more.
    void release();

    // Admission and waiting.
    void start();
    void enter_queue();
    int queue_position();
    void connect_if_ivr();
    void on_eof();
    void on_dtmf(const str& digits, int caller_leg);
    void on_timeout(const str& name);
    void on_hangup(int hung_up, int primary);
    void redirect(const str& destination, const str& reason);

    // Stages, ringing and connecting.
    void next_stage();
    int invite_agents(const std::set<int>& agents);
    void arm_ring_timers();
    void on_ringing();
    bool is_connected() const { return queue_state == acd_state::connected; }
    bool on_answered(const str& call_id, bool internal);
    void on_call_failed(int code, const str& call_id);
    void show_video();
    void on_dtmf_ext(const str& call_id, const str& key);
    void on_eof_ext(const str& call_id);
    // The same as call control hands them on (apps/common/view_entries.h).
    bool on_answered(const dialog_response& response);
    void on_call_failed(const dialog_response& response);
    void on_eof(int eof_leg, bool on_primary);
    void on_key(int key_leg, bool on_primary, const str& key);
    void accept_agent_leg(int agent_leg, int code);
    void play_to_leg(int agent_leg, const str& prompts);

    // Queue events to the group's event server.
    void send_call_event(const str& state, const str& reason);

private:
    int muted_level() const;
    void fade_music(int level, int step);
};

// The music of the queue's callers: the group's `moh` row when it is the
// domain's (or everybody's), else the domain's music.
str acd_moh_file(int call_object);
// The prompt list a cell phone hears until its agent accepts with key 1.
str acd_connect_announcement();

// Availability of agents for one call.
bool agent_is_available(int call_object, int acd_row, const str& name, int agent, int recovery_seconds);
std::set<int> available_agents(int call_object, int group, int domain, bool escalate);
bool all_agents_unregistered(const acd_cobj& view, bool with_escalation);
bool all_agents_in_dnd(const acd_cobj& view, bool with_escalation);
// The ordered display texts of the callers waiting in the group.
std::set<str> acd_waiting_callers(int group);

// Logins.
bool is_acd_agent(int user, int group);
bool agent_login(int agent, int group);
bool agent_logout(int agent, int group);
bool agent_login_all(int agent);
bool agent_logout_all(int agent);
void logout_agents_not_answering(const acd_cobj& view);
void track_availability(int agent, int group, const str& reason, const str& action);
void track_availability_all_acds(int agent, const str& reason, const str& action);

// Selection and stages.
int next_waiting_call(int group, int excluded);
std::set<int> select_agents(const acd_cobj& view, int acd_row, const std::set<int>& available);
void record_agent_usage(int acd_row, int agent);
str agent_names_text(const std::set<int>& agents);
// The group's next call to serve, other than the one given, rings the
// agents still free.
void acd_offer_next_call(int group, int skip);

// Outbound call lists: the agent's call object works through the group's
// list (first: from the start).
void acd_start_outbound_call(acd_cobj& view, int group, int agent, bool first);

extern const call_app acd_app;
