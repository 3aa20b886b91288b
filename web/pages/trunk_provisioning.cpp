// Trunks provisioned by request: the checks of name and domain first, then
// the row, written once, whose change callback sets the trunk up.
#include "web/pages/trunk_provisioning.h"

#include "core/log_helpers.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/new_domain.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "routing/co_lines.h"
#include "routing/rates.h"
#include "web/pages/trunk_pages.h"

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

str new_uuid() { return make_urn_uuid(); }

// The form's fields and their columns after the name, type and to, in the
// order written; the password has its own step between to and dir.
struct form_column {
    const char* column;
    const char* field;
    const char* fallback;
};

const form_column form_columns[] = {
    {"dir", "dir", ""},
    {"dis", "dis", ""},
    {"global", "reg_global", ""},
    {"reg_display", "reg_display", ""},
    {"reg_account", "reg_account", ""},
    {"reg_registrar", "reg_registrar", ""},
    {"reg_keep", "reg_keep", ""},
    {"reg_user", "reg_user", ""},
    {"icid", "icid", ""},
    {"require", "require", ""},
    {"outbound_proxy", "outbound_proxy", ""},
    {"remote_party", "remote_party", ""},
    {"dial_extension", "dial_extension", ""},
    {"prefix", "prefix", ""},
    {"trusted", "trusted", ""},
    {"redirect", "redirect", ""},
    {"rfcrtp", "rfcrtp", ""},
    {"analog", "analog", ""},
    {"prack", "prack", ""},
    {"send_email", "send_email", ""},
    {"use_uuid", "use_uuid", ""},
    {"use_epid", "use_epid", ""},
    {"ring180", "ring180", ""},
    {"failover", "failover", ""},
    {"privacy", "privacy", ""},
    {"hru", "hru", "{request-uri}"},
    {"hf", "hf", "{trunk}"},
    {"ht", "ht", "{request-uri}"},
    {"hpai", "hpai", ""},
    {"hppi", "hppi", ""},
    {"hrpi", "hrpi", ""},
    {"hpr", "hpr", ""},
    {"hcv", "hcv", ""},
    {"bcp", "bcp", ""},
    {"glob", "glob", ""},
    {"request_timeout", "request_timeout", ""},
    {"codecs", "codecs", ""},
    {"codec_lock", "codec_lock", ""},
    {"dtmf_mode", "dtmf_mode", ""},
    {"expires", "expires", ""},
    {"from_user", "from_user", ""},
    {"tel", "tel", ""},
    {"dtmf", "dtmf", ""},
    {"aadr", "aadr", ""},
    {"interoffice", "interoffice", ""},
    {"dialplan", "dialplan", ""},
    {"cid_update", "cid_update", ""},
    {"ignore_18x_sdp", "ignore_18x_sdp", ""},
    {"user_defined_hdr", "user_defined_hdr", ""},
    {"hd", "hd", ""},
    {"cobusy", "cobusy", ""},
};

str field_of(const std::map<str, str>& fields, const char* name) {
    auto it = fields.find(str(name));
    return it == fields.end() ? str() : it->second;
}

}  // namespace

str random_hex4(unsigned mask, unsigned bits) {
    unsigned value = (static_cast<unsigned>(get_random()) & mask) | bits;
    static const char hex[] = "0123456789abcdef";
    char digits[4] = {hex[(value >> 12) & 15], hex[(value >> 8) & 15], hex[(value >> 4) & 15], hex[value & 15]};
    return str(digits, 4);
}

str make_urn_uuid() {
    str out("urn:uuid:");
    out += random_hex4(0xFFFF, 0) + random_hex4(0xFFFF, 0) + str("-");
    out += random_hex4(0xFFFF, 0) + str("-");
    out += random_hex4(0x0FFF, 0x4000) + str("-");
    out += random_hex4(0x3FFF, 0x8000) + str("-");
    out += random_hex4(0xFFFF, 0) + random_hex4(0xFFFF, 0) + random_hex4(0xFFFF, 0);
    return out;
}

void set_trunk_column_from_form(int trunk, const str& column, const std::map<str, str>& fields, const char* field,
                                const char* fallback) {
    auto it = fields.find(str(field));
    if (it != fields.end())
        trunks.set(trunk, column, it->second, db_table::in_memory, db_table::silently);
    else if (*fallback)
        trunks.set(trunk, column, str(fallback), db_table::in_memory, db_table::silently);
}

