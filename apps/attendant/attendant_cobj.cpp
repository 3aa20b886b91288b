#include "apps/attendant/attendant_cobj.h"
#include "apps/common/view_helpers.h"

#include "apps/common/extension_tests.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording_handlers.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

int anonymous_name_counter = 1;

namespace {

str number(int n) { return str(n, 0); }

}  // namespace

attendant_cobj::attendant_cobj(int call_object, int leg_row) : cobj_view(call_object, leg_row) {
    owner = cobjs.get_int(cobj, "iu");
    if (owner) {
        owner_row = users.get_int(owner, "id");
        domain = users.get_int(owner, "domain");
    } else {
        domain = cobjs.get_int(cobj, "domain");
    }
    load_fields(*this, fields);
}

attendant_cobj::~attendant_cobj() { flush(); }

void attendant_cobj::flush() { write_back_fields(*this, fields); }

void attendant_cobj::load_state(attendant_cobj& view, const str& text) { view.state = text.word(0, str(" ")); }

str attendant_cobj::state_text(const attendant_cobj& view) { return view.state; }

void attendant_cobj::load_target(attendant_cobj& view, const str& text) {
    str blanks(" ");
    view.target = text.word(0, blanks).to_int();
    view.dialled = text.word(1, blanks);
}

str attendant_cobj::target_text(const attendant_cobj& view) { return str_format("%d %s", view.target, &view.dialled); }

bool attendant_cobj::is_connected() const { return state == attendant_state::connected; }

bool attendant_is_ringing(const str& state) {
    return state_is_one_of(state, {attendant_state::noise, attendant_state::ringing, attendant_state::redirecting});
}

void attendant_cobj::set_state(const char* new_state) {
    str next(new_state);
    if (next == attendant_state::connected) {
        set_cobj_state(cobj, str(c_connected));
        set_call_segment(cobj, str(c_segment_talking));
    } else if (state_is_one_of(next, {attendant_state::noise, attendant_state::ringing, attendant_state::redirecting,
                                      attendant_state::ring_regirect})) {
        set_call_segment(cobj, str(c_segment_ringing));
    } else {
        set_call_segment(cobj, str(c_segment_waiting));
    }
    bool changes = !(next == state);
    if (changes && state == attendant_state::ask2)
        post_set_recording(leg_id, str("recname"), str(), false, false, str());
    state = next;
    if (changes) post_set_dialog_timeout(leg_id, str(), str("press"), str());
    if (next == attendant_state::ask2) {
        if (!changes) return;
        if (name_file.empty()) name_file = str_format("recordings/anonymous%d.wav", anonymous_name_counter++);
        post_set_dialog_state(leg, leg_id, str(), false, false, false, str(), 200, str(c_ok), str(), false);
        post_set_recording(leg_id, str("recname"), name_file, false, false, str());
        return;
    }
    if (next == attendant_state::ring_regirect) {
        // The called party hears the prompt that asks for the destination;
        // its keys are taken by the called-party dialogue.
        int other = find_other_leg(cobj, leg);
        if (other) play_to_leg(other, options_prompt());
        return;
    }
    if (next == attendant_state::connected) return;
    play_state_prompt(attendant_prompt(*this));
}

bool attendant_cobj::play_state_prompt(const str& prompts) {
    bool active = is_active_leg_state(cobjs.get(cobj, "state"));
    bool loop = state_is_one_of(
        state, {attendant_state::ringing, attendant_state::noise, attendant_state::busy, attendant_state::wait});
    int code = 200;
    if (state == attendant_state::noise)
        code = 100;
    else if (state_is_one_of(state, {attendant_state::ringing, attendant_state::busy, attendant_state::wait}))
        code = ringing_response_code(leg);
    str reason(active ? c_ok : code == 180 ? c_180_ringing : c_session_progress);
    bool cache = state_is_one_of(state, {attendant_state::noise, attendant_state::ringing, attendant_state::wait});
    post_set_dialog_state(leg, leg_id, prompts, loop, !loop, cache, str(), code, reason, legs.get(leg, "pic"), false);
    return true;
}

void attendant_reset_call(int call_object, int leg) {
    set_cobj_account(call_object, 0, str(c_type_attendant));
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        cobjs.set(call_object, str(column), str(), db_table::in_memory, db_table::notify);
    cobjs.set(call_object, "leg", number(leg), db_table::to_file, db_table::notify);
    post_set_moh_file(legs.get(leg, "id"), str(), 0, -512);
}

int ringing_response_code(int leg) {
    str trunk = legs.get(leg, "trunk");
    str value;
    if (trunk.is_integer() && trunk.to_int())
        value = trunks.get(trunk.to_int(), "ring180");
    else if (!legs.get_int(leg, "ext"))
        return 183;
    else
        value = ctrl_read_registry(setting::ring180);
    return value.equals_nocase("true") ? 180 : 183;
}

int mailbox_prefix_target(int domain, const str& dialled) {
    str prefix = domains.get(domain, "mb_prefix");
    if (prefix.empty() || dialled.length() < prefix.length() || !(dialled.substr(0, prefix.length()) == prefix))
        return 0;
    if (!domains.get(domain, "voicemail").empty()) {
        log_line(log_app, level_verbose, str("Mailbox prefix ignored because external voicemail in use"));
        return 0;
    }
    int account = find_user(domain, dialled.substr(prefix.length(), dialled.length() - prefix.length()), false, false);
    return account && is_extension(account) && mailbox_enabled(account) ? account : 0;
}
