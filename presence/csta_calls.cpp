// CSTA call control requests. Every check is made before anything changes;
// the effects on the SIP side follow through the bus after the answer.
// Control side, under ctrl_run_mutex.
#include "presence/csta_calls.h"

#include "apps/caller/service_calls.h"
#include "bus/dialog_event_messages.h"
#include "bus/notify_messages.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_routing.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"
#include "routing/trunk_calls.h"
#include "sip/sip_uri.h"

namespace {

// One connection of a request: a container's callID and deviceID.
struct connection_ref {
    str call_id;
    str device;
};

connection_ref connection_of(const str& body, const char* container) {
    str inner = csta_child_body(body, container);
    return {csta_child_text(inner, "callID"), csta_child_text(inner, "deviceID")};
}

// The outcome of the common checks.
struct checked {
    const char* error = nullptr;
    int account = 0;  // the device's account
    int leg = 0;      // the named leg
    int other = 0;    // the second connection's leg, when there is one
};

// The leg of the call id when it belongs to the account; 0 otherwise, so
// that a session never reaches a call of another device through its id.
int leg_of_device(const str& call_id, int account) {
    int leg = csta_leg_by_call_id(call_id);
    return leg && legs.get_int(leg, "ext") == account ? leg : 0;
}

// Device, right and legs, in this order; the first failing test decides.
checked check_request(const str& session_id, const connection_ref& named, const connection_ref* second) {
    checked c;
    c.account = find_user_by_address(named.device, false);
    if (c.account <= 0) {
        c.error = "invalidDeviceID";
        return c;
    }
    if (!csta_may_control(session_id, c.account)) {
        c.error = "privilegeViolation";
        return c;
    }
    c.leg = leg_of_device(named.call_id, c.account);
    if (second) c.other = leg_of_device(second->call_id, c.account);
    if (!c.leg || (second && !c.other)) c.error = "invalidCallID";
    return c;
}

// A hold key pressed for the device: call control holds or resumes the
// call, and the device's phone hears of it by a re-INVITE, as if its own
// key had been pressed. A trunk's leg is left to the carrier.
void hold_leg(int leg, const char* direction) {
    str port = legs.get(leg, "id");
    call_on_hold(hold_request{port, str(direction)});
    if (legs.get(leg, "trunk").empty()) post_send_hold(port, str(direction) != "sendrecv");
}

int call_object_of(int leg) { return legs.get_int(leg, "ref"); }

str ack(const str& header, const char* name) {
    return csta_frame(csta_invoke_id(header), csta_positive_ack(name, true));
}

str error(const str& header, const char* name) { return csta_frame(csta_invoke_id(header), csta_error_code(name)); }

// DeflectCall and SingleStepTransferCall: the named leg leaves, the party
// that stays is routed to the destination.
void replace_leg(const str& header, const str& body, const str& session_id, str& answer, const char* container,
                 const char* destination_name, const char* response, bool deflect) {
    connection_ref named = connection_of(body, container);
    checked c = check_request(session_id, named, nullptr);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    str destination = csta_child_text(body, destination_name);
    if (destination.empty()) {
        answer = error(header, "invalidCalledDeviceID");
        return;
    }
    int call_object = call_object_of(c.leg);
    int remaining = 0;
    for (int leg : legs.search("ref", str(call_object, 0), db_table::no_limit, 0, false))
        if (leg != c.leg) remaining = leg;
    if (!remaining) {
        answer = error(header, "invalidCallID");
        return;
    }
    // The destination is dialled with the rights of the extension that
    // stays; a caller from a trunk has none, so the device's own apply.
    int dialler = legs.get_int(remaining, "ext");
    if (dialler <= 0) dialler = c.account;
    cobjs.set(call_object, "leg", str(remaining, 0), db_table::to_file, db_table::notify);
    if (deflect) {
        legs.set(c.leg, "redirect", destination, db_table::in_memory, db_table::notify);
        legs.set(c.leg, "reason", str(c_reason_redirect), db_table::to_file, db_table::notify);
    }
    hangup_other_legs(call_object, remaining, 486, str(c_busy));
    sip_uri uri(make_sip_uri(destination, user_domain(c.account)));
    route_dialled_call(dialler, call_object, uri, str());
    answer = ack(header, response);
}

}  // namespace

int csta_leg_by_call_id(const str& call_id) { return call_id.empty() ? 0 : legs.find("cid", call_id); }

void csta_alternate_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref held = connection_of(body, "heldCall");
    connection_ref active = connection_of(body, "activeCall");
    checked c = check_request(session_id, active, &held);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    hold_leg(c.leg, "recvonly");
    hold_leg(c.other, "sendrecv");
    answer = ack(header, "AlternateCallResponse");
}

