// The e-mail template language: a template of the web file store (so a
// domain may replace it) is expanded with a map of the mail's values.
// "{lng item}" becomes a dictionary text in the map's language (variable
// lang, else "en"); "{ssi command ...}" a command's result: variables,
// choices, blocks shown only for a value, inserted files and click-to-dial
// links with inline images. Any other braced text stays as it is.
// Control side, under ctrl_run_mutex (the file store and the dictionary
// require it).
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"

using email_variables = std::map<str, str>;

// The template text for the domain (its own copy, the system's copy, the
// web folder, the built-in file), without a byte-order mark; empty when the
// name is found nowhere.
str load_email_template(const str& name, int domain);

// The expanded text. area is the dictionary area of the "lng" and "li"
// texts (every mail passes its template's name). The map may gain the
// variable images (the "c2d" links' inline pictures, blank-separated).
//
// In a template whose name ends in ".htm" or ".html" every variable is
// HTML-escaped, whichever command inserts it, except the table rows the
// system builds itself from escaped parts (markup_variables); a text
// template gets the values as they stand. A block opened by "start" and
// never closed hides only the rest of its own template: each expansion
// starts with nothing hidden.
str expand_email_template(const str& text, email_variables& variables, const str& area);

// The variables that hold table rows built by the mail code from escaped
// parts (regtable, history, calls, agents, participants): inserted as
// markup.
bool is_markup_variable(const str& name);

// The base address of the web interface: c2d_root when set, else the
// preferred scheme and the system's own web host.
str web_base_url();
// The address that makes the account call the number from its web page:
// "<base>/remote_call.htm?user=<address>&dest=<number>", both values
// URL-encoded; relative when c2d_root is "-". The console's form is
// "pac_remote_call.htm?dest=<number>", relative to the console's page.
// Every link carries "&exp=<seconds since 1970>&sig=<hex>": its
// signature for the account and the number, good for
// click_to_dial_link_seconds and for this run of the program.
str click_to_dial_url(int account, const str& number, bool console);
str click_to_dial_url(int account, const str& number);
constexpr int64_t click_to_dial_link_seconds = 7 * 86400;
// "&exp=...&sig=..." of a link made at now.
str click_to_dial_signature(int account, const str& number, int64_t now);
// Whether the link's exp and sig arguments are this run's signature of the
// account and the number (the dest argument, decoded), unexpired at now.
bool click_to_dial_signature_valid(int account, const str& number, const str& expires, const str& signature,
                                   int64_t now);

// The subject of a mail made from an expanded HTML template: the document's
// title with the character references of the escaped values turned back
// into their characters, on one line.
str subject_from_html(const str& html);
