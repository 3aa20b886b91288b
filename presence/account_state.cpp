// The account-state fan-out. Bodies shared by several subscriptions are
// built once per change; only the dialog-info wrapper with each
// subscription's own version is built per subscription, so the cost of one
// NOTIFY does not depend on how many other accounts are watched.
#include "presence/account_state.h"

#include "presence/account_reports.h"

#include "apps/attendant/auto_callbacks.h"
#include "apps/common/extension_tests.h"
#include "apps/voicemail/mwi_notifications.h"
#include "core/dial_patterns.h"
#include "core/mutex.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/party_display.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "net/bytes.h"
#include "presence/dialog_bodies.h"
#include "presence/notification_sessions.h"
#include "presence/phone_buttons.h"
#include "presence/presence_hooks.h"
#include "registrar/subscription_rights.h"

std::map<int, std::set<int>> account_page_waiters;

namespace {

str number(int n) { return str(n, 0); }

const char* const dialog_type = "application/dialog-info+xml";
const char* const pidf_type = "application/pidf+xml";
const char* const summary_event = "extended-message-summary";
const char* const list_dialog_type = "multipart/related;boundary=break;type=\"application/dialog-info+xml\"";

// The next dialog-info version of a subscription, written back.
unsigned next_version(int registration) {
    unsigned version = registrations.get(registration, "dv").to_unsigned() + 1;
    registrations.set(registration, "dv", str(version, 0), db_table::in_memory, db_table::notify);
    return version;
}

// Whether the subscription is an event list, and whether the account is
// one of its resources.
bool is_list(int registration) { return regidx.find("reg", number(registration)) != 0; }
bool lists_account(int registration, int account) {
    return regidx.find("reg", number(registration), "user", number(account)) != 0;
}

str party_text(const str& uri, int domain) { return format_party_for_display(uri, domain, str()); }

// The note of the PIDF body: each call's parties, then the DND mark.
str presence_note(int account, const dialog_list& list) {
    int domain = user_domain(account);
    str note;
    for (const dialog_record& r : list) {
        str from = party_text(r.from_uri, domain), to = party_text(r.to_uri, domain);
        note += str_format(" %s/%s", &from, &to);
    }
    if (is_extension(account) && user_in_dnd(account, 0)) note += " (DND)";
    return note.trim(str(" \t\r\n"));
}

bool shows_call(const dialog_list& list) {
    for (const dialog_record& r : list)
        if (r.state == "on" || r.state == "hold") return true;
    return false;
}

// One dialog-info document of a list subscription as a part of its
// multipart body.
str dialog_list_part(unsigned version, const str& entity, const str& elements) {
    return str("--break\r\nContent-Type: application/dialog-info+xml\r\n\r\n") +
           dialog_info_document(version, entity, elements);
}

str rlmi_type(const str& uri) {
    return str_format("multipart/related;type=\"application/rlmi+xml\"; start=\"<%s>\"; boundary=\"break\"", &uri);
}

str rlmi_list_header(const str& uri) {
    return str_format(
        "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <%s>\r\n"
        "Content-Type: application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n",
        &uri);
}

// A later NOTIFY of a presence list: the RLMI list with the one changed
// resource, whose instance names the PIDF part that follows.
void send_list_presence(int account, int registration, const str& pidf) {
    int subscriber = registrations.get_int(registration, "fuser");
    str uri = user_sip_uri(subscriber, 0), resource = user_sip_uri(account, 0);
    unsigned version = next_version(registration);
    str host = domain_name(user_domain(subscriber));
    str cid = str_format("r%d-%u@%s", account, version, &host);
    str name = display_name(account);
    str body = rlmi_list_header(uri);
    body += str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" "
        "uri=\"%m\" version=\"%u\" fullState=\"false\"><resource uri=\"%m\"><name>%m</name>"
        "<instance id=\"i%d\" state=\"active\" cid=\"%m\"/></resource></list>\r\n",
        &uri, version, &resource, &name, account, &cid);
    body += str_format(
        "--break\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <%s>\r\n"
        "Content-Type: application/pidf+xml;charset=\"UTF-8\"\r\n\r\n",
        &cid);
    body += pidf;
    body += "\r\n--break--\r\n";
    send_event_to_subscribers(account, registration, str("presence"), rlmi_type(uri), body);
}

// Whether any registration row holds a subscription to the event, or any
// list subscription names a resource: a change of an account's calls (each
// leg's every state, a few times a call) then looks for the account's
// watchers only when someone watches at all.
bool anyone_subscribes(const char* event) { return registrations.find("event", str(event)) != 0; }
bool anyone_watches_dialogs() {
    return regidx.size() > 0 || anyone_subscribes("dialog") || anyone_subscribes("presence");
}

