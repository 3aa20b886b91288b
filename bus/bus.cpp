// The bus frame: envelopes, the two queues, posting and the server-side
// drainer. Posting appends under the queue's mutex and schedules the
// drainer with no queue lock held, so a text is never left behind and the
// queue lock is never held together with the timer lock.
#include "bus/bus.h"

#include <unistd.h>

#include <cstdint>

#include "core/callback.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"

std::list<str> ctrl_queue;
mutex ctrl_queue_mutex;

namespace {

std::list<str> srv_queue;
mutex srv_queue_mutex;

thread_local int control_wakeup_holds = 0;
thread_local bool control_wakeup_owed = false;

void wake_control_side() { ctrl_drain_timeout.callback_now_once(http_thread_queue, callback_argument(tarvctl_soap)); }

// Every bus text starts alike: the start tag is made once (a function
// static, so that no thread sees it half made).
const str& envelope_start() {
    static const str start = str("<env:Envelope xmlns:env=\"") + str(soap_envelope_namespace) + str("\" xmlns:sns=\"") +
                             str(bus_namespace) + str("\">");
    return start;
}

}  // namespace

str wrap_soap_envelope(const str& body) {
    static const str head = envelope_start() + str("<env:Body>");
    static const str tail("</env:Body></env:Envelope>\r\n");
    str out = head;
    out += body;
    out += tail;
    return out;
}

str wrap_server_envelope(const str& body) {
    static const str empty_body = envelope_start() + str("<env:Body/></env:Envelope>\r\n");
    if (body.empty()) return empty_body;
    return wrap_soap_envelope(body);
}

void post_server_message(const str& body) { tarvsrv_post(wrap_soap_envelope(body)); }

void post_control_message(const str& body) { out_post(wrap_server_envelope(body)); }

void tarvsrv_post(const str& text) {
    {
        mutex_hold hold(srv_queue_mutex, "tarvsrv_post", __LINE__);
        srv_queue.push_back(text);
    }
    srv_drain_timeout.callback_now_once(sip_thread_queue, callback_argument(tarvsrv_soap));
}

void out_post(const str& text) {
    {
        mutex_hold hold(ctrl_queue_mutex, "out_post", __LINE__);
        ctrl_queue.push_back(text);
    }
    if (control_wakeup_holds > 0) {
        control_wakeup_owed = true;
        return;
    }
    wake_control_side();
}

control_wakeups_held::control_wakeups_held() { control_wakeup_holds++; }

control_wakeups_held::~control_wakeups_held() {
    if (--control_wakeup_holds > 0 || !control_wakeup_owed) return;
    control_wakeup_owed = false;
    wake_control_side();
}

void tarvsrv_soap() {
    srv_run_mutex.must_own("tarvsrv_soap", __LINE__);
    srv_queue_mutex.lock("tarvsrv_soap", __LINE__);
    while (!srv_queue.empty()) {
        str text = srv_queue.front();
        srv_queue.pop_front();
        srv_queue_mutex.unlock("tarvsrv_soap", __LINE__);
        bool started_dialog = dispatch_srv_message(text);
        // Let the SIP, RTP and connection threads in between two texts; after
        // a new outgoing dialog give its first packets a head start.
        srv_run_mutex.unlock("tarvsrv_soap", __LINE__);
        if (started_dialog) usleep(5000);
        srv_run_mutex.lock("tarvsrv_soap", __LINE__);
        srv_queue_mutex.lock("tarvsrv_soap", __LINE__);
    }
    srv_queue_mutex.unlock("tarvsrv_soap", __LINE__);
}

void tarvctl_soap() {
    ctrl_queue_mutex.lock("tarvctl_soap", __LINE__);
    while (!ctrl_queue.empty()) {
        str text = ctrl_queue.front();
        ctrl_queue.pop_front();
        ctrl_queue_mutex.unlock("tarvctl_soap", __LINE__);
        dispatch_ctrl_message(text);
        ctrl_queue_mutex.lock("tarvctl_soap", __LINE__);
    }
    ctrl_queue_mutex.unlock("tarvctl_soap", __LINE__);
}

int ctrl_queue_size() {
    mutex_hold hold(ctrl_queue_mutex, "ctrl_queue_size", __LINE__);
    return static_cast<int>(ctrl_queue.size());
}

int srv_queue_size() {
    mutex_hold hold(srv_queue_mutex, "srv_queue_size", __LINE__);
    return static_cast<int>(srv_queue.size());
}

void tarvsrv_stop() {
    srv_run_mutex.lock("tarvsrv_stop", __LINE__);
    log_up = false;
}

str strip_namespace_prefix(const str& name) {
    str local = name.field(1, ':');
    return local.empty() ? name : local;
}

str bool_text(bool flag) { return flag ? str::t : str::f; }

str number_text(int value) { return str_format("%d", value); }

str unsigned_text(unsigned value) { return str_format("%u", value); }

void append_bus_element(str& out, const char* element, const str& value) {
    out += "<";
    out += element;
    out += ">";
    out += xml_escape(value);
    out += "</";
    out += element;
    out += ">";
}

void append_bus_element_if(str& out, const char* element, const str& value) {
    if (!value.empty()) append_bus_element(out, element, value);
}

std::map<str, str> read_bus_elements(const str& body) {
    std::map<str, str> out;
    for_each_bus_element(body, [&](const str& name, const xml_element& e) { out[name] = e.text(); });
    return out;
}

str element_value(const std::map<str, str>& elements, const char* name) {
    auto it = elements.find(str(name));
    return it == elements.end() ? str() : it->second;
}

void read_bus_fields(const str& body, std::initializer_list<xml_field> fields) {
    // Matched as the elements come, without a map of every element: a
    // later element of a name overwrites the earlier one all the same.
    for_each_bus_element(body, [&](const str& name, const xml_element& e) {
        for (const xml_field& f : fields)
            if (f.name == name) f.out = e.text();
    });
}

bool bus_flag(const str& text) { return text.equals_nocase("true"); }

bool bus_number(const str& text, int& out) {
    const char* p = text.data();
    int n = text.length(), i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < n && p[i] == '+') i++;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    int64_t value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        value = value * 10 + (p[i] - '0');
        if (value > int64_t(INT32_MAX) + (negative ? 1 : 0)) return false;
    }
    out = static_cast<int>(negative ? -value : value);
    return true;
}

int plain_number(const str& text) {
    int n = -1;
    if (!text.trim(str(" \t")).is_integer() || !bus_number(text, n)) return -1;
    return n;
}

std::vector<str> srv_queue_texts() {
    mutex_hold hold(srv_queue_mutex, "srv_queue_texts", __LINE__);
    return std::vector<str>(srv_queue.begin(), srv_queue.end());
}

std::vector<str> ctrl_queue_texts() {
    mutex_hold hold(ctrl_queue_mutex, "ctrl_queue_texts", __LINE__);
    return std::vector<str>(ctrl_queue.begin(), ctrl_queue.end());
}

void clear_bus_queues() {
    {
        mutex_hold hold(srv_queue_mutex, "clear_bus_queues", __LINE__);
        srv_queue.clear();
    }
    {
        mutex_hold hold(ctrl_queue_mutex, "clear_bus_queues", __LINE__);
        ctrl_queue.clear();
    }
    srv_drain_timeout.clear();
    ctrl_drain_timeout.clear();
}
