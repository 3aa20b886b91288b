// CSTA frames: building and reading. Pure functions; every length comes
// from the frame and is checked against the buffer before use.
#include "presence/csta_frames.h"

#include "bus/bus.h"

const char csta_namespace[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";
const char csta_session_namespace[] = "http://www.ecma-international.org/standards/ecma-354/appl_session";
const char csta_event_invoke_id[] = "9999";

namespace {

constexpr int header_length = 8;
const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The request elements of one frame's XML, in order.
void read_elements(const str& header, str xml, std::vector<csta_request>& requests);

}  // namespace

str csta_frame(const str& invoke_id, const str& xml) {
    int length = 4 + invoke_id.length() + xml.length();
    str out("\0\0", 2);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    out += invoke_id;
    out += xml;
    return out;
}

str csta_error_code(const char* error_name) {
    return str(declaration) + str("<CSTAErrorCode xmlns=\"") + str(csta_namespace) + str("\"><operation>") +
           str(error_name) + str("</operation></CSTAErrorCode>");
}

str csta_positive_ack(const char* answer_name, bool closed) {
    return str(declaration) + str("<") + str(answer_name) + str(" xmlns=\"") + str(csta_namespace) +
           str(closed ? "\"/>" : "\">");
}

str csta_error_frame(const str& header, const char* error_name) {
    return csta_frame(header.substr(4, 4), csta_error_code(error_name));
}

csta_read_status csta_read_requests(str& buffer, std::vector<csta_request>& requests) {
    while (buffer.length() >= 4) {
        if (buffer.at(0) != 0 || buffer.at(1) != 0) return csta_read_status::invalid;
        int length = (buffer.at(2) << 8) | buffer.at(3);
        if (length < header_length) return csta_read_status::invalid;
        if (buffer.length() < length) return csta_read_status::waiting;
        str header = buffer.left(header_length);
        str xml = buffer.substr(header_length, length - header_length);
        buffer = buffer.substr(length);
        read_elements(header, xml, requests);
    }
    return csta_read_status::waiting;
}

bool csta_next_element(str& xml, xml_element& element) {
    for (;;) {
        str piece = xml_cut_complete_element(xml);
        if (piece.empty()) return false;
        str trimmed = piece.trim_left(str(" \t\r\n"));
        // Declarations, comments and stray text are no element.
        if (trimmed.at(0) != '<' || trimmed.at(1) == '?' || trimmed.at(1) == '!') continue;
        element = xml_element(trimmed, 0);
        return true;
    }
}

str csta_child_body(const str& body, const char* name) {
    str rest = body;
    str found;
    xml_element element;
    while (csta_next_element(rest, element))
        if (strip_namespace_prefix(element.tag()).equals_nocase(name)) found = element.body();
    return found;
}

str csta_child_text(const str& body, const char* name) { return xml_unescape(csta_child_body(body, name)); }

str csta_invoke_id(const str& header) { return header.substr(4, 4); }

namespace {

void read_elements(const str& header, str xml, std::vector<csta_request>& requests) {
    xml_element element;
    while (csta_next_element(xml, element)) {
        str name = strip_namespace_prefix(element.tag());
        if (!name.empty()) requests.push_back({header, name, element.body()});
    }
}

}  // namespace
