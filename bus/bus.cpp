// The bus frame: envelopes, the two queues, posting and the server-side
// drainer. Posting appends under the queue's mutex and schedules the
// drainer with no queue lock held, so a text is never left behind and the
// queue lock is never held together with the timer lock.
#include "bus/bus.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>

#include "bus/control_handover.h"
#include "core/callback.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/wakeup_holds.h"
#include "net/udp_sender.h"

namespace {

// One message waiting in a queue: a bus text, or values handed across
// (values.name set) whose text is made only if someone asks to see it.
struct bus_item {
    str text;
    bus_values values{nullptr, 0};

    explicit bus_item(const str& text) : text(text) {}
    explicit bus_item(bus_values&& values) : values(std::move(values)) {}
    bool has_values() const { return values.name != nullptr; }
};

// The items are made by the posting thread and dropped by the draining one.
std::list<bus_item, pool_allocator<bus_item>> srv_queue, ctrl_queue;
mutex srv_queue_mutex, ctrl_queue_mutex;

thread_local wakeup_holds control_holds;
// Held by the control thread while it drains ctrl_queue: what its handlers
// post to the server side is taken when the drain ends, by the control
// thread itself while the server side's lock is free.
thread_local wakeup_holds server_holds;
// Set while the server side's drain pauses after a new outgoing dialog
// (until its timer runs tarvsrv_soap again): nobody else takes the next
// message meanwhile.
std::atomic<bool> server_drain_pausing{false};

void wake_control_side() { ctrl_drain_timeout.callback_now_once(http_thread_queue, callback_argument(tarvctl_soap)); }

void wake_server_side() { srv_drain_timeout.callback_now_once(sip_thread_queue, callback_argument(tarvsrv_soap)); }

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

namespace {

template <typename T>
void post_to_server_side(T&& message) {
    {
        mutex_hold hold(srv_queue_mutex, "tarvsrv_post", __LINE__);
        srv_queue.emplace_back(std::forward<T>(message));
    }
    if (server_holds.wake_now()) wake_server_side();
}

// ---- messages that change nothing beside what is queued ---------------------
//
// One pass of call control often tells a port the same thing twice (an
// answer stops the caller's music, and the join that follows stops it
// again) or clears a named timer just before it clears them all. While the
// first message still waits in srv_queue, the second changes nothing the
// server side would not do anyway: it is not queued (the repeated music, a
// named clear behind the clear of all) or takes the place of the one it
// makes void (a named clear before the clear of all). Only the port's own
// music and timer messages may stand between, and a new dialog that names
// the port as its other side: they touch neither the other's state, and
// the server side changes a port's music and timers only at the port's
// own messages. The look back is short: a pass posts a few messages a
// port, and a long queue (a backlog) is not walked at every post.
constexpr int looked_back_at_most = 16;

const str* field_of(const bus_values& values, const char* element) {
    for (const auto& [name, value] : values.fields)
        if (same_bus_name(name, element)) return &value;
    return nullptr;
}

bool named(const bus_values& values, const char* name) { return same_bus_name(values.name, name); }

bool same_values(const bus_values& a, const bus_values& b) {
    if (!named(a, b.name) || a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); i++)
        if (!same_bus_name(a.fields[i].first, b.fields[i].first) || a.fields[i].second != b.fields[i].second)
            return false;
    return true;
}

// The port's music and timer messages: its Call-ID and dialog alone.
bool music_or_timer_of(const bus_values& values, const str& call_id, const str* sip_id) {
    if (!named(values, "SetMohFile") && !named(values, "SetDialogTimeout") && !named(values, "ClearDialogTimeout"))
        return false;
    const str* id = field_of(values, "CallID");
    const str* dialog = field_of(values, "SIP-ID");
    return id && *id == call_id && (dialog == nullptr) == (sip_id == nullptr) && (!dialog || *dialog == *sip_id);
}

// Whether a queued message naming the port leaves its music and timers as
// they are: the port's own music and timer messages, and a new dialog that
// names the port as its other side only (the new port reads the other's
// state, it changes nothing of it).
bool leaves_music_and_timers(const bus_values& values, const str& call_id, const str* sip_id) {
    if (music_or_timer_of(values, call_id, sip_id)) return true;
    if (!named(values, "StartDialog")) return false;
    const str* id = field_of(values, "CallID");
    return id && *id != call_id;
}

// Whether a queued item may name the port: any value equal to its Call-ID
// (a join names two ports), and every text, which is not looked into.
bool may_name(const bus_item& item, const str& call_id) {
    if (!item.has_values()) return true;
    for (const auto& field : item.values.fields)
        if (field.second == call_id) return true;
    return false;
}

// What a walk back over the port's queued messages does at each of them.
enum class walk_step { on, stop, drop };

// srv_queue_mutex held. Hands step the port's queued messages that leave
// its music and timers as they are, newest first, until step stops, a
// message of the port that changes them comes, or the look back ends.
template <typename Step>
void walk_port_messages_back(const bus_values& values, Step&& step) {
    const str* call_id = field_of(values, "CallID");
    if (!call_id || call_id->empty()) return;
    const str* sip_id = field_of(values, "SIP-ID");
    int looked = 0;
    for (auto it = srv_queue.end(); it != srv_queue.begin() && looked++ < looked_back_at_most;) {
        --it;
        if (!may_name(*it, *call_id)) continue;
        if (!it->has_values() || !leaves_music_and_timers(it->values, *call_id, sip_id)) return;
        walk_step next = step(it->values);
        if (next == walk_step::stop) return;
        if (next == walk_step::drop) it = srv_queue.erase(it);
    }
}

// srv_queue_mutex held. Whether the message repeats the port's last music
// message still queued, with only the port's timer messages after it.
bool repeats_queued_music(const bus_values& values) {
    bool repeats = false;
    walk_port_messages_back(values, [&](const bus_values& queued) {
        if (!named(queued, "SetMohFile")) return walk_step::on;
        repeats = same_values(queued, values);
        return walk_step::stop;
    });
    return repeats;
}

// srv_queue_mutex held. Drops the port's queued clears of one named timer
// (a SetDialogTimeout without Expires) that the clear of all its timers
// being posted makes void, back to the first other message of the port.
void drop_voided_timer_clears(const bus_values& values) {
    walk_port_messages_back(values, [](const bus_values& queued) {
        if (named(queued, "ClearDialogTimeout")) return walk_step::stop;
        if (!named(queued, "SetDialogTimeout")) return walk_step::on;
        return field_of(queued, "Expires") ? walk_step::stop : walk_step::drop;
    });
}

// srv_queue_mutex held. Whether the message clears one named timer (a
// SetDialogTimeout without Expires) of a port whose clear of all its timers
// is still queued, with no timer of that name set since.
bool clears_cleared_timer(const bus_values& values) {
    const str* name = field_of(values, "Arg1");
    if (!name || field_of(values, "Expires")) return false;
    bool cleared = false;
    walk_port_messages_back(values, [&](const bus_values& queued) {
        if (named(queued, "ClearDialogTimeout")) {
            cleared = true;
            return walk_step::stop;
        }
        if (named(queued, "SetDialogTimeout")) {
            const str* other = field_of(queued, "Arg1");
            if (!other || *other == *name) return walk_step::stop;
        }
        return walk_step::on;
    });
    return cleared;
}

void post_values_to_server_side(bus_values&& values) {
    {
        mutex_hold hold(srv_queue_mutex, "tarvsrv_post", __LINE__);
        if (named(values, "SetMohFile") && repeats_queued_music(values)) return;
        if (named(values, "SetDialogTimeout") && clears_cleared_timer(values)) return;
        if (named(values, "ClearDialogTimeout")) drop_voided_timer_clears(values);
        srv_queue.emplace_back(std::move(values));
    }
    if (server_holds.wake_now()) wake_server_side();
}

template <typename T>
void post_to_control_side(T&& message) {
    {
        mutex_hold hold(ctrl_queue_mutex, "out_post", __LINE__);
        ctrl_queue.emplace_back(std::forward<T>(message));
    }
    if (control_holds.wake_now()) wake_control_side();
}

// The envelope text of a queued item, as the queue shows it.
str item_text(const bus_item& item) {
    return item.has_values() ? wrap_soap_envelope(bus_values_text(item.values)) : item.text;
}

}  // namespace

