// The scan of one page template: the scanner pages and mails share
// (webfiles/template_scan.h) copies it into the connection's body and
// replaces the three kinds of markup on the way. Runs on the connection's
// thread under ctrl_run_mutex; nested scans of one page share its body and
// suppress_depth.
#include "web/templates/template_scanner.h"

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"
#include "web/templates/template_commands.h"
#include "web/templates/template_loops.h"
#include "webfiles/dictionary.h"
#include "webfiles/template_scan.h"

namespace {

const str blanks(" \t\r\n");

// How deep the scans of this thread are nested; a connection thread builds
// one page at a time.
thread_local int scan_depth = 0;

// The page's side of the scan (webfiles/template_scan.h): the commands,
// translations and loops of the connection, whose blocks hide the output
// through its suppress_depth.
struct page_scan {
    http_connection& c;
    const str& page;

    bool output_on() const { return c.suppress_depth == 0; }
    bool stopped() const { return c.status != 200; }
    int command(const str& text) { return handle_ssi(c, text, page); }
    str translate(const str& text) { return translate_item(c, page, text); }
    void loop(const str& head, const str& body) { expand_template_loop(c, head, body, page); }
};

}  // namespace

void expand_template(http_connection& c, const str& text, const str& page) {
    if (scan_depth >= template_depth_limit) {
        log_line(log_webserver, level_error, "Template %s: included files and loops nested too deeply", &page);
        return;
    }
    scan_depth++;
    page_scan host{c, page};
    scan_template<page_syntax>(host, c.body, text);
    scan_depth--;
}

str translate_item(http_connection& c, const str& page, const str& item) {
    http_session* s = bound_session(c);
    str language = s ? s->get(str("langsel")) : c.language;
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
