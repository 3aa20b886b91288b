// Small text helpers of the pages that the database's HTML output uses:
// HTML escaping, "$1"/"$2" templates and highlighted table rows. Pure; any
// thread may call.
#pragma once

#include <map>

#include "core/str.h"
#include "core/str_format.h"

// Line ends become "<br>\n" (a CR LF or LF CR pair once), spaces at the
// start of a line "&nbsp;", and "<", ">", "&" decimal references.
inline str html_escape(const str& text) {
    str out;
    bool line_start = true;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '\r' || c == '\n') {
            int n = text.at(i + 1);
            if ((n == '\r' || n == '\n') && n != c) i++;
            out += "<br>\n";
            line_start = true;
            continue;
        }
        if (c == ' ' && line_start) {
            out += "&nbsp;";
            continue;
        }
        line_start = false;
        if (c == '<' || c == '>' || c == '&')
            out += str_format("&#%d;", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// "$1" and "$2" replaced by the arguments, "$$" by one "$".
inline str substitute_dollar_args(const str& tmpl, const str& first, const str& second) {
    str out;
    for (int i = 0; i < tmpl.length(); i++) {
        int c = tmpl.at(i);
        int n = tmpl.at(i + 1);
        if (c == '$' && (n == '1' || n == '2' || n == '$')) {
            if (n == '1')
                out += first;
            else if (n == '2')
                out += second;
            else
                out += '$';
            i++;
        } else {
            out += static_cast<char>(c);
        }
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
