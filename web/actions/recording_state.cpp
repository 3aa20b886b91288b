#include "web/actions/recording_state.h"

#include <set>

#include "bus/recording_messages.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_recording_handlers.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "web/actions/form_actions.h"
#include "webfiles/web_file_store.h"

namespace {

// Whether the blank-separated words of the text hold the word.
bool has_word(const str& words, const char* word) {
    for (int i = 0;; i++) {
        str w = words.word(i, str(" "));
        if (w.empty()) return false;
        if (w == word) return true;
    }
}

// The first leg of the account whose state is connected; 0 when none.
int connected_leg(int account) {
    if (account <= 0) return 0;
    for (int row : legs.search("ext", str(account, 0), db_table::no_limit, 0, false))
        if (legs.cell_is(row, "state", "connected")) return row;
    return 0;
}

// The leg's recording modes with the word added or removed, in sorted
// order and joined by single blanks.
str modes_with(const str& modes, const str& word, bool present) {
    std::set<str> set;
    for (int i = 0;; i++) {
        str w = modes.word(i, str(" "));
        if (w.empty()) break;
        set.insert(w);
    }
    if (present)
        set.insert(word);
    else
        set.erase(word);
    str joined;
    for (const str& w : set) {
        if (!joined.empty()) joined += " ";
        joined += w;
    }
    return joined;
}

}  // namespace

void web_recording_control(int account, const str& command) {
    int leg = connected_leg(account);
    if (leg == 0) return;
    str call_id = legs.get(leg, "id");
    if (command == "on" || command == "off") {
        set_leg_recording(call_id, command);
        str who = user_name_addr(account, str());
        log_line(log_app, level_event, "Turn recording %s, user %s", &command, &who);
        return;
    }
    // The other party's recordings are not the user's to stop or delete:
    // the commands act on the user's own leg.
    str user = user_name(account);
    if (command == "abort") {
        str files = legs.get(leg, "rec");
        for (int i = 0;; i++) {
            str file = files.word(i, str(" "));
            if (file.empty()) break;
            post_set_recording(call_id, str("tape"), str(), false, false, str());
            log_line(log_app, level_event, "User %s aborted recording of %s", &user, &file);
            if (is_safe_file_name(file)) post_delete_file(file, false);
        }
        legs.set(leg, "rec", str(), db_table::to_file, db_table::notify);
    } else if (command == "mute" || command == "unmute") {
        bool mute = command == "mute";
        post_set_mute_recording(call_id, mute);
        legs.set(leg, "rm", modes_with(legs.get(leg, "rm"), str("mute"), mute), db_table::to_file, db_table::notify);
        log_line(log_app, level_event, mute ? "User %s muted recording" : "User %s unmuted recording", &user);
    }
}

void load_recording_state_into_session(std::map<str, str>& variables) {
    int leg = connected_leg(variables[str("user")].to_int());
    if (leg == 0) {
        variables[str("idle")] = str("true");
        return;
    }
    variables[str("idle")] = str("false");
    str call = legs.get(leg, "ref");
    bool recorded = false;
    for (int other : legs.search("ref", call, db_table::no_limit, 0, false))
        if (!legs.get(other, "rec").empty()) recorded = true;
    str modes = legs.get(leg, "rm");
    bool adhoc = has_word(modes, "adhoc");
    variables[str("rec")] = str(recorded ? "true" : "false");
    variables[str("adhoc")] = str(adhoc ? "true" : "false");
    variables[str("mute")] = recorded || adhoc ? str(has_word(modes, "mute") ? "true" : "false") : str();
}

bool guard_own_account(const form_context& c) {
    return c.session.level == level_user || c.session.level == level_console;
}

void run_rec(form_context& c) {
    if (c.account != 0) web_recording_control(c.account, c.argument("rec"));
}
const form_action rec_action{"rec", form_test::exact, guard_own_account, run_rec, 1030};
