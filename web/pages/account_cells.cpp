// The cell values of the account list, per account type. Control side,
// under ctrl_run_mutex.
#include "web/pages/account_cells.h"

#include "apps/common/account_checks.h"
#include "apps/common/service_flags.h"
#include "apps/voicemail/voice_messages.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_order.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/http_session.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "routing/co_lines.h"
#include "sip/name_addr.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"
#include "web/pages/password_strength.h"
#include "webfiles/dictionary.h"

namespace {

// The column names and fixed words of the rows, made once.
const str col_admin("admin");
const str col_adr("adr");
const str col_ani("ani");
const str col_cell_dis("cell_dis");
const str col_cfa("cfa");
const str col_cfr("cfr");
const str col_codecs("codecs");
const str col_custom("custom");
const str col_default_dialplan("default_dialplan");
const str col_dial_plan("dial_plan");
const str col_display("display");
const str col_email_address("email_address");
const str col_from("from");
const str col_host("host");
const str col_id("id");
const str col_leg("leg");
const str col_mac("mac");
const str col_mb_pin("mb_pin");
const str col_name("name");
const str col_no("no");
const str col_none("none");
const str col_password("password");
const str col_profile("profile");
const str col_ref("ref");
const str col_to("to");
const str col_trunk("trunk");
const str col_type("type");
const str col_user("user");
const str col_user_agent("user_agent");
const str col_web_pass("web_pass");
const str col_www("www");
const str col_yes("yes");

}  // namespace

str device_link(const str& www) {
    str lower = www.to_lower();
    if (lower.left(7) == "http://" || lower.left(8) == "https://") return www;
    return str();
}

str account_dial_plan_name(int account, int domain) {
    str plan = users.get(account, col_dial_plan);
    if (plan.empty()) plan = domains.get(domain, col_default_dialplan);
    return plan.to_int() == 0 ? col_none : dial_plan.get(plan.to_int(), col_name);
}

str account_profile_name(int account) {
    int profile = get_extension_setting(account, col_profile).to_int();
    str name = profile == 0 ? col_none : button_lists.get(profile, col_name);
    return name.empty() ? col_custom : name;
}

str co_line_status(int account) {
    int line = users.get_int(account, col_id);
    str leg = colines.get(line, col_leg);
    if (!leg.empty()) {
        if (!legs.has_row(leg.to_int())) {
            str shown = alias_displays(account, true);
            log_line(log_general, level_warning, "Clearing CO line %s", &shown);
            return str();
        }
        int call = legs.get_int(leg.to_int(), col_ref);
        str from = name_addr(cobjs.get(call, col_from)).get_uri().get_user();
        str to = name_addr(cobjs.get(call, col_to)).get_uri().get_user();
        return str_format("%s %s", &from, &to);
    }
    int holder = colines.get_int(line, col_user);
    if (holder == 0 || expire_co_line(line)) return str();
    str name = user_name(holder);
    return str_format("[%s]", &name);
}

