#include "apps/starcode/starcode_hooks.h"

#include "apps/common/view_entries.h"
#include "apps/starcode/starcode_cobj.h"

namespace {

using entries = view_entries<starcode_cobj>;

// A call handed over as a star-code call runs the code it names; the PIN
// is asked where a code asks for it.
void on_start(int call_object, const str&, int, const str& code) { starcode_execute(call_object, code, 0); }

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
    .hangup = entries::hangup<&starcode_cobj::on_hangup>,
    .eof = entries::caller_eof<&starcode_cobj::on_eof>,
    .key = entries::caller_key<&starcode_cobj::on_dtmf>,
    .connected = entries::connected<&starcode_cobj::is_connected>,
    .flags = app_eof_of_caller | app_keys_of_caller,
    .answer = app_answer::alone,
};
