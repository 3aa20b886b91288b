#include "apps/starcode/starcode_cobj.h"

#include "apps/common/spoken_values.h"
#include "apps/common/view_helpers.h"
#include "apps/starcode/star_codes.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/tables.h"

namespace {

const char* const noise = "$m/noise.wav";

str join(const str& a, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + str(" ") + b;
}

struct state_prompt {
    const char* state;
    const char* prompts;
};

// The results that announce themselves with one fixed list.
const state_prompt fixed_prompts[] = {
    {"trace", "$a/code_trace.wav"},
    {"bcidd", "$a/code_bcidd.wav"},
    {"bcide", "$a/code_bcide.wav"},
    {"cfad", "$a/code_cfad.wav"},
    {"cfbd", "$a/code_cfbd.wav"},
    {"cfnd", "$a/code_cfnd.wav"},
    {"dndd", "$a/code_dndd.wav"},
    {"dnde", "$a/code_dnde.wav"},
    {"agent_logout", "$a/code_agent_logout.wav"},
    {"agent_login", "$a/code_agent_login.wav"},
    {"clrvm", "$a/code_clrvm.wav"},
    {"banoe", "$a/code_banoe.wav"},
    {"banod", "$a/code_banod.wav"},
    {"vme", "$a/code_vme.wav"},
    {"vmd", "$a/code_vmd.wav"},
    {"speed1", "$a/code_speed1.wav"},
    {"speed2", "$a/code_speed2.wav"},
    {"park_failed", "$a/code_park_failed.wav"},
    {"retrieve_failed", "$a/code_pickup_failed.wav"},
    {"not_exist", "$a/aa_not_existing.wav"},
    {"not_allowed", "$a/ex_permission.wav"},
    {"deleted", "$a/mb_message_deleted.wav"},
    {"trans", "$a/code_transfered.wav"},
    {"wko", "$a/wk_off.wav"},
    {"record", ""},
    {"tap", ""},
};

}  // namespace

starcode_cobj::starcode_cobj(int call_object) : cobj(call_object) {
    leg = cobjs.get(cobj, str("leg")).to_int();
    iu = cobjs.get(cobj, str("iu")).to_int();
    domain = iu ? user_domain(iu) : cobjs.get(cobj, str("domain")).to_int();
    raw_is = is = cobjs.get(cobj, str("is"));
    raw_if = queue = cobjs.get(cobj, str("if"));
    raw_i1 = i1 = cobjs.get(cobj, str("i1"));
    raw_i2 = i2 = cobjs.get(cobj, str("i2"));
    raw_i3 = i3 = cobjs.get(cobj, str("i3"));
}

starcode_cobj::~starcode_cobj() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    bool changed = false;
    changed |= write_back_column(cobj, "is", raw_is, is);
    changed |= write_back_column(cobj, "if", raw_if, queue);
    changed |= write_back_column(cobj, "i1", raw_i1, i1);
    changed |= write_back_column(cobj, "i2", raw_i2, i2);
    changed |= write_back_column(cobj, "i3", raw_i3, i3);
    if (changed) cobjs.write_row(cobj, true);
}

str starcode_cobj::leg_id() const { return legs.get(leg, str("id")); }

void starcode_cobj::execute(const str& dialled, bool pin_ok) {
    hangup_other_legs(cobj, leg, 486, str(c_busy));
    set_cobj_state(cobj, str(c_connected));
    str tag = interpret_star_code(*this, dialled, pin_ok);
    if (!cobj) return;
    is = tag;
    log_line(log_app, level_event, "Star code %s of %d: %s", &dialled, iu, &tag);
    queue = starcode_prompt(*this);
    play_next_prompt();
}

bool starcode_cobj::play_next_prompt() {
    str blanks(" \t\r\n");
    str next = queue.word(0, str(" "));
    if (next.empty()) {
        queue = str();
        return false;
    }
    queue = queue.words_from(1, str(" ")).trim(blanks);
    bool loop = next == noise;
    post_set_dialog_state(leg, leg_id(), next, loop, !loop, false, str(), 200, str(c_ok), str(), false);
    return true;
}

void starcode_cobj::stop_prompt() {
    post_set_dialog_state(leg, leg_id(), str(), false, false, false, str(), 200, str(c_ok), str(), false);
}

void starcode_cobj::hangup() { hangup_all_legs(cobj, 486, str(c_busy)); }

void starcode_cobj::on_eof() {
    if (play_next_prompt()) return;
    // Every result offered ends with its announcement; "record" and "tap"
    // play nothing and so never report an end.
    hangup();
}

void starcode_cobj::on_hangup(int hung_up_leg, int primary_leg) {
    if (hung_up_leg != primary_leg && !(is == c_connected)) return;
    str ext = legs.get(leg, str("ext")), trunk = legs.get(leg, str("trunk"));
    if (!ext.empty() && !trunk.empty()) {
        for (int other = cobjs.first_row(); other; other = cobjs.next_row(other)) {
            if (other == cobj || !(cobjs.get(other, str("type")) == "orbit") || !(cobjs.get(other, str("ia")) == ext))
                continue;
            log_line(log_app, level_event, "starcode cobj %d: hangup cobj %d too", cobj, other);
            hangup_all_legs(other, 486, str(c_busy));
        }
    }
    hangup();
}

str starcode_prompt(const starcode_cobj& view) {
    for (const state_prompt& p : fixed_prompts)
        if (view.is == p.state) return str(p.prompts);
    if (view.is == "black") return join(say_phone_number(view.i1), str("$a/code_blacklist.wav"));
    if (view.is == "white") return join(say_phone_number(view.i1), str("$a/code_whitelist.wav"));
    if (view.is == "cfae2") return join(str("$a/code_cf2.wav"), say_digits(view.i1));
    if (view.is == "cfbe2") return join(str("$a/code_cf3.wav"), say_digits(view.i1));
    if (view.is == "cfne2") return join(str("$a/code_cf4.wav"), say_digits(view.i1));
    return str("$a/code_unavailable.wav");
}
