// The evaluation of a caller's dial plan for a destination leaving the
// local system: the first entry by preference that decides gives a trunk
// with its Request-URI, a local extension, the loopback or a refusal. Also
// the number form a trunk wants. Control side, under ctrl_run_mutex.
#pragma once

#include <climits>

#include "core/pattern.h"
#include "core/str.h"

// Result codes of evaluate_dial_plan.
inline constexpr int dial_plan_routed = 0;     // a trunk or the loopback
inline constexpr int dial_plan_no_route = 1;   // no plan, or no entry decided
inline constexpr int dial_plan_extension = 5;  // a local extension
inline constexpr int dial_plan_forbidden = 6;  // a deny entry matched
inline constexpr int dial_plan_all_entries = INT_MIN;

struct dial_plan_decision {
    int trunk = 0;          // the chosen trunk (0 for the loopback)
    str target;             // Request-URI, or the extension's name
    int preference = 0;     // the deciding entry's preference
    bool loopback = false;  // the loopback entry took the call
    str co_line_name;       // the CO-line account named as "\c"
};

// Evaluates the plan of the account (or of the source leg's trunk for a
// call without account) for the destination URI, trying only entries whose
// preference is above start_preference. A non-zero co_line restricts trunk
// entries to that free line's trunk.
int evaluate_dial_plan(int account, const str& destination_uri, int co_line, int source_leg, int start_preference,
                       dial_plan_decision& decision);
// The client-matter-code mode ("c", "p" or empty) of the first entry of the
// account's plan that matches the destination (a URI or a number). Every
// kind of entry counts and no trunk is checked; an entry of another trunk
// than the CO line's (when co_line_account names a line) and an entry whose
// service flag is on are passed over. Empty without a plan or a match.
str dial_plan_cmc(int account, const str& destination, int co_line_account);
// The plan an agent uses when it calls for its ACD group: the group's own
// plan, else the domain's default; 0 without a group.
int acd_agent_dial_plan(int agent, int acd, int domain);
// The first ACD account of the account's domain whose logged-in agents
// name the account; 0 when none.
int find_acd_of_agent(int account);
// "r", "a", "c", "x", "y", "z" of deny and extension entries (trunk 0).
void dial_plan_variables(regex_substitutions& variables, int trunk, int account);
// The number as the trunk's `glob` style wants it ("+" numbers only).
str trunk_number_format(int trunk, const str& number);
// Forgets the cached rules (tests; a changed entry is noticed anyway).
void clear_dial_rule_cache();
// How many rules were converted since start (tests of the cache).
extern int dial_rule_conversions;
