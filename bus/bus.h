// The internal message bus: the SOAP envelope each side writes, the two
// queues between the server side and the control side, posting, the
// server-side drainer, the two dispatchers and the text helpers shared by
// the message builders. Posting takes only a queue's own mutex and never
// waits for the other side; handlers run under their side's lock.
#pragma once

#include <cstring>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "core/pool_allocator.h"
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

// A hang-up code raised by this much ends a leg because another leg of its
// call answered: the port's CANCEL then says the call was completed
// elsewhere, and the code less the mark is the one the leg ends with.
constexpr int completed_elsewhere_mark = 1000;
// The ringing legs a call no longer needs: 487, completed elsewhere.
constexpr int cancelled_elsewhere = completed_elsewhere_mark + 487;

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
// With take_here (the SIP thread's hold over its round, srv_run_mutex
// held), the outermost release first handles the registration messages at
// the front of ctrl_queue on this thread, when ctrl_run_mutex is free and
// server_thread_takes_registration_messages is set (bus/control_handover.h).
class control_wakeups_held {
public:
    control_wakeups_held();
    explicit control_wakeups_held(bool take_here);
    ~control_wakeups_held();
    control_wakeups_held(const control_wakeups_held&) = delete;
    control_wakeups_held& operator=(const control_wakeups_held&) = delete;
    // This thread has more to do: the control thread is woken after all.
    void hand_off() { take_here_ = false; }

private:
    bool take_here_ = false;
};

// A message handed across with its values already read: the element names
// (a prefix like "env:" kept as the text would show it) with their plain,
// unescaped values, in the order the text would hold them. The receiving
// side reads them as it would read the elements of the text, without the
// text being printed and parsed; the text is made only when a queue is shown,
// or for a message whose name has no handler of values. Values are never
// logged, like texts: SetRegisterPolicy carries a password.
struct bus_values {
    const char* name = nullptr;  // the message's local name, "RegisterRequest"
    std::vector<std::pair<const char*, str>, pool_allocator<std::pair<const char*, str>>> fields;

    explicit bus_values(const char* name, int expected_fields = 8) : name(name) {
        fields.reserve(static_cast<size_t>(expected_fields));
    }
    void add(const char* element, const str& value) { fields.emplace_back(element, value); }
    // Left out when the value is empty, as append_bus_element_if does.
    void add_if(const char* element, const str& value) {
        if (!value.empty()) add(element, value);
    }
};
// Whether two message or element names are the same text. The same literal
// is mostly the same pointer, and the first letters tell most other names
// apart, without a call: every message dispatched looks its name up this way.
inline bool same_bus_name(const char* a, const char* b) { return a == b || (a[0] == b[0] && std::strcmp(a, b) == 0); }
// The elements inside the message element, as a text handler gets them.
str bus_values_body(const bus_values& values);
// The message element as a text would carry it: "<sns:Name>", each value
// escaped in its element, "</sns:Name>".
str bus_values_text(const bus_values& values);

// Server side: posts the values to the control side's queue; control side:
// to the server side's. Same order and wake-ups as the texts.
void post_control_values(bus_values&& values);
void post_server_values(bus_values&& values);

// The server-side drainer, run by the SIP thread holding srv_run_mutex;
// after a StartDialog it leaves the rest to its timer, 5 ms later.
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
// One field a handler reads: the element's local name and where its value goes.
struct bus_field {
    const char* name;
    str& out;
};
// Each field whose name has an element receives its unescaped text;
// fields of absent names keep their value.
void read_bus_fields(const str& body, std::initializer_list<bus_field> fields);
// The same from values handed across: the same names by their local part.
void read_bus_fields(const bus_values& values, std::initializer_list<bus_field> fields);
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
// (and nothing entered, the name noted with the refused registrations of
// core/registrations.h) for a name the table does not hold. A text handler
// entered drops the name's handler of values: it then gets the values as
// text, so the handler of values of a name is entered after its text one.
bool set_srv_handler(const char* name, bus_handler handler);
bool set_ctrl_handler(const char* name, bus_handler handler);
// A handler of values for a name of the table: values posted under that
// name reach it directly. A name with only a text handler gets the values'
// text instead.
using bus_values_handler = void (*)(const bus_values& values);
bool set_srv_values_handler(const char* name, bus_values_handler handler);
bool set_ctrl_values_handler(const char* name, bus_values_handler handler);

// Whether a control-side handler of values may run on the SIP thread
// instead (bus/control_handover.h): entered by the handler's owner for a
// handler that never pauses the control lock, never waits for the server
// side and does no slow work (no file written and synced) for the values
// the check says true to. The check runs under ctrl_run_mutex. False for a
// name the table does not hold.
using bus_takeover_check = bool (*)(const bus_values& values);
bool let_server_thread_take(const char* name, bus_takeover_check when);
// Whether these values may be handled on the SIP thread now: a check
// entered for their name, a handler of values there, and the check says
// true.
bool server_thread_may_take(const bus_values& values);

// Server side: true when the envelope held a StartDialog message.
bool dispatch_srv_message(const str& text);
// Control side, under ctrl_run_mutex.
void dispatch_ctrl_message(const str& text);
// Values handed across, to the side's handler of values for their name
// (or as their text to its text handler).
void dispatch_srv_values(const bus_values& values);
void dispatch_ctrl_values(const bus_values& values);

// Copies of the texts waiting in a queue, oldest first, and emptying a
// queue without handling it (status pages and tests).
std::vector<str> srv_queue_texts();
std::vector<str> ctrl_queue_texts();
void clear_bus_queues();
