// Registration decisions on the control side: the handlers of RegisterRequest,
// RRU, GetRegisterPolicy and RegisterExpires, run by dispatch_ctrl_message on
// the control thread under ctrl_run_mutex. It answers every RegisterRequest
// exactly once and never touches the server side's registration records.
#include "registrar/registration_decisions.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>

#include "bus/bus.h"
#include "bus/registration_messages.h"
#include "core/clock.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "registrar/registrar_hooks.h"
#include "registrar/registration_changes.h"
#include "registrar/subscription_rights.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

int cached_min_expires = 0;
int cached_max_expires = 0;

namespace {

// The registrations table's columns a decision writes or looks up, with
// their hashes made by the compiler instead of for every cell of every
// request.
constexpr column_name c_domain("domain"), c_from("from"), c_to("to"), c_fuser("fuser"), c_tuser("tuser"),
    c_event("event"), c_callid("callid"), c_instance("instance"), c_contact("contact"), c_www("www"),
    c_user_agent("user_agent"), c_adr("adr"), c_date("date"), c_ad("ad"), c_type("type");

// The number as str::to_int reads it, held at the ends of the int range
// instead of wrapping, so that an absurd expiry is clamped like a large one.
int saturated_int(const str& text) {
    int value = 0;
    if (bus_number(text, value)) return value;
    // Only digits beyond the range fail, so the text is blanks, an optional
    // "+", then the sign that picks the end.
    str t = text.trim(str(" \t"));
    if (t.left(1) == "+") t = t.substr(1);
    return t.left(1) == "-" ? INT_MIN : INT_MAX;
}

// Calls f(item) for each item of a list split at the separator (runs of
// separators count as one; an item also ends at CR or LF), in one pass.
template <typename F>
void for_each_item(const str& list, char separator, F f) {
    int n = list.length(), i = 0;
    while (i < n) {
        while (i < n && list.at(i) == separator) i++;
        int from = i, end = i;
        while (end < n && list.at(end) != separator && list.at(end) != '\r' && list.at(end) != '\n') end++;
        while (i < n && list.at(i) != separator) i++;
        if (end > from && f(list.substr(from, end - from))) return;
    }
}

bool setting_is_true(int id) { return ctrl_read_registry(id).equals("true"); }

void answer(const registration_args& a, int code, const char* text, int expires, const str& replaced = str()) {
    post_register_response(a.callid, a.cseq_number, code, str(text), expires, replaced);
}

// The expiry instants of a row: now plus the granted seconds, and 15 more
// when the grant is positive. Computed in 64 bits: the bounds may be large.
int64_t expiry_seconds(int expires) { return int64_t(expires) + (expires > 0 ? 15 : 0); }

void write_expiry(int row, const rtimestamp& now, int expires) {
    rtimestamp date(now.value + expiry_seconds(expires) * 1000000000);
    registrations.set(row, c_date, date.to_hex(), db_table::in_memory, db_table::notify);
    if (setting_is_true(setting::save_registration)) {
        ms_timestamp wall;
        wall.value = static_cast<uint64_t>(static_cast<int64_t>(wall.value) + expiry_seconds(expires) * 1000);
        registrations.set(row, c_ad, wall.to_text(), db_table::to_file, db_table::notify);
    }
}

// Tells the listeners that a device registration of the account went.
void announce_unregistered(int account) {
    registration_change change;
    change.moment = registration_moment::removed;
    change.account = account;
    registration_listeners.notify(change);
}

// Tells the listeners of the new row.
void announce_added(int account, int row, const str& package) {
    registration_change change;
    change.account = account;
    change.registration = row;
    change.package = package;
    registration_listeners.notify(change);
}

// The limit of an account's device registrations: the system's, the
// domain's, the extension's, the most specific that is a number.
int registration_limit(int account, int domain) {
    int limit = saturated_int(ctrl_read_registry(setting::max_regs));
    str value = domains.get(domain, "max_regs");
    if (value.is_integer()) limit = saturated_int(value);
    value = get_extension_setting(account, "max_regs");
    if (value.is_integer()) limit = saturated_int(value);
    return limit;
}

// Device registrations of the account that are still current; expired
// rows met on the way are removed and do not count.
// tuser: the account's number as its rows hold it.
int current_registrations(const str& tuser, const rtimestamp& now) {
    int count = 0;
    for (int row : registrations.search("tuser", tuser, "event", str(), db_table::no_limit, 0, false))
        if (registration_is_current(row, now)) count++;
    return count;
}

bool accepted_package(const str& package) {
    if (package.empty()) return true;
    for (const char* p : {"message-summary", "extended-message-summary", "dialog", "as-feature-event", "x-tapi",
                          "presence", "presence.winfo"})
        if (package.equals(p)) return true;
    return false;
}

// The row a request refers to: by instance (of this account), by Call-ID,
// by contact; 0 when none. tuser: the account's number as its rows hold it.
int find_registration_row(const registration_args& a, const str& package, const str& tuser) {
    if (!a.instance.empty()) {
        int row = registrations.find(c_instance, a.instance, c_event, package, c_tuser, tuser);
        if (row) return row;
    }
    int row = registrations.find(c_callid, a.callid, c_event, package);
    if (row) return row;
    return registrations.find(c_tuser, tuser, c_contact, a.contact, c_event, package);
}

// The first notification of a new subscription, or the button push of a
// new device registration.
void first_notification(const registration_args& a, const str& package, int from_account, int to_account, int row) {
    if (package.equals("message-summary")) {
        call_hook(registrar_hooks.send_mwi, to_account, row);
    } else if (package.equals("extended-message-summary")) {
        call_hook(registrar_hooks.send_extended_mwi, to_account, row);
    } else if (package.equals("dialog")) {
        if (list_has_token(a.supported, str("eventlist")))
            call_hook(registrar_hooks.notify_buddy_list_dialogs, from_account, row);
        else
            call_hook(registrar_hooks.notify_account_state, to_account, row);
    } else if (package.equals("presence")) {
        if (list_has_token(a.supported, str("eventlist")))
            call_hook(registrar_hooks.notify_buddy_list_presence, from_account, row);
        else
            call_hook(registrar_hooks.notify_registered_account_state, to_account, row);
    } else if (package.equals("as-feature-event")) {
        call_hook(registrar_hooks.send_feature_events, to_account, true, true, true, true, row);
    } else if (package.empty()) {
        str options = a.proxy_require;
        if (!options.empty() && !a.supported.empty()) options += ",";
        options += a.supported;
        // Pushed once, however often the device names the option.
        bool buttons = false;
        for_each_item(options, ',', [&](const str& item) {
            buttons = item.trim(str::lws).equals_nocase("buttons");
            return buttons;
        });
        if (buttons) {
            registrations.set(row, "buttons", str("true"), db_table::in_memory, db_table::notify);
            call_hook(registrar_hooks.send_buttons_to_phone, row);
        }
    }
}

// The expiry bounds of the settings, the minimum at least 1 and the
// maximum at least the minimum; kept for the refreshes.
void read_expiry_bounds() {
    cached_min_expires = saturated_int(ctrl_read_registry(setting::min_expires));
    if (cached_min_expires < 1) cached_min_expires = 1;
    cached_max_expires = saturated_int(ctrl_read_registry(setting::max_expires));
    if (cached_max_expires < cached_min_expires) cached_max_expires = cached_min_expires;
}

int bounded_expiry(int expires) {
    if (expires < cached_min_expires) return cached_min_expires;
    return expires > cached_max_expires ? cached_max_expires : expires;
}

}  // namespace