void tarvsrv_post(const str& text) { post_to_server_side(text); }

void out_post(const str& text) { post_to_control_side(text); }

void post_server_values(bus_values&& values) { post_values_to_server_side(std::move(values)); }

void post_control_values(bus_values&& values) { post_to_control_side(std::move(values)); }

str bus_values_body(const bus_values& values) {
    str body;
    for (const auto& [element, value] : values.fields) append_bus_element(body, element, value);
    return body;
}

str bus_values_text(const bus_values& values) {
    str out("<sns:");
    out += values.name;
    out += ">";
    out += bus_values_body(values);
    out += "</sns:";
    out += values.name;
    out += ">";
    return out;
}

namespace {
void take_control_messages_here();
}  // namespace

control_wakeups_held::control_wakeups_held() { control_holds.hold(); }

control_wakeups_held::control_wakeups_held(bool take_here) : take_here_(take_here) { control_holds.hold(); }

control_wakeups_held::~control_wakeups_held() {
    if (!control_holds.release()) return;
    if (take_here_ && server_thread_takes_registration_messages.load(std::memory_order_relaxed))
        take_control_messages_here();
    else
        wake_control_side();
}

namespace {

// srv_run_mutex held: hands the oldest message of srv_queue to the server
// side's dispatcher; false when there was none. started_dialog tells
// whether it was a StartDialog.
bool dispatch_next_server_message(bool& started_dialog) {
    started_dialog = false;
    srv_queue_mutex.lock("dispatch_next_server_message", __LINE__);
    if (srv_queue.empty()) {
        srv_queue_mutex.unlock("dispatch_next_server_message", __LINE__);
        return false;
    }
    bus_item item = std::move(srv_queue.front());
    srv_queue.pop_front();
    srv_queue_mutex.unlock("dispatch_next_server_message", __LINE__);
    if (item.has_values()) {
        dispatch_srv_values(item.values);
        started_dialog = same_bus_name(item.values.name, "StartDialog");
    } else {
        started_dialog = dispatch_srv_message(item.text);
    }
    return true;
}

// Messages the control thread handles in one go before the SIP thread is
// asked to take the rest.
constexpr int handed_over_at_most = 64;

// On the control thread, ctrl_run_mutex held, once its drain is done: while
// the SIP thread waits for its sockets (the server side's lock free), the
// server side's messages just posted are handled here, under srv_run_mutex
// as the SIP thread would, instead of waking the SIP thread for them. The
// order of the messages stays that of srv_queue; after a StartDialog the
// rest waits its 5 ms for the SIP thread.
// srv_run_mutex when no other thread holds it, without waiting: the trial
// is the C library's, and the lock taken on top of it (at once, the mutex
// being recursive) records this thread as its owner as every lock does.
bool try_side_lock(mutex& side, const char* caller) {
    if (pthread_mutex_trylock(&side.m) != 0) return false;
    side.lock(caller, __LINE__);
    pthread_mutex_unlock(&side.m);
    return true;
}

bool try_server_lock() { return try_side_lock(srv_run_mutex, "try_server_lock"); }

void take_server_messages_here() {
    if (!try_server_lock()) {
        wake_server_side();
        return;
    }
    bool rest = true;
    {
        // The SIP thread woken for a timer scheduled here would only wait
        // for srv_run_mutex: it is woken once that lock is let go.
        timer_wakeups_held timers(sip_thread_queue);
        if (!server_drain_pausing.load()) {
            // What the handlers send leaves when this ends, the SIP thread's
            // round being elsewhere.
            udp_sender_wakeups_held sends;
            for (int i = 0; i < handed_over_at_most; i++) {
                bool started_dialog = false;
                if (!dispatch_next_server_message(started_dialog)) {
                    rest = false;
                    break;
                }
                if (started_dialog) {
                    server_drain_pausing = true;
                    srv_drain_timeout.callback(sip_thread_queue, rtimestamp::from_ms(5),
                                               callback_argument(tarvsrv_soap));
                    rest = false;
                    break;
                }
            }
        }
        srv_run_mutex.unlock("take_server_messages_here", __LINE__);
    }
    if (rest) wake_server_side();
}

// The control side's messages the SIP thread may handle in the control
// thread's stead: handed across as values, of a name whose owner allows it.
bool taken_by_server_thread(const bus_item& item) { return item.has_values() && server_thread_may_take(item.values); }

// On the SIP thread, srv_run_mutex held once, at the end of a round that
// posted to ctrl_queue: the thread lets the server side's lock go and, when
// no other thread holds ctrl_run_mutex, handles the messages at the front
// of the queue that may be taken (the registration decisions) as the
// control thread would, holding that lock only. The first message of
// another kind, and everything behind it, waits for the control thread.
// Then, with the server side's lock taken back, the answers those handlers
// posted are handled here too. The two side locks are never held together.
void take_control_messages_here() {
    srv_run_mutex.unlock("take_control_messages_here", __LINE__);
    if (!try_side_lock(ctrl_run_mutex, "take_control_messages_here")) {
        srv_run_mutex.lock("take_control_messages_here", __LINE__);
        wake_control_side();
        return;
    }
    bool rest = false;
    server_holds.hold();
    for (int taken = 0;; taken++) {
        ctrl_queue_mutex.lock("take_control_messages_here", __LINE__);
        if (ctrl_queue.empty()) {
            ctrl_queue_mutex.unlock("take_control_messages_here", __LINE__);
            break;
        }
        if (taken == handed_over_at_most || !taken_by_server_thread(ctrl_queue.front())) {
            ctrl_queue_mutex.unlock("take_control_messages_here", __LINE__);
            rest = true;
            break;
        }
        bus_item item = std::move(ctrl_queue.front());
        ctrl_queue.pop_front();
        ctrl_queue_mutex.unlock("take_control_messages_here", __LINE__);
        dispatch_ctrl_values(item.values);
    }
    ctrl_run_mutex.unlock("take_control_messages_here", __LINE__);
    if (rest) wake_control_side();
    srv_run_mutex.lock("take_control_messages_here", __LINE__);
    if (server_holds.release()) take_server_messages_here();
}

}  // namespace

