// CSTA events of monitored devices and the per-connection queues that carry
// them. Control side, under ctrl_run_mutex.
#include "presence/csta_events.h"

#include <unistd.h>

#include <cstdint>

#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "presence/csta_frames.h"
#include "presence/csta_monitors.h"
#include "presence/csta_sessions.h"
#include "sip/name_addr.h"

int csta_outbox_limit = 1048576;

namespace {

std::map<int, csta_outbox> outboxes;

// The event document: the declaration, the root in the CSTA namespace and
// the content (already escaped where it carries values).
str event_document(const char* root, const str& content) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><") + str(root) + str(" xmlns=\"") + str(csta_namespace) +
           str("\">") + content + str("</") + str(root) + str(">");
}

void wake(const csta_outbox& box) {
    if (box.wake_fd < 0) return;
    uint64_t one = 1;
    ssize_t written = write(box.wake_fd, &one, sizeof one);
    (void)written;  // a full counter has woken the thread already
}

// One document per monitor of the set, each with its own id.
template <typename Build>
void to_each(const csta_monitor_set& set, Build build) {
    for (const auto& entry : set)
        if (entry.first != 0) csta_send_event(entry.first, build(entry.first));
}

// Seconds of ringing as CSTA rings: six seconds a ring, the first ring at 0.
int ring_count_of(const str& seconds) { return seconds.to_int() / 6 + 1; }

}  // namespace

void csta_open_outbox(int connection, int wake_fd) { outboxes[connection].wake_fd = wake_fd; }

str csta_take_events(int connection, bool& overflowed) {
    overflowed = false;
    auto it = outboxes.find(connection);
    if (it == outboxes.end()) return str();
    overflowed = it->second.overflowed;
    str frames = it->second.frames;
    it->second.frames.clear();
    return frames;
}

void csta_close_outbox(int connection) { outboxes.erase(connection); }

void csta_send_event(int monitor, const str& document) {
    str session_id = csta_session_of_monitor(monitor);
    if (session_id.empty()) {
        log_line(log_webserver, level_event, "CSTA: Could not find session id for monitor id %d to send %s", monitor,
                 &document);
        return;
    }
    auto session = csta_sessions.find(session_id);
    if (session == csta_sessions.end()) {
        log_line(log_webserver, level_event, "CSTA: No session for id %s to send %s", &session_id, &document);
        return;
    }
    int connection = session->second.connection;
    if (connection <= 0) return;
    csta_outbox& box = outboxes[connection];
    if (box.overflowed) return;
    str frame = csta_frame(str(csta_event_invoke_id), document);
    if (box.frames.length() + frame.length() > csta_outbox_limit) {
        box.frames.clear();
        box.overflowed = true;
    } else {
        box.frames += frame;
    }
    wake(box);
}

str csta_party(const str& text) {
    name_addr party(text);
    str host = party.get_uri().get_host().to_lower();
    str user = party.get_uri().get_user();
    int domain = find_domain(host);
    if (host.empty() && user.empty()) return str();
    // A host that is no domain of ours keeps the user part as it came.
    str shown = domain > 0 ? number_to_display(domain, user) : user;
    return shown + str("@") + host;
}

void csta_event_service_initiated(const csta_monitor_set& set, const str& device, const str& calling,
                                  const str& call_id) {
    to_each(set, [&](int monitor) {
        return event_document("ServiceInitiatedEvent",
                              str_format("<monitorCrossRefID>%d</monitorCrossRefID><initiatedConnection><callID>%m"
                                         "</callID><deviceID>%m</deviceID></initiatedConnection><initiatingDevice>"
                                         "<deviceIdentifier>%m</deviceIdentifier></initiatingDevice>"
                                         "<localConnectionInfo>initiated</localConnectionInfo><cause>normal</cause>",
                                         monitor, &call_id, &device, &calling));
    });
}

void csta_event_originated(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                           const str& call_id) {
    to_each(set, [&](int monitor) {
        return event_document(
            "OriginatedEvent",
            str_format("<monitorCrossRefID>%d</monitorCrossRefID><originatedConnection><callID>%m</callID><deviceID>%m"
                       "</deviceID></originatedConnection><callingDevice><deviceIdentifier>%m</deviceIdentifier>"
                       "</callingDevice><calledDevice><deviceIdentifier>%m</deviceIdentifier></calledDevice>"
                       "<localConnectionInfo>connected</localConnectionInfo><cause>normal</cause>",
                       monitor, &call_id, &device, &calling, &called));
    });
}

