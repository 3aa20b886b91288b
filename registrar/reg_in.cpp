// Registration records: the two containers, their status lines, the look-up
// of the registration a request was sent from and the removal of a record.
// Called by the SIP stack, the registrar and the record timers, always under
// srv_run_mutex; removal never answers the requests still waiting.
#include "registrar/reg_in.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "bus/registration_messages.h"
#include "core/indexed_heap.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "security/hash.h"
#include "sip/sip_connection.h"
#include "sip/sip_transaction.h"

namespace {

struct expiry_slot {
    rtimestamp due;
    uint64_t order;  // among equal due times, the one scheduled first goes first
    reg_in* record;  // map nodes stay where they are while the map grows
};

bool expires_before(const expiry_slot& a, const expiry_slot& b) {
    return a.due < b.due || (a.due == b.due && a.order < b.order);
}

// Defined before the records, so that it outlives them at exit: a record
// that goes takes its slot off.
std::vector<expiry_slot> expiry_heap;
uint64_t next_expiry_order = 0;
// Set for the first slot's due time, or earlier: a due time that moved
// later leaves it early, and when it runs with nothing due it is set again.
timeout expiry_timer;
rtimestamp expiry_timer_due;

void place_expiry(int index, const expiry_slot& slot) {
    expiry_heap[static_cast<size_t>(index)] = slot;
    slot.record->expiry.slot = index;
}

void run_expiry_timer() {
    srv_run_mutex.must_own("run_expiry_timer", __LINE__);
    expire_due_registrations();
}

void arm_expiry_timer() {
    if (expiry_heap.empty()) return;
    const rtimestamp& due = expiry_heap.front().due;
    if (expiry_timer.is_active() && !(due < expiry_timer_due)) return;
    expiry_timer_due = due;
    expiry_timer.callback_at(sip_thread_queue, due, callback_argument(run_expiry_timer));
}

}  // namespace

std::unordered_map<str, reg_in, str_hash> reg_ins;
registration_index ipadr2regs;

int registration_expiry::seconds_left() const {
    if (slot < 0) return 0;
    return (expiry_heap[static_cast<size_t>(slot)].due.ms_since(rtimestamp::current()) + 500) / 1000;
}

void registration_expiry::clear() {
    if (slot < 0) return;
    int index = slot;
    slot = -1;
    heap_erase(expiry_heap, index, expires_before, place_expiry);
    // Nothing left to wait for: the timer goes too, so that nothing of the
    // registrar stays on the queue once its records have gone.
    if (expiry_heap.empty()) expiry_timer.clear();
}

void restart_expiry(reg_in& record, int seconds) {
    srv_run_mutex.must_own("restart_expiry", __LINE__);
    rtimestamp now = rtimestamp::current();
    rtimestamp due = seconds > 0 ? rtimestamp(now.value + rtimestamp::from_seconds(seconds).value) : now;
    expiry_slot slot{due, next_expiry_order++, &record};
    if (record.expiry.slot >= 0) {
        int index = record.expiry.slot;
        expiry_heap[static_cast<size_t>(index)] = slot;
        heap_resift(expiry_heap, index, expires_before, place_expiry);
    } else {
        expiry_heap.push_back(slot);
        heap_sift_up(expiry_heap, static_cast<int>(expiry_heap.size()) - 1, expires_before, place_expiry);
    }
    arm_expiry_timer();
}

void expire_due_registrations() {
    rtimestamp now = rtimestamp::current();
    while (!expiry_heap.empty() && !(now < expiry_heap.front().due)) {
        reg_in& record = *expiry_heap.front().record;
        // A copy: the record's own text goes with the record.
        str call_id = record.call_id;
        record.expiry.clear();
        remove_registration(call_id);
    }
    arm_expiry_timer();
}

int registration_expiries_size() { return static_cast<int>(expiry_heap.size()); }

void registration_index::add(const str& key_given, const str& call_id) {
    auto known = by_key.find(key_given);
    str key = known != by_key.end() ? known->first : str_own_copy(key_given);
    auto [it, added] = pairs.insert(entry{call_id, key});
    if (!added) return;
    chain& calls = known != by_key.end() ? known->second : by_key[key];
    const entry* e = &*it;
    e->previous = calls.last;
    if (calls.last)
        calls.last->next = e;
    else
        calls.first = e;
    calls.last = e;
    calls.count++;
}

