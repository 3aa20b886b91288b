// Small text helpers of pages, e-mails and scripts: the escapers for HTML
// content, attribute values, JavaScript strings and URLs, the decoders of
// URL-encoded arguments, "$1"/"$2" templates and highlighted table rows.
// Pure byte-by-byte functions (no character set assumed); any thread may
// call.
#pragma once

#include <map>

#include "core/str.h"
#include "core/str_format.h"

// For element content. Line ends become "<br>\n" (a CR LF or LF CR pair
// once; LF LF gives two, so a user's empty lines stay), blanks at the start
// of a line "&nbsp;", and "<", ">", "&", the double quote and the
// apostrophe decimal references ("&#60;"), so the result is safe in quoted
// attributes as well.
str html_escape(const str& text);

// For attribute values: the double quote, "<", ">", "&" and the apostrophe
// as decimal references; everything else, line ends included, unchanged.
str html_escape_numeric(const str& text);

// For a JavaScript string literal inside a page, whichever quote it uses:
// every byte below 0x20, both quotes, the backslash, "<", ">" and "&" become
// "\x" and two lower-case hexadecimal digits, so the text can neither end
// the literal nor close the script element; bytes from 0x7F up (UTF-8)
// pass unchanged. The two names are one function: callers of either get
// the safe form.
str octal_escape(const str& text);
inline str backslash_escape(const str& text) { return octal_escape(text); }

// For values put into URLs: letters, digits, "_", "." and "-" unchanged, a
// blank "+", every other byte "%" and two lower-case hexadecimal digits.
str url_encode(const str& text);

// One URL-encoded name or value decoded: "+" a blank, "%" and two
// hexadecimal digits the byte they give. A "%" not followed by two
// hexadecimal digits stays as it is.
str url_decode(const str& text);

// An argument text ("a=1&b=x+y%21") as lines of name, ":" and value
// ("a:1\nb:x y!"). The text is cut at "&" and "=" before the pieces are
// decoded, so an encoded "&" or "=" stays part of its name or value. A pair
// whose decoded text holds CR or LF is dropped: it would make lines of its
// own.
str form_decode(const str& text);

// Adds the arguments of a query string or URL-encoded form body to the map:
// names decoded and lower-cased, values decoded and trimmed of blanks, tabs,
// CR and LF; a later value of a name replaces an earlier one. Arguments are
// cut at "&" and "?", so a whole request URI may be given (what stands
// before its "?" has no "=" and is dropped); an argument without "=" is
// dropped; in "a=b=c" the name is "b".
void parse_query_arguments(const str& text, std::map<str, str>& arguments);

// A per-row markup template: "$1" and "$2" the arguments, "$$" one "$";
// a "$" takes the byte after it in every case, so "$3" and a "$" at the
// end give nothing.
inline str substitute_dollar_args(const str& tmpl, const str& first, const str& second) {
    str out;
    for (int i = 0; i < tmpl.length(); i++) {
        int c = tmpl.at(i);
        if (c != '$') {
            out += static_cast<char>(c);
            continue;
        }
        int n = i + 1 < tmpl.length() ? tmpl.at(i + 1) : 0;
        if (n == '1')
            out += first;
        else if (n == '2')
            out += second;
        else if (n == '$')
            out += '$';
        i++;
    }
    return out;
}

// The highlighted-row form without numbering: one row per value in key order.
inline str html_highlight_rows(const std::map<str, str>& rows) {
    str out;
    for (const auto& r : rows)
        out += str_format(
            "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" "
            "onMouseOut=\"this.className='normal'\">%s%s</tr>\r\n",
            &str::null, &r.second);
    return out;
}