void csta_event_delivered(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                          const str& call_id, bool alerting) {
    const char* info = alerting ? "alerting" : "connected";
    to_each(set, [&](int monitor) {
        return event_document(
            "DeliveredEvent",
            str_format("<monitorCrossRefID>%d</monitorCrossRefID><connection><callID>%m</callID><deviceID>%m"
                       "</deviceID></connection><alertingDevice><deviceIdentifier>%m</deviceIdentifier>"
                       "</alertingDevice><callingDevice><deviceIdentifier>%m</deviceIdentifier></callingDevice>"
                       "<calledDevice><deviceIdentifier>%m</deviceIdentifier></calledDevice><lastRedirectionDevice>"
                       "<notKnown /></lastRedirectionDevice><localConnectionInfo>%S</localConnectionInfo>"
                       "<cause>normal</cause>",
                       monitor, &call_id, &device, &called, &calling, &called, info));
    });
}

void csta_event_established(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                            const str& call_id) {
    to_each(set, [&](int monitor) {
        return event_document(
            "EstablishedEvent",
            str_format("<monitorCrossRefID>%d</monitorCrossRefID><establishedConnection><callID>%m</callID>"
                       "<deviceID>%m</deviceID></establishedConnection><answeringDevice><deviceIdentifier>%m"
                       "</deviceIdentifier></answeringDevice><callingDevice><deviceIdentifier>%m</deviceIdentifier>"
                       "</callingDevice><calledDevice><deviceIdentifier>%m</deviceIdentifier></calledDevice>"
                       "<lastRedirectionDevice><notKnown /></lastRedirectionDevice><localConnectionInfo>connected"
                       "</localConnectionInfo><cause>normal</cause>",
                       monitor, &call_id, &device, &called, &calling, &called));
    });
}

void csta_event_connection_cleared(const csta_monitor_set& set, const str& device, const str& call_id) {
    to_each(set, [&](int monitor) {
        return event_document(
            "ConnectionClearedEvent",
            str_format("<monitorCrossRefID>%d</monitorCrossRefID><droppedConnection><callID>%m</callID><deviceID>%m"
                       "</deviceID></droppedConnection><releasingDevice><deviceIdentifier>%m</deviceIdentifier>"
                       "</releasingDevice><localConnectionInfo>null</localConnectionInfo>"
                       "<cause>normalClearing</cause>",
                       monitor, &call_id, &device, &device));
    });
}

void csta_event_held(const csta_monitor_set& set, const str& device, const str& call_id) {
    to_each(set, [&](int monitor) {
        return event_document("HeldEvent",
                              str_format("<monitorCrossRefID>%d</monitorCrossRefID><heldConnection><callID>%m</callID>"
                                         "<deviceID>%m</deviceID></heldConnection><holdingDevice><deviceIdentifier>%m"
                                         "</deviceIdentifier></holdingDevice><cause>consultation</cause>",
                                         monitor, &call_id, &device, &device));
    });
}

void csta_event_diverted(const csta_monitor_set& set, const str& device, const str& destination, const str& call_id,
                         const str& cause) {
    to_each(set, [&](int monitor) {
        return event_document(
            "DivertedEvent",
            str_format("<monitorCrossRefID>%d</monitorCrossRefID><connection><callID>%m</callID><deviceID>%m"
                       "</deviceID></connection><divertingDevice><deviceIdentifier>%m</deviceIdentifier>"
                       "</divertingDevice><newDestination><deviceIdentifier>%m</deviceIdentifier></newDestination>"
                       "<lastRedirectionDevice><numberDialed /></lastRedirectionDevice><localConnectionInfo>null"
                       "</localConnectionInfo><cause>%m</cause>",
                       monitor, &call_id, &device, &device, &destination, &cause));
    });
}

void csta_events_alerting(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                          const str& call_id) {
    csta_event_delivered(set, device, calling, called, call_id, true);
}

void csta_events_ringback(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                          const str& call_id) {
    csta_event_service_initiated(set, device, calling, call_id);
    csta_event_originated(set, device, calling, called, call_id);
    csta_event_delivered(set, device, calling, called, call_id, false);
}

void csta_event_do_not_disturb(const csta_monitor_set& set, const str& device, const str& value) {
    to_each(set, [&](int monitor) {
        return event_document("DoNotDisturbEvent", str_format("<monitorCrossRefID>%d</monitorCrossRefID><device>%m"
                                                              "</device><doNotDisturbOn>%m</doNotDisturbOn>",
                                                              monitor, &device, &value));
    });
}

