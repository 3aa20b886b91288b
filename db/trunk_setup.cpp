// The trunk set-up messages, the trunks' change callback, their start-up and
// the trunk list of the templates. Called by the account and domain
// operations, the table store and the main thread under ctrl_run_mutex; it
// never writes a trunk column with notification itself.
#include "db/trunk_setup.h"

#include <map>
#include <set>

#include "bus/trunk_messages.h"
#include "core/html_text.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "db/tables.h"
#include "db/trunk_headers.h"
#include "net/bytes.h"

str domain_names_text(int domain) {
    str out;
    const str name("name");
    for (int row : domain_alias.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        if (!out.empty()) out += ' ';
        out += domain_alias.get(row, name);
    }
    return out;
}

str trunk_did_list(int domain) {
    bool only_global = !domains.get(domain, "country_code").empty();
    std::set<str> names;
    const str name("name");
    for (int row : user_alias.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        str n = user_alias.get(row, name);
        if (n.empty() || (only_global && n.at(0) != '+')) continue;
        names.insert(n);
    }
    str out;
    for (const str& n : names) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

void send_trunk_setup(int trunk) {
    auto col = [trunk](const char* c) { return trunks.get(trunk, str(c)); };
    int domain = col("domain").to_int();
    str area = domains.get(domain, "area_code");
    if (area.at(0) == '0') area = area.substr(1);
    setup_trunk_args v;
    v.name = str(trunk, 0);
    v.trunk_name = col("name");
    v.display_name = col("reg_display");
    if (col("type").equals("register")) v.account = col("reg_account");
    v.registrar = col("reg_registrar");
    v.username = col("reg_user");
    v.password = col("reg_pass");
    v.outbound_proxy = col("outbound_proxy");
    v.expires = col("expires");
    v.keepalive = col("reg_keep");
    v.request_timeout = col("request_timeout");
    v.rfc_rtp = col("rfcrtp");
    v.analog_trunk = col("analog");
    v.support_prack = col("prack");
    v.dtmf = col("dtmf");
    v.use_uuid = col("use_uuid");
    v.uuid = col("uuid");
    v.inter_office = col("interoffice");
    v.dial_plan = col("dialplan");
    v.direction = col("dir");
    v.disabled = col("dis");
    v.proxy_require = col("require");
    v.address = col("aadr");
    v.domains = domain_names_text(domain);
    v.did = trunk_did_list(domain);
    v.area_code = area;
    v.country_code = domains.get(domain, "country_code");
    v.cid_update = col("cid_update");
    // The trunk's line secret is made once and kept in its row, so the
    // carrier's Contact stays the same over restarts. Written without the
    // notification: the set-up under way must not start another one.
    str line = col("line");
    if (line.empty()) {
        line = random_string(16);
        trunks.set(trunk, "line", line, db_table::to_file, db_table::silently);
    }
    v.line = line;
    post_setup_trunk(v);
}

void trunks_changed(db_table& table, int row) {
    if (table.get(row, "name").empty())
        post_delete_trunk(str(row, 0));
    else if (table.get(row, "hf").empty())
        // A trunk added while the system runs gets the header templates a
        // trunk present at start-up gets; their write notifies again and
        // that sends the set-up.
        set_default_trunk_headers(row, table.get(row, "privacy"));
    else
        send_trunk_setup(row);
}

void set_trunk_state(int trunk, const str& column, const str& value) {
    trunks.set(trunk, column, value, db_table::to_file, db_table::silently);
}

void init_trunks() {
    mutex_hold hold(ctrl_run_mutex, "init_trunks", __LINE__);
    for (int row : trunks.list_rows(db_table::no_limit, 0, false)) {
        // Written with notification as at every start; no callback is
        // installed yet, so this sends no second set-up.
        trunks.set(row, "status", str(), db_table::to_file, db_table::notify);
        trunks.set(row, "minor", str(), db_table::to_file, db_table::notify);
        send_trunk_setup(row);
    }
    trunks.set_change_callback(trunks_changed);
}

str trunk_options(const str& domain, const str& tmpl) {
    std::map<str, str> rows;
    const str name("name");
    for (int row : trunks.search("domain", domain, db_table::no_limit, 0, false)) {
        str n = trunks.get(row, name);
        rows[n] = substitute_dollar_args(tmpl, str(row, 0), html_escape(n));
    }
    return html_highlight_rows(rows);
}
