// The account list of a domain (rows, block index, previous and next
// links) and the same selection as XML. Both walk the domain's account
// order, which is kept sorted by name, so a page costs one pass over the
// entries before it and the cells of the rows it shows. Control side,
// under ctrl_run_mutex, which the walk lends to waiting threads.
#include <map>

#include "apps/common/account_checks.h"
#include "apps/common/service_flags.h"
#include "apps/voicemail/voice_messages.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_order.h"
#include "db/account_settings.h"
#include "db/http_session.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "web/pages/account_cells.h"
#include "web/pages/account_lists.h"
#include "web/pages/page_rows.h"
#include "web/pages/party_text.h"
#include "web/pages/password_strength.h"
#include "webfiles/dictionary.h"

namespace {

// The column names and fixed words of the rows, made once.
const str col_acct_list_size("acct_list_size");
const str col_adr("adr");
const str col_ani("ani");
const str col_button("button");
const str col_disabled("disabled");
const str col_display("display");
const str col_domain("domain");
const str col_false("false");
const str col_hide_user_alias("hide_user_alias");
const str col_host("host");
const str col_hyper_link("hyper_link");
const str col_id("id");
const str col_name("name");
const str col_next("next");
const str col_prev("prev");
const str col_true("true");
const str col_trunk("trunk");
const str col_type("type");
const str col_user("user");
const str col_user_agent("user_agent");
const str col_view_type("view_type");
const str col_www("www");

}  // namespace

