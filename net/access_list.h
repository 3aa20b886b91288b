// The SIP and web access lists of address prefixes (allow or deny, the
// longest prefix wins) and the counting of failed authentications that
// blocks a source. Called from any thread of both sides; everything is
// guarded by bw_mutex, which is never held while the bus is posted to.
#pragma once

#include <map>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/str.h"

struct authentication_failure {
    rtimestamp time;  // first failure of this run of failures
    int count = 1;
    str last_attempt;  // the request last counted, so that its retransmissions are not
};

// Failures are counted per source address and claimed account: one phone
// with a wrong password behind an office's one address must not shut the
// office out. The key is (address bytes, account); the account is empty
// where the caller names none, and such failures count against the
// address alone, as one account.
using failure_key = std::pair<str, str>;

extern mutex bw_mutex;
extern std::map<failure_key, authentication_failure> authentication_failures;  // guarded by bw_mutex
extern std::multimap<rtimestamp, failure_key> authentication_list;             // guarded by bw_mutex

// Whether the source may be served by the chosen list (true: SIP, false:
// web). IPv4-mapped IPv6 addresses are looked up as IPv4; an address that
// is neither 4 nor 16 bytes is refused.
bool bw_valid_source(const str& address, bool sip_list);
// Sets or removes the entry of a prefix length (IPv4: 32, 30..24, 20, 16, 8,
// 0; IPv6: 128, 64, 0); any other length is ignored.
void bw_add_source(const str& address, int prefix_length, bool allow, bool sip_list);
void bw_sub_source(const str& address, int prefix_length, bool sip_list);

// Counts a failed authentication of an account (empty: none named) from a
// source, or clears the source's record of that account (a success without
// an account clears every record of the source). Within blacklist_period
// ms of a record's first failure:
// - blacklist_attempts failures of one account from one source block that
//   account from that source (the whole source when no account was named);
// - blacklist_attempts failures from one source spread over at least
//   blacklist_scan_accounts accounts block the whole source (a scan);
// - blacklist_attempts failures of one account spread over at least
//   blacklist_guess_addresses sources (a distributed guess) block that
//   account at each of those sources, and at every further source that
//   fails while the guess is counted; the account stays open everywhere
//   else, for its owner.
// Blocks and unblocks are reported through net_hooks.report_block
// (net/net_hooks.h). A failure whose attempt (a request's identity, when
// given) is the one counted last for the key is a retransmission and counts
// no more.
// A success without an account that does not vouch_for_source (a web page
// answered, which proves nothing about a password) clears only the
// source's record without an account.
void authentication_result(const rtimestamp& now, const str& address, bool success, bool sip_list, const str& reason,
                           const str& body, const str& attempt = str(), const str& account = str(),
                           bool vouch_for_source = true);
int authentication_failures_size();
int authentication_list_size();

// Accounts refused from one source (address bytes) or, with an empty
// address, from everywhere. Kept apart from the prefix lists, since the
// source itself stays welcome for every other account.
void block_account(const str& account, const str& address);
void unblock_account(const str& account, const str& address);
bool account_refused(const str& account, const str& address);

// What a block or its lifting concerns: address text (IPv6 in brackets)
// and no account for a blocked source; both for an account refused from
// one source, one report for each source of a distributed guess. others
// names the accounts a blocked source tried, or the sources that guessed
// at the account, comma-separated.
struct block_report {
    str address;
    str account;
    bool blocked = false;
    str reason;  // "sip" or "http"
    str body;    // the request that failed last, if any
    str others;
};
