#include "apps/starcode/starcode_hooks.h"

#include "apps/starcode/starcode_cobj.h"
#include "core/constant_strings.h"

namespace {

bool ours(const str& type) { return type == c_type_starcode; }

// A call handed over as a star-code call runs the code it names; the PIN
// is asked where a code asks for it.
void on_start(int call_object, const str& type, int extension, const str& code) {
    (void)type, (void)extension;
    starcode_execute(call_object, code, 0);
}

void on_hangup(int call_object, const str& type, int leg, int primary) {
    if (!ours(type)) return;
    starcode_cobj view(call_object);
    view.on_hangup(leg, primary);
}

void on_eof(int call_object, const str& type, int leg, bool on_primary) {
    (void)leg;
    if (!ours(type) || !on_primary) return;
    starcode_cobj view(call_object);
    view.on_eof();
}

void on_key(int call_object, const str& type, int leg, bool on_primary, const str& key) {
    (void)leg;
    if (!ours(type) || !on_primary) return;
    starcode_cobj view(call_object);
    view.on_dtmf(key);
}

bool is_connected(int call_object, const str& type) {
    if (!ours(type)) return false;
    starcode_cobj view(call_object);
    return view.is_connected();
}

}  // namespace

void starcode_execute(int call_object, const str& dialled, int flags) {
    starcode_cobj view(call_object);
    view.execute(dialled, (flags & 1) != 0);
}

// Star-code calls start through starcode_execute, or as an application
// call whose destination is the code; the caller's end of playback and keys
// move the call on.
const call_app starcode_app = {
    .type = "starcode",
    .start = on_start,
    .hangup = on_hangup,
    .eof = on_eof,
    .key = on_key,
    .connected = is_connected,
    .flags = app_eof_of_caller | app_keys_of_caller,
    .answer = app_answer::alone,
};
