// The diagnostics and miscellaneous commands. Seven of them are known only
// in the system administrator's session; elsewhere they end like an
// unknown command.
#include "web/templates/diagnostic_commands.h"

#include <list>
#include <map>

#include "apps/common/extension_tests.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "net/dns.h"
#include "net/dns_servers.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "presence/csta_monitors.h"
#include "provisioning/phone_identity.h"
#include "sip/sip_receive.h"
#include "web/pages/page_rows.h"
#include "web/pages/password_strength.h"
#include "web/pages/status_lists.h"
#include "web/templates/command_values.h"

namespace {

bool is_admin(const ssi_call& call) { return call.session.level == level_administrator; }

str language(const ssi_call& call) { return call.session.get(str("langsel")); }

str weak_mark(const ssi_call& call) {
    str title = html_escape_numeric(shared_text("weak_mark", "Weak", language(call)));
    return str_format("<img title=\"%s\" src=\"img/urgent.gif\"> ", &title);
}

int run_domain(const ssi_call& call) {
    call.append(html_escape(domains.get(session_number(call, "domain"), "name")));
    return 0;
}

int run_conf_status(const ssi_call& call) {
    call.append(html_conference_status(session_number(call, "domain"), session_number(call, "id"), language(call)));
    return 0;
}

int run_dns_servers(const ssi_call& call) {
    std::list<str> servers = get_dns_servers();
    if (servers.empty()) {
        call.append(html_escape_numeric(shared_text("dns_no_servers", "No DNS Servers available", language(call))));
        return 0;
    }
    str out;
    for (const str& server : servers) {
        if (!out.empty()) out += ' ';
        out += ip_adr_to_text(server, false);
    }
    call.append(out);
    return 0;
}

int run_packet_stat(const ssi_call& call) {
    call.append(str_format("Tx: %d Rx: %d", static_cast<int>(static_cast<uint32_t>(sip_transmit)),
                           static_cast<int>(static_cast<uint32_t>(sip_receive))));
    return 0;
}

int run_reset_ip_cache(const ssi_call&) {
    reset_ip_adr_cache();
    return 0;
}

int run_dnd(const ssi_call& call) {
    int account = session_number(call, "id");
    if (account == 0) return 0;
    call.append(user_in_dnd(account, 0) ? call.word(1) : call.word(2));
    return 0;
}

int run_mac_list(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    if (int domain = session_number(call, "domain")) call.append(html_mac_list(domain));
    return 0;
}

// The phones that wait for the administrator to bind them, one row each:
// the MAC, its vendor, the extensions the approval gives it and how, and
// the button (name approvephone, the MAC as its value) of the page's form.
int run_pending_phones(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    str lang = language(call), out;
    str approve = html_escape_numeric(shared_text("approve_phone", "Approve", lang));
    for (const auto& [mac, pending] : pending_phones) {
        bool all = pending.mark == "$";
        str extensions;
        for (int account : pending.accounts) {
            if (!extensions.empty()) extensions += str(", ");
            extensions += html_escape(user_address(account));
            if (!all) break;
        }
        str how = html_escape(pending.mark == "?" ? shared_text("pending_lent", "Lent while it is not registered", lang)
                                                  : shared_text("pending_bound", "Bound for good", lang));
        str shown = html_escape(mac), value = html_escape_numeric(mac), vendor = html_escape(vendor_by_mac(mac));
        out += str_format(
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td><button type=\"submit\" class=\"cSubmit\" "
            "name=\"approvephone\" value=\"%s\">%s</button></td></tr>\r\n",
            &shown, &vendor, &extensions, &how, &value, &approve);
    }
    if (out.empty()) {
        str none = html_escape(shared_text("no_pending_phones", "No phone is waiting.", lang));
        out = str_format("<tr><td colspan=\"5\">%s</td></tr>\r\n", &none);
    }
    call.append(out);
    return 0;
}

int run_custom_templates_list(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    call.append(html_custom_templates_list(!call.word(1).empty(), !call.word(2).empty(), session_number(call, "domain"),
                                           session_number(call, "id"), session_variable(call, "lang")));
    return 0;
}

int run_csta_session_list(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    call.append(csta_session_list());
    return 0;
}

int run_get_column(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    str first = call.word(3), count = call.word(4);
    call.append(html_table_column(call.word(1), call.word(2), first.empty() ? 1 : first.to_int(),
                                  count.empty() ? 10 : count.to_int()));
    return 0;
}

int run_pw_strength(const ssi_call& call) {
    int account = session_number(call, "id");
    if (account != 0 && !password_strength_of_setting(account, call.word(1))) call.append(weak_mark(call));
    return 0;
}

int run_pin_strength(const ssi_call& call) {
    int account = session_number(call, "id");
    if (account != 0 && !pin_strength_of_setting(account, call.word(1))) call.append(weak_mark(call));
    return 0;
}

int run_reg_list(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    call.append(html_registration_list());
    return 0;
}

int run_dns_cache(const ssi_call& call) {
    if (!is_admin(call)) return unknown_command(call);
    dns_cache_texts texts;
    texts.type = shared_text("dns_col_type", "Type", language(call));
    texts.domain = shared_text("dns_col_domain", "Domain", language(call));
    texts.address = shared_text("dns_col_address", "Address", language(call));
    texts.duration = shared_text("dns_col_duration", "Duration", language(call));
    texts.count = shared_text("dns_count", "Number of DNS entries in the cache", language(call));
    call.append(dns_cache_table(texts));
    return 0;
}

// The command stays in the page, to run when the output is filled again.
int run_pass_on(const ssi_call& call) {
    call.append(str_format("{ssi %s}", &call.command));
    return 0;
}

}  // namespace

ssi_handler find_diagnostic_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("domain"), run_domain},
        {str("conf_status"), run_conf_status},
        {str("dns_servers"), run_dns_servers},
        {str("packet_stat"), run_packet_stat},
        {str("reset_ip_cache"), run_reset_ip_cache},
        {str("dnd"), run_dnd},
        {str("mac_list"), run_mac_list},
        {str("pending_phones"), run_pending_phones},
        {str("custom_templates_list"), run_custom_templates_list},
        {str("csta_session_list"), run_csta_session_list},
        {str("get_column"), run_get_column},
        {str("pw_strength"), run_pw_strength},
        {str("pin_strength"), run_pin_strength},
        {str("reg_list"), run_reg_list},
        {str("dns_cache"), run_dns_cache},
        {str("variable"), run_pass_on},
        {str("htmvar"), run_pass_on},
    };
    return find_in_commands(commands, word);
}
