// The access lists, the failure records and their pruning. bw_mutex guards
// all state; settings are read before it is taken and the bus is posted to
// after it is released, so no other lock is ever taken inside it.
#include "net/access_list.h"

#include "net/ip_port.h"
#include "settings/settings_registry.h"

mutex bw_mutex;
std::map<str, authentication_failure> authentication_failures;
std::multimap<rtimestamp, str> authentication_list;
void (*post_blacklist_adr_function)(const str&, bool, const str&, const str&) = nullptr;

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

}  // namespace

bool bw_valid_source(const str& address, bool sip_list) {
    str bits = bit_text(unmap_ipv4(address));
    if (bits.length() != 32 && bits.length() != 128) return false;
    mutex_hold hold(bw_mutex, "bw_valid_source", __LINE__);
    return find_entry(bits, sip_list, false) != 0;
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
                           const str& reason, const str& body, const str& attempt) {
    str address = unmap_ipv4(address_given);
    int attempts = setting_value(setting::blacklist_attempts, 10);
    int period = setting_value(setting::blacklist_period, 1000);
    str bits = bit_text(address);
    bool valid = bits.length() == 32 || bits.length() == 128;
    bool block = false, unblock = false;
    {
        mutex_hold hold(bw_mutex, "authentication_result", __LINE__);
        if (valid && find_entry(bits, sip_list, true) == 1) return;  // exempt
        auto record = authentication_failures.find(address);
        if (success) {
            if (record != authentication_failures.end()) {
                authentication_failures.erase(record);
                unblock = true;
            }
        } else {
            if (record != authentication_failures.end()) {
                if (!attempt.empty() && attempt == record->second.last_attempt) return;
                record->second.count++;
                record->second.last_attempt = attempt;
                if (record->second.count >= attempts) block = true;
            } else {
                authentication_failure f;
                f.time = now;
                f.count = 1;
                f.last_attempt = attempt;
                authentication_failures[address] = f;
            }
            authentication_list.insert(std::make_pair(now, address));
        }
        while (!authentication_list.empty()) {
            auto oldest = authentication_list.begin();
            if (now.ms_since(oldest->first) < period) break;
            auto r = authentication_failures.find(oldest->second);
            if (r != authentication_failures.end()) {
                if (now.ms_since(r->second.time) < period) break;
                authentication_failures.erase(r);
            }
            authentication_list.erase(oldest);
        }
    }
    if (block && valid) bw_add_source(address, bits.length(), false, sip_list);
    if ((block || unblock) && post_blacklist_adr_function)
        post_blacklist_adr_function(ip_adr_to_text(address, true), block, reason, body);
}

int authentication_failures_size() {
    mutex_hold hold(bw_mutex, "authentication_failures_size", __LINE__);
    return static_cast<int>(authentication_failures.size());
}

int authentication_list_size() {
    mutex_hold hold(bw_mutex, "authentication_list_size", __LINE__);
    return static_cast<int>(authentication_list.size());
}
