// CSTA XML frames as CTI clients send them on the web ports: the frame of
// each request, answer and event (two zero bytes, a 16-bit length, a
// four-character invoke id, one XML document), the reading of the
// requests out of a connection's input, and the answers every handler
// shares. Pure functions on outside input: every frame is bounded by its
// length field and the buffer, and nothing is read past either.
#pragma once

#include <vector>

#include "core/str.h"
#include "core/xml.h"

// The namespaces of ECMA-323 edition 4 (CSTA) and ECMA-354 (application
// sessions), written as the default namespace of the documents.
extern const char csta_namespace[];
extern const char csta_session_namespace[];
// The invoke id of unsolicited events.
extern const char csta_event_invoke_id[];

// Two zero bytes, the length (4 + invoke id + XML, modulo 65536, high byte
// first), the invoke id and the XML.
str csta_frame(const str& invoke_id, const str& xml);
// The declaration and a CSTAErrorCode holding one operation: the name
// (a fixed name of the callers, not escaped).
str csta_error_code(const char* error_name);
// The declaration and the answer element in the CSTA namespace: empty
// ("/>") when closed, else its start tag only, for the caller to fill.
str csta_positive_ack(const char* answer_name, bool closed);
// csta_frame of the header's invoke id (its bytes 4 to 7) and the error.
str csta_error_frame(const str& header, const char* error_name);

// One request read from a frame.
struct csta_request {
    str header;  // the frame's first 8 bytes; the invoke id is bytes 4 to 7
    str name;    // the element's local name (namespace prefix removed)
    str body;    // the text between its start and end tag, not unescaped
};

enum class csta_read_status {
    waiting,  // every whole frame was taken; what is left is the start of one
    invalid,  // the input is no frame: the connection should end
};

// Takes every whole frame off the front of buffer and appends the request
// elements it holds, in order (declarations, comments and text between
// them skipped). A frame is whole once as many bytes as its length field
// says have arrived; a length below 8, or a start other than two zero
// bytes, is invalid.
csta_read_status csta_read_requests(str& buffer, std::vector<csta_request>& requests);
// Takes the next element off the front of xml into element, skipping the
// declarations, comments and text before it; false when no complete
// element is left.
bool csta_next_element(str& xml, xml_element& element);

// Reading a request's elements: the child of body whose local name (its
// namespace prefix removed) equals name without regard to case, the last
// one when several do. Its body as received (a container's children), or
// its text with the XML entities unescaped; empty when there is none.
str csta_child_body(const str& body, const char* name);
str csta_child_text(const str& body, const char* name);
// The invoke id of a request's frame header (its bytes 4 to 7).
str csta_invoke_id(const str& header);