void registration_index::erase(const str& key, const str& call_id) {
    auto found = pairs.find(entry{call_id, key});
    if (found == pairs.end()) return;
    auto calls = by_key.find(key);
    const entry& e = *found;
    if (e.previous)
        e.previous->next = e.next;
    else
        calls->second.first = e.next;
    if (e.next)
        e.next->previous = e.previous;
    else
        calls->second.last = e.previous;
    if (--calls->second.count == 0) by_key.erase(calls);
    pairs.erase(found);
}

registration_index::calls registration_index::calls_from(const str& key) const {
    auto found = by_key.find(key);
    return calls(found == by_key.end() ? nullptr : found->second.first);
}

size_t registration_index::count(const str& key) const {
    auto found = by_key.find(key);
    return found == by_key.end() ? 0 : found->second.count;
}

void registration_index::clear() {
    pairs.clear();
    by_key.clear();
}

int reg_ins_size() { return static_cast<int>(reg_ins.size()); }
int ipadr2regs_size() { return static_cast<int>(ipadr2regs.size()); }

str reg_ins_info() {
    mutex_hold hold(srv_run_mutex, "reg_ins_info", __LINE__);
    // In Call-ID order, whatever the table's own order.
    std::vector<const std::pair<const str, reg_in>*> sorted;
    sorted.reserve(reg_ins.size());
    for (const auto& entry : reg_ins) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    str out;
    for (const auto* entry : sorted) {
        const reg_in& r = entry->second;
        out += str::crlf;
        const reg_in_rare& rare = rare_of(r);
        out += str_format("r=%d/n=%d/sp=%d/rp=%d/nc=%d", route_entry_count(r), static_cast<int>(rare.nonces.size()),
                          static_cast<int>(rare.policy_waiting.size()), static_cast<int>(rare.response_waiting.size()),
                          static_cast<int>(rare.notify_call_ids.size()));
    }
    return out;
}

void add_registration_index(const str& key, const str& call_id) { ipadr2regs.add(key, call_id); }

void erase_registration_index(const str& key, const str& call_id) { ipadr2regs.erase(key, call_id); }

void forget_connection_registration(const ip_port& address, const str& call_id) {
    auto c = sip_connections.find(address.to_text());
    if (c == sip_connections.end()) return;
    std::list<str>& keys = c->second.registration_keys;
    keys.remove(call_id);
}

void set_registration_source(reg_in& record, const sip_message& request, const str& call_id) {
    record.source = request.peer;
    record.transport = request.transport;
    add_registration_index(transport_address_key(record.transport, record.source), call_id);
}

void drop_registration_source(const reg_in& record, const str& call_id) {
    erase_registration_index(transport_address_key(record.transport, record.source), call_id);
    if (is_stream_transport(record.transport)) forget_connection_registration(record.source, call_id);
}

str reported_digest(const str (&values)[rv_count]) {
    md5_context digest;
    // The lengths and the bytes are gathered here and hashed in large
    // pieces: this runs for every accepted REGISTER, and a formatted print
    // or a hash call per piece cost more than the digest itself.
    char buffer[1024];
    int used = 0;
    auto add = [&](const char* data, int n) {
        if (n > static_cast<int>(sizeof buffer) - used) {
            md5_update(digest, buffer, used);
            used = 0;
            if (n > static_cast<int>(sizeof buffer)) {
                md5_update(digest, data, n);
                return;
            }
        }
        std::memcpy(buffer + used, data, static_cast<size_t>(n));
        used += n;
    };
    for (const str& value : values) {
        // The decimal length and a colon.
        char length[16];
        int n = decimal_digits(length, static_cast<unsigned>(value.length()));
        length[n++] = ':';
        add(length, n);
        if (!value.empty()) add(value.data(), value.length());
    }
    md5_update(digest, buffer, used);
    return md5_final(digest);
}

