// The internal message bus: the SOAP envelope each side writes, the two
// queues between the server side and the control side, posting, the
// server-side drainer, the two dispatchers and the text helpers shared by
// the message builders. Posting takes only a queue's own mutex and never
// waits for the other side; handlers run under their side's lock.
#pragma once

#include <initializer_list>
#include <list>
#include <map>
#include <vector>

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/xml.h"

// The SOAP 1.1 envelope namespace and the bus's own, the same on both sides.
inline constexpr const char* soap_envelope_namespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* bus_namespace = "urn:tarvelo:bus";

// The call ports both sides name by number in their messages: 0 to 511.
constexpr int call_port_count = 512;
// Whether the number names one of the call ports.
inline bool is_call_port(int port) { return port >= 0 && port < call_port_count; }

// One drain timer per queue, so at most one run of each drainer is pending.
// Immortal: destroyed at exit they would lock the timer lock after its
// destruction.
inline timeout& srv_drain_timeout = *new timeout;
inline timeout& ctrl_drain_timeout = *new timeout;

// The control side's envelope: body always inside <env:Body>...</env:Body>.
str wrap_soap_envelope(const str& body);
// The server side's envelope: an empty body gives <env:Body/>.
str wrap_server_envelope(const str& body);

// Control side: wraps the body and posts it to srv_queue.
void post_server_message(const str& body);
// Server side: wraps the body and posts it to ctrl_queue.
void post_control_message(const str& body);
// Append the envelope text to the queue, then schedule its drainer at once.
void tarvsrv_post(const str& text);
void out_post(const str& text);

// While a thread holds this, its posts to ctrl_queue are appended at once
// but the control side is woken only when the outermost hold ends: a
// burst of datagrams costs one wake-up of the control thread, not one
// per message. Nothing may wait for the control side's answer meanwhile.
class control_wakeups_held {
public:
    control_wakeups_held();
    ~control_wakeups_held();
    control_wakeups_held(const control_wakeups_held&) = delete;
    control_wakeups_held& operator=(const control_wakeups_held&) = delete;
};

// Bus texts posted by the server side for the control side, oldest first.
extern std::list<str> ctrl_queue;
extern mutex ctrl_queue_mutex;

// The server-side drainer, run by the SIP thread holding srv_run_mutex.
void tarvsrv_soap();
// Empties ctrl_queue, handing each text to the control side's dispatcher
// with the queue's mutex released; runs on the control thread.
void tarvctl_soap();

int srv_queue_size();
int ctrl_queue_size();
// Stops the server side for good: srv_run_mutex is taken and never released.
void tarvsrv_stop();

// "sns:Reset" -> "Reset"; a name without a prefix stays as it is.
str strip_namespace_prefix(const str& name);
str bool_text(bool flag);
str number_text(int value);
str unsigned_text(unsigned value);
// "<Name>", the escaped value, "</Name>" appended to out.
void append_bus_element(str& out, const char* element, const str& value);
// The same, leaving the element out when the value is empty.
void append_bus_element_if(str& out, const char* element, const str& value);

// Reading a message body: the child elements are cut off one at a time and
// matched by their local name exactly; a later element of a name replaces
// an earlier one and other names are skipped.
// Calls f(local name, element) for each child element of a body, in
// document order; items without a tag (text between elements, comments)
// are passed over.
template <typename F>
void for_each_bus_element(const str& body, F f) {
    str rest = body;
    // Each round takes one item off the front, so the loop ends.
    while (!rest.empty()) {
        xml_element e(xml_cut_element(rest), xml_element::fragment);
        if (e.tag().empty()) continue;
        f(strip_namespace_prefix(e.tag()), e);
    }
}
// The elements as local name -> unescaped value.
std::map<str, str> read_bus_elements(const str& body);
// The value of the name, empty when absent.
str element_value(const std::map<str, str>& elements, const char* name);
// Each field whose name has an element receives its unescaped text;
// fields of absent names keep their value.
void read_bus_fields(const str& body, std::initializer_list<xml_field> fields);
// A flag as the server side reads it: "true" in any letter case.
bool bus_flag(const str& text);
// A decimal number as str::to_int reads it; false (and out unchanged) when
// its digits do not fit a 32-bit signed integer.
bool bus_number(const str& text, int& out);
// A plain number as the handlers read a port given by its number; -1 for
// anything that is no number (or does not fit), so a stray Call-ID never
// names port 0. Negative numbers come back as they are.
int plain_number(const str& text);

// A handler gets the raw body of its message element.
using bus_handler = void (*)(const str& body);
// Enter a handler under a message name of the side's dispatch table; false
// (and nothing entered) for a name the table does not hold.
bool set_srv_handler(const char* name, bus_handler handler);
bool set_ctrl_handler(const char* name, bus_handler handler);

// Server side: true when the envelope held a StartDialog message.
bool dispatch_srv_message(const str& text);
// Control side, under ctrl_run_mutex.
void dispatch_ctrl_message(const str& text);

// Copies of the texts waiting in a queue, oldest first, and emptying a
// queue without handling it (status pages and tests).
std::vector<str> srv_queue_texts();
std::vector<str> ctrl_queue_texts();
void clear_bus_queues();
