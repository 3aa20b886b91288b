// CSTA events: what a monitored device's calls and settings do, as ECMA-323
// event documents to every monitor of the device. Each event goes, framed
// with the invoke id "9999", into the queue of the connection that holds
// the monitor's session; that connection's thread writes it (through TLS
// where the connection speaks it), so a slow client never holds up the
// control side, and a client that stops reading loses its connection once
// its queue is full. Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

// The events waiting for one connection (by its serial).
struct csta_outbox {
    str frames;
    bool overflowed = false;  // the client stopped reading: end the connection
    int wake_fd = -1;         // an eventfd the connection's thread waits on; -1 for none
};

// The queued bytes beyond which a connection's client counts as no longer
// reading.
extern int csta_outbox_limit;

// The connection's thread opens its queue (keeping what waits already)
// with the descriptor it wakes on, takes what waits, and closes the queue
// when the connection ends.
void csta_open_outbox(int connection, int wake_fd);
str csta_take_events(int connection, bool& overflowed);
void csta_close_outbox(int connection);

// One event document to the session that holds the monitor.
void csta_send_event(int monitor, const str& document);

// What call control reports: a leg's state changed (an empty state: the
// leg's own), or the leg is being removed ("terminated", with the cause
// "redirected" for a redirected one). The row holds the leg during the call.
void csta_leg_state_changed(int leg, const str& state, const str& reason);
// A setting of the account changed (dnd, cfa, cfb, cfn, cfn_timeout), or
// "REGISTER" with "true" when it registered a new contact and "false" when
// a registration went.
void csta_setting_changed(int account, const str& name, const str& value);

// The party identifier of a name-addr text: the user part in the display
// form of its domain, "@", the host in lower case.
str csta_party(const str& name_addr_text);

// The event builders, each to every monitor of the set.
using csta_monitor_set = std::map<int, str>;
void csta_event_service_initiated(const csta_monitor_set& set, const str& device, const str& calling,
                                  const str& call_id);
void csta_event_originated(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                           const str& call_id);
void csta_event_delivered(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                          const str& call_id, bool alerting);
void csta_event_established(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                            const str& call_id);
void csta_event_connection_cleared(const csta_monitor_set& set, const str& device, const str& call_id);
void csta_event_held(const csta_monitor_set& set, const str& device, const str& call_id);
void csta_event_diverted(const csta_monitor_set& set, const str& device, const str& destination, const str& call_id,
                         const str& cause);
void csta_events_alerting(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                          const str& call_id);
void csta_events_ringback(const csta_monitor_set& set, const str& device, const str& calling, const str& called,
                          const str& call_id);
void csta_event_do_not_disturb(const csta_monitor_set& set, const str& device, const str& value);
void csta_event_forwarding(const csta_monitor_set& set, const str& device, const str& type, const str& status,
                           const str& target, int ring_count);
void csta_event_out_of_service(const csta_monitor_set& set, const str& device);
void csta_event_back_in_service(const csta_monitor_set& set, const str& device);
