// Message-summary bodies and the delivery of events to subscriptions.

#include "apps/voicemail/mwi_notifications.h"

#include "apps/voicemail/extension_information.h"
#include "bus/notify_messages.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "provisioning/web_client.h"
#include "sip/sip_uri.h"

namespace {

const char* const summary_event = "message-summary";
const char* const summary_type = "application/simple-message-summary";

void log_summary(const char* format, int account) {
    if (!log_enabled(log_app, level_detail)) return;
    str indicator = get_extension_setting(account, "vm_indicator");
    str address = user_address(account);
    log_add_message(log_app, level_detail, str_format(format, &indicator, &address), str());
}

}  // namespace

str mwi_summary_body(int account) {
    str indicator = get_extension_setting(account, "vm_indicator");
    int domain = user_domain(account);
    bool waiting = indicator.field(0, '/').trim(str::lws).to_int() != 0;
    str body(waiting ? "Messages-Waiting: yes\r\n" : "Messages-Waiting: no\r\n");
    sip_uri mailbox(str("sip"), domains.get(domain, "mb_prefix") + user_name(account), domain_name(domain), str());
    body += str("Message-Account: ") + mailbox.text() + str("\r\n");
    if (!indicator.empty()) body += str("Voice-Message: ") + indicator + str("\r\n");
    return body;
}

void send_mwi(int account, int subscription) {
    ctrl_run_mutex.must_own("send_mwi", __LINE__);
    str body = mwi_summary_body(account);
    send_event_to_subscribers(account, subscription, str(summary_event), str(summary_type), body);
    if (subscription) return;
    // An extension that stands in for this one (its `cfr` names it) shows
    // this account's messages too.
    int related = find_cfr_user(user_domain(account), user_name(account));
    if (related) send_event_to_subscribers(related, 0, str(summary_event), str(summary_type), body);
}

void send_event_to_subscribers(int account, int subscription, const str& event, const str& content_type,
                               const str& body) {
    ctrl_run_mutex.must_own("send_event_to_subscribers", __LINE__);
    bool summary = event.equals(summary_event);
    if (subscription) {
        deliver_subscription_event(subscription, event, content_type, body);
        if (summary) log_summary("Sent MWI notification \"%s\" to user %s", account);
        return;
    }
    std::set<int> rows = registrations_of_user(account, event);
    // Phones that did not subscribe still show message waiting, and a
    // reboot request reaches them unasked.
    if (rows.empty() && (summary || event.equals("check-sync;reboot=true")))
        rows = registrations_of_user(account, str());
    if (rows.empty() && summary) log_summary("No Reg, not sending MWI notification \"%s\" to user %s", account);
    // Delivering changes neither the indicator nor the address: read them
    // once, and only when the lines are kept.
    bool log_rows = summary && !rows.empty() && log_enabled(log_app, level_detail);
    str indicator, address;
    if (log_rows) {
        indicator = get_extension_setting(account, "vm_indicator");
        address = user_address(account);
    }
    for (int row : rows) {
        deliver_subscription_event(row, event, content_type, body);
        if (log_rows)
            log_line(log_app, level_detail, "Reg %d, Sent MWI notification %s to user %s", row, &indicator, &address);
    }
}

void deliver_subscription_event(int subscription, const str& event, const str& content_type, const str& body) {
    ctrl_run_mutex.must_own("deliver_subscription_event", __LINE__);
    if (!registrations.has_row(subscription)) return;
    // The contact as stored: a bare URI or a name-addr (behind a proxy the
    // route entries come first and name a SIP hop, so SIP it is).
    str contact = registrations.get(subscription, "contact").trim(str::lws);
    int open = contact.find("<");
    if (open >= 0) {
        str inner = contact.substr(open + 1);
        int close = inner.find(">");
        contact = close < 0 ? inner : inner.left(close);
    }
    int start = 0;
    while (start < contact.length() && contact.at(start) == ':') start++;
    str rest = contact.substr(start);
    int colon = rest.find(":");
    str scheme = colon < 0 ? str() : rest.left(colon).to_lower();
    // Only a row the administrator provisioned may name a web address to
    // post to: a row the registrar made from a SUBSCRIBE (its `adr` holds
    // the address the request came from) speaks for a SIP dialog, and a
    // subscriber must not make this server post to an address of its
    // choosing through its Contact or Record-Route.
    bool from_sip = !registrations.get(subscription, "adr").empty();
    if (!from_sip && (scheme == "http" || scheme == "https")) {
        str url_scheme = scheme, host, path;
        split_url(str(scheme) + rest.substr(colon), url_scheme, host, path);
        str headers = content_type.empty() ? str() : str("Content-Type: ") + content_type + str("\r\n");
        http_client_request(str("mwi"), url_scheme, host, path, str("POST"), body, headers, web_callback);
        return;
    }
    if (!from_sip && (scheme == "soap" || scheme == "soaps")) return;
    str call_id = registrations.get(subscription, "callid");
    if (!call_id.empty()) post_send_notify(call_id, event, content_type, body);
}

void web_callback(const str&, const str&, const str&, int status, const str&, const str&, bool) {
    ctrl_run_mutex.must_own("web_callback", __LINE__);
    log_line(log_webclient, level_trace, "Mailbox: Received http code %d", status);
}

void mwi_setting_changed(int account, const str& setting, const str&, const str&) {
    if (!setting.equals("vm_indicator")) return;
    send_mwi(account, 0);
    send_extended_mwi(account, 0);
}

void feature_events_setting_changed(int account, const str& setting, const str&, const str&) {
    bool dnd = setting.equals("dnd"), cfa = setting.equals("cfa"), cfb = setting.equals("cfb");
    bool cfn = setting.equals("cfn") || setting.equals("cfn_timeout");
    if (dnd || cfa || cfb || cfn) send_feature_events(account, dnd, cfa, cfb, cfn, 0);
}
