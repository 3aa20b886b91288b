// The control side of the dialog set-up messages: the state, codecs and
// shown identity call control gives a port's dialog, and the handlers of
// GetDialogState, RtpSendCodec and DialogEND. Under ctrl_run_mutex.
#include "callcontrol/call_dialog_setup_handlers.h"

#include <utility>

#include "bus/bus.h"
#include "bus/dialog_setup_messages.h"
#include "callcontrol/call_dialog_policy_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/prompt_files.h"
#include "core/log_helpers.h"
#include "db/tables.h"
#include "sip/sip_reasons.h"

void post_set_dialog_state(int leg_row, const str& call_id, const str& prompts, bool loop, bool alert, bool cache,
                           const str& conference, int code, const str& reason, const str& picture, bool moderator) {
    if (leg_row) {
        if (code >= 200 && code <= 299 && legs.get(leg_row, "connect").empty())
            legs.set(leg_row, "connect", ms_timestamp().to_text(), db_table::to_file, db_table::notify);
        if (code >= 101 && code <= 199) {
            set_leg_state(leg_row, legs.cell_is(leg_row, "inbound", "true") ? str("ringback") : str("alerting"));
        } else if (code >= 200 && code <= 299) {
            str state = legs.get(leg_row, "state");
            if (state.empty() || state == "alerting" || state == "ringback") set_leg_state(leg_row, str("connected"));
        }
    }
    str files = resolve_prompt_files(call_id, prompts);
    log_play(files, cache);
    post_set_dialog_state_values({.call_id = call_id,
                                  .play_file = files,
                                  .play_loop = loop,
                                  .play_alert = alert,
                                  .conference = conference,
                                  .cache = cache,
                                  .code = number_text(code),
                                  .ring180 = code == 180   ? str("true")
                                             : code == 183 ? str("false")
                                                           : str(),
                                  .reason = reason,
                                  .picture = picture,
                                  .moderator = moderator,
                                  .sip_id = leg_row ? legs.get(leg_row, "cid") : leg_sip_id(call_id)});
}

void post_set_codecs(const str& call_id, const str& codecs, bool lock, const str& dtmf_mode) {
    post_set_codecs_values({.call_id = call_id,
                            .codecs = codecs,
                            .codec_lock = lock,
                            .dtmf_mode = dtmf_mode,
                            .sip_id = leg_sip_id(call_id)});
}

void post_set_dialog_cid(const str& call_id, const str& from, const str& to, bool only) {
    set_dialog_cid_args args{.call_id = call_id, .from = from, .to = to, .only = only, .sip_id = leg_sip_id(call_id)};
    post_server_message(BUS_ENCODE_TEXT("SetDialogCID", SET_DIALOG_CID_FIELDS, BUS_SEND));
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void get_dialog_state_of(const Body& body) {
    // The event's members bear the names of the message's list.
    dialog_state_message args;
    struct {
        GET_DIALOG_STATE_FIELDS(BUS_FLAG_TEXT)
    } flag_texts;
    read_bus_fields(body, {GET_DIALOG_STATE_FIELDS(BUS_READ)});
    // The leg's row keeps these texts while the call lasts: in one block of
    // their own, not as views that would hold the whole message.
    str* kept[] = {GET_DIALOG_STATE_FIELDS(BUS_KEEP)};
    str_pack(kept, static_cast<int>(std::size(kept)));
    // Only the exact text the ports send counts.
    args.privacy = flag_texts.privacy == "true";
    accept_incoming_call(args);
}

template <typename Body>
void rtp_send_codec_of(const Body& body) {
    rtp_send_codec_args args;
    read_bus_fields(body, {RTP_SEND_CODEC_FIELDS(BUS_READ)});
    // Kept in the leg's row: a copy, not a view of the message.
    call_on_send_codec(args.call_id, str_own_copy(args.codec));
}

template <typename Body>
void dialog_end_of(const Body& body) {
    dialog_end_args args;
    read_bus_fields(body, {DIALOG_END_FIELDS(BUS_READ)});
    const str& call_id = args.call_id;
    int leg = legs.find("id", call_id);
    if (!leg || legs.cell_is(leg, "state", "terminated")) return;
    int call_object = legs.get_int(leg, "ref");
    if (!call_object) return;
    log_line(log_sip, level_event, "Terminating call %s", &call_id);
    hangup_all_legs(call_object, 486, sip_reason(486));
}

// A codec report sets one cell of the leg's row, which no listener hears of
// and which stays in memory unless the legs are written to files: then the
// SIP thread may take it in the control thread's stead. The caller's report
// comes alone, and handed to the control thread it cost a wake-up of that
// thread for one cell.
bool codec_report_in_memory(const bus_values&) { return !legs.persistent; }

}  // namespace

void on_get_dialog_state(const str& body) { get_dialog_state_of(body); }
void on_rtp_send_codec(const str& body) { rtp_send_codec_of(body); }
void on_dialog_end(const str& body) { dialog_end_of(body); }

void install_dialog_setup_handlers() {
    set_ctrl_handler("GetDialogState", on_get_dialog_state);
    set_ctrl_values_handler("GetDialogState", get_dialog_state_of<bus_values>);
    set_ctrl_handler("RtpSendCodec", on_rtp_send_codec);
    set_ctrl_values_handler("RtpSendCodec", rtp_send_codec_of<bus_values>);
    let_server_thread_take("RtpSendCodec", codec_report_in_memory);
    set_ctrl_handler("DialogEND", on_dialog_end);
    set_ctrl_values_handler("DialogEND", dialog_end_of<bus_values>);
}
