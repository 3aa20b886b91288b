// The template loops. The rows come from the session's own account only
// (its call records, its domain's and its own address book), never from a
// row number of the request. Control side, under ctrl_run_mutex.
#include "web/templates/template_loops.h"

#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "sip/name_addr.h"
#include "web/pages/party_text.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"
#include "web/templates/template_scanner.h"

namespace {

// The row matches when the typed digits begin the keypad form of either name.
bool name_matches(const str& first, const str& last, const str& digits) {
    int n = digits.length();
    auto starts = [&](const str& name) {
        return name.length() >= n && directory_keypad_digits(name.left(n)) == digits;
    };
    return starts(first) || starts(last);
}

str joined_name(const str& first, const str& last) {
    if (first.empty()) return last;
    if (last.empty()) return first;
    return first + str(" ") + last;
}

void add_entry(directory_results& results, const str& first, const str& last, const str& number, const str& display) {
    results[last + str(" ") + first + str(" ") + number] =
        directory_entry{first, last, joined_name(first, last), number, display};
}

void expand_call_list(http_connection& c, http_session& s, const char* type, const str& body, const str& page) {
    str id = s.get(str("id"));
    int account = id.to_int();
    // The session's language when it has one; a phone's list, fetched
    // without a page session, in the account's.
    str zone = user_timezone(account), language = s.get(str("langsel"));
    if (language.empty()) language = user_web_language(account);
    std::set<int> rows = cdre.search("u", id, "ct", str(type), call_list_rows, 0, true);
    // The other party: for a call the extension made, its From is the
    // extension itself and the number it dialled is the To.
    bool dialled = *type == 'd';
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (c.status != 200) return;
        name_addr party(dialled ? cdre.get(*it, "t") : cdre.get(*it, "f"));
        str number = party.get_uri().get_user(), name = party.get_display_name();
        s.set(str("name"), name.empty() ? number : name);
        s.set(str("number"), number);
        s.set(str("time"), format_date_time(cdre.get(*it, "s"), zone, language, false, false));
        expand_template(c, body, page);
        // A row's commands may release the lock (a pushed page waits):
        // a session removed meanwhile takes no more rows.
        if (bound_session(c) != &s) return;
    }
}

void expand_directory(http_connection& c, http_session& s, const str& loop_text, const str& body, const str& page) {
    auto match = s.arguments.find("match");
    str digits = match == s.arguments.end() ? str() : match->second;
    int limit = loop_text.field(1, ' ').to_int();
    if (limit <= 0) limit = 20;
    int account = s.get(str("id")).to_int();
    if (account <= 0 || !users.has_row(account) || !users.cell_is(account, "type", "extensions")) return;
    int extension = users.get_int(account, "id");
    if (extension <= 0) return;
    int domain = user_domain(account);
    directory_results results;
    str preference = extensions.get(extension, "adrbook_pref");
    if (preference != "personal") search_domain_address_book(results, str(domain, 0), digits, limit);
    if (preference != "domain") search_personal_address_book(results, str(account, 0), digits, limit);
    if (!extensions.cell_is(extension, "include_local", "false")) {
        for (int user :
             users.search("domain", str(domain, 0), "type", str("extensions"), db_table::no_limit, 0, false)) {
            int row = users.get_int(user, "id");
            str first = extensions.get(row, "first_name"), last = extensions.get(row, "display_name");
            if ((first.empty() && last.empty()) || !name_matches(first, last, digits)) continue;
            str number = user_name(user);
            add_entry(results, first, last, number, number);
        }
    }
    for (const auto& r : results) {
        if (limit <= 0 || c.status != 200) break;
        s.set(str("first_name"), r.second.first_name);
        s.set(str("last_name"), r.second.last_name);
        s.set(str("name"), r.second.name);
        s.set(str("number"), r.second.number);
        s.set(str("display"), r.second.display);
        expand_template(c, body, page);
        if (bound_session(c) != &s) return;
        limit--;
    }
}

}  // namespace

str directory_keypad_digits(const str& text) {
    static const char letters[] = "22233344455566677778889999";
    str out;
    for (int i = 0; i < text.length(); i++) {
        int b = text.at(i);
        if (b >= 'a' && b <= 'z') b -= 'a' - 'A';
        out += b >= 'A' && b <= 'Z' ? letters[b - 'A'] : '0';
    }
    return out;
}

void collect_address_book_matches(directory_results& results, const std::set<int>& rows, const str& digits, int limit) {
    for (int row : rows) {
        if (limit <= 0) break;
        str first = adrbook.get(row, "first"), last = adrbook.get(row, "name");
        if ((first.empty() && last.empty()) || !name_matches(first, last, digits)) continue;
        str number = adrbook.get(row, "number");
        if (number.empty()) continue;
        add_entry(results, first, last, number, adrbook.get(row, "display_number"));
        limit--;
    }
}

void search_domain_address_book(directory_results& results, const str& domain, const str& digits, int limit) {
    collect_address_book_matches(results, adrbook.search("domain", domain, "user", str(), db_table::no_limit, 0, false),
                                 digits, limit);
}

void search_personal_address_book(directory_results& results, const str& user, const str& digits, int limit) {
    collect_address_book_matches(results, adrbook.search("user", user, db_table::no_limit, 0, false), digits, limit);
}

void expand_template_loop(http_connection& c, const str& loop_text, const str& body, const str& page) {
    http_session* s = bound_session(c);
    if (!s) return;
    str type = loop_text.field(0, ' ');
    if (type == "missed")
        expand_call_list(c, *s, "m", body, page);
    else if (type == "dialed")
        expand_call_list(c, *s, "d", body, page);
    else if (type == "received")
        expand_call_list(c, *s, "r", body, page);
    else if (type == "adrbook")
        expand_directory(c, *s, loop_text, body, page);
    else
        log_line(log_webserver, level_notice, "Unknown loop type %s", &type);
}
