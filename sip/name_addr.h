// `name_addr`: a From, To, Contact, Route or identity value (display name,
// URI, tag, header parameters), parsed on first access and rebuilt after a
// change like `sip_uri`. A plain value of both sides, used by one thread at a
// time; it never fails on malformed text.
#pragma once

#include <vector>

#include "core/str.h"
#include "sip/sip_syntax.h"
#include "sip/sip_uri.h"

class name_addr {
public:
    mutable str raw;           // as assigned or last rebuilt
    mutable str display_name;  // without quotes and escapes
    mutable sip_uri uri;
    mutable str tag;                // the "tag" parameter
    mutable pair_list params;       // the other parameters in text order
    mutable bool bracketed = true;  // written in name-addr form
    mutable bool display_quoted = true;
    mutable bool needs_parse = false;
    mutable bool needs_rebuild = false;
    bool edited = false;  // a part was set, added or cleared since the text was assigned

    name_addr() = default;
    explicit name_addr(const str& text);
    // The text source[from, from + length), kept as a view.
    name_addr(const str& source, int from, int length);
    explicit name_addr(const sip_uri& address);

    // A new value: the old display name, URI, tag and parameters all give way
    // to what the text holds.
    void assign(const str& text);
    // The same for the text source[from, from + length), kept as a view.
    void assign(const str& source, int from, int length);
    void parse() const;
    // raw, rebuilt first when a part changed.
    str text() const;
    // The full form from the parts, whatever the flags; not stored.
    str build_text() const;
    void clear();
    bool is_empty() const;
    // True while the value is exactly the text last assigned: no part was
    // set, added or cleared since, also not through get_uri().
    bool unchanged() const;

    // The embedded URI; changes through it do not mark the text stale.
    sip_uri& get_uri();
    const sip_uri& get_uri() const;
    str get_display_name() const;
    str get_tag() const;
    void set_display_name(const str& value);
    void set_tag(const str& value);
    void set_uri(const sip_uri& value);

    // "tag" (any case) goes to the tag; others are appended.
    void add_param(const str& name, const str& value);
    // "tag" (any case) replaces the tag; else the first of that name, or appended.
    void set_param(const str& name, const str& value);
    str get_param(const str& name) const;
    void clear_params();

private:
    void parse_now() const;
    // The parameters in text[from, to).
    void parse_params(const str& text, int from, int to) const;
    void add_param_now(const str& name, const str& value) const;
};

// Splits a header value into address items at commas outside quotes and
// angle brackets and appends each non-empty one (parsed on first use).
void parse_name_addr_list(std::vector<name_addr>& list, const str& text);
// The same for the text source[from, from + length); the items are views of it.
void parse_name_addr_list(std::vector<name_addr>& list, const str& source, int from, int length);

// The display name as printed: quoted and escaped when the flag asks for it
// or the name holds anything but token characters and blanks.
str quote_display_name(const str& name, bool display_quoted);