registration_listener_list registration_listeners("registration_listeners");

str event_package(const str& event) {
    str package = event;
    int semicolon = package.find(";");
    if (semicolon >= 0) package = package.left(semicolon);
    return package.trim(str::lws).to_lower();
}

bool list_has_token(const str& list, const str& token) {
    bool found = false;
    for_each_item(list, ',', [&](const str& item) {
        str name = item;
        int semicolon = name.find(";");
        if (semicolon >= 0) name = name.left(semicolon);
        found = name.trim(str::lws).equals_nocase(token);
        return found;
    });
    return found;
}

namespace {

// notify_registration_change with the message made only when it is logged
// or mailed: by default neither happens, and naming the account costs a
// few look-ups on every new binding.
template <typename Message>
void report_registration_change(int account, Message message) {
    str mode = get_extension_setting(account, "log_register");
    if (mode.is_integer()) {
        int level = saturated_int(mode);
        if (level >= 0 && level <= 9 && log_enabled(log_register, level)) log_line(log_register, level, message());
        return;
    }
    bool admin = mode.equals("email_admin") || mode.equals("email_both");
    bool user = mode.equals("email_user") || mode.equals("email_both");
    if (admin) {
        str address = user_address(account);
        send_admin_event_email(setting::email_regstatus, str_format("Registration status changed for %s", &address),
                               message(), str());
    }
    if (user) send_extension_status_email(account);
}

}  // namespace

