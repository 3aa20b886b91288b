#include "web/actions/recording_state.h"

#include "db/tables.h"

namespace {

// Whether the blank-separated words of the text hold the word.
bool has_word(const str& words, const char* word) {
    for (int i = 0;; i++) {
        str w = words.word(i, str(" "));
        if (w.empty()) return false;
        if (w == word) return true;
    }
}

}  // namespace

void load_recording_state_into_session(std::map<str, str>& variables) {
    str account = variables[str("user")];
    int leg = 0;
    if (account.to_int() > 0)
        for (int row : legs.search(str("ext"), str(account.to_int(), 0), db_table::no_limit, 0, false))
            if (legs.get(row, str("state")) == "connected") {
                leg = row;
                break;
            }
    if (leg == 0) {
        variables[str("idle")] = str("true");
        return;
    }
    variables[str("idle")] = str("false");
    str call = legs.get(leg, str("ref"));
    bool recorded = false;
    for (int other : legs.search(str("ref"), call, db_table::no_limit, 0, false))
        if (!legs.get(other, str("rec")).empty()) recorded = true;
    str modes = legs.get(leg, str("rm"));
    bool adhoc = has_word(modes, "adhoc");
    variables[str("rec")] = str(recorded ? "true" : "false");
    variables[str("adhoc")] = str(adhoc ? "true" : "false");
    variables[str("mute")] = recorded || adhoc ? str(has_word(modes, "mute") ? "true" : "false") : str();
}
