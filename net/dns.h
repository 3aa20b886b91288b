// The DNS resolver of the process (`dns_services`) with its cache, pending
// queries and their waiters, the blocking look-up for threads outside the
// SIP side and the cache listing of the status pages. The SIP thread hands
// answers in through dns_answer; everything is guarded by dns_mutex, which is
// never held while a waiter is resumed.
#pragma once

#include <list>
#include <map>
#include <set>

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/dns_message.h"
#include "net/ip_port.h"
#include "net/udp.h"

struct dns_cache_entry {
    str value;       // empty: the name has no record of the type (or nobody answered)
    timeout expiry;  // removes the entry
};

struct dns_pending_request {
    int id = 0;
    std::list<int> semaphores;  // semaphore ids, in the order of registration
    std::list<int> packets;     // pending-packet numbers of the SIP stack
    str name;                   // normalised
    int type = 0;
    str query;  // the encoded query; empty when the name cannot be asked
    int resends = 0;
    timeout resend_timer;
    std::set<str> asked;  // every server the query went to; answers come only from these
};

class dns_resolver {
public:
    std::map<int, dns_pending_request> pending_requests;  // by query id
    std::map<str, int> pending_keys;                      // cache key -> query id
    str preferred_server;                                 // address bytes; empty until chosen
    std::list<str> server_list;                           // refreshed at the first resend of a request
    std::map<str, dns_cache_entry> cache;                 // by cache key

    dns_resolver() = default;
    dns_resolver(const dns_resolver&) = delete;
    dns_resolver& operator=(const dns_resolver&) = delete;

    // The cached value of the name (lower-cased, completed with the default
    // domain), following cached aliases. True on a hit, a negative entry
    // included (its value is empty).
    bool cache_lookup(const str& name, int type, str& value);
    // The name reached by following cached CNAME entries; the name itself
    // when it has none. Ends on alias loops.
    str resolve_cname_chain(const str& name);
    // Asks for the record, or joins the query in flight for it; the waiter is
    // resumed once when the query completes. An empty name registers nothing.
    void request_for_packet(const str& name, int type, int packet);
    void request_for_semaphore(const str& name, int type, int semaphore_id);
    void request_dns(const str& name, int type, bool packet_waiter, int waiter);
    // Forgets a semaphore waiter whose thread stopped waiting.
    void remove_semaphore(int semaphore_id);
    // Makes or replaces an entry and (re)arms its expiry. The name is used as given.
    void add_cache(const str& name, const str& value, int ttl, int type);
    // One datagram read from a DNS client socket, with its sender.
    void receive_dns_answer(const str& datagram, const ip_port& sender);
    // Reads an answer for the pending request of the id and fills the cache;
    // true when the request is answered (complete it then).
    bool process_answer(const str& message, int id);
    // Removes the request and resumes its waiters (packets: on a thread that
    // holds srv_run_mutex).
    void call_and_delete(int id);
    // Empties the cache and drops every pending request without resuming it.
    void reset();

    // Timer callbacks, on sip_thread_queue.
    static void resend_request(uintptr_t id);
    static void unregister_entry(const str& key);

private:
    bool find_nolock(const str& name, int type, str& value, int depth);
    void send_to(dns_pending_request& request, const str& server);
    int new_query_id();
};

extern mutex dns_mutex;
extern dns_resolver dns_services;

// Shortest and longest time an entry is kept, and the longest time a name's
// absence is kept (RFC 2308 advises hours, not days).
constexpr int dns_min_ttl = 60;
constexpr int dns_max_ttl = 7 * 24 * 3600;
constexpr int dns_max_negative_ttl = 3 * 3600;

// The SIP thread's entry for a datagram read from dns_port4 or dns_port6.
void dns_answer(dns_resolver& resolver, const str& datagram, const ip_port& source);

// The DNS client's sockets, bound to port 0 when the SIP thread starts and
// polled by it.
extern udp dns_port4;
extern udp dns_port6;

// Sends one DNS query to port 53 of the server (IPv6 socket for a 16-byte
// address). Called by the DNS client holding its own lock.
void send_dns_query(const str& server, const str& query);
// The port DNS servers answer from; an answer from any other port is refused.
// 53, where send_dns_query sends.
extern int dns_server_port;

// Reads what has arrived on dns_port4 and dns_port6, waiting at most wait_ms
// for the first datagram, and hands each to dns_answer under srv_run_mutex.
// For programs that run the resolver without the SIP thread. Returns the
// number of datagrams handled.
int dns_pump_sockets(int wait_ms);

// Host name to one address text (IPv6 in brackets, IPv4 dotted, an IP
// literal unchanged; empty when nothing was found) for threads that may wait
// and hold no side lock. Waits at most gethostbyname_limit_ms in all.
str gethostbyname(const str& name);
extern int gethostbyname_limit_ms;  // 25000

// The headings and the count's caption of the cache table, in the page's
// language; they are escaped for the table.
struct dns_cache_texts {
    str type{"Type"};
    str domain{"Domain"};
    str address{"Address"};
    str duration{"Duration"};
    str count{"Number of DNS entries in the cache"};
};
// The cache as rows of an HTML table for the status page.
str dns_cache_table(const dns_cache_texts& texts = dns_cache_texts());

int dns_cache_size();
int dns_pending_requests_size();
