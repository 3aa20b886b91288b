// Registration records of the server side: one `reg_in` per registration or
// registration-style subscription, keyed by its SIP Call-ID, and the index
// from a device's transport key to its Call-IDs. Server side only, under
// srv_run_mutex; nothing here ever answers a request or logs a password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/pool_allocator.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"

// The values reported to the control side, by position; a record keeps the
// last ones as one text (reported_text).
enum reported_value : int {
    rv_transport,
    rv_from,
    rv_to,
    rv_contact,
    rv_event,
    rv_event_params,
    rv_instance,
    rv_www,
    rv_user_agent,
    rv_supported,
    rv_proxy_require,
    rv_count
};

// Requests kept while the record waits for the control side, per list.
inline constexpr int max_waiting_requests = 10;

// Requests that wait a moment for the control side. Each is a large object
// made and dropped within a registration's few milliseconds: from the
// pool's size classes, a dropped one is reused as it is, where the C
// allocator would carve the registrations' long-lived records out of it
// and grow its heap for the next one.
using waiting_requests = std::list<sip_message, pool_allocator<sip_message>>;

// What few records hold, or hold only for a moment: subscriptions' event
// parameters and NOTIFY Call-IDs, an account's allowed sources, the nonces
// of a challenge until its answer, the requests that wait for the control
// side. A phone's registration holds none of it between its refreshes and
// keeps no room for it (about 170 bytes of each live registration).
struct reg_in_rare {
    str event;  // package of a SUBSCRIBE, lower case; empty for a REGISTER
    str event_params;
    str allowed_addresses;  // when not empty, only these sources may register
    std::set<str> nonces;
    waiting_requests policy_waiting;     // arrived before the policy, oldest first
    waiting_requests response_waiting;   // passed on with RegisterRequest, oldest first
    std::map<str, str> notify_call_ids;  // event package -> Call-ID of our NOTIFYs for it

    bool empty() const {
        return event.empty() && event_params.empty() && allowed_addresses.empty() && nonces.empty() &&
               policy_waiting.empty() && response_waiting.empty() && notify_call_ids.empty();
    }
};

// When a record goes. The due times of all records are kept in one heap of
// the registrar, drained by one timer: a busy registrar holds a record for
// each Call-ID of the last hour, and a timer of each record's own (88
// bytes, and a slot of the timer queue's heap) was a fifth of a phone's
// record. Under srv_run_mutex like the record; a record that goes takes its
// due time off.
class registration_expiry {
public:
    registration_expiry() = default;
    registration_expiry(const registration_expiry&) = delete;
    registration_expiry& operator=(const registration_expiry&) = delete;
    ~registration_expiry() { clear(); }

    bool is_active() const { return slot >= 0; }
    // Seconds until it is due, rounded; 0 when not scheduled.
    int seconds_left() const;
    void clear();

    int slot = -1;  // place in the heap while scheduled
};

struct reg_in {
    // Texts of the Path (or Record-Route) entries, then of the accepted
    // Contact, each followed by a line feed (no entry holds one): one text
    // instead of a list, whose room cost most phones 56 bytes for their
    // one entry. Read and written through route_entries and the others.
    str route_set;
    ip_port source;  // where the last accepted request came from
    str socket_key;  // local socket every request through the registration leaves by
    str from;        // name-addr text of the first request handled
    str to;          // the same of its To, with our local tag
    str call_id;     // equal to the key in reg_ins
    str user_agent;
    str realm;
    str username;
    str password;
    str reported;                            // reported_digest of the values last reported
    std::unique_ptr<reg_in_rare> rare_part;  // null while it would be empty
    // The numbers and flags last, side by side: between the texts each
    // took the room of a text's alignment (16 bytes of every record).
    int transport = 0;          // 1 udp, 2 tcp, 3 tls
    int unchallenged_left = 0;  // further requests that pass without a digest check
    int granted_expires = 20;
    registration_expiry expiry;  // removes the record when due
    bool use_flow = false;       // the device is reached through its source address
    bool outbound_supported = false;
    bool path_supported = false;
    bool confirmed = false;  // a 200 Ok has been sent; never cleared
    bool policy_received = false;
    bool policy_requested = false;
    bool found = false;
    bool send_date = false;
};

// Removes the record (remove_registration) after the seconds, at once for
// 0 or less, replacing any earlier due time. Records due at the same time
// go in the order they were scheduled.
void restart_expiry(reg_in& record, int seconds);
// Removes the records that are due; the registrar's timer runs it, tests
// may too.
void expire_due_registrations();
// Records scheduled to go.
int registration_expiries_size();

// The entries of the record's route set, in order.
std::vector<str> route_entries(const reg_in& record);
int route_entry_count(const reg_in& record);
// Adds the entry at the end of the route set.
void add_route_entry(reg_in& record, const str& entry);

// The record's rare part, made when first needed.
reg_in_rare& rare(reg_in& record);
// The record's rare part to read: an empty one when it has none.
const reg_in_rare& rare_of(const reg_in& record);
// Drops the record's rare part when it holds nothing.
void drop_empty_rare_part(reg_in& record);

// The event package of a subscription's record; empty for a registration.
inline const str& registration_event(const reg_in& record) { return rare_of(record).event; }

