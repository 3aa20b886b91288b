#include "routing/trunk_header_templates.h"

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/caller_identity.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "routing/dial_plan_eval.h"
#include "sip/host_port.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str composite(const str& display, const str& uri) {
    return str("\"") + escape_quoted(display) + str("\" <") + uri + str(">");
}

str without_control_bytes(const str& text) {
    bool clean = true;
    for (int i = 0; i < text.length() && clean; i++)
        if (text.at(i) < 0x20 || text.at(i) == 0x7f) clean = false;
    if (clean) return text;
    str out;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) >= 0x20 && text.at(i) != 0x7f) out += char(text.at(i));
    return out;
}

str printed_uri(const str& text) {
    sip_uri uri(text);
    if (uri.get_scheme().empty()) uri.set_scheme(str("sip"));
    return uri.text();
}

}  // namespace

str escape_quoted(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

str expand_header_template(const header_variables& variables, const str& tmpl) {
    str out;
    bool quoted = false;
    int n = tmpl.length();
    for (int i = 0; i < n; i++) {
        char c = char(tmpl.at(i));
        if (c == '"') {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        int close = i + 1;
        while (close < n && tmpl.at(close) != '}') close++;
        if (close >= n) continue;  // the lone "{" is dropped
        str name = tmpl.substr(i + 1, close - i - 1);
        for (int k = 0; k < name.length(); k++)
            if (name.at(k) == ' ') {
                name = name.left(k);
                break;
            }
        auto it = variables.find(name);
        if (it != variables.end()) {
            str value = without_control_bytes(it->second);
            out += quoted ? escape_quoted(value) : value;
        }
        i = close;
    }
    return out;
}

str trunk_header_value(int trunk, const header_variables& variables, const str& default_template, const str& column) {
    str tmpl = trunks.get(trunk, column);
    if (tmpl.empty()) tmpl = default_template;
    if (tmpl.empty()) return str();
    if (log_enabled(log_trunk, level_packet))
        log_line(log_trunk, level_packet, "Generating %s header using %s", &column, &tmpl);
    name_addr value(expand_header_template(variables, tmpl));
    if (value.get_uri().get_scheme().empty()) {
        sip_uri uri = value.get_uri();
        uri.set_scheme(str("sip"));
        value.set_uri(uri);
    }
    return value.text();
}

void add_party_variables(const str& prefix, const str& party, header_variables& v, int trunk, int domain,
                         bool emergency) {
    name_addr header(party);
    const sip_uri& uri = header.get_uri();
    str p = prefix + str("-");
    str scheme = uri.get_scheme().empty() ? str("sip") : uri.get_scheme();
    str user_raw = uri.get_user();
    if (prefix == "from") user_raw = trunks.get(trunk, "prefix") + user_raw;
    str user = trunk_number_format(trunk, user_raw);
    str host = uri.get_host();
    str port = uri.get_port();
    v[p + str("display")] = header.get_display_name();
    v[p + str("scheme")] = scheme;
    v[p + str("user-raw")] = user_raw;
    v[p + str("user")] = user;
    v[p + str("host")] = host;
    v[p + str("hostport")] = port.empty() ? host : host + str(":") + port;
    v[p + str("uri-raw")] = uri.text();
    str ani_raw;
    int account = 0, account_domain = 0;
    if (find_user_by_uri(uri.text(), account, account_domain) && account_domain == domain)
        ani_raw = outbound_caller_id(account, trunk, emergency);
    if (ani_raw.empty()) ani_raw = user;
    str ani = trunk_number_format(trunk, ani_raw);
    v[p + str("ani-raw")] = ani_raw;
    v[p + str("ani")] = ani;
    sip_uri made(scheme + str(":") + str("x@") + host);
    made.set_user(ani);
    made.set_param(str("user"), str("phone"));
    v[p + str("uri")] = made.text();
    v[prefix] = composite(header.get_display_name(), made.text());
}

trunk_headers build_trunk_headers(int trunk, int domain, int account, int call_object, const str& target,
                                  bool suppressed) {
    bool emergency = cobjs.cell_is(call_object, "priority", "911");
    header_variables v;
    v[str("open")] = str("{");
    v[str("close")] = str("}");
    v[str("replacement")] = target;
    sip_uri target_uri(target);
    str global = to_global_number(domain, target_uri.get_user());
    str local = trunk_number_format(trunk, global);
    v[str("global-uri-number")] = global;
    v[str("local-uri-number")] = local;
    sip_uri request(target);
    request.set_user(local);
    v[str("request-uri")] = request.text();
    str dname = domains.get(domain, "name");
    v[str("domain")] = dname;
    v[str("domain-display")] = domains.get(domain, "display");
    str ext_uri = user_sip_uri(account, 0);
    str ext_display = display_name(account);
    str ani_raw = outbound_caller_id(account, trunk, emergency);
    v[str("ext-user")] = user_name(account);
    v[str("ext-uri")] = ext_uri;
    v[str("ext-ani-raw")] = ani_raw;
    v[str("ext-ani")] = trunk_number_format(trunk, ani_raw);
    v[str("ext-display")] = ext_display;
    v[str("ext")] = composite(ext_display, ext_uri);

    // The trunk's password is never offered: it would go out in a header.
    str registrar = trunks.get(trunk, "reg_registrar");
    str reg_user = trunks.get(trunk, "reg_user");
    str trunk_display = trunks.get(trunk, "reg_display");
    str trunk_uri = reg_user.empty() ? registrar : reg_user + str("@") + registrar;
    v[str("trunk-account")] = trunks.get(trunk, "reg_account");
    v[str("trunk-display")] = trunk_display;
    v[str("trunk-user")] = reg_user;
    v[str("trunk-uuid")] = trunks.get(trunk, "uuid");
    v[str("trunk-registrar")] = registrar;
    v[str("trunk-host")] = host_port_get_host(registrar);
    v[str("trunk-port")] = host_port_get_port(registrar);
    v[str("trunk-outbound-proxy")] = trunks.get(trunk, "outbound_proxy");
    v[str("trunk-ani")] = trunks.get(trunk, "remote_party");
    v[str("trunk-uri")] = trunk_uri;
    v[str("trunk")] = composite(trunk_display, trunk_uri);
    v[str("icid-value")] = trunks.get(trunk, "icid");
    v[str("ip-address")] = str("{x-pre-adr}");
    v[str("orig-ioi")] = dname;

    str from_header = cobjs.get(call_object, "from");
    str to_header = cobjs.get(call_object, "to");
    add_party_variables(str("from"), from_header, v, trunk, domain, emergency);
    add_party_variables(str("to"), to_header, v, trunk, domain, emergency);

    trunk_headers h;
    h.from = suppressed ? c_anonymous_invalid
                        : trunk_header_value(trunk, v, str("\"{from-display}\" <{from-uri}>"), str("hf"));
    h.to = trunk_header_value(trunk, v, str("\"{to-display}\" <{to-uri}>"), str("ht"));
    h.pai = trunk_header_value(trunk, v, str(), str("hpai"));
    h.ppi = trunk_header_value(trunk, v, str(), str("hppi"));
    h.rpi = trunk_header_value(trunk, v, str(), str("hrpi"));
    h.privacy = expand_header_template(v, trunks.get(trunk, "hpr"));
    h.pcv = expand_header_template(v, trunks.get(trunk, "hcv"));
    str user_defined = trunks.get(trunk, "user_defined_hdr");
    if (!user_defined.empty()) h.user_header = expand_header_template(v, user_defined);
    str hd = trunks.get(trunk, "hd");
    if (hd == "{rfc}") {
        if (!trunks.cell_is(trunk, "to", "msum")) h.diversion = cobjs.get(call_object, "diversion");
    } else if (!hd.empty()) {
        h.diversion = trunk_header_value(trunk, v, str(), str("hd"));
    }
    str hru = trunks.get(trunk, "hru");
    if (hru.empty())
        h.request_uri = name_addr(to_header).get_uri().text();
    else
        h.request_uri = printed_uri(expand_header_template(v, hru));
    str proxy = trunks.get(trunk, "outbound_proxy");
    if (!proxy.empty()) h.outbound_proxy = printed_uri(proxy);
    return h;
}
