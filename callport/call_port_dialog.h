// The dialog layer of a call port as the bus commands reach it: the caller
// policy and held requests, the state the control side gives the dialog,
// play list, conference, codecs, identities and the named application
// timers. Server side only, under srv_run_mutex; it never logs a password.
#pragma once

#include <list>
#include <map>
#include <set>
#include <vector>

#include "core/str.h"
#include "core/timer.h"
#include "media/audio_file_jobs.h"
#include "media/moh_source.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"

// What the dialog layer keeps for one port; reset whenever the port is
// released, so nothing of one call reaches the next call of the port.
struct alignas(64) call_port_dialog {
    // What the RTP thread asks of the dialog for each packet (whether it
    // records, plays, mixes or holds music, and may change codecs) shares
    // the first cache lines; the rest follow.
    struct recording {
        wav_recorder recorder;
        bool compress = false;
        int duration = 0;  // seconds
        bool append = false;
    };
    std::map<str, recording> recordings;  // by the sender's ID
    wav_reader reader;                    // its speed outlives a change of play list
    int conference = 0;
    bool codec_lock = false;
    bool play_failed = false;     // the first file of the list could not be opened
    bool recording_mute = false;  // recordings get no audio while set
    bool dtmf_report = true;      // keys are reported with DialogDTMF
    moh_source moh;

    // The caller policy (SetDialogPolicy, SetDialogCredentials).
    str trusted;
    str realm;
    str username;
    str password;
    bool challenge_cancel = false;
    bool challenge_bye = false;
    bool challenge_other = false;
    bool policy_asked = false;  // GetDialogPolicy posted
    bool policy_received = false;
    bool policy_trunk = false;  // the answer said the dialog is a trunk call
    // Set by the request processing once a request of the dialog has proven
    // the policy's credentials (or came over an authenticated flow).
    bool caller_authenticated = false;
    // Set by the request processing when it has just challenged the request
    // it handled; such a request must not end the call.
    bool last_request_challenged = false;
    // Set while the INVITE that opened an incoming dialog has been
    // challenged and no request of the dialog has proven the caller since;
    // the timer releases the port when the challenge's transaction ends
    // without an answer, so that callers who never answer cannot hold ports.
    bool awaiting_credentials = false;
    // Set with awaiting_credentials when that INVITE was refused instead
    // (its source held its share of challenged ports): the port holds no
    // challenge and goes at its timer's next turn, so it is not counted.
    bool challenge_refused = false;
    str challenged_address;    // where that INVITE came from
    rtimestamp challenged_at;  // when it was first challenged
    timeout credentials_timer;
    std::list<sip_message> held_requests;  // until the policy arrives, oldest first
    str trunk;                             // trunk the port is bound to: row number, "lo" or empty

    // The dialog state given by the control side (SetDialogState).
    std::set<str> dialog_tags;     // one entry per SIP dialog of the port
    bool state_requested = false;  // GetDialogState posted
    bool state_given = false;
    int state_code = 0;
    str state_reason;
    bool cancel_completed_elsewhere = false;  // CANCEL carries "Call completed elsewhere"
    str play_list;                            // the play-list text as given
    bool play_cache = false;
    str play_current;               // the name playing now
    std::vector<str> play_waiting;  // the names still to play
    bool play_loop = false;
    bool play_alert = false;
    bool play_heard = false;  // the list's current pass has given audio
    bool ringing = false;     // provisional 180 to 199 as 180 "Ringing" without SDP
    str picture;
    bool moderator = false;
    bool dialog_media_started = false;
    // What the port did with its dialog on a state change, oldest first:
    // "180 Ringing", "183 early media", "200 answer", "invite", "hangup bye".
    std::vector<str> dialog_actions;

    // Codecs (SetCodecs; codec_lock at the top).
    str codecs;
    str dtmf_mode;

    // Identities and the caller-ID update (SetDialogCID).
    name_addr local_identity;
    name_addr remote_identity;
    bool peer_supports_callerid = false;     // the peer's Supported lists "callerid"
    bool peer_supports_from_change = false;  // the peer's Supported lists "from-change"
    std::vector<str> cid_infos;              // sipfrag bodies of the INFOs sent

    // Application timers by name; erasing an entry cancels its timer.
    std::map<str, timeout> dialog_timers;

    // Playback, music on hold and recording (SetPlayfile, SetMohFile,
    // SetRecording and their kin; the reader, the music and the recordings
    // at the top).
    int moh_volume = 0;              // 65536 leaves the music's level unchanged
    int moh_delta = 0;               // added to the volume at every sample
    int moh_destination = 0;         // where the ramp stops
    bool set_up_by_control = false;  // requests of the dialog count as in-dialog
    str peer_user_agent;             // the User-Agent the peer sent
};

// The dialog layer of port 0 to 511. Callers check the number first.
call_port_dialog& port_dialog(int port);

