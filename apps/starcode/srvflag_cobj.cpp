#include "apps/starcode/srvflag_cobj.h"

#include "apps/common/view_entries.h"
#include "apps/common/view_helpers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/dial_patterns.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/tables.h"

srvflag_cobj::srvflag_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    iu = cobjs.get_int(cobj, "iu");
    flag_row = users.get_int(iu, "id");
    load_fields(*this, fields);
}

srvflag_cobj::~srvflag_cobj() { write_back_fields(*this, fields); }

bool srvflag_allows_caller(const srvflag_cobj& view) {
    str allowed = srvflags.get(view.flag_row, "allow_ext");
    int caller = legs.get_int(view.leg, "ext");
    // A call from a trunk has no extension: an outside caller never
    // switches night service.
    if (allowed.empty() || !caller || !is_extension(caller)) return false;
    if (allowed == "**") return true;
    str name = user_name(caller);
    str blanks(" ");
    for (int i = 0;; i++) {
        str item = allowed.word(i, blanks);
        if (item.empty()) return false;
        if (match_dial_pattern(name, item)) return true;
    }
}

str srvflag_prompt(const srvflag_cobj& view) {
    if (srvflags.cell_is(view.flag_row, "mode", "clock")) return str("$a/code_unavailable.wav");
    if (view.state == "invalid") return str("$a/ex_permission.wav");
    str sound = srvflags.get(view.flag_row, "sound");
    bool on = view.state == "on";
    if (sound == "night") return str(on ? "$a/bi_night_on.wav" : "$a/bi_night_off.wav");
    if (sound == "service") return str(on ? "$a/bi_active.wav" : "$a/bi_inactive.wav");
    return str(on ? "$m/bi_gong1.wav" : "$m/bi_gong2.wav");
}

void srvflag_cobj::start() {
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    set_cobj_state(cobj, str(c_connected));
    if (srvflag_allows_caller(*this)) {
        if (!(srvflags.cell_is(flag_row, "mode", "clock"))) {
            bool was_on = srvflags.cell_is(flag_row, "state", "true");
            srvflags.set(flag_row, "state", str(was_on ? "false" : "true"), db_table::to_file, db_table::notify);
            state = str(was_on ? "off" : "on");
        }
    } else {
        state = str("invalid");
    }
    set_call_segment(cobj, str("dt"));
    queue = srvflag_prompt(*this);
    play_prompt();
}

bool srvflag_cobj::play_prompt() {
    str next = queue.word(0, str(" "));
    if (next.empty()) {
        queue = str();
        return false;
    }
    queue = queue.words_from(1, str(" ")).trim(str(" \t\r\n"));
    post_set_dialog_state(leg, leg_id, next, false, true, false, str(), 200, str(c_ok), str(), false);
    return true;
}

// Call control ends the call itself at the end of the announcement; keys
// change nothing.
const call_app srvflag_app = {
    .type = "srvflag",
    .start = view_entries<srvflag_cobj>::start<&srvflag_cobj::start>,
    .flags = app_ends_after_playback,
};
