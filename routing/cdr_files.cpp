// Record files: their names, lines and appending.
#include "routing/cdr_files.h"

#include "core/clock.h"
#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/party_display.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"

const char* const cdr_file_fields[19] = {"domain", "primary_cid", "call_id", "from",    "to",      "dir",    "type",
                                         "start",  "connect",     "end",     "trunk",   "local",   "remote", "recloc",
                                         "cmc",    "ipadr",       "cqdr",    "ivr_ext", "ivr_user"};

namespace {

bool ends_with(const str& text, const char* tail) {
    str t(tail);
    return text.length() >= t.length() && text.right(t.length()) == t;
}

str separator() { return ctrl_read_registry(setting::cdr_field_seperator); }

str party_text(const str& party, int domain) { return format_party_for_display(party, domain, str()); }

str time_cell(const str& time, const str& zone) {
    if (time.empty()) return str();
    return cdr_time_text(static_cast<int64_t>(ms_timestamp(time).seconds()), zone);
}

}  // namespace

str expand_cdr_file_name(const str& name_template, int domain, const str& zone, int64_t now_seconds) {
    local_time t = get_localtime3(now_seconds, zone);
    str out;
    for (int i = 0; i < name_template.length(); i++) {
        char c = static_cast<char>(name_template.at(i));
        if (c != '$') {
            out.append_char(c);
            continue;
        }
        if (++i >= name_template.length()) break;
        switch (name_template.at(i)) {
        case '$': out.append_char('$'); break;
        case 'c':
        case 'C': out += "cdr"; break;
        case 'm':
        case 'M': out += domain_name(domain); break;
        case 'd':
        case 'D': out += str_format("%04d%02d%02d", t.year, t.month, t.day); break;
        case 'h':
        case 'H': out += str_format("%02d", t.hour); break;
        default: break;
        }
    }
    return out;
}

str cdr_file_cell(const str& value, const str& sep) {
    str cell = value;
    if (!cell.empty()) {
        char first = static_cast<char>(cell.at(0));
        // A spreadsheet would evaluate such a cell as a formula.
        if (first == '=' || first == '+' || first == '-' || first == '@') cell = str("'") + cell;
    }
    bool quote =
        (!sep.empty() && cell.find(sep) >= 0) || cell.contains('"') || cell.contains('\r') || cell.contains('\n');
    if (!quote) return cell;
    str out("\"");
    for (int i = 0; i < cell.length(); i++) {
        char c = static_cast<char>(cell.at(i));
        if (c == '"') out.append_char('"');
        out.append_char(c);
    }
    out.append_char('"');
    return out;
}

str format_cdr_line(const cdr_values& v) {
    if (v.domain == 0) return str();
    str quality = ctrl_read_registry(setting::cdr_call_quality_report) == "true" ? v.report : str();
    const str values[19] = {v.domain_name,
                            v.primary_id,
                            v.call_id,
                            party_text(v.from, v.domain),
                            party_text(v.to, v.domain),
                            v.direction,
                            v.type,
                            time_cell(v.start, v.domain_zone),
                            time_cell(v.connect, v.domain_zone),
                            cdr_time_text(static_cast<int64_t>(v.end_ms / 1000), v.domain_zone),
                            v.trunk_id > 0 ? v.trunk_name : str(),
                            v.local,
                            v.remote,
                            v.recording,
                            v.cmc,
                            v.source,
                            quality,
                            v.ia_name,
                            v.iu};
    str sep = separator(), line;
    for (int i = 0; i < 19; i++) {
        line += cdr_file_cell(values[i], sep);
        line += i < 18 ? sep : str("\r\n");
    }
    return line;
}

bool is_cdr_file_path(const str& path) {
    if (path.length() < 5 || path.left(4) != "cdr/") return false;
    str rest = path;
    while (!rest.empty()) {
        int slash = rest.find("/");
        str step = slash < 0 ? rest : rest.left(slash);
        if (step.empty() || step == "." || step == "..") return false;
        if (slash < 0) break;
        rest = rest.substr(slash + 1);
        if (rest.empty()) return false;
    }
    return !path.contains('\\') && !path.contains('\0');
}

bool user_defined_cdr_line(const str& path, const str& line) {
    str name = path.trim(str::lws);
    if (name.empty()) return false;
    make_parent_directories(name);
    if (file_size(name) == 0) {
        str sep = separator(), header;
        for (int i = 0; i < 19; i++) {
            header += cdr_file_fields[i];
            header += i < 18 ? sep : str("\r\n");
        }
        append_file(header, name);
    }
    return append_file(line, name);
}

void write_cdr_file_record(const cdr_values& v, const str& rest) {
    str name_template;
    if (!rest.empty() && (ends_with(rest, ".csv") || ends_with(rest, ".txt")))
        name_template = rest;
    else
        name_template = ctrl_read_registry(setting::cdr_file_name);
    if (!name_template.empty() && !ends_with(name_template, ".csv") && !ends_with(name_template, ".txt"))
        name_template += ".csv";
    str name = expand_cdr_file_name(name_template, v.domain, v.domain_zone, static_cast<int64_t>(v.end_ms / 1000));
    if (name.empty()) {
        log_line(log_app, level_trace, str("CDR URL: File location is not configured properly"));
        return;
    }
    // Record files stay in the root's cdr folder whatever the address says.
    if (!is_cdr_file_path(name)) {
        log_line(log_app, level_info, "CDR URL: File location %s is outside the cdr folder", &name);
        return;
    }
    // A record without a domain has no line; the file gets no empty one.
    str line = format_cdr_line(v);
    if (!line.empty()) user_defined_cdr_line(name, line);
}
