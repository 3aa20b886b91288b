// The two dispatchers: each drained envelope's message elements reach the
// handler entered under their local name. Unknown names and names without
// a handler are skipped silently; a text that is no envelope is logged and
// dropped. Nothing is ever answered by the bus itself.
#include <cstring>

#include "bus/bus.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/registrations.h"
#include "core/str_format.h"
#include "core/xml.h"

namespace {

struct bus_table_entry {
    const char* name;
    bus_handler handler;
    bus_values_handler values_handler = nullptr;
    // Control side: when the SIP thread may handle the values itself.
    bus_takeover_check server_thread_may_take = nullptr;
};

// In the order the dispatchers compare them; the order only costs time.
bus_table_entry srv_table[] = {
    {"SetRegisterPolicy", nullptr},
    {"RegisterResponse", nullptr},
    {"SetDialogTimeout", nullptr},
    {"ClearDialogTimeout", nullptr},
    {"SetDialogPolicy", nullptr},
    {"SetDialogState", nullptr},
    {"StartDialog", nullptr},
    {"SetCodecs", nullptr},
    {"SendRefer", nullptr},
    {"SendReinvite", nullptr},
    {"SendHold", nullptr},
    {"SetDialogCID", nullptr},
    {"SetListener", nullptr},
    {"SetupTrunk", nullptr},
    {"DeleteTrunk", nullptr},
    {"ReregisterTrunk", nullptr},
    {"SetDialogCredentials", nullptr},
    {"SendNotify", nullptr},
    {"SendNotifyTalk", nullptr},
    {"SendNotifyDialog", nullptr},
    {"DeleteFile", nullptr},
    {"DeleteCallPort", nullptr},
    {"FaxDetection", nullptr},
    {"CallMute", nullptr},
    {"ConfMute", nullptr},
    {"PlayConferenceAnnoucement", nullptr},
    {"StartT38", nullptr},
    {"SetRecording", nullptr},
    {"SetMuteRecording", nullptr},
    {"ChangeRecordFilename", nullptr},
    {"SetPlayfile", nullptr},
    {"SetPlaybackSpeed", nullptr},
    {"SetMohFile", nullptr},
    {"ChangeRTPDest", nullptr},
    {"ClearRTPDest", nullptr},
    {"ConnectCalls", nullptr},
    {"Reset", nullptr},
    {"SendMessage", nullptr},
    {"SendPassword", nullptr},
    {"SetPassword", nullptr},
    {"MoveIVR", nullptr},
    {"SendAOC", nullptr},
};

bus_table_entry ctrl_table[] = {
    {"RRU", nullptr},
    {"RegisterRequest", nullptr},
    {"GetRegisterPolicy", nullptr},
    {"RegisterExpires", nullptr},
    {"BlackListAdr", nullptr},
    {"GetDialogPolicy", nullptr},
    {"GetDialogState", nullptr},
    {"DialogResponse", nullptr},
    {"DialogHangup", nullptr},
    {"DialogEOF", nullptr},
    {"DialogDTMF", nullptr},
    {"DialogEND", nullptr},
    {"DialogTimoutReport", nullptr},
    {"DialogHold", nullptr},
    {"DialogRec", nullptr},
    {"CMC", nullptr},
    {"DialogRefer", nullptr},
    {"TrunkStatus", nullptr},
    {"AdminEmail", nullptr},
    {"UpdateCID", nullptr},
    {"FileWritten", nullptr},
    {"TAPI", nullptr},
    {"Message", nullptr},
    {"DNSResponse", nullptr},
    {"RequestPassword", nullptr},
    {"ReportRejectedCertificate", nullptr},
    {"RtpSendCodec", nullptr},
};

// Enters a handler of either kind (the member it goes to) under the name;
// a name the side's table does not hold is refused and noted.
template <size_t n, typename H>
bool set_handler(bus_table_entry (&table)[n], const char* side, const char* name, H bus_table_entry::*member,
                 H handler) {
    for (bus_table_entry& e : table)
        if (std::strcmp(e.name, name) == 0) {
            e.*member = handler;
            return true;
        }
    note_refused_registration(str_format("bus: the %S side has no message %S for a handler", side, name));
    return false;
}

// Values go to their name's handler of values, or as text to its text
// handler, so that a side that reads only texts misses nothing.
template <size_t n>
void dispatch_values(bus_table_entry (&table)[n], const bus_values& values) {
    for (bus_table_entry& e : table) {
        if (!same_bus_name(e.name, values.name)) continue;
        if (e.values_handler)
            e.values_handler(values);
        else if (e.handler)
            e.handler(bus_values_body(values));
        return;
    }
}

template <size_t n>
bus_handler find_handler(bus_table_entry (&table)[n], const str& name) {
    for (bus_table_entry& e : table)
        if (name == e.name) return e.handler;
    return nullptr;
}

// Calls the handler of every message element in every Body of the
// envelope, in document order; counts the StartDialog messages.
template <size_t n>
int dispatch_bodies(bus_table_entry (&table)[n], const xml_element& envelope) {
    int started_dialogs = 0;
    for_each_bus_element(envelope.body(), [&](const str& part, const xml_element& child) {
        if (!(part == "Body")) return;
        for_each_bus_element(child.body(), [&](const str& name, const xml_element& message) {
            if (bus_handler handler = find_handler(table, name)) handler(message.body());
            if (name == "StartDialog") started_dialogs++;
        });
    });
    return started_dialogs;
}

}  // namespace