void notify_registration_change(int account, const str& message) {
    report_registration_change(account, [&] { return message; });
}

void registration_request(const registration_args& a) {
    ctrl_run_mutex.must_own("registration_request", __LINE__);
    str package = event_package(a.event);
    if (!accepted_package(package)) return answer(a, 489, "Bad Event", 0);

    // The answer to a challenge comes right after the policy question of
    // its Call-ID, whose look-ups it takes over when nothing changed since.
    registration_parties parties;
    if (!take_policy_parties(a.callid, a.from, a.to, parties)) {
        if (!find_user_by_uri(a.from, parties.from_account, parties.from_domain)) {
            if (parties.from_domain == 0 && domains.size() == 1) {
                str host = name_addr(a.from).get_uri().get_host().to_lower();
                log_line(log_register, level_event,
                         "You have only one domain and the domain %s cannot be found, consider using \"localhost\" "
                         "as the domain name",
                         &host);
            }
            return answer(a, 404, "Not Found", 0);
        }
        // A device registering itself names one account twice: looked up once.
        if (same_user_and_host(a.from, a.to)) {
            parties.to_account = parties.from_account;
            parties.to_domain = parties.from_domain;
        } else {
            find_user_by_uri(a.to, parties.to_account, parties.to_domain);
        }
    }
    int from_account = parties.from_account, from_domain = parties.from_domain;
    int to_account = parties.to_account, to_domain = parties.to_domain;
    if (!to_account && to_domain) {
        // A watch of a parking orbit: the park code followed by the account.
        str code = domains.get(to_domain, "code_park");
        str user = name_addr(a.to).get_uri().get_user();
        if (!code.empty() && user.length() > code.length() && user.left(code.length()) == code)
            to_account = find_user(to_domain, user.substr(code.length()), false, false);
    }
    if (!to_account || !to_domain) return answer(a, 404, "Not Found", 0);
    if (from_domain != to_domain) return answer(a, 403, "Forbidden", 0);
    if (!users.get(from_account, c_type).equals("extensions")) return answer(a, 404, "Registration Not Possible", 0);
    // Watching another account by any package (its calls, messages, presence,
    // features or its TAPI line) needs the right to watch its calls.
    if (!package.empty() && from_account != to_account && !dialog_subscribe_allowed(to_account, from_account))
        return answer(a, 403, "Forbidden", 0);

    rtimestamp now = rtimestamp::current();
    if (!a.expires.is_integer())
        log_line(log_register, level_notice, "Registration: Cannot handle expiration %s", &a.expires);

    int expires = 0;
    int created = 0;
    bool created_contact = false;
    str replaced;  // the Call-ID that held the row before this request
    if (a.contact.equals("*")) {
        if (saturated_int(a.expires) != 0) {
            log_line(log_register, level_notice, str("Registration: Cannot remove all registrations after a duration"));
        } else {
            std::set<int> rows =
                registrations.search("tuser", str(to_account, 0), "event", package, db_table::no_limit, 0, false);
            for (int row : rows) delete_registration(row);
            // Reported once the table holds the change: the status mail
            // shows the registrations as they are now.
            if (package.empty())
                report_registration_change(to_account, [&] {
                    return str("Account ") + user_name_addr(to_account, str()) +
                           str(" requested clearing of registration database");
                });
            if (package.empty() && !rows.empty()) announce_unregistered(to_account);
        }
    } else {
        // The accounts' numbers as the row holds them, made once.
        str tuser_text(to_account, 0);
        str fuser_text = from_account == to_account ? tuser_text : str(from_account, 0);
        int row = find_registration_row(a, package, tuser_text);
        expires = saturated_int(a.expires);
        if (expires != 0) {
            if (!row) {
                if (package.empty()) {
                    if (current_registrations(tuser_text, now) >= registration_limit(to_account, to_domain))
                        return answer(a, 403, "Too Many Registrations", expires);
                    created_contact = true;
                }
                row = registrations.new_row(false);
                if (!row) return answer(a, 503, "Service Unavailable", 0);
                created = row;
                announce_added(to_account, row, package);
            }
            read_expiry_bounds();
            expires = bounded_expiry(expires);
            if (!created) {
                str before = registrations.get(row, c_callid);
                if (before != a.callid) replaced = before;
            }

            // The row is looked up once for all of its cells.
            str domain_text(to_domain, 0);
            const cell_value row_cells[] = {
                {c_domain, domain_text},
                {c_from, a.from},
                {c_to, a.to},
                {c_fuser, fuser_text},
                {c_tuser, tuser_text},
                {c_event, package},
                {c_callid, a.callid},
                {c_instance, a.instance},
                {c_contact, a.contact},
                {c_www, a.www},
                {c_user_agent, a.user_agent},
                {c_adr, a.transport},
            };
            registrations.set_cells(row, row_cells, static_cast<int>(std::size(row_cells)));
            write_expiry(row, now, expires);
            // The row stays as long as the binding: its texts must not keep
            // the request they were read from alive with it.
            registrations.pack_row(row);
            // The server side's record of that Call-ID leads nowhere now:
            // it goes, unless another row still names it.
            if (!replaced.empty() && registrations.find(c_callid, replaced)) replaced.clear();
            if (created_contact)
                report_registration_change(to_account, [&] {
                    str name = user_name_addr(to_account, str());
                    return str_format("Account %s is registering a new contact (%s)", &name, &a.contact);
                });
        } else if (row) {
            delete_registration(row);
            if (package.empty())
                report_registration_change(to_account, [&] {
                    return str("Account ") + user_name_addr(to_account, str()) + str(" is removing a registration");
                });
            if (package.empty()) announce_unregistered(to_account);
        }
    }

    answer(a, 200, "Ok", expires, replaced);
    if (!a.body.empty() && package.equals("as-feature-event")) apply_feature_request(from_account, a.body);
    if (created) first_notification(a, package, from_account, to_account, created);
}