namespace {

// The end of the route set's entry that starts at `at`: its line feed.
int route_entry_end(const str& set, int at) {
    const void* end = std::memchr(set.data() + at, '\n', static_cast<size_t>(set.length() - at));
    return end ? static_cast<int>(static_cast<const char*>(end) - set.data()) : set.length();
}

}  // namespace

std::vector<str> route_entries(const reg_in& record) {
    std::vector<str> entries;
    const str& set = record.route_set;
    for (int at = 0; at < set.length();) {
        int end = route_entry_end(set, at);
        entries.push_back(set.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

int route_entry_count(const reg_in& record) {
    int n = 0;
    for (int at = 0; at < record.route_set.length(); n++) at = route_entry_end(record.route_set, at) + 1;
    return n;
}

void add_route_entry(reg_in& record, const str& entry) {
    record.route_set += entry;
    record.route_set += '\n';
}

reg_in_rare& rare(reg_in& record) {
    if (!record.rare_part) record.rare_part = std::make_unique<reg_in_rare>();
    return *record.rare_part;
}

const reg_in_rare& rare_of(const reg_in& record) {
    static const reg_in_rare none;
    return record.rare_part ? *record.rare_part : none;
}

void drop_empty_rare_part(reg_in& record) {
    if (record.rare_part && record.rare_part->empty()) record.rare_part.reset();
}

void pack_registration(reg_in& record) {
    drop_empty_rare_part(record);
    str* fixed[] = {&record.socket_key, &record.from,     &record.to,       &record.route_set,     &record.user_agent,
                    &record.realm,      &record.username, &record.password, &record.source.address};
    constexpr int fixed_count = static_cast<int>(std::size(fixed));
    str* parts[fixed_count + 4];
    int n = 0;
    for (str* part : fixed) parts[n++] = part;
    if (record.rare_part) {
        parts[n++] = &record.rare_part->event;
        parts[n++] = &record.rare_part->event_params;
        parts[n++] = &record.rare_part->allowed_addresses;
    }
    parts[n++] = &record.reported;
    str_pack(parts, n);
}

namespace {

// Forget_answers: the answers kept for its requests go as well.
void erase_registration(const str& call_id_given, bool report, bool forget_answers) {
    srv_run_mutex.must_own("remove_registration", __LINE__);
    // The argument may live inside the record (its timer's argument): keep
    // a copy that outlives the erase.
    str call_id = call_id_given;
    auto it = reg_ins.find(call_id);
    if (it == reg_ins.end()) {
        if (report) log_line(log_sip, level_info, "Cannot find registration %s", &call_id);
        return;
    }
    reg_in& record = it->second;
    // The numbering of requests sent through the record: most records sent
    // none, and with no numbering at all, its To needs no parsing.
    if (!dialog_cseqs.empty()) {
        str tag = registration_to(record).get_tag();
        dialog_cseq_erase(record.call_id, tag);
        if (record.rare_part)
            for (const auto& [package, notify_call_id] : record.rare_part->notify_call_ids)
                dialog_cseq_erase(notify_call_id, tag);
    }
    if (record.rare_part) record.rare_part->notify_call_ids.clear();
    if (report) post_register_expires(record.call_id);
    bool subscription = !registration_event(record).empty();
    drop_registration_source(record, call_id);
    reg_ins.erase(it);
    if (forget_answers) kept_answers_forget(call_id, subscription ? m_subscribe : m_register);
}

}  // namespace

void remove_registration(const str& call_id) { erase_registration(call_id, true, false); }

void forget_replaced_registration(const str& call_id) { erase_registration(call_id, false, true); }

str find_registration_of_request(const sip_message& request) {
    srv_run_mutex.must_own("find_registration_of_request", __LINE__);
    str key = transport_address_key(request.transport, request.peer);
    str user = request.from.get_uri().get_user();
    str found;
    int matches = 0;
    for (const str& call_id : ipadr2regs.calls_from(key)) {
        auto r = reg_ins.find(call_id);
        if (r == reg_ins.end() || !registration_event(r->second).empty()) continue;
        if (registration_from(r->second).get_uri().get_user() != user) continue;
        found = call_id;
        matches++;
    }
    if (matches > 1)
        log_line(log_sip, level_event, str("Cannot determine from what registration the request was sent"));
    return found;
}
