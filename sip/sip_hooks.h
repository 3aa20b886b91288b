// Where the SIP stack hands work to the layers above it: received requests
// and responses, the call port that owns a dialog and its trace, the trunks
// a packet travels for, and the threads of new stream connections. The
// server's start-up fills the table once, before any thread runs; an entry
// left empty does nothing (a look-up finds nothing, a thread cannot start).
// Every entry is called on the server side under srv_run_mutex.
#pragma once

#include "core/hooks.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/sip_auth.h"
#include "sip/sip_message.h"

struct sip_hook_table {
    // A received request that the receive path did not answer itself, with
    // its received text.
    void (*request)(sip_message& request, const str& text) = nullptr;
    // A received response, or the 408 the transaction timer made up.
    void (*response)(sip_message& response) = nullptr;
    // The port's answer to an INVITE was never acknowledged (a final
    // answer got no ACK, a provisional one no later answer) before its
    // transaction ended; the Call-ID tells whether the port still has
    // that dialog.
    void (*invite_answer_unacknowledged)(int port, const str& call_id) = nullptr;
    // A provisional response below 180 to an INVITE: the stack keeps it to
    // itself, but the sender learns from it that its INVITE has arrived.
    void (*invite_arrived)(const sip_message& response) = nullptr;
    // The call port of the dialog with that Call-ID whose local tag equals
    // local_tag or whose remote tag equals remote_tag; -1 when none.
    int (*find_port)(const str& call_id, const str& local_tag, const str& remote_tag) = nullptr;
    // A message of a call port's dialog, for that port's own trace; the
    // text as sent or received: the hook masks SRTP keys and credentials.
    void (*port_trace)(int port, const str& text, const str& direction, const str& key) = nullptr;

    // The trunk's discover step found a destination of its own, an address
    // it may receive from, or has ended.
    void (*add_to_trusted)(const str& trunk, int transport, const ip_port& destination) = nullptr;
    void (*add_to_inbound)(const str& trunk, const str& address_text) = nullptr;
    void (*finish_trusted_address)(const str& trunk) = nullptr;
    // The same for a DISCOVER that only looks up the registrar's domain.
    void (*add_to_sources)(const str& trunk, int transport, const ip_port& destination) = nullptr;
    void (*finish_sources)(const str& trunk) = nullptr;
    // A trunk REGISTER was answered with a qop challenge worth keeping.
    void (*trunk_store_challenge)(const str& call_id, const stored_challenge& challenge) = nullptr;
    // A request of the call port with that number and Call-ID was answered
    // with a qop challenge: the dialog's later requests carry credentials.
    void (*port_store_challenge)(int port, const str& call_id, const stored_challenge& challenge) = nullptr;

    // Starts the thread of a stream connection entered in sip_threads under
    // that number, without releasing srv_run_mutex; false when no thread
    // could be made (the entry and its connection are then gone).
    bool (*start_connection)(int number) = nullptr;
};

extern sip_hook_table sip_hooks;
