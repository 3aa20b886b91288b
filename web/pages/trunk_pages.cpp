// The trunk pages. Control side, under ctrl_run_mutex.
#include "web/pages/trunk_pages.h"

#include <map>

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "routing/co_lines.h"
#include "settings/settings_registry.h"
#include "web/pages/page_rows.h"
#include "webfiles/dictionary.h"

const str trunk_password_mask("********");

namespace {

// Session variable and column of the edit form, in the form's order; the
// password has a row of its own.
const char* const form_fields[][2] = {
    {"tname", "name"},
    {"type", "type"},
    {"to", "to"},
    {"dir", "dir"},
    {"dis", "dis"},
    {"reg_global", "global"},
    {"reg_display", "reg_display"},
    {"reg_account", "reg_account"},
    {"icid", "icid"},
    {"reg_registrar", "reg_registrar"},
    {"reg_keep", "reg_keep"},
    {"reg_user", "reg_user"},
    {"require", "require"},
    {"outbound_proxy", "outbound_proxy"},
    {"remote_party", "remote_party"},
    {"dial_extension", "dial_extension"},
    {"prefix", "prefix"},
    {"trusted", "trusted"},
    {"redirect", "redirect"},
    {"rfcrtp", "rfcrtp"},
    {"analog", "analog"},
    {"prack", "prack"},
    {"send_email", "send_email"},
    {"use_uuid", "use_uuid"},
    {"use_epid", "use_epid"},
    {"ring180", "ring180"},
    {"failover", "failover"},
    {"hru", "hru"},
    {"hf", "hf"},
    {"ht", "ht"},
    {"hpai", "hpai"},
    {"hppi", "hppi"},
    {"hrpi", "hrpi"},
    {"hpr", "hpr"},
    {"hcv", "hcv"},
    {"bcp", "bcp"},
    {"glob", "glob"},
    {"request_timeout", "request_timeout"},
    {"codecs", "codecs"},
    {"codec_lock", "codec_lock"},
    {"dtmf_mode", "dtmf_mode"},
    {"expires", "expires"},
    {"from_user", "from_user"},
    {"tel", "tel"},
    {"dtmf", "dtmf"},
    {"aadr", "aadr"},
    {"interoffice", "interoffice"},
    {"dialplan", "dialplan"},
    {"cid_update", "cid_update"},
    {"privacy", "privacy"},
    {"cobusy", "cobusy"},
    {"ignore_18x_sdp", "ignore_18x_sdp"},
    {"user_defined_hdr", "user_defined_hdr"},
    {"hd", "hd"},
};

// Key and column of the text export after the password line; the password
// is written by its own rule.
const char* const export_keys[][2] = {
    {"Direction", "dir"},
    {"Disabled", "dis"},
    {"Global", "global"},
    {"Display", "reg_display"},
    {"RegAccount", "reg_account"},
    {"RegRegistrar", "reg_registrar"},
    {"RegKeep", "reg_keep"},
    {"RegUser", "reg_user"},
    {"Icid", "icid"},
    {"Require", "require"},
    {"OutboundProxy", "outbound_proxy"},
    {"Ani", "remote_party"},
    {"DialExtension", "dial_extension"},
    {"Prefix", "prefix"},
    {"Trusted", "trusted"},
    {"AcceptRedirect", "redirect"},
    {"RfcRtp", "rfcrtp"},
    {"Analog", "analog"},
    {"Prack", "prack"},
    {"SendEmail", "send_email"},
    {"UseUuid", "use_uuid"},
    {"Ring180", "ring180"},
    {"Failover", "failover"},
    {"HeaderRequestUri", "hru"},
    {"HeaderFrom", "hf"},
    {"HeaderTo", "ht"},
    {"HeaderPai", "hpai"},
    {"HeaderPpi", "hppi"},
    {"HeaderRpi", "hrpi"},
    {"HeaderPrivacy", "hpr"},
    {"HeaderRpiCharging", "hcv"},
    {"BlockCidPrefix", "bcp"},
    {"Glob", "glob"},
    {"RequestTimeout", "request_timeout"},
    {"Codecs", "codecs"},
    {"CodecLock", "codec_lock"},
    {"DtmfMode", "dtmf_mode"},
    {"Expires", "expires"},
    {"FromUser", "from_user"},
    {"Tel", "tel"},
    {"TranscodeDtmf", "dtmf"},
    {"AssociatedAddresses", "aadr"},
    {"InterOffice", "interoffice"},
    {"DialPlan", "dialplan"},
    {"UseEpid", "use_epid"},
    {"CidUpdate", "cid_update"},
    {"Ignore18xSDP", "ignore_18x_sdp"},
    {"UserHdr", "user_defined_hdr"},
    {"Diversion", "hd"},
    {"CoBusy", "cobusy"},
};

void add_line(str& out, const char* key, const str& value) {
    out += key;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

void load_trunk_into_session(http_session& session, const str& trunk_id) {
    // Trunks are the administrators' business.
    if (session.level != level_administrator && session.level != level_domain) return;
    int trunk = trunk_id.to_int();
    bool own = trunks.has_row(trunk) && trunks.get_int(trunk, "domain") == session.get(str("domain")).to_int();
    if (session.level != level_administrator && !own) return;
    session.set(str("trunk"), trunk_id);
    for (const auto& field : form_fields) session.set(str(field[0]), trunks.get(trunk, str(field[1])));
    session.set(str("reg_pass"), trunks.get(trunk, "reg_pass").empty() ? str() : trunk_password_mask);
    str lines, permission;
    if (trunk > 0) list_trunk_co_lines(trunk, lines, permission);
    session.set(str("co_lines"), lines);
    session.set(str("dialog_permission"), permission);
}

str trunk_text_export(int trunk) {
    if (trunk <= 0 || !trunks.has_row(trunk)) return str();
    str domain = domain_name(trunks.get_int(trunk, "domain"));
    str out = str_format("# Trunk %d in domain %s\r\n", trunk, &domain);
    add_line(out, "Name", trunks.get(trunk, "name"));
    add_line(out, "Type", trunks.get(trunk, "type"));
    add_line(out, "To", trunks.get(trunk, "to"));
    add_line(out, "RegPass", trunk_password_mask);
    for (const auto& key : export_keys) add_line(out, key[0], trunks.get(trunk, str(key[1])));
    str lines, permission;
    list_trunk_co_lines(trunk, lines, permission);
    add_line(out, "Colines", lines);
    add_line(out, "DialogPermission", permission);
    return out;
}

namespace {

// The import's keys (lower case) and their columns.
const char* const import_keys[][2] = {
    {"tname", "name"},
    {"type", "type"},
    {"to", "to"},
    {"direction", "dir"},
    {"disabled", "dis"},
    {"global", "global"},
    {"display", "reg_display"},
    {"regaccount", "reg_account"},
    {"regregistrar", "reg_registrar"},
    {"regkeep", "reg_keep"},
    {"reguser", "reg_user"},
    {"icid", "icid"},
    {"require", "require"},
    {"outboundproxy", "outbound_proxy"},
    {"ani", "remote_party"},
    {"dialextension", "dial_extension"},
    {"prefix", "prefix"},
    {"trusted", "trusted"},
    {"acceptredirect", "redirect"},
    {"rfcrtp", "rfcrtp"},
    {"analog", "analog"},
    {"prack", "prack"},
    {"sendemail", "send_email"},
    {"useuuid", "use_uuid"},
    {"ring180", "ring180"},
    {"failover", "failover"},
    {"privacy", "privacy"},
    {"headerrequesturi", "hru"},
    {"headerfrom", "hf"},
    {"headerto", "ht"},
    {"headerpai", "hpai"},
    {"headerppi", "hppi"},
    {"headerrpi", "hrpi"},
    {"headerprivacy", "hpr"},
    {"headerrpicharging", "hcv"},
    {"blockcidprefix", "bcp"},
    {"glob", "glob"},
    {"requesttimeout", "request_timeout"},
    {"codecs", "codecs"},
    {"codeclock", "codec_lock"},
    {"dtmfmode", "dtmf_mode"},
    {"expires", "expires"},
    {"fromuser", "from_user"},
    {"tel", "tel"},
    {"transcodedtmf", "dtmf"},
    {"associatedaddresses", "aadr"},
    {"interoffice", "interoffice"},
    {"dialplan", "dialplan"},
    {"useepid", "use_epid"},
    {"cidupdate", "cid_update"},
    {"ignore18xsdp", "ignore_18x_sdp"},
    {"userhdr", "user_defined_hdr"},
    {"diversion", "hd"},
    {"cobusy", "cobusy"},
};

const char* import_column(const str& key) {
    for (const auto& k : import_keys)
        if (key.equals(k[0])) return k[1];
    return nullptr;
}

str trimmed(const str& text) { return text.trim(str(" \t\r\n")); }

}  // namespace

void import_trunk_text(int trunk, const str& text, http_session& session) {
    if (trunk <= 0 || !trunks.has_row(trunk)) return;
    str lines, permission;
    list_trunk_co_lines(trunk, lines, permission);
    bool co_lines_given = false;
    int at = 0, end = text.length();
    while (at < end) {
        int stop = at;
        while (stop < end && text.at(stop) != '\r' && text.at(stop) != '\n') stop++;
        str line = text.substr(at, stop - at);
        // CR, LF, CR LF and LF CR each end one line.
        at = stop;
        if (at < end) {
            char first = static_cast<char>(text.at(at));
            at++;
            if (at < end && (text.at(at) == '\r' || text.at(at) == '\n') && text.at(at) != first) at++;
        }
        int start = 0;
        while (start < line.length() && line.at(start) == ':') start++;
        int colon = line.substr(start).find(":");
        if (colon >= 0) colon += start;
        str key = trimmed(colon < 0 ? line.substr(start) : line.substr(start, colon - start)).to_lower();
        if (key.empty() || key.at(0) == '#') continue;
        str value;
        if (colon >= 0) {
            int from = colon;
            while (from < line.length() && line.at(from) == ':') from++;
            value = trimmed(line.substr(from));
        }
        if (key == "colines") {
            lines = value;
            co_lines_given = true;
        } else if (key == "dialogpermission") {
            permission = value;
            co_lines_given = true;
        } else if (key == "regpass") {
            if (value != trunk_password_mask)
                trunks.set(trunk, "reg_pass", value, db_table::in_memory, db_table::silently);
        } else if (const char* column = import_column(key)) {
            trunks.set(trunk, str(column), value, db_table::in_memory, db_table::silently);
        }
    }
    // One write and one set-up of the trunk for the whole text.
    trunks.write_row(trunk, true);
    if (co_lines_given) set_trunk_co_lines(trunk, lines, permission, session);
}

namespace {

str text_or(const str& text, const char* fallback) { return text.empty() ? str(fallback) : text; }

// Disabled, else the registration state of a registering trunk, else
// enabled; escaped for its cell.
str trunk_status(int trunk, const str& language) {
    str status;
    if (trunks.cell_is(trunk, "dis", "true")) {
        status = text_or(translate(str(), str("disabled"), language), "Disabled");
    } else if (trunks.cell_is(trunk, "type", "register")) {
        status = trunks.get(trunk, "status");
        str minor = trunks.get(trunk, "minor");
        if (!minor.empty()) status += str(" (") + minor + str(")");
    } else {
        status = text_or(translate(str(), str("enabled"), language), "Enabled");
    }
    return html_escape(status);
}

// The name with the id, linked to the edit page when linked, struck
// through when the trunk is disabled.
str trunk_name_cell(int trunk, const char* open, bool linked, const str& link_page) {
    bool disabled = trunks.cell_is(trunk, "dis", "true");
    str name = html_escape(trunks.get(trunk, "name"));
    str cell(open);
    if (disabled) cell += "<strike>";
    if (linked) cell += str_format("<a href=\"%s?trunk=%d\">", &link_page, trunk);
    cell += str_format("%s (%d)", &name, trunk);
    if (linked) cell += "</a>";
    if (disabled) cell += "</strike>";
    return cell + str("</td>");
}

// A column as stored, escaped for its cell: a domain's administrator types
// it, the system administrator's list shows it.
str column_cell(const char* open, int trunk, const char* column) {
    return str(open) + html_escape(trunks.get(trunk, str(column))) + str("</td>");
}

}  // namespace

str html_trunk_list(const http_session& session, int domain, const str& page, const str& link_page, bool may_edit) {
    str language = domain_web_language(domain);
    bool boxes = session.level == level_administrator || ctrl_read_registry(setting::ac_dom_admin) != "false";
    bool disabled_links = !domains.cell_is(domain, "hyper_link", "false");
    str target = html_escape_numeric(link_page), self = html_escape_numeric(page);
    str delete_text = html_escape(text_or(translate_if_present(page, str("delete_link"), language), "Delete"));
    std::map<str, str> rows;
    for (int trunk : trunks.search("domain", str(domain, 0), db_table::no_limit, 0, false)) {
        str type = trunks.get(trunk, "type"), dir = trunks.get(trunk, "dir");
        bool disabled = trunks.cell_is(trunk, "dis", "true");
        str row_cells;
        if (boxes) {
            str box_type = html_escape_numeric(type);
            row_cells += str_format("<td><input type=\"checkbox\" name=%s_%d id=%d/></td>", &box_type, trunk, trunk);
        }
        row_cells += trunk_name_cell(trunk, "<td class=\"name\">", may_edit && (!disabled || disabled_links), target);
        row_cells += column_cell("<td class=\"account\">", trunk, "reg_account");
        row_cells += column_cell("<td class=\"proxy\">", trunk, "outbound_proxy");
        row_cells += str("<td status=\"status\">") + trunk_status(trunk, language) + str("</td>");
        row_cells += "<td class=\"action\" align=center>";
        if (type == "register") row_cells += str_format("<a href=\"%s?trunkreg=%d\">REGISTER</a>", &self, trunk);
        row_cells += "</td>";
        row_cells += str("<td class=\"type\">") + translate(page, type, language) + str("</td>");
        const char* direction = dir == "i" ? "inbound" : dir == "o" ? "outbound" : "both";
        row_cells += str("<td class=\"dir\">") + translate(page, str(direction), language) + str("</td>");
        row_cells += column_cell("<td class=\"ani\">", trunk, "remote_party");
        str global = translate(str(), str(trunks.cell_is(trunk, "glob", "true") ? "yes" : "no"), language);
        row_cells += str("<td class=\"global\">") + global + str("</td>");
        row_cells += column_cell("<td class=\"send\">", trunk, "dial_extension");
        str codecs = translate(str(), str(trunks.get(trunk, "codecs").empty() ? "no" : "yes"), language);
        row_cells += str("<td class=\"codec\">") + codecs + str("</td>");
        // Whoever may edit the trunk may delete it here, after the page's
        // question.
        row_cells += "<td class=\"delete\">";
        if (may_edit)
            row_cells += str_format("<a href=\"%s?trunkdel=%d\" onclick=\"return confirm_delete()\">%s</a>", &self,
                                    trunk, &delete_text);
        row_cells += "</td>";
        rows[trunks.get(trunk, "name")] = row_cells;
    }
    return html_rows_from_map(rows, true, true, false);
}

str html_all_trunks(const http_session&, const str&, const str& link_page, bool may_edit) {
    str language = system_web_language();
    str target = html_escape_numeric(link_page);
    std::map<str, str> rows;
    for (int trunk : trunks.list_rows(db_table::no_limit, 0, false)) {
        bool disabled = trunks.cell_is(trunk, "dis", "true");
        str row_cells = trunk_name_cell(trunk, "<td>", may_edit && !disabled, target);
        row_cells += column_cell("<td>", trunk, "reg_account");
        row_cells += column_cell("<td>", trunk, "outbound_proxy");
        row_cells += column_cell("<td>", trunk, "remote_party");
        row_cells += str("<td>") + trunk_status(trunk, language) + str("</td>");
        rows[trunks.get(trunk, "name")] = row_cells;
    }
    return html_rows_from_map(rows, true, true, false);
}
