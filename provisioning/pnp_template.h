// The plug-and-play template engine: turns a provisioning template into a
// phone's configuration file. Tags are words in braces; their values come
// from the request, the system's own addresses and ports, the settings,
// pnp_parms and the accounts bound to the phone. Control side, under
// ctrl_run_mutex; nothing outlives one call.
#pragma once

#include <map>
#include <type_traits>
#include <vector>

#include "core/str.h"

// What the engine asks of the layers above it; server/wiring.cpp fills it.
struct pnp_hook_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "provisioning/pnp_hooks.def"
#undef HOOK
};
extern pnp_hook_table pnp_hooks;

// One expansion's context.
struct pnp_context {
    str entry_name;
    str encoding;               // "xml": escaped values are XML-escaped
    std::vector<int> accounts;  // the current account first
    const std::map<str, str>* variables = nullptr;
    int index = 1;
    // The passwords and PIN of the account may go into the file: only for
    // a device that proved who it is over a connection that keeps them safe.
    bool with_credentials = false;
    // A pass of the address book's loop: the current "account" is an
    // address-book row, so the account keywords read nothing.
    bool address_book = false;
    int depth = 0;  // nesting of parameter tags
};

// The generated text; empty when the entry is not a plug-and-play entry.
str expand_pnp_template(const str& text, const pnp_context& context);
str expand_pnp_template(const str& text, const str& entry_name, const str& encoding, const std::vector<int>& accounts,
                        const std::map<str, str>& variables, int index, bool with_credentials);

// The value XML-escaped when the encoding is exactly "xml", else unchanged.
str escape_for_encoding(const str& value, const str& encoding);

// A value of the n-th multicast paging group of the account's domain that
// the account may use: kind 0 address, 1 port, 2 both, 3 packet_size.
str multicast_paging_value(int account, int n, int kind);

// The settings a template may read with "global": what phones need to know
// of the system (ports, codecs, languages, time), never a secret.
bool is_phone_setting(const str& name);

// How deep parameter tags may nest before the engine stops expanding.
constexpr int max_parameter_depth = 8;
