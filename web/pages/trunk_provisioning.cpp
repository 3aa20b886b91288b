// Trunks provisioned by request: the checks of name and domain first, then
// the row, written once, whose change callback sets the trunk up.
#include "web/pages/trunk_provisioning.h"

#include "core/log_helpers.h"
#include "db/account_delete.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "routing/co_lines.h"
#include "routing/rates.h"

namespace {

const char* const trunk_columns[] = {
    "type",
    "to",
    "reg_pass",
    "dir",
    "dis",
    "global",
    "reg_display",
    "reg_account",
    "reg_registrar",
    "reg_keep",
    "reg_user",
    "icid",
    "require",
    "outbound_proxy",
    "remote_party",
    "dial_extension",
    "prefix",
    "trusted",
    "redirect",
    "rfcrtp",
    "analog",
    "prack",
    "send_email",
    "use_uuid",
    "ring180",
    "failover",
    "hru",
    "hf",
    "ht",
    "hpai",
    "hppi",
    "hrpi",
    "hpr",
    "hcv",
    "bcp",
    "glob",
    "request_timeout",
    "codecs",
    "codec_lock",
    "dtmf_mode",
    "expires",
    "from_user",
    "tel",
    "dtmf",
    "aadr",
    "interoffice",
    "dialplan",
    "cid_update",
    "ignore_18x_sdp",
    "user_defined_hdr",
    "hd",
    "cobusy",
};

const char* const first_word_columns[] = {"reg_account", "reg_registrar", "reg_keep",
                                          "reg_user",    "icid",          "outbound_proxy"};

bool first_word_only(const str& column) {
    for (const char* c : first_word_columns)
        if (column.equals(c)) return true;
    return false;
}

bool valid_trunk_name(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++)
        if (!valid_dial_plan_char(name.at(i))) return false;
    return true;
}

str parameter(const std::map<str, str>& parameters, const char* name) {
    auto it = parameters.find(str(name));
    return it == parameters.end() ? str() : it->second;
}

str new_uuid() {
    str b = random_bytes(16);
    static const char hex[] = "0123456789abcdef";
    str out("urn:uuid:");
    for (int i = 0; i < 16; i++) {
        unsigned char c = b.at(i);
        if (i == 6) c = static_cast<unsigned char>((c & 0x0f) | 0x40);
        if (i == 8) c = static_cast<unsigned char>((c & 0x3f) | 0x80);
        if (i == 4 || i == 6 || i == 8 || i == 10) out += "-";
        out += str(&hex[c >> 4], 1);
        out += str(&hex[c & 15], 1);
    }
    return out;
}

}  // namespace

int add_trunk_from_soap(http_session& session, const std::map<str, str>& parameters) {
    int domain = session.get(str("domain")).to_int();
    str name = parameter(parameters, "name").trim(str::lws);
    int trunk = parameter(parameters, "trunk").to_int();
    if (domain <= 0 || !domains.has_row(domain)) return 0;
    if (!valid_trunk_name(name)) {
        log_line(log_soap, level_event, "Trunk name %s is not valid", &name);
        return 0;
    }
    bool change = !parameter(parameters, "trunk").empty();
    if (change && (trunk <= 0 || !trunks.has_row(trunk) || trunks.get(trunk, str("domain")).to_int() != domain)) {
        log_line(log_soap, level_event, "Trunk %d is not a trunk of the domain", trunk);
        return 0;
    }
    int same = trunks.find(str("domain"), str(domain, 0), str("name"), name);
    if (same > 0 && same != trunk) {
        log_line(log_soap, level_event, "Trunk name %s is already used", &name);
        return 0;
    }
    if (!change) {
        trunk = trunks.new_row(false);
        if (trunk == 0) return 0;
        trunks.set(trunk, str("domain"), str(domain, 0), db_table::in_memory, db_table::silently);
        trunks.set(trunk, str("uuid"), new_uuid(), db_table::in_memory, db_table::silently);
    }
    trunks.set(trunk, str("name"), name, db_table::in_memory, db_table::silently);
    for (const char* column : trunk_columns) {
        auto it = parameters.find(str(column));
        if (change && it == parameters.end()) continue;
        str value = it == parameters.end() ? str() : it->second;
        if (first_word_only(str(column))) value = value.word(0, str::lws);
        trunks.set(trunk, str(column), value, db_table::in_memory, db_table::silently);
    }
    trunks.write_row(trunk, true);
    if (!change || parameters.count(str("co_lines")) || parameters.count(str("dialog_permission"))) {
        str lines = parameter(parameters, "co_lines");
        str permission = parameter(parameters, "dialog_permission");
        if (change) {
            str old_lines, old_permission;
            list_trunk_co_lines(trunk, old_lines, old_permission);
            if (!parameters.count(str("co_lines"))) lines = old_lines;
            if (!parameters.count(str("dialog_permission"))) permission = old_permission;
        }
        set_trunk_co_lines(trunk, lines, permission, session);
    }
    return trunk;
}

int delete_trunk(http_session& session, int trunk) {
    if (!trunks.has_row(trunk)) return 1;
    set_trunk_co_lines(trunk, str(), str(), session);
    for (int entry : dial_plan_entry.search(str("trunk"), str(trunk, 0), db_table::no_limit, 0, false))
        delete_dial_plan_entry(entry);
    delete_trunk_rates(trunk);
    trunks.delete_row(trunk);
    return 1;
}
