// The notification contents of the web consoles: the `Leg` element of one
// leg of a call and the `extension` element of one account, which call
// control, parking, the account-setting writer, voicemail and the
// registrar post to the watching consoles, and which the consoles' full
// answers list for every watched account. Also the watch list that turns
// an account's `pacusers` column into accounts, and its forwarding
// element. Control side, under ctrl_run_mutex; nothing here writes.
#pragma once

#include <map>

#include "core/str.h"

// Account name (primary alias) to user id, walked in name order.
using watched_account_map = std::map<str, int>;

// The user part of a URI column: the text before the first "@", its
// second ":"-separated field ("sip:200@host" gives "200").
str party_name(const str& uri_column);

// The watcher's extensions whose names match one of the space-separated
// dial patterns of its column (always "pacusers") and whose dialog
// subscription admits the watcher; the watcher itself never.
void collect_watched_accounts(int domain, int watcher, watched_account_map& map, const str& column);

// "<forward>" with the extension row's cfa, cfr, cfb, cfn, cfd as
// <all>, <redirect>, <busy>, <unanswered>, <unregistered>, each when set;
// empty when none is.
str forwarding_element(int extension_row);

// The `Leg` element of the leg seen from the account; empty when the
// account is neither party. A given state replaces the leg's own.
str make_leg_content(int account, int call_object, int leg, bool inbound, const str& state);
// The `Leg` element when a watched account is the from or the to party.
str leg_xml(int call_object, int leg, int from_user, int to_user, const str& from_name, const str& to_name,
            const watched_account_map& watched, const str& state);

// The `extension` element of the account for the settings the consoles
// show ("dnd", "cfa", "cfb", "cfn", "cfn_timeout", "REGISTER"); empty for
// any other.
str make_extension_content(int account, const str& setting);
// The `extension` elements of the watched extensions, in name order;
// wrapped in <extensions> when asked for and not empty.
str extensions_xml(const str& domain, const watched_account_map& watched, bool wrap);
// "<extension>" and its seven state elements, without the closing tag. The
// names are the HTML text of the page (html_escape, whose entities are
// not XML's), escaped once more for the XML around them.
str extension_state_xml(const str& name, int account, int extension_row);
// "<acd>" with one <queue> per agent group of the domain listing the
// account among its agents; empty when none does.
str acd_queues_xml(const str& domain, const str& name);
