// The SIP dialog engine of a call port: what the port answers to the
// requests of its dialog, the requests it sends itself and what it does
// with their responses, the state code from the control side, the hang-up
// and the codec offer/answer. Server side only, under srv_run_mutex; it
// never logs a password or an SRTP key.
#pragma once

#include <cstdint>

#include "callport/call_port.h"
#include "core/str.h"
#include "sip/sip_message.h"

// ---- requests of the dialog ---------------------------------------------------
// The entry of every request of the port's dialog (and of the replays of
// the held ones).
void engine_process_request(call_port& port, sip_message& request);
// The peer's capabilities from a received request or response; flags are
// only ever set.
void note_capabilities(call_port& port, const sip_message& message);
// The request is one the port sent itself (same CSeq, method and From tag).
bool is_own_request(const call_port& port, const sip_message& request);
// The request belongs to one of the port's dialogs: its To tag is the
// port's own tag and its From tag the peer's (or that of an early dialog
// of the port's INVITE). Own requests coming back count, the port answers
// them.
bool request_in_dialog(const call_port& port, const sip_message& request);
// Answers the port's last request when it has that CSeq number and method.
void respond(call_port& port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
             const str& header_name = str(), const str& header_value = str());
// The SDP step of a request or response; false when the body cannot be used.
bool process_body(call_port& port, const sip_message& message);

// ---- responses and the port's own requests -----------------------------------
void engine_match_response(call_port& port, const sip_message& response);
// A request of the dialog (From local, To remote, the Call-ID).
sip_message dialog_request(const call_port& port, const str& method);
// Completes and sends a request, handing the message itself on to the SIP
// stack (sent, the caller's message is left moved from: no copy of it is
// made); false (nothing sent, the message as it was) without a route set for
// its remote tag.
bool send_request(call_port& port, sip_message& request);
void send_bye(call_port& port, const str& remote_tag);
void send_ack(call_port& port, const str& remote_tag);
void send_error_ack(call_port& port, const str& remote_tag);
void send_prack(call_port& port, const str& remote_tag, const str& rack);
// CANCEL of the pending INVITE. A trunk call that has not rung yet counts
// as a failed attempt of its trunk.
void send_cancel(call_port& port);
// The CANCEL itself, sent once the INVITE had a provisional answer (held
// back until then otherwise).
void send_deferred_cancel(call_port& port);
// The peer's first provisional response to the port's INVITE (100 Trying
// included): a CANCEL held back until then goes out.
void invite_provisional_response(call_port& port);
void send_invite(call_port& port);
// The answer to the held INVITE, with the port's local SDP as body when
// with_sdp is set. A final code already sent for that INVITE is not sent again.
void send_invite_response(call_port& port, int code, const str& reason, bool with_sdp);
// The same with another SDP than the port's own as body (one passed on
// from the joined port).
void send_invite_response(call_port& port, int code, const str& reason, const sdp& body);
// The answer to the held UPDATE (with that SDP as body, none without
// one); nothing when no UPDATE is held.
void answer_held_update(call_port& port, int code, const str& reason, const sdp* body);
bool already_answered(call_port& port, int code);
// The ring-tone header of the tone for a phone of that User-Agent, from the
// first definition entry whose pattern matches (an empty one matches all).
void add_ringtone_header(sip_message& request, const str& tone, const str& user_agent);

// ---- state code and hang-up ------------------------------------------------------
// What a new state code does to the dialog (after it was stored and the
// held requests replayed): the INVITE, the provisional answer, the answer
// or the hang-up.
void apply_state_code(call_port& port, int old_code);
// Ends the SIP side of the port once: BYE, CANCEL or a final answer.
void hangup_port(call_port& port, const str& reason);
void send_connected(call_port& port);
void prepare_answer(call_port& port);
// The ring timer's callback (the port number).
void cancel_timeout_proc(uintptr_t number);
// The forced clean-up's callback (the port number): the port is reported
// as ended and released.
void forced_cleanup_proc(uintptr_t number);

// ---- codecs and the offer/answer step --------------------------------------------
// The codec list the control side gives (names or payload numbers by
// preference); empty for the system's list. telephone-event goes last.
void set_port_codecs(call_port& port, const str& codec_list);
void update_codecs(call_port& port);
void choose_send_codec(call_port& port);
// The port's answer to its peer's offer (in an answer) or its new offer:
// sent in the answer to the held INVITE, in an UPDATE, or in a re-INVITE
// once the dialog is established. While the port passes on an SDP of its
// joined port (relay), that SDP is what it sends.
void offer_answer_step(call_port& port);
// The SDP the port sends on behalf of its joined port: the one that port
// received (addresses already changed to the relay sockets) with this
// port's session id and next version; empty without a joined port.
sdp relayed_sdp(call_port& port);
void set_sdp_kind(call_port& port);
// A new offer of the port's own SDP to its peer: codecs negotiated again, a
// new SDP version, sent by UPDATE or re-INVITE (never in an answer).
void offer_again(call_port& port);
// A new offer for a port joined to one other port after both answered: the
// side that is not on a trunk, else the one that did not just answer an
// offer (trunk to trunk only with trunk_reinvite); UPDATE to a peer that
// allows it, else re-INVITE.
void engine_send_reinvite(call_port& port);
// The system holds the port's phone (a "sendonly" offer, comfort noise
// only from then on) or takes it up again ("sendrecv"), by UPDATE or
// re-INVITE; while an offer of ours waits for a peer that has no UPDATE,
// once its answer came.
void engine_send_hold(call_port& port, bool hold);
// Sends the hold or resume that waited for the answer to the port's offer,
// once that answer came.
void send_deferred_hold(call_port& port);
// A new identity for the peer: the caller-id INFO to a peer that supports
// "callerid" (or, unless only, the exchanged form to one that supports
// "from-change"). 1 when sent, 2 when the port's trunk takes no changes,
// 0 when the caller is to keep the identities for later requests.
int engine_send_cid(call_port& port, const str& from, const str& to, bool only);

// A key to the peer by INFO (application/dtmf-relay): events 0-9 (or the
// characters "0"-"9"), 10 "*", 11 "#", 12-15 "A"-"D", anything else "F".
void send_info_dtmf(call_port& port, int event);
// A key the port's peer pressed, passed on by INFO to each destination
// (ascending) whose peer takes telephone-event by INFO, as long as the
// pressing peer has no telephone-event payload type of its own.
void forward_dtmf_info(call_port& port, int event);

// The User-Agent text of everything the ports send.
str port_user_agent();
