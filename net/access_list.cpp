// The access lists, the failure records and their pruning. bw_mutex guards
// all state; settings are read before it is taken and the bus is posted to
// after it is released, so no other lock is ever taken inside it.
#include "net/access_list.h"

#include "net/ip_port.h"
#include "net/net_hooks.h"
#include "settings/settings_registry.h"

mutex bw_mutex;
std::map<failure_key, authentication_failure> authentication_failures;
std::multimap<rtimestamp, failure_key> authentication_list;

namespace {

constexpr int ipv4_lengths[] = {32, 30, 29, 28, 27, 26, 25, 24, 20, 16, 8, 0};
constexpr int ipv6_lengths[] = {128, 64, 0};
constexpr int ipv4_count = 12;
constexpr int ipv6_count = 3;

// [list][slot]: slots 0..11 the IPv4 lengths, 12..14 the IPv6 lengths.
std::map<str, unsigned char> prefix_maps[2][ipv4_count + ipv6_count];

// The address as '0'/'1' characters, most significant bit first.
str bit_text(const str& address) {
    str bits;
    int n = address.length();
    if (!bits.writable(n * 8)) return str();
    char* w = bits.writable_data();
    const unsigned char* p = address.udata();
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 8; b++) w[i * 8 + b] = (p[i] >> (7 - b)) & 1 ? '1' : '0';
    return bits;
}

// Slot of a prefix length for an address of the bit-text length; -1 when
// the family has no such length.
int slot_of(int bits, int prefix_length) {
    if (bits == 32) {
        for (int i = 0; i < ipv4_count; i++)
            if (ipv4_lengths[i] == prefix_length) return i;
    } else if (bits == 128) {
        for (int i = 0; i < ipv6_count; i++)
            if (ipv6_lengths[i] == prefix_length) return ipv4_count + i;
    }
    return -1;
}

int list_index(bool sip_list) { return sip_list ? 1 : 0; }

// Whether the list has no entry of any length: an empty list (the usual
// SIP list) answers every look-up without the address's bit text. Caller
// holds bw_mutex.
bool list_empty(bool sip_list) {
    for (const auto& map : prefix_maps[list_index(sip_list)])
        if (!map.empty()) return false;
    return true;
}

// The entry of the longest length covering the address: 1 allow, 0 deny,
// -1 none. With allow_only, deny entries are passed over. Caller holds
// bw_mutex; bits has 32 or 128 characters.
int find_entry(const str& bits, bool sip_list, bool allow_only) {
    const int* lengths = bits.length() == 32 ? ipv4_lengths : ipv6_lengths;
    int count = bits.length() == 32 ? ipv4_count : ipv6_count;
    int first_slot = bits.length() == 32 ? 0 : ipv4_count;
    for (int i = 0; i < count; i++) {
        const auto& map = prefix_maps[list_index(sip_list)][first_slot + i];
        if (map.empty()) continue;
        auto it = map.find(bits.left(lengths[i]));
        if (it == map.end()) continue;
        if (it->second) return 1;
        if (!allow_only) return 0;
    }
    return -1;
}

// Setting values read outside bw_mutex.
int setting_value(int id, int fallback) {
    str value = ctrl_read_registry(id);
    return value.empty() ? fallback : value.to_int();
}

// The records of one account by source, (account, address), for the
// distributed guess; kept in step with authentication_failures for every
// record that names an account. Under bw_mutex.
std::set<std::pair<str, str>> failures_by_account;
// Accounts refused: (account, address bytes), the address empty for an
// account refused everywhere. Under bw_mutex.
std::set<std::pair<str, str>> refused_accounts;

using failure_map = std::map<failure_key, authentication_failure>;

void erase_record(failure_map::iterator record) {
    if (!record->first.second.empty()) failures_by_account.erase({record->first.second, record->first.first});
    authentication_failures.erase(record);
}

