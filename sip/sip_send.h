// Sending SIP messages: every outgoing message becomes a pending packet,
// is routed and transmitted; UDP packets are retransmitted until answered
// and every transaction ends by its timer. Server side under srv_run_mutex;
// it never waits for the network or for DNS.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "sip/sip_message.h"
#include "sip/sip_transaction.h"

// Sends a copy of the message; failures are logged.
void send_packet(const sip_message& message);
// The same with a message the caller gives up.
void send_packet(sip_message&& message);
// Sends a final answer that keeps nothing: no retransmission, no kept
// copy (the request's retransmissions make it again), and the answers sent
// before in its transaction (a 100 Trying) are forgotten. Over a stream,
// or while packets are logged, it goes as send_packet sends.
void send_stateless_answer(sip_message&& answer);
// Answers the request with a bare response of the status and reason.
void send_answer(const sip_message& request, int status, const str& reason);
// Transmits the packet to its destination; tag "Tx" or "Tr" for the trace.
void send_a_packet(pending_packet& entry, const str& tag);
// Sends the challenged request of the pending packet again with its
// credentials; true when it did. Only a challenge from the peer the request
// went to is answered.
bool retry_with_credentials(const sip_message& answer, pending_packet& entry);
// Sends a kept answer again, over UDP.
void resend_kept_answer(const kept_answer& kept);
// The timers' entry points (the word is the packet number).
void resend_packet(int number);
void resend_packet_callback(uintptr_t number);
void pending_packet_timeout(int number);
void pending_packet_timeout_callback(uintptr_t number);
// A PRACK acknowledged the reliable provisional response.
void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method);
// The peer refused the transport's connection or datagrams.
void on_connection_refused(const str& transport_text, const ip_port& address);
// The transaction time of the message in milliseconds.
int transaction_time_ms(const sip_message& message);
// The next retransmission interval (units of 500 ms) after `interval`.
int next_interval(int interval, bool invite);
