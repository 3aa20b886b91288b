// Resolution of prompt lists for the control-side builders of the play,
// music and recording messages. Control side under ctrl_run_mutex; keeps
// no state between calls and never touches the file system.
#include "callcontrol/prompt_files.h"

#include "bus/bus.h"
#include "callcontrol/call_events.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/tables.h"

namespace {

// The call object of the leg whose `id` is the port reference; 0 when none.
int call_object_of(const str& port) {
    int leg = legs.find("id", port);
    return leg ? legs.get_int(leg, "ref") : 0;
}

// The tone set of the call's domain (the system's without a call).
str tone_language(const str& port) {
    int call_object = call_object_of(port);
    return get_domain_tone_language(call_object ? cobjs.get_int(call_object, "domain") : 0);
}

}  // namespace

str resolve_prompt_files(const str& port, const str& list) {
    str result, audio_language;
    bool audio_known = false;
    for (int k = 0;; k++) {
        str name = list.field(k, ' ');
        if (name.empty()) break;
        if (name.length() >= 2 && name.at(0) == '$') {
            int kind = name.at(1);
            if (kind == 'a') {
                if (!audio_known) {
                    audio_language = get_call_language(call_object_of(port));
                    audio_known = true;
                }
                name = str("audio_") + audio_language + name.substr(2);
            } else if (kind == 't') {
                name = str("audio_") + tone_language(port) + name.substr(2);
            } else if (kind == 'm') {
                name = str("audio_moh") + name.substr(2);
            }
        }
        if (!result.empty()) result += " ";
        result += name;
    }
    return result;
}

void log_play(const str& files, bool cache) {
    if (files.empty()) return;
    str caching = bool_text(cache);
    log_line(log_media, level_trace, "Play %s, caching %s", &files, &caching);
}