// The MD5 (16 bytes) of the values joined, each as its length, a colon and
// its bytes: a refresh whose values give the same digest changed nothing,
// and the record keeps 16 bytes instead of every value.
str reported_digest(const str (&values)[rv_count]);

// Hashed: a busy registrar holds a record for every Call-ID of the last
// minutes, and each request looks its record up.
extern std::unordered_map<str, reg_in, str_hash> reg_ins;

// Gives the record's texts one block of their own (see str_pack), so that
// it keeps no received message or bus envelope alive; done whenever a
// handling step has stored texts from one (a request that waits for the
// policy is kept anyway: its texts are packed when the policy arrives).
// Texts packed already are not copied again. The Call-ID is not among
// them: it is the map key's own copy. A rare part left empty goes.
void pack_registration(reg_in& record);
// The From and To of the record, parsed.
inline name_addr registration_from(const reg_in& record) { return name_addr(record.from); }
inline name_addr registration_to(const reg_in& record) { return name_addr(record.to); }

// Transport key of a device's source -> the Call-IDs of the registrations
// made from it, each once, in the order they were added. Adding, finding
// and removing one pair costs the same however many registrations share
// one source (an office behind one NAT address). Each pair is one entry of
// a hashed set, chained to the key's other entries: a pair costs one node,
// where a list of the key's Call-IDs and a table of where each pair sits
// in it cost two.
class registration_index {
    struct entry {
        str call_id;
        str key;
        // The key's entries before and after it, oldest first; changed
        // while the entry sits in the set (neither is hashed or compared).
        mutable const entry* previous = nullptr;
        mutable const entry* next = nullptr;
    };

public:
    // The Call-IDs under one key, oldest first; valid until the index changes.
    class calls {
    public:
        class iterator {
        public:
            explicit iterator(const entry* at) : at(at) {}
            const str& operator*() const { return at->call_id; }
            iterator& operator++() {
                at = at->next;
                return *this;
            }
            bool operator!=(const iterator& other) const { return at != other.at; }

        private:
            const entry* at;
        };
        explicit calls(const entry* first) : first(first) {}
        iterator begin() const { return iterator(first); }
        iterator end() const { return iterator(nullptr); }
        bool empty() const { return !first; }
        const str& front() const { return first->call_id; }

    private:
        const entry* first;
    };

    // Adds the pair unless it is there.
    void add(const str& key, const str& call_id);
    // Removes the pair when it is there.
    void erase(const str& key, const str& call_id);
    // The Call-IDs under the key, oldest first; empty when none.
    calls calls_from(const str& key) const;
    // How many Call-IDs the key has.
    size_t count(const str& key) const;
    size_t size() const { return pairs.size(); }
    bool empty() const { return pairs.empty(); }
    void clear();

private:
    // Hashed by the Call-ID alone: the many registrations behind one
    // address share their key, and a Call-ID tells them apart. The set
    // keeps each entry's hash in its node (8 bytes a pair), as it does
    // for a hash not declared noexcept: a look-up's walk of a bucket and a removal then
    // compare kept hashes, where hashing the entries met on the way again
    // fetched each one's Call-ID from memory, at every registration's
    // arrival and at the removal of the one it replaces.
    struct entry_hash {
        size_t operator()(const entry& e) const { return str_hash()(e.call_id); }
    };
    struct entry_equal {
        bool operator()(const entry& a, const entry& b) const { return a.call_id == b.call_id && a.key == b.key; }
    };
    struct chain {
        const entry* first = nullptr;
        const entry* last = nullptr;
        size_t count = 0;
    };
    std::map<str, chain> by_key;
    std::unordered_set<entry, entry_hash, entry_equal> pairs;
};
extern registration_index ipadr2regs;

int reg_ins_size();
int ipadr2regs_size();
// One status line per record, each "\r\n" and "r=/n=/sp=/rp=/nc=" sizes;
// takes srv_run_mutex itself (callers on the control side may hold
// ctrl_run_mutex).
str reg_ins_info();

// Removes the record of the Call-ID and everything that leads to it, and
// tells the control side with RegisterExpires.
void remove_registration(const str& call_id);
// The same without telling the control side, whose row the Call-ID held
// has gone over to another Call-ID (RegisterResponse's Replaced): a device
// that starts afresh registers its binding again under a new Call-ID, and
// the old record would otherwise wait for its expiry (an hour, for most
// phones) holding its texts, its timer and its entry under the source.
// The answers kept for retransmissions of its requests go too: the device
// has stopped sending them, as it does when it sends the next CSeq.
void forget_replaced_registration(const str& call_id);
// The Call-ID of the plain registration the request was sent from: same
// transport key, same From user; empty when none.
str find_registration_of_request(const sip_message& request);

// The index pair (key, Call-ID): added when missing, erased when present.
void add_registration_index(const str& key, const str& call_id);
void erase_registration_index(const str& key, const str& call_id);
// Drops the Call-ID from the registration set of the stream connection
// whose key is the address and port (when there is one).
void forget_connection_registration(const ip_port& address, const str& call_id);
// The record now speaks for the request's source and transport, found
// under that key in the index.
void set_registration_source(reg_in& record, const sip_message& request, const str& call_id);
// Takes the record's present source out of the index and, for a stream,
// out of its connection's registrations.
void drop_registration_source(const reg_in& record, const str& call_id);
