// Pages asked for through the web, queued as "permanent" rows of the page
// queue (their file belongs to the requester and stays), and the stop of a
// page from the web. Control side, under ctrl_run_mutex.
#include "apps/groups/page_requests.h"

#include "apps/groups/paging.h"
#include "callcontrol/call_lifecycle.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/tables.h"

namespace {

str number(int n) { return str(n, 0); }

// A name of the recordings folder itself, never a path out of it.
bool plain_file_name(const str& file) {
    if (file.empty() || file.contains('/') || file.contains('\\')) return false;
    return !(file == "..") && !(file == ".");
}

// Whether one of the account's own messages (voice messages, recordings)
// names the file: nobody pages the office with somebody else's recording.
bool own_file(int account, const str& path) {
    for (int m : messages.search("filename", path, db_table::no_limit, 0, false))
        if (messages.get_int(m, "user") == account) return true;
    return false;
}

void queue_page(int requester, int account, const str& path) {
    int row = messages.new_row(false);
    if (!row) return;
    const struct {
        const char* column;
        str value;
    } cells[] = {
        {"user", number(account)},
        {"from", str("<") + user_sip_uri(requester, 0) + str(">")},
        {"to", str("<") + user_sip_uri(account, 0) + str(">")},
        {"start", ms_timestamp().to_text()},
        {"type", str("page")},
        {"new", str("permanent")},
        {"filename", path},
    };
    for (const auto& cell : cells)
        messages.set(row, str(cell.column), cell.value, db_table::in_memory, db_table::silently);
    messages.write_row(row, true);
}

}  // namespace

bool page_request_from_web(int requester, int domain, const str& account_name, const str& file) {
    str requester_name = user_name(requester);
    log_line(log_app, level_event, "Hoot %s: Request received from %s to play %s", &account_name, &requester_name,
             &file);
    int account = find_user(domain, account_name, false, false);
    if (!account || !is_hoot(account)) {
        log_line(log_app, level_event, "Hoot: %s Not a paging account", &account_name);
        return false;
    }
    if (!may_page(account, requester)) {
        log_line(log_app, level_event, "Hoot %s: %s may not page this group", &account_name, &requester_name);
        return false;
    }
    str path = str("recordings/") + file;
    if (!plain_file_name(file) || !own_file(requester, path)) {
        log_line(log_app, level_event, "Hoot %s: %s is no recording of %s", &account_name, &file, &requester_name);
        return false;
    }
    queue_page(requester, account, path);
    start_next_recorded_page(account);
    return true;
}

void stop_page_from_web(int account, int message) {
    log_line(log_app, level_info, str("Web interface requested to stop this paging"));
    if (!messages.has_row(message) || messages.get_int(message, "user") != account ||
        !(messages.cell_is(message, "type", "page")))
        return;
    int page = system_page_of(account);
    if (!page) return;
    // A recording still being made is no queued page yet.
    if (messages.cell_is(message, "new", "true")) return;
    messages.set(message, "new", str("marked_for_delete"), db_table::to_file, db_table::notify);
    // Only the page that plays is hung up: deleting a page that waits must
    // not cut off another one.
    if (cobjs.get_int(page, "i3") == message) hangup_all_legs(page, 486, str(c_busy));
}
