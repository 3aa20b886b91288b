// Phone identification: a requester is a phone by its User-Agent, of a
// known vendor by its MAC address, and bound to accounts by that address.
// Control side, under ctrl_run_mutex (the table store).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// A pattern of pnp_ua occurs in the User-Agent text.
bool is_phone_user_agent(const str& user_agent);
// The vendor of the MAC's first six hexadecimal digits, empty when unknown.
str vendor_by_mac(const str& mac);
// The vendor named by the first pattern of pnp_ua that occurs in the
// User-Agent text, empty when none occurs or it names no vendor.
str vendor_by_user_agent(const str& user_agent);

enum class phone_request { tftp, http };
struct phone_identity {
    str mac;  // upper-case hex digits; empty unless the vendor is known
    str vendor;
};
// The phone that asks for the file from the address (raw bytes): the MAC
// written in the file name when insecure_prov is "true", else the host's
// ARP table; nothing when pnp_use_mac is not "true".
phone_identity identify_phone(const str& file_name, const str& address, phone_request variant);

// The accounts bound to the MAC in macs, ordered by account name. An
// unknown phone is never bound by itself: when extensions are marked to
// take the next phone ("$", "*") or to be lent ("?"), the phone waits on
// the pending list for the administrator, and gets no account until then.
std::vector<int> find_accounts_for_mac(const str& mac);

// A phone that asked while extensions were marked to take it.
struct pending_phone {
    str mark;                   // "$", "*" or "?"
    std::vector<int> accounts;  // the extensions the mark offers, by name
};
// By MAC, until the administrator approves or drops it.
extern std::map<str, pending_phone> pending_phones;
// Carries out the binding the phone waits for: "$" binds every marked
// extension, "*" the first, "?" lends the first that is not registered
// until it registers. False when the MAC does not wait.
bool approve_pending_phone(const str& mac);
// Phones lent an extension by approval, MAC to account.
extern std::map<str, int> lent_extensions;

// Fills macs from the mac column of every extension: the bindings are kept
// in memory only and must be there from the start.
void load_mac_bindings();
