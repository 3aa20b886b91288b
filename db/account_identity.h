// Account identity: an account or domain id turned into its domain, names,
// address, SIP URI, From/To value, shown name, caller number and web
// language, and the account an extension's calls are redirected to.
// Control side, under ctrl_run_mutex; only user_domain ever writes.
#pragma once

#include "core/str.h"

// The account's `domain`; when empty, that of its primary alias, which is
// then written back. 0 for account 0.
int user_domain(int account);
// The primary alias name.
str user_name(int account);
// The domain's primary name.
str domain_name(int domain);
// The primary alias name, "@" and the name of the alias's domain.
str user_address(int account);
// "sip:" user "@" domain of the alias row (0: the primary alias), the user
// part escaped as in every SIP URI the system prints.
str user_sip_uri(int account, int alias_row);
// The header text unchanged when it is set and the domain's `canon` is
// "false"; else the account as a name-addr: an extension's quoted first and
// last name, then "<" its SIP URI ">".
str user_name_addr(int account, const str& header);
// The shown name: an extension's names in the domain's display_format
// (else its primary alias name); the `display` or `name` column of the
// other account types; empty for calling cards, CO lines and unknown types.
str display_name(int account);
// The `display` texts of the account's aliases, the primary one first,
// joined by blanks; with first_only just the first.
str alias_displays(int account, bool first_only);
// The first caller number of the account's `ani` (else the domain's) that
// is not bound to a trunk, in the domain's stored number form.
str user_ani(int account);
// The account an extension's `cfr` names in its domain (not disabled); the
// account itself otherwise.
int cfr_target(int account);
// The extension of the domain whose `cfr` is the name (lowest row first).
int find_cfr_user(int domain, const str& name);

// The language of the web pages: the extension's, the domain's, the
// system's, "en".
str user_web_language(int account);
str domain_web_language(int domain);
str system_web_language();
str system_audio_language();
// The prompt language of a domain: its lang_audio, else the setting
// language_audio, else "en"; and the same chain for the tone set
// (lang_tones, language_tones). Values are taken as stored.
str get_domain_audio_language(int domain);
str get_domain_tone_language(int domain);
// The account's prompt language: its extension's lang_audio, else the
// domain's prompt language.
str get_audio_language(int account, int domain);
// The prompt language of the domain the account belongs to.
str get_account_domain_audio_language(int account);
