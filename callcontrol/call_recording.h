// Recording of calls by policy: whether a party wants its calls recorded,
// the start of a leg's recording under a name made from the template
// setting `record_location`, and the small template that builds a
// destination from an account's names. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The account's own column decides ("true" yes, "false" no; for an
// extension, agent group or hunt group), else the domain's column ("true").
bool recording_wanted(int account, const str& account_column, int domain, const str& domain_column);

// Starts recording the leg as the account's (tag "o" or "i"; extra: a
// group member's name or empty), unless the leg is already recorded under
// that name; the recording becomes a message of the account.
void start_call_recording(int call_object, int leg, int account, const str& tag, const str& extra);

// The file name the template gives: "$" and a letter (either case) stand
// for $$ "$", $a the account's name, $o and $m the domain's name, $r
// "recordings", $i the tag, $u the called and $n the caller number, $x the
// extra name (when empty, the text since the previous placeholder goes
// too), $d the local date YYYYMMDD and $t the time hhmmss in the zone, $c
// the client matter code ("%cmc%" until there is one), $l the port; any
// other is removed. The parts the caller controls keep only the characters
// 0-9, A-Z, a-z, "+", "#", "*", "_" and "-"; the names of account and
// domain also keep single dots. A name that is not a SIP or SIPS URI never
// holds "..", an empty folder or a leading "/", and always lies below
// "recordings/".
str expand_recording_name(const str& templ, int domain, int account, const str& tag, const str& caller,
                          const str& called, const str& zone, const str& cmc, const str& port, const str& extra);

// A caller-controlled text reduced to the characters a recording name part
// may hold.
str recording_name_part(const str& text);

// "$a/bi_recording.wav" when the domain announces recordings, else empty.
str recording_announcement(int domain);

// $$ "$", $a the account's ANI, $u its name, $1 to $3 its param1 to param3,
// $f the user part of the From alone (the rest of the template dropped);
// others removed. Without an account, or with an empty value or From, the
// result is empty.
str expand_account_placeholders(const str& templ, int account, const str& from);