void csta_event_forwarding(const csta_monitor_set& set, const str& device, const str& type, const str& status,
                           const str& target, int ring_count) {
    bool with_rings = type == "forwardNoAns";
    to_each(set, [&](int monitor) {
        str content = str_format(
            "<monitorCrossRefID>%d</monitorCrossRefID><device><deviceIdentifier>%m</deviceIdentifier></device>"
            "<forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus><forwardTo>%m</forwardTo>",
            monitor, &device, &type, &status, &target);
        if (with_rings) content += str_format("<ringCount>%d</ringCount>", ring_count);
        return event_document("ForwardingEvent", content);
    });
}

void csta_event_out_of_service(const csta_monitor_set& set, const str& device) {
    to_each(set, [&](int monitor) {
        return event_document("OutOfServiceEvent", str_format("<monitorCrossRefID>%d</monitorCrossRefID><device>"
                                                              "<deviceIdentifier>%m</deviceIdentifier></device>",
                                                              monitor, &device));
    });
}

void csta_event_back_in_service(const csta_monitor_set& set, const str& device) {
    to_each(set, [&](int monitor) {
        return event_document("BackInServiceEvent", str_format("<monitorCrossRefID>%d</monitorCrossRefID><device>"
                                                               "<deviceIdentifier>%m</deviceIdentifier></device>",
                                                               monitor, &device));
    });
}

void csta_leg_state_changed(int leg, const str& given_state, const str& reason) {
    int extension = legs.get_int(leg, "ext");
    if (extension <= 0) return;
    str device = user_address(extension);
    csta_monitor_set set = csta_monitors_of_device(device);
    if (set.empty()) return;
    str call_id = legs.get(leg, "cid");
    str state = given_state.empty() ? legs.get(leg, "state") : given_state;
    bool inbound = legs.cell_is(leg, "inbound", "true");
    str calling = csta_party(legs.get(leg, "from"));
    str called = csta_party(legs.get(leg, "to"));
    if (log_enabled(log_webserver, level_trace)) {
        str direction = inbound ? str("true") : str("false");
        log_line(log_webserver, level_trace,
                 "CSTA: leg=%d, device=%s, inbound=%s, Calling=%s, Called=%s, State=%s, call id = %s", leg, &device,
                 &direction, &calling, &called, &state, &call_id);
    }
    if (state == c_alerting) {
        csta_events_alerting(set, device, calling, called, call_id);
    } else if (state == c_ringback) {
        csta_events_ringback(set, device, calling, called, call_id);
    } else if (state == c_connected) {
        csta_event_established(set, device, calling, called, call_id);
    } else if (state == c_terminated || state == c_idle) {
        if (reason == c_reason_redirect)
            csta_event_diverted(set, device, legs.get(leg, "redirect"), call_id, reason);
        else
            csta_event_connection_cleared(set, device, call_id);
    } else if (state == c_onhold || state == c_holding) {
        csta_event_held(set, device, call_id);
    }
}

void csta_setting_changed(int account, const str& name, const str& value) {
    // Without any monitor nobody hears of it: naming the account's device
    // costs look-ups on every new registration.
    if (csta_device_map.empty()) return;
    str device = user_address(account);
    csta_monitor_set set = csta_monitors_of_device(device);
    if (set.empty()) return;
    if (log_enabled(log_webserver, level_trace)) {
        str shown = value.empty() ? str("empty") : value;
        log_line(log_webserver, level_trace, "CSTA: notifying the %s=%s for %s", &name, &shown, &device);
    }
    str status = value.empty() ? str("false") : str("true");
    if (name == "dnd") {
        csta_event_do_not_disturb(set, device, value);
    } else if (name == "cfa") {
        csta_event_forwarding(set, device, str("forwardImmediate"), status, value, 0);
    } else if (name == "cfb") {
        csta_event_forwarding(set, device, str("forwardBusy"), status, value, 0);
    } else if (name == "cfn") {
        csta_event_forwarding(set, device, str("forwardNoAns"), status, value,
                              ring_count_of(get_extension_setting(account, "cfn_timeout")));
    } else if (name == "cfn_timeout") {
        str target = get_extension_setting(account, "cfn");
        if (!target.empty())
            csta_event_forwarding(set, device, str("forwardNoAns"), str("true"), target, ring_count_of(value));
    } else if (name == c_register) {
        if (value == "true")
            csta_event_back_in_service(set, device);
        else
            csta_event_out_of_service(set, device);
    }
}