std::atomic<bool> control_thread_takes_server_messages{false};
std::atomic<bool> server_thread_takes_registration_messages{false};

void tarvsrv_soap() {
    srv_run_mutex.must_own("tarvsrv_soap", __LINE__);
    // Run by the drain's timer: a pause that was due has passed.
    server_drain_pausing = false;
    bool started_dialog = false;
    while (dispatch_next_server_message(started_dialog)) {
        if (started_dialog) {
            // A new outgoing dialog's first packets get a head start: the
            // rest of the queue waits 5 ms, on the SIP thread's timer, so
            // that the thread serves its sockets meanwhile instead of
            // sleeping through them.
            server_drain_pausing = true;
            udp_sender_wake_owed();
            srv_drain_timeout.callback(sip_thread_queue, rtimestamp::from_ms(5), callback_argument(tarvsrv_soap));
            return;
        }
        // Let the SIP, RTP and connection threads in between two texts.
        srv_run_mutex.unlock("tarvsrv_soap", __LINE__);
        srv_run_mutex.lock("tarvsrv_soap", __LINE__);
    }
}

void tarvctl_soap() {
    bool hand_over = control_thread_takes_server_messages.load(std::memory_order_relaxed);
    if (hand_over) server_holds.hold();
    ctrl_queue_mutex.lock("tarvctl_soap", __LINE__);
    while (!ctrl_queue.empty()) {
        bus_item item = std::move(ctrl_queue.front());
        ctrl_queue.pop_front();
        ctrl_queue_mutex.unlock("tarvctl_soap", __LINE__);
        if (item.has_values())
            dispatch_ctrl_values(item.values);
        else
            dispatch_ctrl_message(item.text);
        ctrl_queue_mutex.lock("tarvctl_soap", __LINE__);
    }
    ctrl_queue_mutex.unlock("tarvctl_soap", __LINE__);
    if (hand_over && server_holds.release()) take_server_messages_here();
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

str number_text(int value) { return str(value, 0); }

str unsigned_text(unsigned value) { return str(value, 0); }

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

void read_bus_fields(const str& body, std::initializer_list<bus_field> fields) {
    // Matched as the elements come, without a map of every element: a
    // later element of a name overwrites the earlier one all the same.
    for_each_bus_element(body, [&](const str& name, const xml_element& e) {
        for (const bus_field& f : fields)
            if (name == f.name) f.out = e.text();
    });
}

void read_bus_fields(const bus_values& values, std::initializer_list<bus_field> fields) {
    // Senders add the values in the order the handler lists its fields, so
    // the search for each name starts after the field the last one matched
    // and most names match at the first try. A handler lists a name once.
    const bus_field* first = fields.begin();
    int count = static_cast<int>(fields.size()), next = 0;
    for (const auto& [element, value] : values.fields) {
        const char* colon = std::strchr(element, ':');
        const char* local = colon ? colon + 1 : element;
        for (int tried = 0; tried < count; tried++) {
            int i = next + tried < count ? next + tried : next + tried - count;
            const bus_field& f = first[i];
            if (same_bus_name(local, f.name)) {
                f.out = value;
                next = i + 1 < count ? i + 1 : 0;
                break;
            }
        }
    }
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
    std::vector<str> out;
    for (const bus_item& item : srv_queue) out.push_back(item_text(item));
    return out;
}

std::vector<str> ctrl_queue_texts() {
    mutex_hold hold(ctrl_queue_mutex, "ctrl_queue_texts", __LINE__);
    std::vector<str> out;
    for (const bus_item& item : ctrl_queue) out.push_back(item_text(item));
    return out;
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