// Steps 2 to 4: the dialog and presence subscriptions of the account.
void publish_subscriptions(int account, int registration, bool forced) {
    std::set<int> rows;
    if (registration) {
        str event = registrations.get(registration, "event");
        if (event == "dialog" || event == "presence") rows.insert(registration);
    } else if (anyone_watches_dialogs()) {
        rows = registrations_of_user(account, str("dialog"));
        std::set<int> presence = registrations_of_user(account, str("presence"));
        rows.insert(presence.begin(), presence.end());
    }
    if (rows.empty()) {
        clear_lamps(account);
        return;
    }
    dialog_list list;
    collect_account_dialogs(list, account);
    if (!registration && !forced && lamps_unchanged(list, account)) return;
    store_lamps(list, account);
    str entity = user_sip_uri(account, 0);
    str pidf, elements;
    bool have_pidf = false, have_elements = false;
    for (int row : rows) {
        bool list_row = is_list(row);
        if (list_row && !lists_account(row, account)) continue;
        str event = registrations.get(row, "event");
        if (event == "presence") {
            if (!have_pidf) {
                pidf = presence_document(account, presence_note(account, list), shows_call(list));
                have_pidf = true;
            }
            if (list_row)
                send_list_presence(account, row, pidf);
            else
                send_event_to_subscribers(account, row, str("presence"), str(pidf_type), pidf);
        } else if (event == "dialog") {
            if (!have_elements) {
                for (const dialog_record& r : list) elements += dialog_element(r);
                have_elements = true;
            }
            unsigned version = next_version(row);
            if (list_row)
                send_event_to_subscribers(account, row, str("dialog"), str(list_dialog_type),
                                          dialog_list_part(version, entity, elements) + str("--break--\r\n"));
            else
                send_event_to_subscribers(account, row, str("dialog"), str(dialog_type),
                                          dialog_info_document(version, entity, elements));
        }
    }
}

// Step 5 for an extension: its cell buttons and connected calls.
void publish_extension(int account, bool force) {
    int profile = get_user_button_profile(account);
    if (profile) {
        for (int button : buttons.search("profile", number(profile), "user", str("0"), db_table::no_limit, 0, false))
            if (buttons.cell_is(button, "type", "cell")) update_button_lamp(button, force);
    }
    int n = count_connected_ext_legs(account);
    int previous = get_extension_setting(account, "active_calls").to_int();
    if (n == 0 && previous != 0) check_auto_callbacks(account);
    set_extension_value(account, str("active_calls"), number(n));
}

// Step 5 for an agent group: its call directory to the phones named in im.
void publish_agent_group(int account) {
    str names = acds.get(users.get_int(account, "id"), "im");
    if (names.trim(str(" ")).empty() || !presence_hooks.acd_calls_directory) return;
    int domain = user_domain(account);
    for (int k = 0;; k++) {
        str name = names.word(k, str(" "));
        if (name.empty()) break;
        int user = find_user(domain, name, false, false);
        if (!user) continue;
        str directory = presence_hooks.acd_calls_directory(domain, account, user);
        for (int row : registrations_of_user(user, str()))
            deliver_subscription_event(row, str("xml"), str("application/velkxml"), directory);
    }
}

// Step 6: the account-state bodies of the domain's watchers. The changed
// account's own dialog_subscribe decides who may see it.
void publish_account_state(int account, int registration) {
    str body;
    auto send = [&](int row) {
        int subscriber = registrations.get_int(row, "tuser");
        if (!dialog_subscribe_allowed(account, subscriber)) return;
        if (body.empty()) {
            str name = user_name(account), state = account_state_xml(account);
            body = str_format("<account-state name=\"%m\">\r\n%s</account-state>\r\n", &name, &state);
        }
        send_event_to_subscribers(account, row, str(summary_event), str("application/extended-message-summary"), body);
    };
    if (registration) {
        if (registrations.get(registration, "event") == summary_event) send(registration);
        return;
    }
    if (!anyone_subscribes(summary_event)) return;
    for (int row : registrations.search("event", str(summary_event), "domain", number(user_domain(account)),
                                        db_table::no_limit, 0, false))
        send(row);
}

}  // namespace

str presence_document(int account, const str& note, bool on_the_phone) {
    str entity = user_sip_uri(account, 0);
    // xs:ID values: a letter first, and the tuple and the person differ.
    return str_format(
        "<?xml version='1.0' encoding='UTF-8'?><presence xmlns='urn:ietf:params:xml:ns:pidf' "
        "xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' "
        "xmlns:rpid='urn:ietf:params:xml:ns:pidf:rpid' xmlns:c='urn:ietf:params:xml:ns:pidf:cipid' "
        "entity='%m'><tuple id='t%d'><status><basic>open</basic></status></tuple>"
        "<dm:person id='p%d'><rpid:activities>%S</rpid:activities><dm:note>%m</dm:note></dm:person>"
        "</presence>",
        &entity, account, account, on_the_phone ? "<rpid:on-the-phone/>" : "<rpid:unknown/>", &note);
}

void notify_account_state(int account, int registration) { republish_account_state(account, registration, false); }

void republish_account_state(int account, int registration, bool forced) {
    ctrl_run_mutex.must_own("notify_account_state", __LINE__);
    if (!account) return;
    bool force = registration != 0;
    for (int button : buttons.search("user", number(account), db_table::no_limit, 0, false))
        update_button_lamp(button, force);
    publish_subscriptions(account, registration, forced);
    if (is_extension(account))
        publish_extension(account, force);
    else if (is_acd(account))
        publish_agent_group(account);
    publish_account_state(account, registration);
    signal_call_state_change();
    if (registration) return;
    auto waiters = account_page_waiters.find(account);
    if (waiters == account_page_waiters.end()) return;
    for (int id : waiters->second) semaphore::signal_id(id);
}