void registration_request_update(const str& callid, unsigned cseq, const str& expires_text, const str& body) {
    (void)cseq;  // the server side has answered the refresh itself
    int expires = saturated_int(expires_text);
    ctrl_run_mutex.must_own("registration_request_update", __LINE__);
    // Bounds not read yet: those of the settings, so that a refresh is
    // never taken for a removal.
    if (cached_max_expires == 0) read_expiry_bounds();
    expires = bounded_expiry(expires);
    int row = registrations.find(c_callid, callid);
    if (!row) return;
    write_expiry(row, rtimestamp::current(), expires);
    if (!body.empty() && registrations.get(row, "event").equals("as-feature-event"))
        apply_feature_request(registrations.get_int(row, "fuser"), body);
}

void expire_registration(const str& callid) {
    int row = registrations.find("callid", callid);
    if (!row) return;
    bool device = registrations.get(row, "event").empty();
    int account = registrations.get_int(row, "tuser");
    if (device) {
        str contact = registrations.get(row, "contact");
        report_registration_change(account, [&] {
            return str("Registration for account ") + user_name_addr(account, str()) +
                   str(" expired, removing contact ") + contact;
        });
    }
    delete_registration(row);
    // Watchers would otherwise show the device as registered for good.
    if (device && users.has_row(account) && registrations_of_user(account, str()).empty())
        announce_unregistered(account);
}

