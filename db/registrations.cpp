// The registrations of one account, the password and check-sync pushes, the
// GetRegisterPolicy answer and the registrations table of the web pages.
// Called by call control, presence, the web and the registrar under
// ctrl_run_mutex; it never hands out the credentials of an account other
// than the one being registered (REGISTER) or the one subscribing.
#include "db/registrations.h"

#include <cstdint>
#include <vector>

#include "bus/dialog_policy_messages.h"
#include "bus/registration_messages.h"
#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/db_hooks.h"
#include "db/tables.h"

namespace {

// Seconds from now until the row's `date`; false when the row has none.
bool seconds_left(int registration, const rtimestamp& now, int& left) {
    str date = registrations.get(registration, "date");
    if (date.empty()) return false;
    left = rtimestamp(date).seconds_since(now);
    return true;
}

// Texts of the policy answer every registration asks for, made once.
const str c_open_angle("<"), c_close_angle(">"), c_colon(":"), c_at("@"), c_auth_adr("auth_adr"),
    c_password("password"), c_id("id");

// The user part (as written) and the host of a URI or of a name-addr's URI.
void user_and_host(const str& text, str& user, str& host) {
    str uri = text;
    int open = text.find(c_open_angle);
    if (open >= 0) {
        uri = text.substr(open + 1);
        int close = uri.find(c_close_angle);
        if (close >= 0) uri = uri.left(close);
    }
    uri = uri.trim(str::lws);
    int colon = uri.find(c_colon);
    int at = uri.find(c_at);
    if (colon >= 0 && (at < 0 || colon < at)) uri = uri.substr(colon + 1);
    at = uri.find(c_at);
    user = at >= 0 ? uri.left(at) : str();
    str rest = at >= 0 ? uri.substr(at + 1) : uri;
    int end = rest.length();
    for (int i = 0; i < rest.length(); i++) {
        int c = rest.at(i);
        if (c == ';' || c == '?' || c == '>' || c == ':' || c == ' ') {
            end = i;
            break;
        }
    }
    host = rest.left(end);
}

// The parties of the policy answers whose decision has not come yet, in
// slots chosen by the Call-ID's hash. A device answers the challenge within
// a round trip, so only the registrations of a moment belong here: a newer
// question whose Call-ID lands in a taken slot replaces the older one,
// whose decision then looks its accounts up itself, and an answer that
// never comes (a wrong password, a device gone) leaves its slot to the
// next. No node to make or find: one slot, and one own copy of the texts.
struct policy_parties {
    str texts;  // the Call-ID, the From and the To, one after another; empty: a free slot
    int call_id_length = 0;
    int from_length = 0;
    uint64_t revisions = 0;
    registration_parties parties;
};
constexpr size_t policy_party_slots = 8192;  // a power of two

std::vector<policy_parties>& party_slots() {
    static auto& slots = *new std::vector<policy_parties>;
    return slots;
}

// The look-ups of From and To read these tables only, and every change to
// one (a row or cell changed, the table loaded again) counts up its
// revision: their sum stays the same exactly while none changes.
uint64_t account_revisions() {
    return domains.revision.load(std::memory_order_relaxed) + domain_alias.revision.load(std::memory_order_relaxed) +
           users.revision.load(std::memory_order_relaxed) + user_alias.revision.load(std::memory_order_relaxed);
}

policy_parties& party_slot(const str& call_id) {
    std::vector<policy_parties>& slots = party_slots();
    if (slots.empty()) slots.resize(policy_party_slots);
    return slots[str_hash()(call_id) & (policy_party_slots - 1)];
}

void remember_policy_parties(const str& call_id, const str& from, const str& to, const registration_parties& found) {
    policy_parties& slot = party_slot(call_id);
    const str* parts[] = {&call_id, &from, &to};
    slot.texts = str_own_join(parts, 3);
    if (slot.texts.length() != call_id.length() + from.length() + to.length()) {
        slot.texts = str();
        return;
    }
    slot.call_id_length = call_id.length();
    slot.from_length = from.length();
    slot.revisions = account_revisions();
    slot.parties = found;
}

}  // namespace

bool take_policy_parties(const str& call_id, const str& from, const str& to, registration_parties& out) {
    policy_parties& slot = party_slot(call_id);
    int n = call_id.length();
    if (slot.texts.empty() || slot.call_id_length != n || slot.texts.left(n) != call_id) return false;
    bool same = slot.from_length == from.length() && slot.texts.length() == n + from.length() + to.length() &&
                slot.texts.substr(n, from.length()) == from && slot.texts.substr(n + from.length()) == to &&
                slot.revisions == account_revisions();
    if (same) out = slot.parties;
    slot.texts = str();
    return same;
}

bool registration_is_current(int registration, const rtimestamp& now) {
    int left = 0;
    if (!seconds_left(registration, now, left)) return true;
    if (left >= 0) return true;
    delete_registration(registration);
    return false;
}

