// The file server: one requested file name to its answer. Templates are
// filled anew for every request and never answered with 304; static files
// carry Last-Modified and "Cache-Control: public" and get a 304 when the
// browser's copy is the same. Control side, under ctrl_run_mutex.
#include "web/server/file_server.h"

#include "core/clock.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "db/http_session.h"
#include "net/access_list.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "webfiles/web_file_store.h"

namespace {

bool ends_with(const str& name, const char* ending) {
    str e(ending);
    return name.length() >= e.length() && name.right(e.length()) == e;
}

// The first five words of both texts are the same (the rest is not compared).
bool same_date_text(const str& a, const str& b) {
    for (int i = 0; i < 5; i++)
        if (a.word(i, str::space) != b.word(i, str::space)) return false;
    return true;
}

// Fills the template into the connection's body.
void fill_template(http_connection& c, const str& content, const str& name) {
    c.suppress_depth = 0;
    c.status = 200;
    if (web_routes.expand_template)
        web_routes.expand_template(c, content, name);
    else
        c.body += content;
}

void send_static_file(http_connection& c, const str& name, const str& content, const str& last_modified,
                      const str& if_modified_since) {
    str common = str("Date: ") + http_date_text(0) + str("\r\n") + server_identification_line() +
                 str(security_headers) + str("Connection: Keep-Alive\r\n");
    if (!last_modified.empty() && same_date_text(if_modified_since, last_modified)) {
        send(c, c.version + str(" 304 Not Modified\r\n") + common + str("Keep-Alive: timeout=15\r\n\r\n"));
        return;
    }
    str head = c.version + str(" 200 Ok\r\n") + common;
    if (!last_modified.empty())
        head += str("Keep-Alive: timeout=15\r\nLast-Modified: ") + last_modified + str("\r\nCache-Control: public\r\n");
    head += str("Content-Type: ") + content_type_of_file(name) + str("\r\nContent-Length: ") +
            str(content.length(), 0) + str("\r\n\r\n");
    send(c, head + content);
}

// A page of a stream has been built: what followed its wait is not shown
// (the next part builds the page anew). A page that no longer waits, or
// that its session may not see, ends the stream, the former as its last
// part: no answer with a head of its own may go into the stream.
void finish_pushed_page(http_connection& c, int parts_before) {
    if (c.stream_parts != parts_before && c.status == 200) {
        c.body.clear();
        return;
    }
    if (c.status == 200 && !c.body.empty()) send(c, pushed_page_part(c, c.body));
    c.body.clear();
    end_pushed_page(c);
}

}  // namespace

str content_type_of_file(const str& name) {
    static const char* const types[][2] = {{".gif", "image/gif"}, {".jpg", "image/jpg"},    {".tif", "image/tiff"},
                                           {".bmp", "image/bmp"}, {".ico", "image/x-icon"}, {".css", "text/css"},
                                           {".png", "image/png"}, {".wav", "audio/wav"}};
    // The reference of the template commands, shown as the text it is.
    if (ends_with(name, ".md")) return str("text/plain; charset=utf-8");
    str ending = name.length() < 4 ? name : name.right(4);
    for (const auto& type : types)
        if (ending == type[0]) return str(type[1]);
    return str("application/octet-stream");
}

web_file_kind web_file_kind_of(const str& name, str& content_type) {
    str field = name.field(1, '.');
    if (field == "htm" || field == "html") {
        content_type = str("text/html");
        return file_page_template;
    }
    if (field == "xml") {
        content_type = str("text/xml");
        return file_page_template;
    }
    if (field == "txt") {
        content_type = str("text/plain");
        return file_page_template;
    }
    if (ends_with(name, ".js")) {
        content_type = str("application/x-javascript");
        return file_script_template;
    }
    if (ends_with(name, ".csv")) {
        content_type = str("application/csv;charset=utf-8");
        return file_csv_template;
    }
    content_type = content_type_of_file(name);
    return file_static;
}

void serve_web_file(http_connection& c, const str& requested, const str& if_modified_since, int domain, int user) {
    report_web_success(c);
    str name = requested, content, last_modified;
    if (name == "img/l11.gif") {
        str logo = ctrl_read_registry(setting::app_logo);
        if (!logo.empty()) content = load_file(logo);
        if (!content.empty()) {
            name = logo;
        } else {
            if (!logo.empty()) log_line(log_webserver, level_detail, "Webserver: Could not read file %s", &logo);
            content = builtin_logo();
        }
    } else {
        if (http_session* s = bound_session(c)) {
            domain = s->get(str("domain")).to_int();
            user = s->get(str("id")).to_int();
        }
        content = get_web_file(name, last_modified, domain, user);
    }
    bool streaming = !c.stream_boundary.empty();
    if (content.empty() && streaming) {
        c.body.clear();
        end_pushed_page(c);
        return;
    }
    if (content.empty()) {
        str detail;
        if (http_session* s = bound_session(c)) {
            detail = s->get(str("err_web"));
            s->set(str("err_web"), str());
        }
        send_error_page(c, str("404 Not Found"), str("File ") + name + str(" not found."), detail);
        return;
    }
    str type;
    web_file_kind kind = web_file_kind_of(name, type);
    if (kind == file_static) {
        send_static_file(c, name, content, last_modified, if_modified_since);
        return;
    }
    int parts = c.stream_parts;
    fill_template(c, content, name);
    if (streaming || c.stream_parts != parts) {
        finish_pushed_page(c, parts);
        return;
    }
    if (kind != file_page_template || c.status == 200) {
        send_page_answer(c, type);
        return;
    }
    c.body.clear();
    if (c.status == 403)
        send_error_page(c, str("403 Permission Denied"), str("Please log in with the appropriate permissions"), str());
    else
        send_error_page(c, str("404 Not Found"), str("File ") + name + str(" not found"), str());
}
