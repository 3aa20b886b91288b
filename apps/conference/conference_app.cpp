#include "apps/conference/conference_app.h"

#include "apps/common/view_entries.h"
#include "apps/conference/conference_cobj.h"

namespace {

using entries = view_entries<conference_cobj>;

}  // namespace

// A hang-up ends the whole call of the caller once the view has let go of
// it; a caller of a conference is always connected.
const call_app conference_app = {
    .type = "conference",
    .start = entries::start<&conference_cobj::start>,
    .hangup = entries::closing_hangup<&conference_cobj::on_hangup>,
    .eof = entries::caller_eof<&conference_cobj::on_eof>,
    .key = entries::caller_key<&conference_cobj::on_dtmf>,
    .timeout = entries::timeout<&conference_cobj::on_timeout>,
    .connected = [](int, const str&) { return true; },
    .flags = app_keys_of_caller | app_eof_of_caller,
    .answer = app_answer::alone,
};

void conference_join_invited(int call_object, int account, const str& number, const str& schedule) {
    conference_cobj view(call_object, 0);
    view.join_invited(account, number, schedule);
}

void conference_join_by_star_code(int call_object, int account) {
    conference_cobj view(call_object, 0);
    view.join_by_star_code(account);
}