std::set<int> registrations_of_user(int account, const str& event) {
    rtimestamp now = rtimestamp::current();
    str id(account, 0);
    std::set<int> out;
    for (int row : registrations.search("tuser", id, "event", event, db_table::no_limit, 0, false))
        if (registration_is_current(row, now)) out.insert(row);
    for (int row : regidx.search("user", id, "event", event, db_table::no_limit, 0, false)) {
        int reg = regidx.get_int(row, "reg");
        if (reg > 0 && registrations.has_row(reg) && registration_is_current(reg, now)) out.insert(reg);
    }
    return out;
}

int count_domain_registrations(int domain) {
    int count = 0;
    for (int account : users.search("domain", str(domain, 0), "type", str("extensions"), db_table::no_limit, 0, false))
        count += static_cast<int>(registrations_of_user(account, str()).size());
    return count;
}

void delete_registrations_to(int account) { delete_registrations_where(str("tuser"), str(account, 0)); }

void push_password_to_registrations(int account) {
    str password = get_extension_setting(account, "password");
    rtimestamp now = rtimestamp::current();
    for (int row : registrations.search("tuser", str(account, 0), db_table::no_limit, 0, false))
        if (registration_is_current(row, now)) post_set_password(registrations.get(row, "callid"), password);
}

void resync_registered_phones(int account) {
    for (int row : registrations.search("tuser", str(account, 0), "event", str(), db_table::no_limit, 0, false))
        call_hook(db_hooks.send_event_to_subscribers, account, row, str("check-sync;reboot=false"), str(), str());
}

void answer_register_policy(const str& call_id, const str& from, const str& to, const str& event) {
    int to_account = 0, to_domain = 0, from_account = 0, from_domain = 0;
    if (!find_user_by_uri(to, to_account, to_domain)) {
        post_set_register_policy(false, call_id, str(), str(), str(), str());
        return;
    }
    // A device registering itself names one account twice: looked up once.
    bool from_found = true;
    if (same_user_and_host(from, to)) {
        from_account = to_account;
        from_domain = to_domain;
    } else {
        from_found = find_user_by_uri(from, from_account, from_domain);
    }
    if (from_found) remember_policy_parties(call_id, from, to, {from_account, from_domain, to_account, to_domain});
    // Whose password the device must prove: for a REGISTER the account being
    // registered, so that one extension never binds contacts to another; for
    // a SUBSCRIBE the subscribing extension, whose right to watch the other
    // account is decided when the subscription itself arrives.
    int owner = 0;
    str uri;
    if (from_found && from_domain == to_domain && is_extension(from_account)) {
        if (!event.empty()) {
            owner = from_account;
            uri = from;
        } else if (to_account == from_account || is_extension(to_account)) {
            owner = to_account;
            uri = to;
        } else {
            // An account without credentials of its own cannot be registered.
            post_set_register_policy(false, call_id, str(), str(), str(), str());
            return;
        }
    }
    str trusted, realm, username, password;
    if (owner) {
        // An extension, as found above: its row without asking again.
        int row = users.get_int(owner, c_id);
        str user, host;
        user_and_host(uri, user, host);
        trusted = extensions.get(row, c_auth_adr);
        realm = host.to_lower();
        username = user;
        password = extensions.get(row, c_password);
    }
    post_set_register_policy(true, call_id, trusted, realm, username, password);
}

str html_registrations_table(int account, const str& link, const str& t1, const str& t2, const str& t3, const str& t4,
                             const str& t5, const str& t6) {
    std::set<int> rows = registrations.search("fuser", str(account, 0), db_table::no_limit, 0, false);
    if (rows.empty()) return str();
    rtimestamp now = rtimestamp::current();
    str out("<table id=\"reg_table\"><TBODY>\r\n");
    bool title = false;
    for (int row : rows) {
        int left = 0;
        bool dated = seconds_left(row, now, left);
        if (dated && left <= 0) {
            delete_registration(row);
            continue;
        }
        if (!title) {
            out += str_format("<tr class=\"header5Text\"><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>", &t4,
                              &t5, &t1, &t2, &t3);
            if (!t6.empty())
                out += str_format("<td>%s</td></tr>\r\n", &t6);
            else
                out += "<td></td></tr>\r\n";
            title = true;
        }
        str event = registrations.get(row, "event");
        if (event.empty()) event = str("REGISTER");
        out += "<tr><td>";
        out += html_escape(event);
        out += "</td><td>";
        int tuser = registrations.get_int(row, "tuser");
        if (tuser != 0) out += html_escape(user_name(tuser));
        str contact = html_escape(registrations.get(row, "contact"));
        str adr = html_escape(registrations.get(row, "adr"));
        str agent = html_escape(registrations.get(row, "user_agent"));
        str seconds = dated ? str(left, 0) : str();
        out += str_format("</td><td>%s (%s)</td><td>%s</td><td>%s</td>", &contact, &adr, &agent, &seconds);
        if (!t6.empty()) {
            out += "<td><a href=\"";
            out += html_escape(link);
            out += str_format("?checksync=%d\">check-sync</a></td>", row);
        }
        out += "</tr>\r\n";
    }
    out += "</TBODY></table>\r\n";
    return out;
}
