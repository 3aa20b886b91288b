// The participant list that a conference's chair asks for by key.
#include <algorithm>

#include "apps/conference/conference_cobj.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/call_emails.h"
#include "email/email_client.h"
#include "email/email_template.h"

namespace {

// The user part of the URI of a From header; the whole text when it holds
// no SIP URI.
str from_user(const str& from) {
    int at = from.find("sip:");
    str rest = at < 0 ? from : from.substr(at + 4);
    int end = rest.find("@");
    return end < 0 ? rest : rest.left(end);
}

}  // namespace

void send_conference_participant_list(conference_cobj& view, int account) {
    if (get_extension_setting(account, "email_address").empty()) return;
    str zone = user_timezone(account);
    std::vector<int> rows = view.others();
    rows.push_back(view.cobj);
    std::sort(rows.begin(), rows.end());
    str participants;
    for (int row : rows) {
        int64_t entered = cobjs.get(row, "i5").field(0, '.').to_int();
        local_time t = get_localtime3(entered, zone);
        str when = str_format("%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
        str user = html_escape(from_user(cobjs.get(row, "from")));
        participants += str_format("<tr><td>%s</td><td>%s</td>\r\n", &when, &user);
    }
    email_variables v;
    v[str("conference")] = user_name(view.room_account());
    v[str("participants")] = participants;
    v[str("user")] = str(account, 0);
    v[str("lang")] = user_web_language(account);
    str subject, document;
    if (!expand_template_mail("email_confstat.htm", user_domain(account), v, subject, document)) return;
    send_email_to_user(account, subject, str("text/html;charset=\"utf-8\""), str("base64"),
                       encoded_html_body(document));
}
