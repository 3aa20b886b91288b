// The scan of one template text: copies it into the connection's body and
// replaces the three kinds of markup on the way. What a command, a
// translation or a loop appends is never scanned again. Runs on the
// connection's thread under ctrl_run_mutex; nested scans of one page share
// its body and suppress_depth.
#include "web/templates/template_scanner.h"

#include <string_view>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"
#include "web/templates/template_commands.h"
#include "web/templates/template_loops.h"
#include "webfiles/dictionary.h"

namespace {

constexpr std::string_view ssi_marker = "{ssi";
constexpr std::string_view lng_marker = "{lng";
constexpr std::string_view loop_start_marker = "{loop start";
constexpr std::string_view loop_end_marker = "{loop end";
constexpr std::string_view comment_open = "<!--";
constexpr std::string_view comment_close = "-->";

const str blanks(" \t\r\n");

// How deep the scans of this thread are nested; a connection thread builds
// one page at a time.
thread_local int scan_depth = 0;

bool output_on(const http_connection& c) { return c.suppress_depth == 0; }

// The marker's inner text: after the marker and the one byte that follows
// it, up to the closing brace, trimmed; empty when the brace follows the
// marker directly.
str inner_text(const str& text, size_t open, size_t marker_length, size_t close) {
    size_t from = open + marker_length + 1;
    if (close <= open + marker_length || from >= close) return str();
    return text.substr(static_cast<int>(from), static_cast<int>(close - from)).trim(blanks);
}

// Result 1 of a command: the body loses its last blank and what follows,
// which removes the attribute the command stood in.
void cut_back_to_blank(str& body) {
    std::string_view b(body.data(), static_cast<size_t>(body.length()));
    size_t at = b.find_last_of(' ');
    if (at == std::string_view::npos || at == 0)
        body.clear();
    else
        body = body.left(static_cast<int>(at));
}

void scan(http_connection& c, const str& text, const str& page) {
    std::string_view t(text.data(), static_cast<size_t>(text.length()));
    auto piece = [&text](size_t from, size_t to) {
        return text.substr(static_cast<int>(from), static_cast<int>(to - from));
    };
    size_t pos = 0;
    for (;;) {
        if (c.status != 200) return;
        size_t open = t.find('{', pos);
        if (open == std::string_view::npos) break;
        std::string_view at = t.substr(open);
        if (at.starts_with(ssi_marker)) {
            size_t close = t.find('}', open + ssi_marker.size());
            if (close == std::string_view::npos) break;
            // "<!--" and the blanks between it and the marker are dropped.
            size_t back = open;
            while (back > pos && t[back - 1] == ' ') back--;
            size_t copy_to = open;
            if (back >= pos + comment_open.size() && t.substr(back - comment_open.size(), 4) == comment_open)
                copy_to = back - comment_open.size();
            if (output_on(c)) c.body += piece(pos, copy_to);
            int result = handle_ssi(c, inner_text(text, open, ssi_marker.size(), close), page);
            size_t after = close + 1;
            if (result == 1) {
                if (after < t.size() && t[after] == '"') after++;
                cut_back_to_blank(c.body);
            }
            size_t next = after;
            while (next < t.size() && t[next] == ' ') next++;
            pos = t.substr(next).starts_with(comment_close) ? next + comment_close.size() : after;
        } else if (at.starts_with(lng_marker)) {
            size_t close = t.find('}', open + lng_marker.size());
            if (close == std::string_view::npos) break;
            if (output_on(c)) {
                c.body += piece(pos, open);
                c.body += translate_item(c, page, inner_text(text, open, lng_marker.size(), close));
            }
            pos = close + 1;
        } else if (at.starts_with(loop_start_marker)) {
            size_t close = t.find('}', open + loop_start_marker.size());
            if (close == std::string_view::npos) break;
            size_t end = t.find(loop_end_marker, close + 1);
            if (end == std::string_view::npos) break;
            size_t end_close = t.find('}', end + loop_end_marker.size());
            if (end_close == std::string_view::npos) break;
            if (output_on(c)) c.body += piece(pos, open);
            size_t type_from = open + loop_start_marker.size();
            str loop_text = piece(type_from, close).trim(blanks);
            expand_template_loop(c, loop_text, piece(close + 1, end), page);
            pos = end_close + 1;
        } else {
            if (output_on(c)) c.body += piece(pos, open + 1);
            pos = open + 1;
        }
    }
    // The rest, markers that lack their closing parts included; not while a
    // block hides the output, so a page that ends inside a hidden block does
    // not show its tail.
    if (output_on(c)) c.body += text.substr(static_cast<int>(pos));
}

}  // namespace

void expand_template(http_connection& c, const str& text, const str& page) {
    if (scan_depth >= template_depth_limit) {
        log_line(log_webserver, level_error, "Template %s: included files and loops nested too deeply", &page);
        return;
    }
    scan_depth++;
    scan(c, text, page);
    scan_depth--;
}

str translate_item(http_connection& c, const str& page, const str& item) {
    http_session* s = bound_session(c);
    str language = s ? s->get(str("langsel")) : str();
    if (language.empty()) language = str("en");
    if (!item.field(1, ' ').empty()) {
        static const std::map<str, str> no_variables;
        return translate_with_arguments(page, item, language, s ? s->variables : no_variables);
    }
    return dictionary_lookup(page, item, language);
}

str translate_with_arguments(const str& page, const str& item, const str& language,
                             const std::map<str, str>& variables) {
    str text = dictionary_lookup(page, item.field(0, ' ').trim(blanks), language);
    for (int i = 0;; i++) {
        str name = item.field(i + 1, ' ');
        if (name.empty()) break;
        str placeholder = str("{") + str(i, 0) + str("}");
        int at = text.find(placeholder);
        if (at < 0) break;
        auto v = variables.find(name);
        str value = v == variables.end() ? str() : html_escape_numeric(v->second);
        text = text.left(at) + value + text.substr(at + placeholder.length());
    }
    return text;
}