// The failures recorded for one source, over how many accounts, and the
// accounts' names; under bw_mutex.
struct tally {
    int failures = 0;
    int keys = 0;
    str names;
};

void add_name(tally& t, const str& name) {
    if (name.empty()) return;
    if (!t.names.empty()) t.names += ", ";
    t.names += name;
}

tally source_tally(const str& address) {
    tally t;
    for (auto it = authentication_failures.lower_bound({address, str()});
         it != authentication_failures.end() && it->first.first == address; ++it) {
        t.failures += it->second.count;
        t.keys++;
        add_name(t, it->first.second);
    }
    return t;
}

tally account_tally(const str& account, std::vector<str>* sources = nullptr) {
    tally t;
    for (auto it = failures_by_account.lower_bound({account, str()});
         it != failures_by_account.end() && it->first == account; ++it) {
        auto record = authentication_failures.find({it->second, account});
        if (record == authentication_failures.end()) continue;
        t.failures += record->second.count;
        t.keys++;
        add_name(t, ip_adr_to_text(it->second, true));
        if (sources) sources->push_back(str_own_copy(it->second));
    }
    return t;
}

}  // namespace

bool bw_valid_source(const str& address, bool sip_list) {
    str bytes = unmap_ipv4(address);
    if (bytes.length() != 4 && bytes.length() != 16) return false;
    mutex_hold hold(bw_mutex, "bw_valid_source", __LINE__);
    if (list_empty(sip_list)) return true;
    return find_entry(bit_text(bytes), sip_list, false) != 0;
}

void bw_add_source(const str& address, int prefix_length, bool allow, bool sip_list) {
    str bits = bit_text(unmap_ipv4(address));
    int slot = slot_of(bits.length(), prefix_length);
    if (slot < 0) return;
    mutex_hold hold(bw_mutex, "bw_add_source", __LINE__);
    prefix_maps[list_index(sip_list)][slot][bits.left(prefix_length)] = allow ? 1 : 0;
}

void bw_sub_source(const str& address, int prefix_length, bool sip_list) {
    str bits = bit_text(unmap_ipv4(address));
    int slot = slot_of(bits.length(), prefix_length);
    if (slot < 0) return;
    mutex_hold hold(bw_mutex, "bw_sub_source", __LINE__);
    prefix_maps[list_index(sip_list)][slot].erase(bits.left(prefix_length));
}