// ---- handlers ----------------------------------------------------------------

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void register_request_of(const Body& body) {
    registration_args args;
    read_bus_fields(body, {REGISTER_REQUEST_FIELDS(BUS_READ)});
    args.cseq_number = args.cseq.to_unsigned();
    registration_request(args);
}

template <typename Body>
void get_register_policy_of(const Body& body) {
    // Event is not one of the four elements every sender writes: without it
    // the request counts as a REGISTER, whose credentials are the stricter.
    get_register_policy_args args;
    read_bus_fields(body, {GET_REGISTER_POLICY_FIELDS(BUS_READ)});
    answer_register_policy(args.callid, args.from, args.to, event_package(args.event));
}

template <typename Body>
void rru_of(const Body& body) {
    rru_args args;
    read_bus_fields(body, {RRU_FIELDS(BUS_READ)});
    registration_request_update(args.callid, args.cseq.to_unsigned(), args.expires, args.body);
}

template <typename Body>
void register_expires_of(const Body& body) {
    register_expires_args args;
    read_bus_fields(body, {REGISTER_EXPIRES_FIELDS(BUS_READ)});
    expire_registration(args.callid);
}

// The registration decisions the SIP thread may take in the control
// thread's stead (bus/control_handover.h): table work in memory only. A
// registration table kept on disk writes and syncs a row file for each, and
// a message with a body may change the account's settings, whose rows are
// written too: those wait for the control thread.
bool decided_in_memory(const bus_values& values) {
    if (setting_is_true(setting::save_registration)) return false;
    for (const auto& field : values.fields)
        if (std::strcmp(field.first, "Body") == 0 || std::strcmp(field.first, "env:Body") == 0) return false;
    return true;
}
bool any_policy_question(const bus_values&) { return true; }

void values_register_request(const bus_values& values) { register_request_of(values); }
void values_get_register_policy(const bus_values& values) { get_register_policy_of(values); }
void values_rru(const bus_values& values) { rru_of(values); }
void values_register_expires(const bus_values& values) { register_expires_of(values); }

}  // namespace

void on_register_request(const str& body) { register_request_of(body); }

void on_rru(const str& body) { rru_of(body); }

void on_get_register_policy(const str& body) { get_register_policy_of(body); }

void on_register_expires(const str& body) { register_expires_of(body); }

void install_registration_decision_handlers() {
    set_ctrl_handler("RegisterRequest", on_register_request);
    set_ctrl_handler("RRU", on_rru);
    set_ctrl_handler("GetRegisterPolicy", on_get_register_policy);
    set_ctrl_values_handler("RegisterRequest", values_register_request);
    set_ctrl_values_handler("GetRegisterPolicy", values_get_register_policy);
    set_ctrl_handler("RegisterExpires", on_register_expires);
    set_ctrl_values_handler("RRU", values_rru);
    set_ctrl_values_handler("RegisterExpires", values_register_expires);
    let_server_thread_take("GetRegisterPolicy", any_policy_question);
    for (const char* name : {"RegisterRequest", "RRU", "RegisterExpires"})
        let_server_thread_take(name, decided_in_memory);
}
