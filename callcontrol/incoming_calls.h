// A new incoming dialog becomes a call: who calls (an account, a trunk or
// the loopback trunk), in which number form the call goes on, whom a trunk
// call is meant for, and then the refusal or the call object with the
// caller's leg, its codecs and its continuation (Replaces, the cell-phone
// options, routing). Control side, under ctrl_run_mutex; the server side
// learns every outcome through bus commands naming the message's Call-ID.
#pragma once

#include "callcontrol/call_events.h"
#include "core/str.h"

// The classification of a new incoming call. Account, domain and trunk
// references are row numbers; 0 means none.
struct incoming_call_info {
    dialog_state_message message;
    int caller = 0;
    int caller_domain = 0;
    int trunk = 0;  // 0 also for the loopback trunk
    bool loopback = false;
    int called = 0;
    int called_domain = 0;
    str from, to;  // name-addr texts as the call carries them on
    str uri;       // the Request-URI as the call carries it on; empty: refuse
    str caller_number;
    str uri_number;  // the global form of the Request-URI's user (trunk calls)
    str cmc;
    str diversion_reason;
    bool by_cell_phone = false;
};

// Classification of the message into the record, without set-up. False
// when the call was refused already (404, nothing created).
bool classify_incoming_call(const dialog_state_message& message, incoming_call_info& info);

// The number styles of a trunk's calls: From, To and the Request-URI in the
// global form of the trunk's domain (or the North American plan), the
// Request-URI's host the trunk's domain; caller_number and uri_number set.
void format_trunk_call(int trunk, incoming_call_info& info);
// The same for a call over the loopback trunk, by the domain the
// Request-URI names; unchanged when it names none.
void format_loopback_call(incoming_call_info& info);

// The account a trunk call is meant for, by the trunk's dial_extension
// rules (account names or regular-expression rewrites), the external party
// ids and the global number. Without one, uri is emptied (refusal) unless
// the trunk routes unmapped numbers through the dial plan.
void map_trunk_call(int trunk, incoming_call_info& info);

// The second half: refusal or call object and leg, then the continuation.
void set_up_incoming_call(incoming_call_info& info);

// Whether n more call objects are allowed by the setting max_calls and the
// domain's max_calls (empty: no limit).
bool call_limit_allows(int domain, int n);

// The first leg whose `cid` is the SIP Call-ID and whose call object is of
// the domain; 0 when none. With tags given, the dialog's tags must match
// the leg's (its From tag and To tag, in either direction): a Replaces
// must name the very dialog, not only its Call-ID.
int find_leg_by_call_id(int domain, const str& sip_call_id, const str& from_tag, const str& to_tag);
