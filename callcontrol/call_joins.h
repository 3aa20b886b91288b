// Joining legs and the questions asked before a call rings or joins: free
// lines of an extension, permission lists, the owner of a call object, the
// bridge of two ports and the move of a leg into another call. Control
// side, under ctrl_run_mutex.
#pragma once

#include <set>
#include <vector>

#include "core/str.h"

// Whether the extension can take one more call: without the call-waiting
// check or with `cw` other than "false" its `lines` limit (empty: none)
// counts distinct calls of its legs; with the any-leg flag any leg is busy.
// Extension 0 always can.
bool extension_has_free_line(int extension, bool check_call_waiting, bool any_leg_busy);

// Whether the list (blank-separated items) admits the account's primary
// name: "*" admits everyone, "low-high" a numeric name in that range, any
// other item is a dial pattern; an empty list gives empty_allows.
bool account_in_list(int account, const str& list, bool empty_allows);
// account_in_list for the target over the account's permission list in
// the extension column.
bool user_permits(int account, int target, const str& column, bool empty_allows);

// Whether the caller may join or take over a call of the target account:
// its own, or one its `pickups` list admits (an empty list: none).
bool may_pick_up(int caller, int target);

// Writes the call object's owner (empty for 0) and type; a changed owner's
// state is published, the old one's and the new one's.
void set_cobj_account(int call_object, int account, const str& type);

// Bridges the media of two ports: music on hold stopped toward both, with
// the answer flag each port answered (b first), then ConnectCalls (b, a).
void connect_legs(const str& port_a, const str& port_b, bool answer);

// Moves leg m of another call into the call c and joins it to c's leg j;
// m's old call object ends with its remaining legs, and each side is shown
// the other party.
void pickup_leg(int c, int m, int j);

// The ring-back the caller of the account hears: the account's `rf` (for a
// hunt group first as a `mohs` row), else the domain's `rb` row of `mohs`,
// else "$t/ringback.wav". Only names of existing files are taken.
str get_ringback_file(int account, const str& account_type);

// Rings each registration (ascending row number) with an outgoing leg of
// the call object on behalf of the extension, all sharing the calling
// leg's port as their other side; returns the new legs in that order.
std::vector<int> invite_registrations(const std::set<int>& registrations, int call_object, int calling_leg,
                                      const str& from, const str& to, int extension, bool secure, const str& alert_info,
                                      const str& picture);

// A ringing leg of the call answered: the primary leg's ring timer ends,
// the other legs stop ringing as completed elsewhere and the answered leg
// is joined to the primary leg.
void connect_answered_leg(int call_object, int primary, const str& primary_port, int answered,
                          const str& answered_port);