namespace {

constexpr int rows_per_page = 5000;

bool is_all_view(const str& view) { return view.empty() || view == "all"; }

bool is_extension_view(const str& view) {
    return view == "a_extensions" || view == "r_extensions" || view == "u_extensions";
}

// One entry that passed every rule of the view.
struct listed_entry {
    int alias = 0, account = 0;
    str type, alias_name, primary_name;
    std::set<int> registrations;
};

// Walks the domain's account order the way the list pages it: positions
// before `skip` (counted in the view) are passed over, secondary aliases
// hidden when the domain says so, the view's filter applied; calls take
// for each entry listed until it has taken rows_per_page of them. False
// when the domain has no account order.
//
// A long list must not stop calls and the other pages while it is built:
// between entries the control lock goes to any thread that waits for it.
// The walk follows the order as it was when it began; an entry whose name
// or account was removed meanwhile is passed over, and a domain removed
// ends the walk. So take must not use what it did not copy beforehand.
template <typename Take>
bool walk_listed_accounts(int domain, int skip, const str& view, Take take) {
    auto order = account_order.find(domain);
    if (order == account_order.end()) return false;
    bool hide = domains.cell_is(domain, col_hide_user_alias, "true");
    int seen = 0, listed = 0;
    const std::vector<int> entries = order->second;
    for (int k = 0; k < static_cast<int>(entries.size()) && listed < rows_per_page; k++) {
        listed_entry e;
        e.alias = entries[k];
        if (is_all_view(view) && k < skip) continue;
        if (ctrl_run_mutex.give_way("walk_listed_accounts", __LINE__) &&
            account_order.find(domain) == account_order.end())
            break;
        if (!user_alias.has_row(e.alias)) continue;
        e.account = user_alias.get_int(e.alias, col_user);
        if (!users.has_row(e.account)) continue;
        e.type = users.get(e.account, col_type);
        if (e.type == "extensions" && view == "a_extensions" && seen++ < skip) continue;
        if (e.type == view && seen++ < skip) continue;
        e.alias_name = user_alias.get(e.alias, col_name);
        e.primary_name = user_name(e.account);
        if (hide && e.alias_name != e.primary_name) continue;
        if (!is_all_view(view)) {
            if (e.type == "extensions" ? !is_extension_view(view) : e.type != view) continue;
        }
        if (e.type == "extensions") {
            e.registrations = registrations_of_user(e.account, str());
            if (view == "r_extensions" && e.registrations.empty()) continue;
            if (view == "u_extensions" && !e.registrations.empty()) continue;
            if ((view == "r_extensions" || view == "u_extensions") && seen++ < skip) continue;
        }
        take(e);
        listed++;
    }
    return true;
}

int session_number(const http_session& session, const char* name) { return session.get(str(name)).to_int(); }

// What the rows read of the session, for the walk: the session itself may
// end while other threads have the lock.
http_session copied_session(const http_session& session) {
    http_session copy;
    copy.level = session.level;
    copy.variables = session.variables;
    return copy;
}

// A dial plan or button profile of the domain by name; 0 when none.
int named_row(db_table& table, const str& name, int domain) {
    return table.find(col_name, name, col_domain, str(domain, 0));
}

str names_cell(const listed_entry& e, const str& link_page, const str& label, const str& display, bool disabled,
               bool link_disabled) {
    str cell("<td class=\"names\">");
    if (disabled) cell += "<strike>";
    if (link_page != "-") {
        bool linked = !disabled || link_disabled;
        if (linked) cell += str_format("<a href=\"%s?id=%d\">", &link_page, e.account);
        cell += label;
        if (!display.empty()) cell += str(" (") + html_escape(display) + str(")");
        if (linked) cell += "</a>";
    }
    if (disabled) cell += "</strike>";
    return cell + str("</td>");
}

str plain_cell(const char* name, const str& value) {
    return str("<td class=\"") + str(name) + str("\">") + value + str("</td>");
}

// What a further name of an account offers where the list may change
// accounts: the link that removes just that name, after the page's
// question.
struct name_removal {
    str page, caption;
};

str account_row(const listed_entry& e, const account_cell_values& v, const str& link_page, const str& label,
                bool checkbox, bool link_disabled, int domain, const name_removal& removal) {
    bool disabled = users.cell_is(e.account, col_disabled, "true");
    str row;
    if (checkbox) row += str_format("<td><input type=\"checkbox\" name=%s_%d /></td>", &e.type, e.alias);
    row += str("<td class=\"account\">") + html_escape_numeric(user_alias.get(e.alias, col_display));
    if (e.alias_name != e.primary_name) row += str(" &#60;") + html_escape_numeric(e.primary_name) + str("&#62;");
    if (v.admin == "true")
        row += '*';
    else if (v.admin == "system")
        row += '#';
    if (checkbox && e.alias_name != e.primary_name)
        row +=
            str_format(" <a class=\"cRemoveName\" href=\"%s?delalias=%d\" onclick=\"return confirm_delete()\">%s</a>",
                       &removal.page, e.alias, &removal.caption);
    row += "</td>";
    row += plain_cell("pic", v.picture);
    row += names_cell(e, link_page, label, v.display, disabled, link_disabled);
    str dpname = html_escape_numeric(v.dpname_shown), bpname = html_escape_numeric(v.bpname_shown);
    if (!disabled && !v.dpname.empty() && v.dpname != "none")
        dpname = str_format("<a href=\"dom_dialplan_edit.htm?dialplan=%d\">", named_row(dial_plan, v.dpname, domain)) +
                 dpname + str("</a>");
    if (!disabled && !v.bpname.empty() && v.bpname != "custom" && v.bpname != "none")
        bpname = str_format("<a href=\"dom_buttons_edit.htm?button=%d\">", named_row(button_lists, v.bpname, domain)) +
                 bpname + str("</a>");
    row += plain_cell("status", v.status);
    row += plain_cell("mac", html_escape_numeric(v.mac));
    row += plain_cell("cell", html_escape_numeric(v.cell));
    row += plain_cell("email", html_escape_numeric(v.email));
    row += plain_cell("ipaddr", v.ipaddr);
    row += plain_cell("device", v.device);
    row += plain_cell("ani", html_escape_numeric(v.ani));
    row += plain_cell("dpname", dpname);
    row += plain_cell("bpname", bpname);
    row += plain_cell("rec", v.rec);
    row += plain_cell("codec", html_escape(v.codec));
    return row;
}

}  // namespace

str html_account_list(const http_session& asked, const str& page_path, const std::map<str, str>& link_pages,
                      const std::map<str, str>& labels, const str& view) {
    const http_session session = copied_session(asked);
    int domain = session_number(session, "domain");
    int skip = session_number(session, "skip");
    bool checkbox = session.level == level_administrator || ctrl_read_registry(setting::ac_dom_admin) != "false";
    bool link_disabled = !domains.cell_is(domain, col_hyper_link, "false");
    str language = session.get(str("langsel"));
    auto text = [&](const char* item, const char* fallback) {
        str found = translate_if_present(page_path, str(item), language);
        return html_escape_numeric(found.empty() ? str(fallback) : found);
    };
    const name_removal removal{html_escape_numeric(page_path), text("remove_name", "remove this name")};
    std::map<str, str> rows;
    bool known = walk_listed_accounts(domain, skip, view, [&](const listed_entry& e) {
        account_cell_values v = account_cells(e.account, e.type, session, domain, language, e.registrations);
        auto page = link_pages.find(e.type);
        if (page == link_pages.end()) {
            log_line(log_general, level_event, "Unknown account type %s", &e.type);
            return;
        }
        auto label = labels.find(e.type);
        rows[e.alias_name] = account_row(e, v, page->second, label == labels.end() ? str() : label->second, checkbox,
                                         link_disabled, domain, removal);
    });
    if (!known) return str();
    return html_rows_from_map(rows, true, true, false);
}