void add_trunk_from_form(http_session& session, std::map<str, str>& fields) {
    session.erase(str("dom_exists"));
    session.erase(str("dom_name"));
    str name = field_of(fields, "name").trim(str::lws);
    if (!valid_trunk_name(name)) {
        session.set(str("dom_name"), "true");
        session.set(str("tname"), name);
        return;
    }
    str given = field_of(fields, "trunk");
    int domain = session.get(str("domain")).to_int();
    if (domain <= 0 || !domains.has_row(domain)) return;
    int same = trunks.find("domain", str(domain, 0), "name", name);
    if (same > 0 && (given.empty() || same != given.to_int())) {
        session.set(str("dom_exists"), "true");
        session.set(str("name"), name);
        str domain_text = domain_name(domain);
        log_line(log_trunk, level_verbose, "Trunk %s in domain %s already exists", &name, &domain_text);
        return;
    }
    int trunk = 0;
    if (!given.empty()) {
        trunk = given.to_int();
        if (trunk <= 0 || !trunks.has_row(trunk)) return;
        if (session.level != level_administrator && trunks.get_int(trunk, "domain") != domain) {
            str own = domain_name(domain);
            log_line(log_webserver, level_warning, "Trunk %d is not a trunk of domain %s; not changed", trunk, &own);
            return;
        }
    } else {
        trunk = trunks.new_row(false);
        if (trunk == 0) return;
        str type = field_of(fields, "type"), domain_text = domain_name(domain);
        log_line(log_trunk, level_verbose, "Adding new trunk %s (id=%d, type=%s) in domain %s", &name, trunk, &type,
                 &domain_text);
        fields[str("trunk")] = str(trunk, 0);
        trunks.set(trunk, "uuid", make_urn_uuid(), db_table::in_memory, db_table::silently);
        trunks.set(trunk, "domain", str(domain, 0), db_table::in_memory, db_table::silently);
    }
    trunks.set(trunk, "name", name, db_table::in_memory, db_table::silently);
    set_trunk_column_from_form(trunk, str("type"), fields, "type", "");
    set_trunk_column_from_form(trunk, str("to"), fields, "to", "");
    // The form shows a stored password as the mask; sent back unchanged,
    // the mask keeps the stored password.
    auto first = fields.find("pass1"), second = fields.find("pass2");
    if (first != fields.end() && second != fields.end() && first->second == second->second &&
        first->second != trunk_password_mask)
        trunks.set(trunk, "reg_pass", first->second, db_table::in_memory, db_table::silently);
    for (const form_column& c : form_columns)
        set_trunk_column_from_form(trunk, str(c.column), fields, c.field, c.fallback);
    trunks.write_row(trunk, true);
    if (fields.count("co_lines") && fields.count("dialog_permission"))
        set_trunk_co_lines(trunk, fields[str("co_lines")], fields[str("dialog_permission")], session);
    session.erase(str("name"));
}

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
    if (change && (trunk <= 0 || !trunks.has_row(trunk) || trunks.get_int(trunk, "domain") != domain)) {
        log_line(log_soap, level_event, "Trunk %d is not a trunk of the domain", trunk);
        return 0;
    }
    int same = trunks.find("domain", str(domain, 0), "name", name);
    if (same > 0 && same != trunk) {
        log_line(log_soap, level_event, "Trunk name %s is already used", &name);
        return 0;
    }
    if (!change) {
        trunk = trunks.new_row(false);
        if (trunk == 0) return 0;
        trunks.set(trunk, "domain", str(domain, 0), db_table::in_memory, db_table::silently);
        trunks.set(trunk, "uuid", new_uuid(), db_table::in_memory, db_table::silently);
    }
    trunks.set(trunk, "name", name, db_table::in_memory, db_table::silently);
    for (const char* column : trunk_columns) {
        auto it = parameters.find(str(column));
        if (change && it == parameters.end()) continue;
        str value = it == parameters.end() ? str() : it->second;
        if (first_word_only(str(column))) value = value.word(0, str::lws);
        trunks.set(trunk, str(column), value, db_table::in_memory, db_table::silently);
    }
    trunks.write_row(trunk, true);
    if (!change || parameters.count("co_lines") || parameters.count("dialog_permission")) {
        str lines = parameter(parameters, "co_lines");
        str permission = parameter(parameters, "dialog_permission");
        if (change) {
            str old_lines, old_permission;
            list_trunk_co_lines(trunk, old_lines, old_permission);
            if (!parameters.count("co_lines")) lines = old_lines;
            if (!parameters.count("dialog_permission")) permission = old_permission;
        }
        set_trunk_co_lines(trunk, lines, permission, session);
    }
    return trunk;
}

int delete_trunk(http_session& session, int trunk) {
    if (!trunks.has_row(trunk)) return 1;
    set_trunk_co_lines(trunk, str(), str(), session);
    for (int entry : dial_plan_entry.search("trunk", str(trunk, 0), db_table::no_limit, 0, false))
        delete_dial_plan_entry(entry);
    delete_trunk_rates(trunk);
    trunks.delete_row(trunk);
    return 1;
}
