// Call control as the dialog messages of the bus reach it: the caller
// policy, new incoming calls, dialog responses, hang-ups and timer reports,
// leg states and the call's language. Control side: every entry runs under
// ctrl_run_mutex; none of them logs a password.
#pragma once

#include <type_traits>

#include <vector>

#include "core/str.h"

// What a GetDialogPolicy carries.
struct dialog_policy_args {
    str callid;
    str from;
    str to;
    str transport;
    str trunk;
    str sip_id;  // the dialog's SIP Call-ID, echoed in the answer
};

// One new incoming dialog, as GetDialogState brings it.
struct dialog_state_message {
    str call_id;
    str sip_id;
    str uri;
    str from;
    str to;
    str trunk;
    str replaces;
    str codec;
    str identity;
    str id;
    str transport;
    bool privacy = false;
    str alert_info;
};

// A response to a port's INVITE.
struct dialog_response {
    str call_id;
    int code = 0;
    str explanation;
    unsigned cseq = 0;
    str method;
    str state;
    str redirect;
    bool has_sdp = false;
    bool local = false;  // made up by the system itself; false from the bus
    // Arrived as DialogResponse from the leg's port, not handed over by a
    // join of call control's own.
    bool from_port = false;
};

struct hangup_event {
    str call_id;
    str reason;
    str report;
};

struct timeout_event {
    str call_id;
    str arg1;
    str arg2;
};

// What the peer or the phone did within a call, and the end of a play list.
struct hold_request {
    str call_id;
    str state;
};
struct refer_event {
    str call_id;
    str refer_to;
    str referred_by;
    str user_agent;
};
struct key_event {
    str call_id;
    str dtmf;
};
struct eof_event {
    str call_id;
    str file;
};

// The files of the end of playback that call control is handing to an
// application (as the port reports them), so that an application can tell
// the end of what it plays now from the end of a list it has replaced;
// empty outside that hand-over.
const str& eof_event_file();

// Watchers of the events call control hands to the parts that route and
// run calls, so that a test can follow a call through them. Every entry is
// empty in the running server, which keeps nothing of an event once it is
// handled.
struct call_control_observers {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "callcontrol/call_observers.def"
#undef HOOK
};
extern call_control_observers call_observers;

// Tells the observer, when there is one, of the event.
template <typename... Arguments>
inline void observe(void (*observer)(Arguments...), const std::remove_cvref_t<Arguments>&... arguments) {
    if (observer) observer(arguments...);
}

// Of a caller that is both an account and a trunk's, keeps one: the trunk
// (the account becomes 0) when the trunk has addresses of its own, else the
// account (the result is 0). Returns the trunk that remains.
int pick_trunk_or_user(int trunk, int& account);
// Answers a GetDialogPolicy with exactly one SetDialogPolicy: the loopback
// trunk and trusted trunks pass, an extension is challenged with its own
// credentials (trusted from its auth_adr), everybody else is not known.
void decide_dialog_policy(const dialog_policy_args& args);
// Posts SetDialogCredentials with the trunk's user and password for an
// accepted call from that trunk; nothing for an empty or zero trunk id.
void send_trunk_credentials(const str& call_id, const str& trunk);
// A new incoming dialog for call control to place: classified, then
// refused or set up (callcontrol/incoming_calls.h).
void accept_incoming_call(const dialog_state_message& message);
// Writes the codec a port now sends with into its leg.
void call_on_send_codec(const str& call_id, const str& codec);
// A response to the INVITE of a called leg's port: ringing, answer or
// failure, handed to the call's application; dropped for an unknown or
// terminated leg and ignored on the primary leg.
void call_on_response(const dialog_response& response);
// The same refusal for a called leg that never got a port: the leg, marked
// terminated so that nothing is sent to it, is known by response.call_id.
void call_on_unstarted_leg_refused(int leg, const dialog_response& response);
// A local answer ("Internally Generated") with that code for the called leg
// of that Call-ID, handled as call_on_response does. A caller holding views
// flushes them first: the answer runs on views of its own.
void answer_leg_internally(const str& call_id, int code);
// The dialog of a leg ended: listeners on it end, a leg the far end hung up
// goes to its application (default: the whole call ends with 486), and the
// leg keeps the report and goes.
void call_on_hangup(const hangup_event& event);
// The server side could not start the outgoing leg of that SIP Call-ID (no
// free call port): the leg, found by its `cid`, fails as if refused with
// 503 (its application decides what the caller gets, by default the call
// ends with that code), then ends with the report in its `stat` column. A
// leg that is not there any more is ignored.
void call_on_start_failed(const str& sip_call_id, const str& report);
// An application timer of a leg's port ran out.
void call_on_timeout(const timeout_event& event);
// The peer changed the direction of its media ("recvonly", "sendonly" or
// "inactive": hold; anything else: resume); the CSTA service asks the same.
void call_on_hold(const hold_request& request);
// The peer asked for a transfer: attended (Replaces), park, blind or smart
// blind. Only a leg of one of the system's own extensions, or a trunk leg
// of a trunk with `redirect` "true", may transfer; any other is refused
// with a log line.
void call_on_refer(const refer_event& event);
bool leg_may_transfer(int leg);
// The transfer request of the SOAP API: the first leg of the account is
// transferred to the destination. 200, 481 when the account has no leg,
// 404 when there is no such account.
int refer_call(int account, const str& destination);
// A key or fax signal of a leg.
void call_on_dtmf(const key_event& event);
// The leg's play list has been played.
void call_on_eof(const eof_event& event);
// The phone of a leg asks to record: "on" starts an ad-hoc recording, "off"
// stops it, anything else changes nothing. Only for a leg of an extension.
void set_leg_recording(const str& call_id, const str& state);
// Whether the leg belongs to one of the system's extensions and came in
// through no trunk: only such a leg's phone may transfer, record or set a
// client matter code.
bool leg_of_extension(int leg);
// The voicemail's completion of a file the audio file thread finished
// (duration, message state, e-mails); until the mailbox exists only its
// observer sees the file.
void process_written_file(const str& file);
// The call's language: its own, its domain's, the system's, else "en".
str get_call_language(int call_object);