str html_user_index(const http_session& session, const str& page) {
    auto order = account_order.find(session_number(session, "domain"));
    if (order == account_order.end()) return str();
    const std::vector<int>& entries = order->second;
    int total = static_cast<int>(entries.size());
    str shown_page = html_escape_numeric(page), out;
    for (int first = 0; first < total; first += rows_per_page) {
        int last = first + rows_per_page - 1 < total - 1 ? first + rows_per_page - 1 : total - 1;
        str from = html_escape_numeric(user_alias.get(entries[first], col_display));
        if (!out.empty()) out += ' ';
        if (entries[first] == entries[last]) {
            out += str_format("<a href=%s?skip=%d>%s</a>", &shown_page, first, &from);
        } else {
            str to = html_escape_numeric(user_alias.get(entries[last], col_display));
            out += str_format("<a href=%s?skip=%d>%s...%s</a>", &shown_page, first, &from, &to);
        }
    }
    return out;
}

str html_accounts_nav(const http_session& session, const str& page, const str&) {
    int domain = session_number(session, "domain");
    int skip = session_number(session, "skip");
    int total = count_listed_accounts(domain, session.get(col_view_type));
    str language = session.get(str("langsel"));
    str next = translate(col_button, col_next, language), prev = translate(col_button, col_prev, language);
    int step = domains.get_int(domain, col_acct_list_size);
    if (step > rows_per_page || step < 25) step = 25;
    bool first = skip == 0, last = skip + step >= total;
    str shown_page = html_escape_numeric(page);
    str forward = str_format("<a href=%s?skip=%d>%s<img class=\"arrow_n\" src=\"img/next.gif\"></a>", &shown_page,
                             skip + step, &next);
    str back = str_format("<a href=%s?skip=%d><img class=\"arrow_p\" src=\"img/prev.gif\">%s</a>", &shown_page,
                          skip - step, &prev);
    if (first && last) return str();
    if (first) return forward;
    if (last) return back;
    return back + str(' ', 28) + forward;
}

// ---- the accounts XML --------------------------------------------------------

