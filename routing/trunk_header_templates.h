// The SIP headers of an outgoing trunk call, expanded from the trunk's
// templates ("{name}" variables of the call, the placing account, the
// domain, the trunk and the From and To parties) and normalised. Control
// side, under ctrl_run_mutex; texts only.
#pragma once

#include <map>

#include "core/str.h"

using header_variables = std::map<str, str>;

// An empty text means the header is not sent.
struct trunk_headers {
    str from, to, pai, ppi, rpi, privacy, pcv, request_uri, outbound_proxy, user_header, diversion;
};

// A backslash before every double quote and every backslash.
str escape_quoted(const str& text);
// The template with "{name}" replaced by the variable's value (escaped
// inside double quotes; control bytes such as CR and LF removed, so no
// value can start a header of its own); unknown names give nothing, a "{"
// without "}" is dropped.
str expand_header_template(const header_variables& variables, const str& tmpl);
// The trunk's template column (else the default) expanded and printed as a
// name-addr with a "sip" scheme where it has none; empty for no template.
str trunk_header_value(int trunk, const header_variables& variables, const str& default_template, const str& column);
// The variables of one party header under the prefix ("from" or "to").
void add_party_variables(const str& prefix, const str& party, header_variables& variables, int trunk, int domain,
                         bool emergency);
// Every header of the call on the trunk; target is the dial plan's
// Request-URI, suppressed hides the caller's identity.
trunk_headers build_trunk_headers(int trunk, int domain, int account, int call_object, const str& target,
                                  bool suppressed);
