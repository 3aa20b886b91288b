// The transaction table of the server side: every SIP message it sends is a
// pending packet here, with its routing, retransmission and timer state, plus
// the local CSeq numbering of dialogs and the texts that sending derives from
// a message (branch, top Via, target lines). Server side, under
// srv_run_mutex; nothing here blocks or waits for the network.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/pool_allocator.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/sip_message.h"

struct pending_packet {
    pending_packet() = default;
    // An answer sent at once takes the message over as it was made: one
    // move of it instead of an empty one made and then assigned.
    explicit pending_packet(sip_message&& message) : packet(std::move(message)) {}

    sip_message packet;       // as it goes on the wire
    int route_budget = 50;    // routing steps still allowed
    bool final_seen = false;  // a final answer (or the ACK of a final INVITE response) arrived
    str socket_key;           // socket to send from; empty = chosen by destination
    ip_port destination;      // next hop; port 0 = not chosen yet
    int transport = 0;        // 0 none, 1 udp, 2 tcp, 3 tls
    bool retransmit = false;
    std::list<str> targets;     // routing lines still to be tried, first = next
    timeout retransmit_timer;   // runs resend_packet
    int interval = 0;           // retransmission interval in units of 500 ms
    timeout transaction_timer;  // runs pending_packet_timeout
    str last_sent;              // a response's bytes as they last went out
    // Where the Call-ID, the From tag, the CSeq method and the top Via went
    // in last_sent (-1: not known), for the kept copy of the answer.
    int last_sent_at[4] = {-1, -1, -1, -1};
};

// A pending packet lives for a transaction's moments: from the pool's size
// classes, its large entry is reused as it is (as the waiting requests of a registration are).
// Hashed by number: every message sent and every response matched looks
// its transaction up, and the walk down a tree of a few thousand entries,
// cold, was most of that. The numbers' order, where it is shown, is made
// there.
using pending_packet_map = std::unordered_map<int, pending_packet, std::hash<int>, std::equal_to<int>,
                                              pool_allocator<std::pair<const int, pending_packet>>>;
extern pending_packet_map pending_packets;

// Call-ID -> the numbers of its pending packets and kept answers, in the
// order they were entered (matching goes through them in that order).
// Hashed: a busy server keeps an answer for every transaction of the last
// half minute, and every request looks its Call-ID up, a new one included.
// Open addressing over a power-of-two array of slots, each with the
// Call-ID's full hash and its entry: a look-up reads one run of adjacent
// slots and, when a hash matches, the entry, instead of a bucket, the node
// before the bucket's first and each node of the bucket's chain, a cache
// miss each; a Call-ID not held mostly costs the one slot line.
class call_id_index {
public:
    call_id_index() = default;
    call_id_index(const call_id_index&) = delete;
    call_id_index& operator=(const call_id_index&) = delete;
    ~call_id_index() { clear(); }

    // The numbers under the Call-ID, first entered first; empty when none.
    // Valid until the index changes.
    const std::vector<int>& numbers(const str& call_id) const;
    void add(const str& call_id, int number);
    // As add, and the entry's key becomes this text: a key keeps the block
    // of the text it views, and one that views the text of an earlier
    // number, a kept answer since erased, would hold that block as long as
    // the entry lives. For a text that lives at least as long as the
    // entry's other numbers' texts (the newest kept answer's).
    void add_as_key(const str& call_id, int number);
    // Removes the first entry of the number under the Call-ID, if any.
    void remove(const str& call_id, int number);
    // Removes the numbers under the Call-ID for which gone(number) is true
    // (it may drop what the number stands for), with one look-up of the
    // Call-ID for all of them; returns how many went.
    template <typename Gone>
    int remove_if(const str& call_id, Gone gone);
    size_t count(const str& call_id) const { return numbers(call_id).size(); }
    bool empty() const { return used_ == 0; }
    void clear();

private:
    struct entry {
        str call_id;
        std::vector<int> numbers;
    };
    struct slot {
        size_t hash = 0;
        entry* item = nullptr;  // null: a free slot
    };
    static bool slot_free(const slot& s) { return !s.item; }
    // The slot's place a hash starts its probe at: the hash's high bits
    // (multiplied to mix them), as the text hash's low bits depend on the
    // low bits of the bytes alone.
    size_t home(size_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_); }
    // The place of the slot that holds the Call-ID, or -1.
    long place_of(const str& call_id, size_t hash) const;
    // Looks the Call-ID up, the entry found last first: one transaction
    // looks its Call-ID up several times in a row (the request, its answer,
    // the kept answer), and each look-up in a table of every transaction of
    // the last half minute is a few cache misses.
    entry* find(const str& call_id) const;
    entry* insert_new(const str& call_id);
    // Takes the entry (found under the Call-ID) out and frees it.
    void erase(entry* item);
    void grow();
    std::vector<slot> slots_;  // empty, or a power of two of them
    size_t used_ = 0;
    int shift_ = 64;  // 64 - log2 of the slot count
    // The entry found or made last; entries keep their place in memory when
    // the slots grow, and this one is forgotten when erased.
    mutable entry* last_ = nullptr;
};

