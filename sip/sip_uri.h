// `sip_uri`: a SIP, SIPS or TEL URI that keeps the text it was given, splits
// it into parts on first access and rebuilds the text after a change. A plain
// value used by both sides; one object is used by one thread at a time, since
// even the getters may parse or rebuild it.
#pragma once

#include "core/str.h"
#include "sip/sip_syntax.h"

class sip_uri {
public:
    // The lazy state is mutable so that const holders can read parts.
    mutable str raw;                    // as assigned (trimmed once parsed) or last rebuilt
    mutable bool needs_parse = false;   // raw not parsed yet
    mutable bool needs_rebuild = true;  // a part changed; raw is stale
    mutable str scheme;                 // without the colon; empty when none
    mutable str user;                   // decoded
    mutable str password;               // decoded
    mutable str host;                   // as written (IPv6 with brackets)
    mutable str port;                   // decimal text; empty when none
    mutable pair_list params;           // decoded; valueless parameters have an empty value
    mutable pair_list headers;          // decoded

    sip_uri() = default;
    explicit sip_uri(const str& text) : raw(text), needs_parse(true), needs_rebuild(false) {}
    sip_uri(const str& scheme_text, const str& user_text, const str& host_text, const str& port_text);

    void assign(const str& text);
    // The same for the text source[from, from + length), kept as a view.
    void assign(const str& source, int from, int length);
    // Parses a pending text; nothing otherwise.
    void parse() const;
    // The text, rebuilt first when a part changed. Never parses.
    str text() const;
    bool is_empty() const { return text().empty(); }
    void clear();

    str get_scheme() const;
    str get_user() const;
    str get_password() const;
    // Lower case.
    str get_host() const;
    str get_port() const;
    // Lower-cased host, with ":" and the port when there is one.
    str host_port() const;

    void set_scheme(const str& value);
    void set_user(const str& value);
    void set_password(const str& value);
    void set_host(const str& value);
    void set_port(const str& value);

    str get_param(const str& name) const;
    bool has_param(const str& name) const;
    // Replaces the first parameter of that name (any case), else appends.
    void set_param(const str& name, const str& value);
    // Removes every parameter of that name (any case).
    void remove_param(const str& name);
    int param_count() const;

    str get_header(const str& name) const;
    void set_header(const str& name, const str& value);
    void clear_headers();
    int header_count() const;

    // URI comparison after RFC 3261 section 19.1.4.
    bool equals(const sip_uri& other) const;

private:
    void parse_now() const;
    void touch();  // parse a pending text, then mark the text stale
};