// A text handler entered takes the name's values too: a handler of values
// entered before is dropped, so that a stand-in entered over the real
// handlers misses nothing.
bool set_srv_handler(const char* name, bus_handler handler) {
    return set_handler(srv_table, "server", name, &bus_table_entry::handler, handler) &&
           set_handler(srv_table, "server", name, &bus_table_entry::values_handler, bus_values_handler(nullptr));
}
bool set_ctrl_handler(const char* name, bus_handler handler) {
    return set_handler(ctrl_table, "control", name, &bus_table_entry::handler, handler) &&
           set_handler(ctrl_table, "control", name, &bus_table_entry::values_handler, bus_values_handler(nullptr));
}
bool set_srv_values_handler(const char* name, bus_values_handler handler) {
    return set_handler(srv_table, "server", name, &bus_table_entry::values_handler, handler);
}
bool set_ctrl_values_handler(const char* name, bus_values_handler handler) {
    return set_handler(ctrl_table, "control", name, &bus_table_entry::values_handler, handler);
}

bool let_server_thread_take(const char* name, bus_takeover_check when) {
    return set_handler(ctrl_table, "control", name, &bus_table_entry::server_thread_may_take, when);
}

bool server_thread_may_take(const bus_values& values) {
    for (bus_table_entry& e : ctrl_table)
        if (same_bus_name(e.name, values.name))
            return e.server_thread_may_take && e.values_handler && e.server_thread_may_take(values);
    return false;
}

void dispatch_srv_values(const bus_values& values) { dispatch_values(srv_table, values); }
// What a control-side message changes in the tables reaches the disk in one
// group when its handling ends, before the next message is taken.
void dispatch_ctrl_values(const bus_values& values) {
    file_flush_group flushes;
    dispatch_values(ctrl_table, values);
}

bool dispatch_srv_message(const str& text) {
    if (text.empty()) return false;
    xml_element envelope(text, xml_element::document);
    if (!(strip_namespace_prefix(envelope.tag()) == "Envelope")) {
        if (log_enabled(log_soap, level_event))
            // Only the length: bus texts carry passwords (SetRegisterPolicy,
            // SetupTrunk), and a broken one may still hold them.
            log_add_message(log_soap, level_event, str("SOAP: Unrecognized type, expect envelope"),
                            str_format("%d bytes", text.length()));
        return false;
    }
    return dispatch_bodies(srv_table, envelope) > 0;
}

void dispatch_ctrl_message(const str& text) {
    file_flush_group flushes;
    xml_element envelope(text, xml_element::document);
    str tag = envelope.tag();
    if (!(strip_namespace_prefix(tag) == "Envelope")) {
        log_line(log_soap, level_event, "SOAP: Unrecognized type %s, expect envelope", &tag);
        return;
    }
    dispatch_bodies(ctrl_table, envelope);
}
