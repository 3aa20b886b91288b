// The CSV export of a domain's accounts.
#include "web/actions/account_csv.h"

#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/tables.h"

namespace {

bool is_plain_number(const str& text) {
    if (text.length() < 2) return false;
    for (int i = 1; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

// The text between the fixed quotes of the last two cells.
str doubled_quotes(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        out += static_cast<char>(text.at(i));
        if (text.at(i) == '"') out += '"';
    }
    return out;
}

}  // namespace

str csv_quote(const str& cell) {
    str text = cell;
    int first = text.at(0);
    if ((first == '=' || first == '+' || first == '-' || first == '@') && !is_plain_number(text))
        text = str("'") + text;
    bool quote = false;
    for (int i = 0; i < text.length() && !quote; i++) {
        int c = text.at(i);
        quote = c == ';' || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote) return text;
    str inner = doubled_quotes(text);
    return str_format("\"%s\"", &inner);
}

str get_users_csv(int domain, const std::map<str, str>& labels) {
    ctrl_run_mutex.must_own("get_users_csv", __LINE__);
    std::map<str, str> lines;
    for (int account : users.search(str("domain"), str(domain, 0), db_table::no_limit, 0, false)) {
        str name = user_name(account), type = users.get(account, str("type"));
        str shown_name = csv_quote(name), shown_display = csv_quote(display_name(account));
        auto label = labels.find(type);
        str shown_label = label == labels.end() ? str() : label->second;
        str mac, epid;
        if (type == "extensions") {
            mac = doubled_quotes(get_extension_setting(account, str("mac")));
            epid = doubled_quotes(users.get(account, str("epid")));
        }
        str key = name.length() < 10 ? str(' ', 10 - name.length()) + name : name;
        lines[key] = str_format("%s;%s;%s;\"%s\";\"%s\"\r\n", &shown_name, &shown_display, &shown_label, &mac, &epid);
    }
    str out;
    for (const auto& line : lines) out += line.second;
    return out;
}
