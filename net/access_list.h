// The SIP and web access lists of address prefixes (allow or deny, the
// longest prefix wins) and the counting of failed authentications that
// blocks a source. Called from any thread of both sides; everything is
// guarded by bw_mutex, which is never held while the bus is posted to.
#pragma once

#include <map>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"

struct authentication_failure {
    rtimestamp time;  // first failure of this run of failures
    int count = 1;
    str last_attempt;  // the request last counted, so that its retransmissions are not
};

extern mutex bw_mutex;
extern std::map<str, authentication_failure> authentication_failures;  // guarded by bw_mutex
extern std::multimap<rtimestamp, str> authentication_list;             // guarded by bw_mutex

// Whether the source may be served by the chosen list (true: SIP, false:
// web). IPv4-mapped IPv6 addresses are looked up as IPv4; an address that
// is neither 4 nor 16 bytes is refused.
bool bw_valid_source(const str& address, bool sip_list);
// Sets or removes the entry of a prefix length (IPv4: 32, 30..24, 20, 16, 8,
// 0; IPv6: 128, 64, 0); any other length is ignored.
void bw_add_source(const str& address, int prefix_length, bool allow, bool sip_list);
void bw_sub_source(const str& address, int prefix_length, bool sip_list);
// Counts a failed authentication or clears the source's record; blocks a
// source after blacklist_attempts failures within blacklist_period ms and
// reports blocks and unblocks through post_blacklist_adr_function. A failure
// whose attempt (a request's identity, when given) is the one counted last
// for the source is a retransmission and counts no more.
void authentication_result(const rtimestamp& now, const str& address, bool success, bool sip_list, const str& reason,
                           const str& body, const str& attempt = str());
int authentication_failures_size();
int authentication_list_size();

// The bus's BlackListAdr poster (address text with IPv6 in brackets,
// blocked flag, reason "sip" or "http", body). Set at start-up; while it is
// null, blocks are applied but not reported.
extern void (*post_blacklist_adr_function)(const str& address, bool blocked, const str& reason, const str& body);
