// Instant message and TAPI messages: SendMessage (control side to server
// side) sends a request to a set of registrations; Message and TAPI (server
// side to control side) hand over what devices sent outside calls. Nothing
// here believes an identity that the request only claims.
#pragma once

#include <map>
#include <set>

#include "bus/message_fields.h"
#include "core/str.h"

// What Message and TAPI carry (bus/messages.def).
struct message_args {
    MESSAGE_FIELDS(BUS_MEMBER)
};
struct tapi_args {
    TAPI_FIELDS(BUS_MEMBER)
};

void post_send_message(const std::set<str>& ids, const str& method, const str& from, const str& to, const str& call_id,
                       const str& type, const str& body, const std::map<str, str>& headers);

void post_message(const str& from, const str& to, const str& type, const str& body, const str& subject, const str& id);
void post_tapi(const str& call_id, const str& text);
// The media type of a Content-Type: before the first ";", trimmed; the
// letter case is kept.
str media_type_of(const str& content_type);