// Everything the dialog layer keeps for the port is dropped, its timers
// cancelled. The release of a port runs it.
void clear_call_port_dialog(int port);

// Binds the port to a trunk; an empty name unbinds it (no trunk call).
void set_trunk(int port, const str& trunk_name);

// Whether the port has a SIP dialog.
bool has_dialog(int port);

// To be called whenever a port's dialog starts to wait for credentials
// (awaiting_credentials set): the challenge limits look only at such ports.
void note_awaiting_credentials(int port);
// Ports in use whose incoming INVITE from that address waits for the
// answer to its challenge.
int ports_awaiting_credentials(const str& address);
// Whether the INVITE's source already holds as many ports with an
// unanswered challenge as one address may (with a log line when it does):
// such a caller gets no further port until one of them is proven or gone.
// When all sources together hold a quarter of the ports, the oldest such
// port is let go instead, and the INVITE may go on.
bool too_many_challenged_calls(const sip_message& invite);
// Lets a port with an unanswered challenge go at its timer's next turn; it
// no longer counts as holding a challenge.
void release_challenged_port(int port);

// What the caller asserts about itself (a P-Preferred-Identity, a request
// to be answered at once) is honoured only for an authenticated caller of
// an account of the system, never for a trunk or an unknown caller.
bool caller_claims_honoured(int port);

// Whether the request the port has just handled ends its call: a BYE, or
// an ACK while the port's state code is 300 or more, that the port did not
// challenge.
bool request_ends_call(int port, const sip_message& request);

// Runs every held request through the port's request processing again, in
// the order held, and empties the list.
void replay_held_requests(int port);

// A new play list: nothing when it equals the current one; an empty list
// stops playback.
void set_play_files(int port, const str& list, bool cache);
// Leaves the current conference and joins the given one; 0 for none.
void set_conference(int port, int conference);
// The state code and reason from the control side, with their effect on
// the dialog (provisional answer, answer, INVITE or hang-up).
void set_state_code(int port, int code, const str& reason);
// Starts the media of the port once; a port whose code is 300 or more gets none.
void start_dialog_media(int port);
// The codec list (names by preference), the lock and the DTMF mode.
void set_codecs(int port, const str& codec_list, bool lock, const str& dtmf_mode);
// The identity the dialog shows to its peer.
void send_cid(int port, const str& from, const str& to, bool only);

// ---- playback, music on hold, recording --------------------------------------
void set_reader_speed(int port, int speed);
// Nothing when the text equals the current source; otherwise the source
// starts (or stops for an empty text) and the port's media run.
void set_moh_source(int port, const str& text);
// An empty file closes the recording under id and forgets it; otherwise
// the recording under id (created when new) restarts into file: GSM 6.10
// when compress is set, else u-law, for duration seconds.
void set_recording(int port, const str& id, const str& file, bool compress, int duration, bool append);
// The file of the recording under id gets the new name; nothing without one.
void change_record_filename(int port, const str& id, const str& file);

// ---- re-INVITE of a joined call ----------------------------------------------------
// The port and its single destination port have both answered.
bool bridge_is_connected(int port);
// The single destination port becomes the peer port; -1 without exactly one.
void refresh_peer_port(int port);
// Offers the port's media to its peer again.
void send_reinvite(int port);
// The system holds the port's phone or takes it up again (engine_send_hold).
void send_hold(int port, bool hold);

// ---- what the peer asks within the dialog -----------------------------------------
// Transfers, recording switches and client matter codes are taken only from
// a peer that is one of the system's own, proven devices: an authenticated
// extension caller, or a device that an outgoing dialog reached through its
// registration (not through a trunk).
bool peer_may_control_call(int port);
// The character a telephone event is reported as: "0"-"9", "*", "#", "R"
// (16), "S" (31); 0 for the events that are not reported.
char dtmf_event_char(int event);
// The event code of a dtmf-relay Signal value.
int dtmf_relay_event(const str& signal);
// An INFO of the dialog: its keys, client matter code and recording switch
// are reported; returns the "Record" value the 200 must carry (empty: a
// plain 200 "Ok").
str handle_info_request(int port, const sip_message& info);
// A REFER of the dialog: 202 after reporting it, 403 for a peer that may
// not transfer.
int handle_refer_request(int port, const sip_message& refer);

// Arms the port's timer of that name (replacing a pending one) to fire
// after delay_ms on sip_thread_queue; clearing one name or all of them
// cancels without a report.
void set_dialog_timeout(int port, int delay_ms, const str& name, const str& argument);
void clear_dialog_timeout(int port, const str& name);
void clear_dialog_timers(int port);
// The timer callback: reports DialogTimoutReport when the port still holds
// the timer under the name, and forgets it.
void call_port_on_timeout(const str& port_text, const str& name, const str& argument);
