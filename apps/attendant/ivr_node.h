// IVR nodes: accounts that answer a call with an announcement, collect the
// caller's keys, match them (and on entry the caller's or the called
// number) against substitution rules and send the call on, either to a
// destination in the node's domain or through the node's application
// address: a list of local actions ("action:...") or an outside
// application server asked by an IvrInput request. The view is built for
// one event from the `cobjs` row and writes back on destruction only what
// it changed. Control side, under ctrl_run_mutex.
#pragma once

#include "apps/common/cobj_view.h"
#include "callcontrol/call_apps.h"
#include "core/str.h"

class ivrnode_cobj : public cobj_view {
public:
    int account = 0;  // the node's account
    int node = 0;     // its `ivrnodes` row
    int domain = 0;   // the node account's domain
    str state;
    str prompts;  // the rest of the running announcement
    str keys;     // the collected keys with the event symbols "E" and "T"
    static constexpr cobj_field<ivrnode_cobj> fields[] = {
        text_field(cobj_slot::is, &ivrnode_cobj::state),
        text_field(cobj_slot::if_, &ivrnode_cobj::prompts),
        text_field(cobj_slot::i1, &ivrnode_cobj::keys),
    };

    // Leg 0 means the call object's primary leg.
    ivrnode_cobj(int call_object, int leg_row);
    ~ivrnode_cobj();
    ivrnode_cobj(const ivrnode_cobj&) = delete;
    ivrnode_cobj& operator=(const ivrnode_cobj&) = delete;

    void start();
    void on_eof();
    void on_dtmf(const str& key);
    void on_timeout(const str& name, const str& argument);
    // Sends the call on; from_keys: the destination came from a key rule,
    // so the node's application address decides.
    void dispatch(const str& destination, bool from_keys);
    // Replaces the announcement; an empty list changes nothing. The keys
    // are kept only when clear is "false".
    void set_prompts(const str& list, const str& clear);
    void hang_up();
    // A column of the node's `ivrnodes` row.
    str setting(const char* column) const;

private:
    // Plays the first file of the prompts; false when there was none.
    bool play_next(bool answer_when_empty);
    void arm_timer();
    bool initial_match(const char* rules_column, const char* party_column);
    void route_to(const str& destination);
    void run_actions(const str& destination, const str& address);
    void ask_application_server(const str& destination, const str& address);
};

// The first non-empty result of the blank-separated rules applied to the
// subject, in their order; empty when none matches.
str ivr_match_rules(const str& rules, const str& subject);

// What an application server's IVROutput answer holds. valid is false when
// the body is not such a document.
struct ivr_answer {
    bool valid = false;
    str call_id;
    str destination;
    str wav_file;
    str clear;
};
ivr_answer parse_ivr_answer(const str& body);
// Whether a prompt list from outside names only silences and files inside
// the audio and recordings folders, and is of a sane size.
bool ivr_prompts_allowed(const str& list);
// The IvrInput request body.
str ivr_input_body(const str& call_id, const str& output, const str& from, const str& to, const str& ip_address);

// The completion of an IvrInput request, as the HTTP client calls it.
void ivr_web_callback(const str& context, const str& host, const str& path, int status, const str& body,
                      const str& content_type, bool trusted);

// The IVR node as the wiring registers it.
extern const call_app ivrnode_app;
