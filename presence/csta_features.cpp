// CSTA features of a device: message waiting, do not disturb, forwarding.
// Control side, under ctrl_run_mutex.
#include "presence/csta_features.h"

#include "apps/starcode/star_codes.h"
#include "apps/voicemail/extension_information.h"
#include "apps/voicemail/mwi_notifications.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"

namespace {

const char edition3[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

str answer_document(const char* root, const str& content) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + str(root) + str(" xmlns=\"") + str(edition3) +
           str("\">") + content + str("</") + str(root) + str(">");
}

str setting(int account, const char* name) { return get_extension_setting(account, str(name)); }

// The device of the request when the session may read (or, for a change,
// control) it; 0 with the error answer written otherwise.
int device_of(const str& header, const str& body, const str& session_id, str& answer, bool change,
              const char* log_format) {
    str device = csta_child_text(body, "device");
    int account = find_user_by_address(device, false);
    str id = csta_invoke_id(header);
    if (account <= 0) {
        if (log_format) log_line(log_webserver, level_event, log_format, &device);
        answer = csta_frame(id, csta_error_code("invalidDeviceID"));
        return 0;
    }
    // Changing another account's settings (its forwarding above all) needs
    // the right to control it; watching it is not enough.
    bool allowed = change ? csta_may_control(session_id, account) : csta_may_watch(session_id, account);
    if (!allowed) {
        answer = csta_frame(id, csta_error_code("privilegeViolation"));
        return 0;
    }
    return account;
}

str ack(const str& header, const char* name) {
    return csta_frame(csta_invoke_id(header), csta_positive_ack(name, true));
}

int ring_count_of(const str& seconds) { return seconds.to_int() / 6 + 1; }

}  // namespace

bool csta_dnd_on(int account) { return setting(account, "dnd") == "true"; }

str csta_forward_list_item(const char* prefix, const str& type, const str& status, const str& target, int ring_count) {
    str out = str_format(
        "<%SforwardListItem><%SforwardingType>%m</%SforwardingType><%SforwardStatus>%m"
        "</%SforwardStatus><%SforwardDN>%m</%SforwardDN>",
        prefix, prefix, &type, prefix, prefix, &status, prefix, prefix, &target, prefix);
    if (ring_count != 0) out += str_format("<%SringCount>%d</%SringCount>", prefix, ring_count, prefix);
    return out + str_format("</%SforwardListItem>", prefix);
}

str csta_forwarding_items(const char* prefix, int account) {
    str cfa = setting(account, "cfa"), cfr = setting(account, "cfr");
    if (!cfa.empty() || !cfr.empty())
        return csta_forward_list_item(prefix, str("forwardImmediate"), str("true"), cfr.empty() ? cfa : cfr, 0);
    str items;
    str cfb = setting(account, "cfb"), cfn = setting(account, "cfn");
    if (!cfb.empty()) items += csta_forward_list_item(prefix, str("forwardBusy"), str("true"), cfb, 0);
    if (!cfn.empty())
        items += csta_forward_list_item(prefix, str("forwardNoAns"), str("true"), cfn,
                                        ring_count_of(setting(account, "cfn_timeout")));
    return items;
}

const char* csta_apply_forwarding(int account, const str& type, const str& activate, const str& target,
                                  const str& ring_count) {
    bool on = activate == "true";
    if (type != "forwardImmediate" && type != "forwardBusy" && type != "forwardNoAns") return "invalidForwardingType";
    // A forwarding target must be one the account could dial itself, as
    // with the star code: else a forwarding opens a route its dial plan
    // refuses (a premium or foreign number on the office's trunk).
    if (on && !target.empty() && !forward_target_allowed(account, 0, target)) {
        str name = user_name(account);
        log_line(log_app, level_event, "CSTA: forwarding of %s to %s refused by the dial plan", &name, &target);
        return "invalidForwardingDestination";
    }
    if (type == "forwardImmediate") {
        set_extension_value(account, str("cfa"), on ? target : str());
    } else if (type == "forwardBusy") {
        set_extension_value(account, str("cfb"), on ? target : str());
    } else if (type == "forwardNoAns") {
        set_extension_value(account, str("cfn"), on ? target : str());
        if (on) set_extension_value(account, str("cfn_timeout"), str(ring_count.to_int() * 6, 0));
    }
    return nullptr;
}

void csta_get_mwi(const str& header, const str& body, const str& session_id, str& answer) {
    int account = device_of(header, body, session_id, answer, false, nullptr);
    if (!account) return;
    str counts = setting(account, "vm_indicator").trim_left('/');
    bool waiting = counts.field(0, '/').to_int() != 0;
    answer =
        csta_frame(csta_invoke_id(header),
                   answer_document("GetMessageWaitingIndicatorResponse",
                                   str_format("<messageWaitingOn>%S</messageWaitingOn>", waiting ? "true" : "false")));
}

void csta_set_mwi(const str& header, const str& body, const str& session_id, str& answer) {
    int account = device_of(header, body, session_id, answer, true, "csta_set_mwi: invalid device id %s");
    if (!account) return;
    // The counts belong to the mailbox: whatever messageWaitingOn says, they
    // stay as they are (clearing them would lose the mailbox's own record
    // until its next change), and the phones are told the mailbox's state
    // again.
    send_mwi(account, 0);
    send_extended_mwi(account, 0);
    answer = ack(header, "SetMessageWaitingIndicatorResponse");
}

void csta_get_dnd(const str& header, const str& body, const str& session_id, str& answer) {
    int account = device_of(header, body, session_id, answer, false, nullptr);
    if (!account) return;
    answer = csta_frame(csta_invoke_id(header), answer_document("GetDoNotDisturbResponse",
                                                                str_format("<doNotDisturbOn>%S</doNotDisturbOn>",
                                                                           csta_dnd_on(account) ? "true" : "false")));
}

void csta_set_dnd(const str& header, const str& body, const str& session_id, str& answer) {
    int account = device_of(header, body, session_id, answer, true, "csta_set_dnd: invalid device id %s");
    if (!account) return;
    // Stored as the phones and pages read it: "true" exactly when it is on,
    // so a later GetDoNotDisturb reads back what was set.
    str value = csta_child_text(body, "doNotDisturbOn").trim(str(" \t\r\n"));
    set_extension_value(account, str("dnd"), value.equals_nocase("true") ? str("true") : str("false"));
    answer = ack(header, "SetDoNotDisturbResponse");
}

void csta_get_forwarding(const str& header, const str& body, const str& session_id, str& answer) {
    int account = device_of(header, body, session_id, answer, false, nullptr);
    if (!account) return;
    str items = csta_forwarding_items("", account);
    if (items.empty()) items = str("<forwardListItem><forwardStatus>false</forwardStatus></forwardListItem>");
    answer = csta_frame(
        csta_invoke_id(header),
        answer_document("GetForwardingResponse", str("<forwardingList>") + items + str("</forwardingList>")));
}

void csta_set_forwarding(const str& header, const str& body, const str& session_id, str& answer) {
    int account = device_of(header, body, session_id, answer, true, nullptr);
    if (!account) return;
    if (const char* error = csta_apply_forwarding(
            account, csta_child_text(body, "forwardingType"), csta_child_text(body, "activateForward"),
            csta_child_text(body, "forwardDN"), csta_child_text(body, "ringCount"))) {
        answer = csta_frame(csta_invoke_id(header), csta_error_code(error));
        return;
    }
    answer = ack(header, "SetForwardingResponse");
}
