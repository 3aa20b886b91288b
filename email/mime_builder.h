// Building and reading mails: the pieces a multipart message is appended
// from, the split of a multipart body, RFC 2047 header lines, mail
// addresses with display names and the subject taken from an HTML title.
// Pure text operations; any thread.
#pragma once

#include <list>

#include "core/str.h"

// "b-" and 26 random characters of 0-9 and a-z.
str mime_make_boundary();
// Two hyphens, the boundary, CRLF.
void mime_add_boundary(str& text, const str& boundary);
// The name, ": ", the value, CRLF.
void mime_add_header(str& text, const str& name, const str& value);
// "Content-Type: " the type, an empty line, the body, CRLF. With
// transparency every line of the body ends in CRLF, so that it travels
// through SMTP's DATA unchanged. The dot that DATA needs in front of a line
// beginning with "." is added once, when the mail is sent (smtp_data_body),
// never here: a dot added twice would reach the reader.
void mime_add_part_body(str& text, const str& type, const str& body, bool transparency);
// Two hyphens, the boundary, two hyphens, CRLF.
void mime_add_final_boundary(str& text, const str& boundary);

// The elements of a multipart body: the preamble when not empty, then each
// part from after its delimiter line up to the next delimiter. A part that
// no delimiter closes is left out; no delimiter at all gives none.
std::list<str> split_multipart(const str& body, const str& boundary);

// True when the value holds a byte below "!" or above "~", or "=", "?", "_".
bool needs_q_encoding(const str& value);
// The header line (name with its colon) without its final CRLF: plain when
// short and plain, else RFC 2047 encoded words (UTF-8, Q) folded at about
// 71 columns. With address the bracketed address at the end stays plain.
str encode_header_line(const str& name, const str& value, bool address);

// Reads "name" <address>, name <address>, <address> or a bare address;
// false when the text holds no address (the address out is never empty then).
bool parse_mail_address(const str& text, str& display_name, str& address);
// The display name directly followed by the address in angle brackets.
str format_mail_address(const str& display_name, const str& address);
// format_mail_address of what parse_mail_address reads; empty when nothing.
str normalize_mail_address(const str& text);
// An at sign after the first character: a mail address, not an account name.
bool contains_at_sign(const str& text);

// The text between the last "<title>" before the first "</title>" and it;
// empty (logged) when there is none.
str html_title(const str& html);