namespace {

str x(const str& value) { return xml_escape(value); }

str element(const char* name, const str& value) {
    str tag(name);
    return str("<") + tag + str(">") + x(value) + str("</") + tag + str(">");
}

int type_row(int account) { return users.get_int(account, col_id); }

str simple_item(const char* element_name, db_table& table, int account, const char* column) {
    int row = type_row(account);
    str tag(element_name);
    return str("<") + tag + str_format("><Id>%d</Id>", row) + element("Display", table.get(row, str(column))) +
           str("</") + tag + str(">");
}

str extension_xml_item(const http_session& session, int domain, int account, const std::set<int>& regs) {
    auto setting = [account](const char* column) { return get_extension_setting(account, str(column)); };
    str out = str_format("<Extension><Id>%d</Id>", type_row(account));
    out += element("Admin", setting("admin"));
    str first = setting("first_name"), last = setting("display_name");
    out += element("Display", first.empty() || last.empty() ? first + last : first + str(" ") + last);
    bool secure = check_password_strength(setting("password")) && check_password_strength(setting("web_pass")) &&
                  check_pin_strength(setting("mb_pin"));
    out += element("Secure", secure ? col_true : col_false);
    if (!regs.empty()) {
        out += str_format("<Registrations><Total>%d</Total>", static_cast<int>(regs.size()));
        for (int row : regs) {
            out += str("<Id>") + element("IP", registrations.get(row, col_adr)) +
                   element("Device", registrations.get(row, col_user_agent));
            str link = device_link(registrations.get(row, col_www));
            if (!link.empty()) out += element("Link", link);
            out += "</Id>";
        }
        out += "</Registrations>";
    }
    message_counts counts;
    mailbox_message_list(account, counts);
    if (counts.new_count + counts.saved > 0)
        out += element("VoiceMail", str_format("%d/%d", counts.new_count, counts.saved));
    const char* forwards[][2] = {
        {"cfr", "HotDesk"}, {"cfa", "Always"}, {"cfb", "Busy"}, {"cfn", "NoAns"}, {"cfd", "NoReg"}};
    str forward;
    for (const auto& f : forwards)
        if (!setting(f[0]).empty()) forward += element(f[1], setting(f[0]));
    if (!forward.empty()) out += str("<Forward>") + forward + str("</Forward>");
    out += element("DND", user_in_dnd(account, 0) ? col_true : col_false);
    if (!setting("mac").empty()) out += element("MAC", setting("mac"));
    if (!setting("cell_dis").empty()) out += element("Cell", setting("cell_dis"));
    if (!setting("email_address").empty()) out += element("Email", setting("email_address"));
    str ani = users.get(account, col_ani);
    if (!ani.empty()) out += element("ANI", ani);
    out += element("Dialplan", account_dial_plan_name(account, domain));
    out += element("Buttons", account_profile_name(account));
    if (setting("rec_extension") == "true" || setting("rec_external") == "true" || setting("rec_internal") == "true")
        out += element("Rec", col_true);
    str picture = picture_url(session.get(col_host), account);
    if (!picture.empty()) out += element("Pic", picture);
    if (!setting("codecs").empty()) out += element("Codec", setting("codecs"));
    return out + str("</Extension>");
}

str srvflag_xml_item(int account) {
    int row = type_row(account);
    return str_format("<SrvFlag><Id>%d</Id>", row) + element("Display", srvflags.get(row, col_display)) +
           element("Status", get_service_flag_state(account) == "true" ? str("Set") : str("Clear")) + str("</SrvFlag>");
}

str hoot_xml_item(int account) { return simple_item("Hoot", hoots, account, "display"); }
str hunt_xml_item(int account) { return simple_item("Hunt", hunts, account, "display"); }
str acd_xml_item(int account) { return simple_item("Acd", acds, account, "display"); }
str ivrnode_xml_item(int account) { return simple_item("IvrNode", ivrnodes, account, "display"); }
str attendant_xml_item(int account) { return simple_item("AA", attendants, account, "display"); }
str conference_xml_item(int account) { return simple_item("Conference", conferences, account, "name"); }
str orbit_xml_item(int account) { return simple_item("Orbit", orbits, account, "name"); }

str coline_xml_item(int account) {
    int line = type_row(account);
    str out = str_format("<Coline><Id>%d</Id>", line) +
              element("Display", trunks.get(colines.get_int(line, col_trunk), col_name));
    str status = co_line_status(account);
    if (!status.empty()) out += element("Status", status);
    return out + str("</Coline>");
}

}  // namespace

str accounts_xml(const http_session& asked, const str&, const str& view) {
    const http_session session = copied_session(asked);
    int domain = session_number(session, "domain");
    std::vector<str> pieces{str("<Accounts>")};
    bool known = walk_listed_accounts(domain, session_number(session, "skip"), view, [&](const listed_entry& e) {
        str out = str("<Account>") + element("Type", e.type) + str_format("<AliasId>%d</AliasId>", e.alias) +
                  str_format("<UserId>%d</UserId>", e.account) + element("User", user_alias.get(e.alias, col_display));
        const str& t = e.type;
        if (t == "extensions")
            out += extension_xml_item(session, domain, e.account, e.registrations);
        else if (t == "srvflags")
            out += srvflag_xml_item(e.account);
        else if (t == "hoots")
            out += hoot_xml_item(e.account);
        else if (t == "hunts")
            out += hunt_xml_item(e.account);
        else if (t == "acds")
            out += acd_xml_item(e.account);
        else if (t == "colines")
            out += coline_xml_item(e.account);
        else if (t == "ivrnodes")
            out += ivrnode_xml_item(e.account);
        else if (t == "attendants")
            out += attendant_xml_item(e.account);
        else if (t == "conferences")
            out += conference_xml_item(e.account);
        else if (t == "orbits")
            out += orbit_xml_item(e.account);
        out += "</Account>";
        pieces.push_back(out);
    });
    if (!known) return str();
    pieces.push_back(str("</Accounts>"));
    return join_texts(pieces);
}