void csta_answer_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref named = connection_of(body, "callToBeAnswered");
    checked c = check_request(session_id, named, nullptr);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    post_send_notify_talk(named.call_id, str("talk"));
    answer = ack(header, "AnswerCallResponse");
}

void csta_clear_connection(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref named = connection_of(body, "connectionToBeCleared");
    checked c = check_request(session_id, named, nullptr);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    hangup_all_legs(call_object_of(c.leg), 486, str(c_busy));
    answer = ack(header, "ClearConnectionResponse");
}

void csta_consultation_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref named = connection_of(body, "existingCall");
    checked c = check_request(session_id, named, nullptr);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    hold_leg(c.leg, "recvonly");
    str call_id =
        click_to_dial_auto_answer(c.account, user_name(c.account), csta_child_text(body, "consultedDevice"), str());
    answer = csta_frame(csta_invoke_id(header), csta_consultation_call_response(call_id, named.device));
}

void csta_deflect_call(const str& header, const str& body, const str& session_id, str& answer) {
    replace_leg(header, body, session_id, answer, "callToBeDiverted", "newDestination", "DeflectCallResponse", true);
}

void csta_single_step_transfer_call(const str& header, const str& body, const str& session_id, str& answer) {
    replace_leg(header, body, session_id, answer, "activeCall", "transferredTo", "SingleStepTransferCallResponse",
                false);
}

void csta_hold_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref named = connection_of(body, "callToBeHeld");
    checked c = check_request(session_id, named, nullptr);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    // A hold key: a held call is resumed.
    hold_leg(c.leg, legs.get(c.leg, "state") == c_holding ? "sendrecv" : "recvonly");
    answer = ack(header, "HoldCallResponse");
}

void csta_make_call(const str& header, const str& body, const str& session_id, str& answer) {
    str device = csta_child_text(body, "callingDevice");
    str called = csta_child_text(body, "calledDirectoryNumber");
    int account = find_user_by_address(device, false);
    if (account <= 0) {
        answer = error(header, "invalidDeviceID");
        return;
    }
    if (!csta_may_control(session_id, account)) {
        answer = error(header, "privilegeViolation");
        return;
    }
    if (registrations_of_user(account, str()).empty()) {
        answer = error(header, "invalidDeviceState");
        return;
    }
    if (called.empty()) {
        answer = error(header, "invalidCalledDeviceID");
        return;
    }
    bool automatic = csta_child_text(body, "autoOriginate").equals_nocase("doNotPrompt");
    str own = user_name(account);
    str call_id =
        automatic ? click_to_dial_auto_answer(account, own, called, str()) : click_to_dial(account, own, called, str());
    // A client must learn that no call started rather than wait for one.
    if (call_id.empty()) {
        answer = error(header, "invalidDeviceState");
        return;
    }
    answer = csta_frame(csta_invoke_id(header), csta_make_call_response(call_id, device));
}

void csta_reconnect_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref held = connection_of(body, "heldCall");
    connection_ref active = connection_of(body, "activeCall");
    checked c = check_request(session_id, active, &held);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    hangup_all_legs(call_object_of(c.leg), 486, str(c_busy));
    hold_leg(c.other, "sendrecv");
    answer = ack(header, "ReconnectCallResponse");
}

void csta_retrieve_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref named = connection_of(body, "callToBeRetrieved");
    checked c = check_request(session_id, named, nullptr);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    hold_leg(c.leg, "sendrecv");
    answer = ack(header, "RetrieveCallResponse");
}

void csta_transfer_call(const str& header, const str& body, const str& session_id, str& answer) {
    connection_ref held = connection_of(body, "heldCall");
    connection_ref active = connection_of(body, "activeCall");
    checked c = check_request(session_id, active, &held);
    if (c.error) {
        answer = error(header, c.error);
        return;
    }
    log_line(log_webserver, level_event, str("CSTA: Attended transfer not supported yet"));
    answer = error(header, "serviceNotSupported");
}

void csta_service_not_supported(const str& header, str& answer) { answer = error(header, "serviceNotSupported"); }

str csta_consultation_call_response(const str& call_id, const str& device_id) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConsultationCallResponse xmlns=\"") + str(csta_namespace) +
           str_format("\"><initiatedCall><callID>%m</callID><deviceID>%m</deviceID></initiatedCall>", &call_id,
                      &device_id) +
           str("</ConsultationCallResponse>\r\n");
}

str csta_make_call_response(const str& call_id, const str& device_id) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MakeCallResponse xmlns=\"") + str(csta_namespace) +
           str_format("\"><callingDevice><callID>%m</callID><deviceID>%m</deviceID></callingDevice>", &call_id,
                      &device_id) +
           str("</MakeCallResponse>\r\n");
}
