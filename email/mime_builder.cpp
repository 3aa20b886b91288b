// MIME multipart pieces.
#include "email/mime_builder.h"

#include "net/bytes.h"

str mime_make_boundary() { return str("b-") + random_string(26); }

void mime_add_boundary(str& text, const str& boundary) {
    text += "--";
    text += boundary;
    text += "\r\n";
}

void mime_add_header(str& text, const str& name, const str& value) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
}

void mime_add_part_body(str& text, const str& type, const str& body, bool dot_stuff) {
    mime_add_header(text, str("Content-Type"), type);
    text += "\r\n";
    if (!dot_stuff) {
        text += body;
    } else {
        bool line_start = true;
        for (int i = 0; i < body.length(); i++) {
            char c = static_cast<char>(body.at(i));
            if (line_start && c == '.') text.append_char('.');
            text.append_char(c);
            line_start = c == '\n';
        }
    }
    text += "\r\n";
}

void mime_add_final_boundary(str& text, const str& boundary) {
    text += "--";
    text += boundary;
    text += "--\r\n";
}
