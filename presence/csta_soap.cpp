// CSTA requests inside SOAP: the answer envelopes, the fault and the eight
// operations. The SOAP entry admits only the administrator's callers, so
// these act on any device the request names. Control side, under
// ctrl_run_mutex.
#include "presence/csta_soap.h"

#include "apps/caller/service_calls.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_routing.h"
#include "core/constant_strings.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "presence/csta_calls.h"
#include "presence/csta_features.h"
#include "presence/csta_frames.h"
#include "routing/trunk_calls.h"
#include "sip/sip_uri.h"

namespace {

const char envelope_namespace[] = "http://schemas.xmlsoap.org/soap/envelope";
const char soap_csta_namespace[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

void fail(int& status, str& reason, str& answer, const char* phrase, const char* error) {
    status = 500;
    reason = str(phrase);
    answer = soap_csta_fault(str(error));
}

void succeed(int& status, str& reason, str& answer, const str& content) {
    status = 200;
    reason = str(c_ok);
    answer = csta_soap_envelope(content);
}

bool has_domain(const str& device) {
    int at = device.find("@");
    return at >= 0 && at + 1 < device.length();
}

// A device without a domain part stands for the default domain's.
str completed(const str& device) { return has_domain(device) ? device : device + str("@localhost"); }

// The device of a setting request, or 0 with the fault written.
int setting_device(const str& body, int& status, str& reason, str& answer) {
    int account = find_user_by_address(completed(csta_child_text(body, "device")), false);
    if (account <= 0) fail(status, reason, answer, "invalidDeviceID", "invalidDeviceID");
    return account;
}

}  // namespace

str csta_soap_envelope(const str& content) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
           str(envelope_namespace) + str("\" xmlns:csta=\"") + str(soap_csta_namespace) + str("\"><SOAP-ENV:Body>") +
           content + str("</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n");
}

str soap_csta_fault(const str& error) {
    return csta_soap_envelope(
        str("<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA "
            "Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode xmlns:csta=\"") +
        str(soap_csta_namespace) + str("\"><csta:operation>") + xml_escape(error) +
        str("</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>"));
}

void soap_csta_make_call(const str& body, int& status, str& reason, str& answer) {
    str device = csta_child_text(body, "callingDevice");
    str called = csta_child_text(body, "calledDirectoryNumber");
    if (!has_domain(device))
        device = completed(device);
    else
        called += str("@") + device.fields_from(1, '@');
    int account = find_user_by_address(device, false);
    if (account <= 0 || called.empty()) {
        fail(status, reason, answer, "Internal Server Error", "invalidCalledDeviceID");
        return;
    }
    bool automatic = csta_child_text(body, "autoOriginate").equals_nocase("doNotPrompt");
    str own = user_name(account);
    str call_id =
        automatic ? click_to_dial_auto_answer(account, own, called, str()) : click_to_dial(account, own, called, str());
    succeed(status, reason, answer,
            str_format("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID><csta:deviceID>%m"
                       "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                       &call_id, &device));
}

void soap_csta_clear_call(const str& body, int& status, str& reason, str& answer) {
    int leg = csta_leg_by_call_id(csta_child_text(body, "callToBeCleared"));
    if (!leg) {
        fail(status, reason, answer, "Internal Server Error", "invalidConnectionIdentifier");
        return;
    }
    hangup_all_legs(legs.get_int(leg, "ref"), 486, str(c_busy));
    succeed(status, reason, answer, str("<csta:ClearCallResponse></csta:ClearCallResponse>"));
}

void soap_csta_directed_pickup(const str& body, int& status, str& reason, str& answer) {
    str requesting = csta_child_text(body, "requestingDevice");
    int account = find_user_by_address(requesting, false);
    if (account <= 0) {
        fail(status, reason, answer, "Internal Server Error", "invalidCalledDeviceID");
        return;
    }
    str destination = domains.get(user_domain(account), "code_pickup") + csta_child_text(body, "ringingUser");
    click_to_dial_auto_answer(account, requesting.field(0, '@'), destination, str());
    succeed(status, reason, answer, str("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"));
}

void soap_csta_transfer_call(const str& body, int& status, str& reason, str& answer) {
    str device = csta_child_text(body, "deviceID");
    if (!has_domain(device)) device += str("@") + csta_child_text(body, "domain");
    int account = find_user_by_address(device, false);
    int leg = csta_leg_by_call_id(csta_child_text(body, "callID"));
    if (account <= 0 || !leg) {
        fail(status, reason, answer, "Internal Server Error", "invalidCallID");
        return;
    }
    str target = csta_child_text(body, "transferredTo");
    int call_object = legs.get_int(leg, "ref");
    int remaining = 0;
    for (int other : legs.search("ref", str(call_object, 0), db_table::no_limit, 0, false))
        if (other != leg) remaining = other;
    if (target.empty() || !remaining) {
        fail(status, reason, answer, "Internal Server Error", "invalidCalledDeviceID");
        return;
    }
    str remaining_call_id = legs.get(remaining, "cid");
    cobjs.set(call_object, "leg", str(remaining, 0), db_table::to_file, db_table::notify);
    hangup_other_legs(call_object, remaining, 486, str(c_busy));
    sip_uri uri(make_sip_uri(target, user_domain(account)));
    route_dialled_call(legs.get_int(remaining, "ext"), call_object, uri, str());
    succeed(status, reason, answer,
            str_format("<csta:TransferCallResponse><csta:transferredCall>%m</csta:transferredCall>"
                       "</csta:TransferCallResponse>",
                       &remaining_call_id));
}

void soap_csta_get_dnd(const str& body, int& status, str& reason, str& answer) {
    int account = setting_device(body, status, reason, answer);
    if (!account) return;
    succeed(status, reason, answer,
            str_format("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%S</csta:doNotDisturbOn>"
                       "</csta:GetDoNotDisturbResponse>",
                       csta_dnd_on(account) ? "true" : "false"));
}

void soap_csta_set_dnd(const str& body, int& status, str& reason, str& answer) {
    int account = setting_device(body, status, reason, answer);
    if (!account) return;
    // Stored as it reads back: "true" exactly when it is on.
    str value = csta_child_text(body, "doNotDisturbOn").trim(str(" \t\r\n"));
    set_extension_value(account, str("dnd"), value.equals_nocase("true") ? str("true") : str("false"));
    succeed(status, reason, answer, str("<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>"));
}

void soap_csta_get_forwarding(const str& body, int& status, str& reason, str& answer) {
    int account = setting_device(body, status, reason, answer);
    if (!account) return;
    str items = csta_forwarding_items("csta:", account);
    if (items.empty())
        items = str("<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus></csta:forwardListItem>");
    succeed(status, reason, answer,
            str("<csta:GetForwardingResponse><csta:forwardingList>") + items +
                str("</csta:forwardingList></csta:GetForwardingResponse>"));
}

void soap_csta_set_forwarding(const str& body, int& status, str& reason, str& answer) {
    int account = setting_device(body, status, reason, answer);
    if (!account) return;
    if (const char* error = csta_apply_forwarding(
            account, csta_child_text(body, "forwardingType"), csta_child_text(body, "activateForward"),
            csta_child_text(body, "forwardDN"), csta_child_text(body, "ringCount"))) {
        fail(status, reason, answer, error, error);
        return;
    }
    succeed(status, reason, answer, str("<csta:SetForwardingResponse></csta:SetForwardingResponse>"));
}
