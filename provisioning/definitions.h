// The plug-and-play and ring-tone definitions: which configuration files
// can be generated for phones (pnp.xml) and how each kind of phone is asked
// for a ring tone (ringtones.xml). Loaded at start-up before the worker
// threads run; the control side reads them under ctrl_run_mutex, the call
// ports read the ring tones.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "core/str.h"

// One file element of pnp.xml: a configuration file that can be generated.
struct pnp_entry {
    str encoding;  // "xml": values are escaped for XML
    str pattern;   // the requested names served ("?" any byte, "#" a hex digit)
    str vendor;
    str pnp_vendor;  // rules matched against a SIP plug-and-play subscription
    str pnp_model;
    str pnp_version;
    str pnp_url;  // the URL sent to a subscribing phone, with braced variables
    str pnp_content_type;
    bool tftp = true;
    bool http = true;
    bool https = true;
    bool anonymous = false;  // may be fetched without authentication
};
// By entry name, which is also the name of the entry's template file.
extern std::map<str, pnp_entry> pnp_entries;
// The User-Agent patterns that tell a phone, in file order.
extern std::vector<str> pnp_ua;
// The vendor each pattern of pnp_ua names (its attribute "vendor"), by
// pattern; patterns without one are missing.
extern std::map<str, str> pnp_ua_vendors;
// MAC prefix (as written, upper-case hex) to vendor.
extern std::map<str, str> pnp_mac_ranges;
int pnp_entries_size();
int pnp_ua_size();

// Reads a pnp.xml document (root "plug-and-play"): entries are added or
// replaced by name, the User-Agent patterns and MAC prefixes replaced, and
// the template parameters kept in step in pnp_parms (an existing row keeps
// its value; one the text no longer names is marked inactive).
void load_pnp_definitions(const str& text);

// Byte by byte: "?" any byte, "#" a hexadecimal digit, others themselves;
// the lengths must agree.
bool matches_pnp_pattern(const str& name, const str& pattern);
bool is_hex_digit(char c);

// The plug-and-play template that answers the file name over the protocol
// ("tftp", "http" or "https"), empty when none does. The first entry by name
// whose pattern matches decides: authentication_required (which the caller
// sets to false first) becomes true when it is not anonymous, and the name
// is returned only when the entry allows the protocol. Phones of several
// vendors ask for the same names (<MAC>.cfg): when the requester's vendor
// is known and an entry of that vendor matches, the first such entry
// decides instead.
str find_pnp_template(const str& name, const str& protocol, bool& authentication_required, const str& vendor = str());

// One way of asking a kind of phone for a ring tone: the User-Agent pattern
// it applies to (empty: every phone), the header (1 Call-Info, 2
// Answer-Mode, anything else Alert-Info) and the value with "{from-uri}"
// and "{to-uri}" to fill in.
struct ringtone_entry {
    str user_agent;
    int kind = 0;
    str value;
};
// By tone name, the entries in document order.
extern std::map<str, std::vector<ringtone_entry>> ringtone_entries;
// The names of the tones of type "intercom", which no select box offers.
extern std::set<str> intercom_ringtones;
// The number of tones defined (the memory report).
int ringtone_entries_size();

// The ring tones of ringtones.xml that new legs name: intercom calls
// (the phone answers by itself), calls from internal and from external
// callers.
inline const char* const call_info_auto_answer = "intercom";
inline const char* const internal_ring_tone = "internal";
inline const char* const external_ring_tone = "external";

// Reads ringtones.xml: <tone name="..."> elements whose <vendor> children
// carry ua and type ("call-info", "answer-mode", else Alert-Info)
// attributes and the value template as text. Tones are added or replaced by
// name; a text whose root is not "ringtones" (or an empty one) changes nothing.
void load_ringtones(const str& text);

// The innermost "{...}" of the text: true with the text before it, the
// inner text trimmed and the text after it; false (outputs untouched) when
// the text holds no tag.
bool find_pnp_tag(const str& text, str& before, str& inner, str& after);

// The text with every "{name}" replaced by the value of the name,
// lower-cased, in the map; names the map does not hold are dropped.
str expand_braced_variables(const str& text, const std::map<str, str>& values);