template <typename Gone>
int call_id_index::remove_if(const str& call_id, Gone gone) {
    entry* item = find(call_id);
    if (!item) return 0;
    std::vector<int>& list = item->numbers;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); i++)
        if (!gone(list[i])) list[kept++] = list[i];
    int removed = static_cast<int>(list.size() - kept);
    list.resize(kept);
    if (list.empty()) erase(item);
    return removed;
}

extern call_id_index pending_packet_callids;

// A final answer to a non-INVITE request once it has gone out. Until its
// transaction ends it only answers retransmissions of the request, so it
// is kept as the bytes sent and what matching a retransmission needs (its
// texts packed into one block), not as the message and the request it was
// made from. Numbered like the pending packet it was and indexed with the
// pending packets in pending_packet_callids.
struct kept_answer {
    str wire;  // as sent
    str call_id;
    str from_tag;
    str cseq_method;
    str branch;  // of the request answered (transaction_branch)
    uint32_t cseq = 0;
    int status = 0;
    int transport = 0;
    int port_index = -1;
    str socket_key;
    ip_port destination;
    rtimestamp due;  // end of the transaction
};

extern std::unordered_map<int, kept_answer> kept_answers;

// The kept answer of that number, or null.
kept_answer* kept_answer_find(int number);
// Makes the pending packet a kept answer when it is a final answer outside
// an INVITE that went out at once and is not retransmitted; otherwise the
// entry stays as it is.
void keep_answer_as_sent(int number);
// The same for an answer sent from an entry of the caller's that never was
// a pending packet: kept under a new number when it qualifies.
void keep_sent_answer(const pending_packet& entry);
// Removes the kept answer and its index entry; returns 0 or 1.
int kept_answer_erase(int number, const str& call_id);
// Removes the kept answers of the Call-ID to requests of that method, for a
// dialog its device has left for another Call-ID; returns how many went.
int kept_answers_forget(const str& call_id, const str& method);
// Empties the transaction table: pending packets, kept answers, the index.
void transactions_clear();

// A new default entry indexed under the Call-ID; the number is the next
// one of the global down-counter (-1, -2, ...).
std::pair<int, pending_packet*> pending_packet_new(const str& call_id);
// Removes the number (and its first index entry under the Call-ID);
// returns how many table entries went (0 or 1).
int pending_packet_erase(int number, const str& call_id);
// The entry of that number, or null.
pending_packet* pending_packet_find(int number);
inline bool transport_is_set(int transport_number) { return transport_number != 0; }
// One line per pending packet for the status page, ascending number order.
str pending_packet_list();

struct dialog_cseq {
    int next_cseq = 0;
    int invite_cseq = 0;
};

// Keyed by dialog_cseq_key; hashed, since every request a call sends and
// every port's start and end look a dialog up, and Call-IDs often share
// long beginnings that an ordered map's comparisons walk through.
extern std::unordered_map<str, dialog_cseq, str_hash> dialog_cseqs;

str dialog_cseq_key(const str& call_id, const str& tag);
void dialog_cseq_start(const str& call_id, const str& tag);
void dialog_cseq_erase(const str& call_id, const str& tag);
// The CSeq number of the next request of the dialog; 1 .. 2^31-1, never wraps
// into zero or negative numbers.
int dialog_cseq_next(const str& method, const str& call_id, const str& tag);
int dialog_cseqs_size();

// The 32 hexadecimal digits that identify the message's transaction.
str branch_value(const sip_message& message);
// The branch parameter of the message's top Via when it names its
// transaction (it begins with the magic cookie "z9hG4bK"); empty otherwise.
str transaction_branch(const sip_message& message);
// The Via value that sending pushes for a request: protocol word, address
// placeholders, branch parameter and, unless no_rport, ";rport".
str request_via(const str& protocol_word, const str& branch, bool no_rport);
// Replaces the first word of a Via value.
str via_with_protocol(const str& via, const str& protocol_word);
// An outbound proxy setting as a URI text: "sip:" in front when it starts
// with none of "sip:", "sips:", "tel:" (any case).
str proxy_uri_text(const str& proxy);
// The target lines of a request that is not sent on a known stream and has
// no explicit targets: ENUM, maddr or the next-hop URI. `decided` tells
// whether the lines replace routing through the next-hop URI.
void request_next_hop_targets(const sip_message& request, std::list<str>& targets);
// The target lines that send a response back along its top Via; false (and
// a log line) when the Via is unusable.
bool response_targets(const sip_message& response, std::list<str>& targets);
// The destination that the target lines of a response to a UDP top Via with
// a literal IPv4 sent-by or received address (no maddr) lead to, without
// making and resolving those lines; steps is how many routing steps they
// take. False for every other Via, which takes the target lines.
bool response_literal_udp_target(const sip_message& response, ip_port& destination, int& steps);
// True when a response of this kind is retransmitted until acknowledged.
bool response_is_retransmitted(const sip_message& response);

// True when the message repeats one already handled and is consumed here
// (sip_send.cpp).
bool message_repetition(const sip_message& message, const str& transport_name);

// Gives the request the To tag that its Request-URI and Call-ID always give:
// the first 10 hex digits of the MD5 of the URI text, a blank, the Call-ID.
void new_to_tag(sip_message& request);