namespace {

// The registration links " (1 3)" of the status: the numbers of the
// registrations whose device gave a web address.
str registration_links(const std::set<int>& regs) {
    str links;
    int number = 0;
    for (int row : regs) {
        number++;
        str target = device_link(registrations.get(row, col_www));
        if (target.empty()) continue;
        str shown = html_escape_numeric(target);
        if (!links.empty()) links += ' ';
        links += str_format("<a href=\"%s\" target=\"_blank\">%d</a>", &shown, number);
    }
    return links.empty() ? links : str(" (") + links + str(")");
}

void extension_cells(account_cell_values& v, int account, const http_session& session, int domain, const str& language,
                     const std::set<int>& regs) {
    v.admin = get_extension_setting(account, col_admin);
    v.display = display_name(account);
    bool weak = !check_password_strength(get_extension_setting(account, col_password)) ||
                !check_password_strength(get_extension_setting(account, col_web_pass)) ||
                !check_pin_strength(get_extension_setting(account, col_mb_pin));
    str status = weak ? str("<img src=\"img/urgent.gif\"> ") : str();
    if (!regs.empty())
        status +=
            fill_placeholders(shared_text("acct_regs", "{0} Regs", language), {str(static_cast<int>(regs.size()), 0)}) +
            registration_links(regs);
    message_counts counts;
    mailbox_message_list(account, counts);
    if (counts.new_count + counts.saved > 0) {
        if (!status.empty()) status += ", ";
        status += fill_placeholders(shared_text("acct_msgs", "{0}/{1} Msg", language),
                                    {str(counts.new_count, 0), str(counts.saved, 0)});
    }
    str hot_desk = get_extension_setting(account, col_cfr), always = get_extension_setting(account, col_cfa);
    if (!hot_desk.empty()) {
        str shown = html_escape_numeric(hot_desk);
        status += str_format(" @:%s", &shown);
    }
    if (!always.empty()) {
        str shown = html_escape_numeric(always);
        status += str_format(" R:%s", &shown);
    }
    if (user_in_dnd(account, 0)) status += " <img src=\"img/dnd.gif\">";
    v.status = status;
    v.mac = get_extension_setting(account, col_mac);
    v.cell = get_extension_setting(account, col_cell_dis);
    v.email = get_extension_setting(account, col_email_address);
    v.ani = users.get(account, col_ani);

    v.dpname = account_dial_plan_name(account, domain);
    v.bpname = account_profile_name(account);
    v.dpname_shown = v.dpname == col_none ? shared_text("acct_no_plan", "none", language) : v.dpname;
    v.bpname_shown = v.bpname == col_none     ? shared_text("acct_no_profile", "none", language)
                     : v.bpname == col_custom ? shared_text("acct_custom_profile", "custom", language)
                                              : v.bpname;

    for (const char* column : {"rec_extension", "rec_external", "rec_internal"})
        if (get_extension_setting(account, str(column)) == "true")
            v.rec = html_escape_numeric(shared_text("yes", "Yes", language));
    for (int row : regs) {
        if (!v.ipaddr.empty()) {
            v.ipaddr += '/';
            v.device += '/';
        }
        v.ipaddr += html_escape(registrations.get(row, col_adr));
        v.device += html_escape(registrations.get(row, col_user_agent));
    }
    v.picture = picture_img_tag(session.get(col_host), account);
    v.codec = translate(str(), get_extension_setting(account, col_codecs).empty() ? col_no : col_yes, language);
}

void co_line_cells(account_cell_values& v, int account) {
    int line = users.get_int(account, col_id);
    v.display = trunks.get(colines.get_int(line, col_trunk), col_name);
    v.status = html_escape_numeric(co_line_status(account));
}

}  // namespace

account_cell_values account_cells(int account, const str& type, const http_session& session, int domain,
                                  const str& language, const std::set<int>& regs) {
    account_cell_values v;
    if (type == "extensions") {
        extension_cells(v, account, session, domain, language, regs);
    } else if (type == "srvflags") {
        v.display = srvflags.get(users.get_int(account, col_id), col_display);
        bool set = get_service_flag_state(account) == "true";
        v.status = html_escape_numeric(set ? shared_text("srvflag_set", "Set", language)
                                           : shared_text("srvflag_clear", "Clear", language));
    } else if (type == "colines") {
        co_line_cells(v, account);
    } else {
        v.display = account_row_name(account);
    }
    return v;
}

int count_listed_accounts(int domain, const str& view) {
    auto order = account_order.find(domain);
    if (order == account_order.end()) return 0;
    if (view.empty() || view == "all") return static_cast<int>(order->second.size());
    int count = 0;
    for (int alias : order->second) {
        int account = user_alias.get_int(alias, col_user);
        str type = users.get(account, col_type);
        if (type == "extensions") {
            if (view == "a_extensions")
                count++;
            else if (view == "r_extensions" || view == "u_extensions") {
                bool registered = !registrations_of_user(account, str()).empty();
                if (registered == (view == "r_extensions")) count++;
            }
        }
        if (type == view) count++;
    }
    return count;
}