void authentication_result(const rtimestamp& now, const str& address_given, bool success, bool sip_list,
                           const str& reason, const str& body, const str& attempt, const str& account,
                           bool vouch_for_source) {
    if (success) {
        // A success clears records and prunes old ones: with none of
        // either (every ordinary login) there is nothing to do, and the
        // settings and the address's bit text are not needed.
        mutex_hold hold(bw_mutex, "authentication_result", __LINE__);
        if (authentication_failures.empty() && authentication_list.empty()) return;
    }
    str address = unmap_ipv4(address_given);
    int attempts = setting_value(setting::blacklist_attempts, 10);
    int period = setting_value(setting::blacklist_period, 1000);
    int scan_accounts = setting_value(setting::blacklist_scan_accounts, 3);
    int guess_addresses = setting_value(setting::blacklist_guess_addresses, 3);
    str bits = bit_text(address);
    bool valid = bits.length() == 32 || bits.length() == 128;
    bool block_source = false, block_at_source = false, unblock = false;
    str others;
    // A guess at one account from several sources blocks the account at
    // each of them, never everywhere: the sources of a stranger's requests
    // are easily made up, and the owner's phone must still get in with the
    // right password. While the guess goes on, a further source is blocked
    // at its first failure.
    std::vector<str> guessing;
    {
        mutex_hold hold(bw_mutex, "authentication_result", __LINE__);
        if (valid && find_entry(bits, sip_list, true) == 1) return;  // exempt
        failure_key key(address, account);
        auto record = authentication_failures.find(key);
        if (success) {
            if (!account.empty() || !vouch_for_source) {
                if (record != authentication_failures.end()) {
                    erase_record(record);
                    unblock = true;
                }
            } else {
                // A success that names no account vouches for the source.
                for (auto it = authentication_failures.lower_bound({address, str()});
                     it != authentication_failures.end() && it->first.first == address;) {
                    auto next = std::next(it);
                    erase_record(it);
                    unblock = true;
                    it = next;
                }
            }
        } else {
            if (record != authentication_failures.end()) {
                if (!attempt.empty() && attempt == record->second.last_attempt) return;
                record->second.count++;
                record->second.last_attempt = attempt;
                if (record->second.count >= attempts) (account.empty() ? block_source : block_at_source) = true;
            } else {
                authentication_failure f;
                f.time = now;
                f.count = 1;
                f.last_attempt = attempt;
                // Kept beyond the request the names may point into.
                key = failure_key(str_own_copy(address), str_own_copy(account));
                authentication_failures[key] = f;
                if (!account.empty()) failures_by_account.insert({key.second, key.first});
            }
            authentication_list.insert(std::make_pair(now, key));
            tally source = source_tally(address);
            if (source.failures >= attempts && source.keys >= scan_accounts) block_source = true;
            if (block_source) {
                block_at_source = false;
                others = source.names;
            } else if (!account.empty()) {
                std::vector<str> sources;
                tally guess = account_tally(account, &sources);
                if (guess.failures >= attempts && guess.keys >= guess_addresses) {
                    block_at_source = false;
                    others = guess.names;
                    for (const str& guesser : sources)
                        if (!refused_accounts.count({account, guesser})) guessing.push_back(guesser);
                }
            }
        }
        while (!authentication_list.empty()) {
            auto oldest = authentication_list.begin();
            if (now.ms_since(oldest->first) < period) break;
            auto r = authentication_failures.find(oldest->second);
            if (r != authentication_failures.end()) {
                if (now.ms_since(r->second.time) < period) break;
                erase_record(r);
            }
            authentication_list.erase(oldest);
        }
    }
    if (block_source && valid) bw_add_source(address, bits.length(), false, sip_list);
    if (block_at_source) block_account(account, address);
    for (const str& source : guessing) block_account(account, source);
    if (!(block_source || block_at_source || unblock || !guessing.empty()) || !net_hooks.report_block) return;
    block_report report;
    report.account = block_source ? str() : account;
    report.blocked = !unblock;
    report.reason = reason;
    report.body = body;
    report.others = others;
    if (guessing.empty()) {
        report.address = ip_adr_to_text(address, true);
        net_hooks.report_block(report);
        return;
    }
    for (const str& source : guessing) {
        report.address = ip_adr_to_text(source, true);
        net_hooks.report_block(report);
    }
}

void block_account(const str& account, const str& address) {
    if (account.empty()) return;
    mutex_hold hold(bw_mutex, "block_account", __LINE__);
    refused_accounts.insert({str_own_copy(account), unmap_ipv4(address)});
}

void unblock_account(const str& account, const str& address) {
    mutex_hold hold(bw_mutex, "unblock_account", __LINE__);
    refused_accounts.erase({account, unmap_ipv4(address)});
}

bool account_refused(const str& account, const str& address) {
    if (account.empty()) return false;
    str source = unmap_ipv4(address);
    mutex_hold hold(bw_mutex, "account_refused", __LINE__);
    if (refused_accounts.empty()) return false;
    return refused_accounts.count({account, source}) > 0 || refused_accounts.count({account, str()}) > 0;
}

int authentication_failures_size() {
    mutex_hold hold(bw_mutex, "authentication_failures_size", __LINE__);
    return static_cast<int>(authentication_failures.size());
}

int authentication_list_size() {
    mutex_hold hold(bw_mutex, "authentication_list_size", __LINE__);
    return static_cast<int>(authentication_list.size());
}
