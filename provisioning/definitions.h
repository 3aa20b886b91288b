// The plug-and-play and ring-tone definitions read at start-up. The
// plug-and-play documents are not kept yet; the ring tones are, for the
// header a call port adds to its INVITE. Loaded once at start-up before
// the worker threads run, read-only afterwards (both sides may read them).
#pragma once

#include <map>
#include <set>
#include <vector>

#include "core/str.h"

inline void load_pnp_definitions(const str& text) { (void)text; }

// The plug-and-play template that answers the file name over the protocol
// ("tftp", "http" or "https"), empty when none does; authentication_required
// (which the caller sets to false first) becomes true when the entry that
// matched is not anonymous. No documents are kept yet, so no name matches.
inline str find_pnp_template(const str& name, const str& protocol, bool& authentication_required) {
    (void)name, (void)protocol, (void)authentication_required;
    return str();
}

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
// attributes and the value template as text. Replaces what was loaded.
void load_ringtones(const str& text);

// The template with every "{name}" replaced by the value of that name in
// the map; names the map does not hold are dropped.
str expand_braced_variables(const str& text, const std::map<str, str>& values);