void buttons_setting_changed(int account, const str& setting, const str& old_value, const str& value) {
    (void)old_value;
    (void)value;
    for (const char* shown : {"dnd", "cfa", "cfb", "cfn", "cfn_timeout"})
        if (setting == shown) refresh_setting_buttons(account);
    // The presence note carries the do-not-disturb mark, which the cache of
    // dialogs does not see: the watchers hear the change all the same.
    if (setting == "dnd") republish_account_state(account, 0, true);
    // The message counts: the mwi buttons and the detailed lamps that show
    // the mailbox's owner.
    if (setting == "vm_indicator") {
        for (int button : buttons.search("user", number(account), db_table::no_limit, 0, false))
            update_button_lamp(button, false);
        refresh_setting_buttons(account);
    }
}

void notify_registered_account_state(int account, int registration) { notify_account_state(account, registration); }

void refresh_setting_buttons(int account) {
    int profile = get_user_button_profile(account);
    if (!profile) return;
    for (int button : buttons.search("profile", number(profile), db_table::no_limit, 0, false)) {
        str type = buttons.get(button, "type");
        bool own = buttons.cell_is(button, "user", "0") && (type == "dnd" || type == "redirect" || type == "cell");
        if (own || type == "login") update_button_lamp(button, false);
    }
    signal_call_state_change();
}

void refresh_mwi_buttons(int account) {
    refresh_setting_buttons(account);
    for (int button : buttons.search("user", number(account), "type", str("mwi"), db_table::no_limit, 0, false))
        update_button_lamp(button, false);
}

std::map<str, int> find_buddies(int domain, int subscriber, const str& setting) {
    std::map<str, int> buddies;
    str patterns = get_extension_setting(subscriber, setting);
    if (patterns.trim(str(" ")).empty()) return buddies;
    for (int row : users.search("domain", number(domain), db_table::no_limit, 0, false)) {
        const account_type* type = account_type_of(row);
        if (row == subscriber || !type || !type->has(account_in_buddy_lists)) continue;
        str name = user_name(row);
        bool matched = false;
        for (int k = 0; !matched; k++) {
            str pattern = patterns.word(k, str(" "));
            if (pattern.empty()) break;
            matched = match_dial_pattern(name, pattern);
        }
        if (matched && dialog_subscribe_allowed(row, subscriber)) buddies[name] = row;
    }
    return buddies;
}

void add_subscription_index(int account, int registration, const str& event) {
    int row = regidx.new_row(false);
    regidx.set(row, "user", number(account), db_table::in_memory, db_table::silently);
    regidx.set(row, "reg", number(registration), db_table::in_memory, db_table::silently);
    regidx.set(row, "event", event, db_table::to_file, db_table::notify);
}

void notify_buddy_list_dialogs(int subscriber, int registration) {
    ctrl_run_mutex.must_own("notify_buddy_list_dialogs", __LINE__);
    regidx.delete_where("reg", number(registration));
    str body;
    for (const auto& [name, buddy] : find_buddies(user_domain(subscriber), subscriber, str("buddies"))) {
        (void)name;
        add_subscription_index(buddy, registration, str("dialog"));
        str uri = user_sip_uri(buddy, 0);
        str shown = display_name(buddy);
        if (shown.empty()) shown = user_name(buddy);
        str id = str_format("d%d", buddy);
        str element = str_format(
            "<dialog id=\"%m\"><state>terminated</state><local><identity display=\"%m\">%m"
            "</identity><target uri=\"%m\"/></local></dialog>",
            &id, &shown, &uri, &uri);
        body += dialog_list_part(next_version(registration), uri, element);
    }
    if (!body.empty()) body += "--break--\r\n";
    send_event_to_subscribers(subscriber, registration, str("dialog"), str(list_dialog_type), body);
}

void notify_buddy_list_presence(int subscriber, int registration) {
    ctrl_run_mutex.must_own("notify_buddy_list_presence", __LINE__);
    regidx.delete_where("reg", number(registration));
    std::map<str, int> buddies = find_buddies(user_domain(subscriber), subscriber, str("presence"));
    str uri = user_sip_uri(subscriber, 0);
    unsigned version = next_version(registration);
    str body = rlmi_list_header(uri);
    body += str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" "
        "uri=\"%m\" version=\"%u\" fullState=\"true\">",
        &uri, version);
    for (const auto& [name, buddy] : buddies) {
        (void)name;
        add_subscription_index(buddy, registration, str("presence"));
        str resource = user_sip_uri(buddy, 0), shown = display_name(buddy);
        body += str_format("<resource uri=\"%m\"><name>%m</name></resource>", &resource, &shown);
    }
    body += "</list>\r\n--break--\r\n";
    send_event_to_subscribers(subscriber, registration, str("presence"), rlmi_type(uri), body);
}
