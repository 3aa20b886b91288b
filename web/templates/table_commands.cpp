// The table and file commands. Rows come from tables that people and peers
// fill (certificate subjects, parameter names and values, account names),
// so what goes into the page is escaped; what only administrators may see
// (the provisioning parameters, files of the root) is shown to them only.
#include "web/templates/table_commands.h"

#include <climits>
#include <map>

#include "core/file.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "web/actions/account_csv.h"
#include "web/pages/admin_lists.h"
#include "web/templates/conference_lists.h"
#include "web/templates/template_scanner.h"
#include "webfiles/web_file_store.h"

namespace {

bool is_administrator(const ssi_call& call) { return call.session.level == level_administrator; }

int run_list_certs(const ssi_call& call) {
    str row_class = html_escape_numeric(call.word(1)), page = html_escape_numeric(call.page);
    for (int row : certificates.list_rows(db_table::no_limit, 0, false)) {
        str subject = html_escape(certificates.get(row, "subject"));
        str type = html_escape(certificates.get(row, "type"));
        call.append(
            str_format("<tr class=\"%s\"><td>%s</td><td>%s</td><td><a href=\"%s?deletecert=%d\"><img "
                       "src=\"img/delete.gif\" /></a><a href=\"certificate.cert?id=%d\"><img "
                       "src=\"img/record.gif\" /></a></td></tr>\r\n",
                       &row_class, &subject, &type, &page, row, row));
    }
    return 0;
}

// The accounts carry their phones' MAC addresses and endpoint ids: for
// the administrators of the domain only. In a page (not a CSV file) the
// text is escaped like any other table text.
int run_list_users(const ssi_call& call) {
    if (call.session.level != level_administrator && call.session.level != level_domain) return 0;
    str area = call.word(1);
    std::map<str, str> labels;
    for (int i = 2;; i += 3) {
        str type = call.word(i), second = call.word(i + 1);
        if (type.empty() || second.empty()) break;
        labels[type] = translate_item(call.connection, area, call.word(i + 2));
    }
    str csv = get_users_csv(call.session.get(str("domain")).to_int(), labels);
    bool csv_file = call.page.length() >= 4 && call.page.right(4).equals_nocase(".csv");
    call.append(csv_file ? csv : html_escape_numeric(csv));
    return 0;
}

int run_list_conferences(const ssi_call& call) {
    call.append(scheduled_conferences_table(call.session, call.session.get(call.word(1))));
    return 0;
}

// The parameters hold what phones are given (their passwords among them):
// for the system administrator only.
int run_pnp_parms(const ssi_call& call) {
    if (!is_administrator(call)) return 0;
    str label_class = html_escape_numeric(call.word(1)), heading_class = html_escape_numeric(call.word(2));
    std::map<str, str> groups;
    for (int row : pnp_parms.list_rows(db_table::no_limit, 0, false)) {
        if (pnp_parms.cell_is(row, "active", "false")) continue;
        str name = html_escape_numeric(pnp_parms.get(row, "name"));
        str display = html_escape_numeric(pnp_parms.get(row, "display"));
        str value = html_escape_numeric(pnp_parms.get(row, "value"));
        groups[pnp_parms.get(row, "vendor")] += str_format(
            "<tr><td class=\"%s\">%s:</td><td><input name=\"%s\" id=\"%s\" type=\"text\" value=\"%s\" "
            "class=\"cText500\" /></td></tr>\r\n",
            &label_class, &display, &name, &name, &value);
    }
    for (const auto& group : groups) {
        str vendor = html_escape_numeric(group.first);
        call.append(str_format("<tr><td class=\"%s\">%s</td></tr>\r\n", &heading_class, &vendor));
        call.append(group.second);
    }
    return 0;
}

int run_moh_list(const ssi_call& call) {
    call.append(html_moh_list(call.page, call.session.get(str("langsel"))));
    return 0;
}

int run_audio_list(const ssi_call& call) {
    call.append(html_audio_list(call.page, call.session.get(str("langsel"))));
    return 0;
}

int run_loadfile(const ssi_call& call) {
    str name = call.word(1);
    if (!is_administrator(call) || !is_safe_file_name(name)) return 0;
    call.append(base64_encode(load_file(name, 1), INT_MAX));
    return 0;
}

}  // namespace

ssi_handler find_table_command(const str& word) {
    static const std::map<str, ssi_handler> commands = {
        {str("list_certs"), run_list_certs},
        {str("list_users"), run_list_users},
        {str("list_conferences"), run_list_conferences},
        {str("pnp_parms"), run_pnp_parms},
        {str("moh_list"), run_moh_list},
        {str("audio_list"), run_audio_list},
        {str("loadfile"), run_loadfile},
    };
    return find_in_commands(commands, word);
}
