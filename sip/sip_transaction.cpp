// Pending packets, dialog CSeq numbering and the texts that sending derives
// from a message (branch, Via, target lines). Called by sending, routing and
// the retransmission code with srv_run_mutex held; it never sends or blocks.
#include "sip/sip_transaction.h"

#include <strings.h>

#include <bit>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "core/byte_scan.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/probe_slots.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "security/hash.h"
#include "sip/host_port.h"
#include "sip/sip_ports.h"
#include "sip/sip_send.h"
#include "sip/sip_syntax.h"

pending_packet_map pending_packets;
call_id_index pending_packet_callids;

long call_id_index::place_of(const str& call_id, size_t hash) const {
    if (slots_.empty()) return -1;
    size_t mask = slots_.size() - 1;
    for (size_t at = home(hash);; at = (at + 1) & mask) {
        const slot& s = slots_[at];
        if (!s.item) return -1;
        if (s.hash == hash && s.item->call_id == call_id) return static_cast<long>(at);
    }
}

call_id_index::entry* call_id_index::find(const str& call_id) const {
    if (last_ && last_->call_id == call_id) return last_;
    long at = place_of(call_id, str_hash()(call_id));
    if (at < 0) return nullptr;
    last_ = slots_[static_cast<size_t>(at)].item;
    return last_;
}

call_id_index::entry* call_id_index::insert_new(const str& call_id) {
    // At most three quarters of the slots in use, so that a probe for a
    // Call-ID not held stays short.
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    size_t hash = str_hash()(call_id);
    size_t at = probe_free_place(slots_, home(hash), slot_free);
    entry* item = new entry{call_id, {}};
    slots_[at] = slot{hash, item};
    used_++;
    last_ = item;
    return item;
}

void call_id_index::grow() {
    size_t size = slots_.empty() ? 16 : 2 * slots_.size();
    std::vector<slot> old;
    old.swap(slots_);
    slots_.resize(size);
    shift_ = 64 - std::countr_zero(size);
    probe_refill(slots_, old, slot_free, [this](const slot& s) { return home(s.hash); });
}

void call_id_index::erase(entry* item) {
    size_t mask = slots_.size() - 1;
    size_t hole = home(str_hash()(item->call_id));
    while (slots_[hole].item != item) hole = (hole + 1) & mask;
    if (last_ == item) last_ = nullptr;
    probe_erase(slots_, hole, slot_free, [this](const slot& s) { return home(s.hash); });
    used_--;
    delete item;
}

void call_id_index::clear() {
    for (slot& s : slots_) delete s.item;
    std::vector<slot>().swap(slots_);
    used_ = 0;
    shift_ = 64;
    last_ = nullptr;
}

const std::vector<int>& call_id_index::numbers(const str& call_id) const {
    static const std::vector<int> none;
    entry* item = find(call_id);
    return item ? item->numbers : none;
}

void call_id_index::add(const str& call_id, int number) {
    entry* item = find(call_id);
    if (!item) item = insert_new(call_id);
    item->numbers.push_back(number);
}

void call_id_index::add_as_key(const str& call_id, int number) {
    entry* item = find(call_id);
    if (!item) {
        add(call_id, number);
        return;
    }
    item->numbers.push_back(number);
    // An equal text: the slot's hash and place stay as they are.
    if (item->call_id.data() != call_id.data()) item->call_id = call_id;
}

void call_id_index::remove(const str& call_id, int number) {
    entry* item = find(call_id);
    if (!item) return;
    std::vector<int>& list = item->numbers;
    for (auto at = list.begin(); at != list.end(); ++at) {
        if (*at == number) {
            list.erase(at);
            break;
        }
    }
    if (list.empty()) erase(item);
}

std::unordered_map<str, dialog_cseq, str_hash> dialog_cseqs;

namespace {

int pending_packet_counter = 0;

void add_address_lines(std::list<str>& targets, const str& transport, const str& host, int port) {
    targets.push_back(str_format("aaaa %s %s %d", &transport, &host, port));
    targets.push_back(str_format("a %s %s %d", &transport, &host, port));
}

// The text's port, or the fallback when it is not a number in 1..65535.
int port_or(const str& text, int fallback) {
    if (text.empty() || !text.is_integer() || text.length() > 5) return fallback;
    int value = text.to_int();
    return value >= 1 && value <= 65535 ? value : fallback;
}

// The items of a Via parameter text (";a=b;c") with their names, as far
// as a parameter is looked for (at most 66 items); split once for all the
// parameters a caller needs.
struct via_item {
    str key;
    str item;
};

std::vector<via_item> via_items(const str& params) {
    std::vector<via_item> items;
    for (int i = 0;; i++) {
        str item = params.field(i, ';');
        if (item.empty() && i > 0 && params.fields_from(i, ';').empty()) break;
        items.push_back({item.field(0, '=').trim(str(" \t")), item});
        if (i > 64) break;
    }
    return items;
}

// The value of the first item of that name (compared in any case).
str via_item_value(const std::vector<via_item>& items, const char* name, bool& present) {
    present = false;
    for (const via_item& entry : items) {
        if (!entry.key.empty() && entry.key.equals_nocase(name)) {
            present = true;
            return entry.item.fields_from(1, '=').trim(str(" \t\""));
        }
    }
    return str();
}

// A parameter of a Via parameter text, name compared in any case.
str via_param(const str& params, const char* name, bool& present) {
    return via_item_value(via_items(params), name, present);
}

}  // namespace

namespace {

// Kept answers in the order they were kept; all share the default
// transaction time, so they end in this order too. Numbers whose answer
// went earlier are skipped.
std::deque<int> kept_order;
timeout kept_timer;

void erase_index_entry(int number, const str& call_id) { pending_packet_callids.remove(call_id, number); }

void expire_kept_answers(uintptr_t);

void arm_kept_timer(const rtimestamp& now) {
    while (!kept_order.empty() && !kept_answers.count(kept_order.front())) kept_order.pop_front();
    if (kept_order.empty()) {
        kept_timer.clear();
        return;
    }
    int64_t wait_ns = kept_answers[kept_order.front()].due - now;
    int wait_ms = wait_ns <= 0 ? 0 : static_cast<int>((wait_ns + 999999) / 1000000);
    kept_timer.callback(sip_thread_queue, rtimestamp::from_ms(wait_ms), callback_argument(expire_kept_answers, 0));
}

void expire_kept_answers(uintptr_t) {
    srv_run_mutex.must_own("expire_kept_answers", __LINE__);
    rtimestamp now = rtimestamp::current();
    while (!kept_order.empty()) {
        auto it = kept_answers.find(kept_order.front());
        if (it != kept_answers.end()) {
            if (now < it->second.due) break;
            kept_answer_erase(it->first, it->second.call_id);
        }
        kept_order.pop_front();
    }
    arm_kept_timer(now);
}

}  // namespace

std::unordered_map<int, kept_answer> kept_answers;

kept_answer* kept_answer_find(int number) {
    auto it = kept_answers.find(number);
    return it == kept_answers.end() ? nullptr : &it->second;
}

int kept_answer_erase(int number, const str& call_id_given) {
    str call_id = call_id_given;  // may be the entry's own
    auto it = kept_answers.find(number);
    if (it == kept_answers.end()) return 0;
    erase_index_entry(number, call_id);
    kept_answers.erase(it);
    return 1;
}

int kept_answers_forget(const str& call_id, const str& method) {
    // One pass over the Call-ID's numbers, which finds each kept answer
    // once; the numbers stay in the order of ending, which skips numbers
    // whose answer went earlier.
    str key = call_id;  // may be the text of an answer that goes
    return pending_packet_callids.remove_if(key, [&](int number) {
        auto it = kept_answers.find(number);
        if (it == kept_answers.end() || it->second.cseq_method != method) return false;
        kept_answers.erase(it);
        return true;
    });
}

namespace {

// Whether the entry's packet is a final answer outside an INVITE that went
// out at once and is not retransmitted.
bool keeps_answer(const pending_packet& entry) {
    const sip_message& answer = entry.packet;
    return !answer.is_request && answer.status >= 200 && answer.cseq_method != m_invite && !entry.retransmit &&
           entry.targets.empty() && !entry.last_sent.empty() && transport_is_set(entry.transport);
}

// The kept answer of the number made from the entry that sent it, entered
// in the Call-ID index and the order of ending.
void keep_as_sent(int number, const pending_packet& entry) {
    const sip_message& answer = entry.packet;
    kept_answer& kept = kept_answers[number];
    kept.wire = entry.last_sent;
    // Each field as a view of the wire where the print put it, checked
    // against its bytes; the pack below then finds it there at once.
    auto in_wire = [&](str& field, const str& value, int at) {
        field = value;
        int n = value.length();
        if (at >= 0 && n > 0 && n <= kept.wire.length() - at &&
            std::memcmp(kept.wire.data() + at, value.data(), static_cast<size_t>(n)) == 0)
            field = kept.wire.substr(at, n);
    };
    in_wire(kept.call_id, answer.call_id, entry.last_sent_at[0]);
    in_wire(kept.from_tag, answer.from.get_tag(), entry.last_sent_at[1]);
    in_wire(kept.cseq_method, answer.cseq_method, entry.last_sent_at[2]);
    str branch = transaction_branch(answer);
    int branch_at = -1;
    if (entry.last_sent_at[3] >= 0 && !answer.via.empty()) {
        auto via = reinterpret_cast<uintptr_t>(answer.via.front().data()),
             at = reinterpret_cast<uintptr_t>(branch.data());
        if (at >= via && at - via <= static_cast<uintptr_t>(answer.via.front().length()))
            branch_at = entry.last_sent_at[3] + static_cast<int>(at - via);
    }
    in_wire(kept.branch, branch, branch_at);
    kept.cseq = answer.cseq;
    kept.status = answer.status;
    kept.transport = entry.transport;
    kept.port_index = answer.port_index;
    kept.socket_key = entry.socket_key;
    kept.destination = entry.destination;
    rtimestamp now = rtimestamp::current();
    kept.due = now;
    kept.due += rtimestamp::from_ms(transaction_time_ms(answer));
    // The socket key and the address come first: they are not in the
    // answer's text, and the search of each later part in the earlier
    // ones then only looks through them for it.
    str* parts[] = {&kept.socket_key, &kept.destination.address, &kept.wire,  &kept.call_id,
                    &kept.from_tag,   &kept.cseq_method,         &kept.branch};
    str_pack(parts, 7);
    // Indexed under its own Call-ID (a pending one's may show the request
    // it answers), which lives as long as any answer kept before it under
    // that Call-ID.
    pending_packet_callids.add_as_key(kept.call_id, number);
    kept_order.push_back(number);
    if (!kept_timer.is_active()) arm_kept_timer(now);
}

}  // namespace

void keep_answer_as_sent(int number) {
    auto it = pending_packets.find(number);
    if (it == pending_packets.end()) return;
    pending_packet& entry = it->second;
    if (!keeps_answer(entry)) return;
    erase_index_entry(number, entry.packet.call_id);
    keep_as_sent(number, entry);
    pending_packets.erase(it);
}

void keep_sent_answer(const pending_packet& entry) {
    if (keeps_answer(entry)) keep_as_sent(--pending_packet_counter, entry);
}

void transactions_clear() {
    pending_packets.clear();
    kept_answers.clear();
    pending_packet_callids.clear();
    kept_order.clear();
    kept_timer.clear();
}

std::pair<int, pending_packet*> pending_packet_new(const str& call_id) {
    int number = --pending_packet_counter;
    pending_packet& entry = pending_packets[number];
    pending_packet_callids.add(call_id, number);
    return {number, &entry};
}

int pending_packet_erase(int number, const str& call_id) {
    erase_index_entry(number, call_id);
    return static_cast<int>(pending_packets.erase(number));
}

pending_packet* pending_packet_find(int number) {
    auto it = pending_packets.find(number);
    return it == pending_packets.end() ? nullptr : &it->second;
}

str pending_packet_list() {
    // Kept answers show as the pending packets they were: number, no
    // targets, status and reason phrase of their status line.
    std::map<int, str> lines;
    for (const auto& [number, entry] : pending_packets) {
        str description;
        if (entry.packet.is_request) {
            str uri = entry.packet.request_uri.text();
            description = str_format("%s %s", &entry.packet.method, &uri);
        } else {
            description = str_format("%d %s", entry.packet.status, &entry.packet.reason);
        }
        lines[number] = str_format("%d %d %s<br>\r\n", number, static_cast<int>(entry.targets.size()), &description);
    }
    for (const auto& [number, kept] : kept_answers) {
        str status_line = kept.wire.line(0).fields_from(1, ' ');
        lines[number] = str_format("%d 0 %s<br>\r\n", number, &status_line);
    }
    str out;
    for (const auto& [number, line] : lines) out += line;
    return out;
}

str dialog_cseq_key(const str& call_id, const str& tag) {
    if (tag.empty()) return call_id;
    str key = call_id;
    key += ' ';
    key += tag;
    return key;
}

void dialog_cseq_start(const str& call_id, const str& tag) {
    auto [it, made] = dialog_cseqs.try_emplace(dialog_cseq_key(call_id, tag));
    if (!made) return;
    it->second.next_cseq = get_random() & 0x7fff;
    it->second.invite_cseq = 0;
}

void dialog_cseq_erase(const str& call_id, const str& tag) { dialog_cseqs.erase(dialog_cseq_key(call_id, tag)); }

int dialog_cseq_next(const str& method, const str& call_id, const str& tag) {
    auto it = dialog_cseqs.find(dialog_cseq_key(call_id, tag));
    // get_random gives up to INT_MAX, so "+ 1" alone could overflow.
    if (it == dialog_cseqs.end()) return get_random() % INT_MAX + 1;
    dialog_cseq& entry = it->second;
    int result;
    if (method == m_ack || method == m_cancel) {
        result = entry.invite_cseq;
    } else {
        result = entry.next_cseq;
        // A dialog that used up the 31-bit range starts again low rather
        // than turning negative.
        entry.next_cseq = entry.next_cseq >= INT_MAX ? 1 : entry.next_cseq + 1;
    }
    if (method == m_invite) entry.invite_cseq = result;
    return result;
}

int dialog_cseqs_size() { return static_cast<int>(dialog_cseqs.size()); }

str branch_value(const sip_message& message) {
    str text = message.call_id;
    text += ' ';
    if (!message.via.empty()) {
        bool present = false;
        str params = message.via.front().fields_from(1, ';');
        str branch = via_param(str(";") + params, "branch", present);
        if (!branch.empty()) {
            text += branch;
            text += ' ';
        }
    }
    text += str(static_cast<unsigned>(message.cseq), 0);
    text += message.invite_branch ? m_invite : message.method;
    return md5_hex(text);
}

str transaction_branch(const sip_message& message) {
    if (message.via.empty()) return str();
    // The parameters item by item (at most 66), on the bytes themselves:
    // every REGISTER and every kept answer asks. Runs of ';' separate
    // items, as str::field splits them, and the first run of '=' separates
    // a name from its value.
    const str& via = message.via.front();
    const char* p = via.data();
    int n = via.length(), i = 0;
    while (i < n && p[i] == ';') i++;
    while (i < n && p[i] != ';') i++;
    for (int item = 0; item <= 65; item++) {
        while (i < n && p[i] == ';') i++;
        if (i >= n) break;
        int from = i, to = i;
        while (to < n && p[to] != ';' && p[to] != '\r' && p[to] != '\n') to++;
        while (i < n && p[i] != ';') i++;
        int name = from;
        while (name < to && p[name] == '=') name++;
        int name_end = name;
        while (name_end < to && p[name_end] != '=') name_end++;
        int value = name_end;
        while (value < to && p[value] == '=') value++;
        while (name < name_end && is_lws(p[name])) name++;
        while (name_end > name && is_lws(p[name_end - 1])) name_end--;
        if (name_end - name != 6 || strncasecmp(p + name, "branch", 6) != 0) continue;
        // The value runs to the item's end, without blanks and quotes
        // around it.
        int end = to;
        while (value < end && (is_lws(p[value]) || p[value] == '"')) value++;
        while (end > value && (is_lws(p[end - 1]) || p[end - 1] == '"')) end--;
        if (end - value <= 7 || std::memcmp(p + value, "z9hG4bK", 7) != 0) return str();
        return via.substr(value, end - value);
    }
    return str();
}

str request_via(const str& protocol_word, const str& branch, bool no_rport) {
    str via = protocol_word;
    via += " {x-pre-adr}:{x-pre-port}";
    via += branch;
    if (!no_rport) via += ";rport";
    return via;
}

str via_with_protocol(const str& via, const str& protocol_word) {
    str rest = via.trim_left(str(" \t"));
    int blank = 0;
    while (blank < rest.length() && rest.at(blank) != ' ' && rest.at(blank) != '\t') blank++;
    return protocol_word + rest.substr(blank);
}

str proxy_uri_text(const str& proxy) {
    str prefix = proxy.left(5).to_lower();
    bool has_scheme = prefix.left(4) == "sip:" || prefix == "sips:" || prefix.left(4) == "tel:";
    return has_scheme ? proxy : str("sip:") + proxy;
}

void request_next_hop_targets(const sip_message& request, std::list<str>& targets) {
    sip_uri next_hop;
    bool have_next_hop = false;
    if (request.strict_route || request.route.empty()) {
        if (!request.outbound_proxy.empty()) {
            if (request.outbound_proxy == "sip:loopback") {
                for (const auto& [key, socket] : sip_udp_ports) {
                    if (!socket.record) continue;
                    const str& bound = socket.record->bound_address;
                    int port = socket.record->local_port;
                    bool v4_any = bound.empty() || bound == str("\0\0\0\0", 4) || bound == str("\x7f\0\0\x01", 4);
                    bool v6 =
                        bound.length() == 16 && (bound == str('\0', 16) || bound == str('\0', 15) + str('\x01', 1));
                    if (v4_any) {
                        targets.push_back(str_format("udp 127.0.0.1 %d", port));
                        return;
                    }
                    if (v6) {
                        targets.push_back(str_format("udp ::1 %d", port));
                        return;
                    }
                }
                // No loopback socket: no next hop either.
            } else {
                next_hop.assign(proxy_uri_text(request.outbound_proxy));
                have_next_hop = true;
            }
        } else if (request.request_uri.get_param(str("enum")).equals_nocase("true")) {
            str domain = e164_to_enum_domain(request.request_uri.get_user(), request.request_uri.get_host());
            if (!domain.empty()) {
                str user = request.request_uri.get_user();
                log_line(log_sip, level_trace, "Converting phone %s into %s", &user, &domain);
                targets.push_back(str("enum ") + domain);
                return;
            }
            next_hop = request.request_uri;
            have_next_hop = true;
        } else {
            next_hop = request.request_uri;
            have_next_hop = true;
        }
    } else {
        next_hop = request.route.front().get_uri();
        have_next_hop = true;
    }
    if (!have_next_hop) return;
    str maddr = next_hop.get_param(str("maddr"));
    if (!maddr.empty()) {
        str transport = next_hop.get_param(str("transport")).to_lower();
        if (transport.empty()) transport = str("udp");
        int port = port_or(next_hop.get_port(), transport == "tls" ? 5061 : 5060);
        add_address_lines(targets, transport, maddr, port);
        return;
    }
    targets.push_back(str("url ") + next_hop.text());
}

bool response_targets(const sip_message& response, std::list<str>& targets) {
    if (response.via.empty()) {
        if (response.peer.is_empty()) {
            log_line(log_sip, level_notice, "Via and source address are empty for %s, cannot send reply",
                     &response.method);
        } else {
            str peer = transport_address_key(response.transport, response.peer);
            log_line(log_sip, level_notice, "Via is empty for %s, cannot send reply to %s", &response.method, &peer);
        }
        return false;
    }
    str via = response.via.front().trim(str(" \t"));
    str protocol = via.word(0, str(" \t"));
    str rest = via.words_from(1, str(" \t"));
    int semicolon = rest.find(";");
    str sent_by = (semicolon < 0 ? rest : rest.left(semicolon)).trim(str(" \t"));
    str params = semicolon < 0 ? str() : rest.substr(semicolon);
    bool has_received = false, has_maddr = false, has_rport = false;
    std::vector<via_item> items = via_items(params);
    str received = via_item_value(items, "received", has_received);
    str maddr = via_item_value(items, "maddr", has_maddr);
    str rport = via_item_value(items, "rport", has_rport);

    str transport;
    if (protocol.equals_nocase("SIP/2.0/UDP"))
        transport = str("udp");
    else if (protocol.equals_nocase("SIP/2.0/TCP"))
        transport = str("tcp");
    else if (protocol.equals_nocase("SIP/2.0/TLS"))
        transport = str("tls");
    else {
        log_line(log_sip, level_always, "Unsupported transport layer in %s", &protocol);
        transport = protocol.word(3, str(" /\t"));
    }
    str host = host_port_get_host(sent_by);
    str sent_port = host_port_get_port(sent_by);
    int port = port_or(sent_port, transport == "tls" ? 5061 : 5060);
    if (!rport.empty()) port = port_or(rport, port);

    if (!response.socket_key.empty() && (transport == "tcp" || transport == "tls")) {
        str key_host = host_port_get_host(response.socket_key);
        str key_port = host_port_get_port(response.socket_key);
        targets.push_back(str_format("%s %s %s", &transport, &key_host, &key_port));
        return true;
    }
    if (has_maddr && !maddr.empty()) {
        add_address_lines(targets, transport, maddr, port_or(sent_port, 5060));
        return true;
    }
    if (has_received && !received.empty()) {
        int received_port = port_or(sent_port, 5060);
        if (!rport.empty()) received_port = port_or(rport, received_port);
        if (!transport.empty()) targets.push_back(str_format("%s %s %d", &transport, &received, received_port));
        return true;
    }
    if (transport == "udp" || transport == "tcp" || transport == "tls") {
        add_address_lines(targets, transport, host, port);
    } else {
        log_line(log_sip, level_event, "Unsupported transport layer %s", &via);
    }
    return true;
}

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t'; }

}  // namespace

bool response_literal_udp_target(const sip_message& response, ip_port& destination, int& steps) {
    if (response.via.empty()) return false;
    const str& via = response.via.front();
    int n = via.length();
    const char* p = via.data();
    // Only the plain shapes: anything unusual (line breaks, names, IPv6,
    // maddr) takes the target lines.
    if (skip_to_break(p, n, 0) != n) return false;
    int i = 0;
    while (i < n && is_blank(p[i])) i++;
    if (n - i < 12 || strncasecmp(p + i, "SIP/2.0/UDP", 11) != 0 || !is_blank(p[i + 11])) return false;
    i += 11;
    while (i < n && is_blank(p[i])) i++;
    int by_from = i;
    while (i < n && p[i] != ';') i++;
    int by_to = i;
    while (by_to > by_from && is_blank(p[by_to - 1])) by_to--;
    int colon = by_from;
    while (colon < by_to && p[colon] != ':') colon++;
    unsigned char address[4];
    if (!is_plain_ipv4(p, by_from, colon, address)) return false;
    str sent_port;
    if (colon < by_to) {
        int digits = by_to - colon - 1;
        if (digits < 1 || digits > 5) return false;
        for (int k = colon + 1; k < by_to; k++)
            if (p[k] < '0' || p[k] > '9') return false;
        sent_port = via.substr(colon + 1, digits);
    }
    // The parameters: items between runs of ";", the first of each name
    // counts; its value follows the first run of "=", without blanks and
    // quotes around it.
    str received, rport;
    bool has_received = false, has_maddr = false, has_rport = false;
    int items = 0;
    while (i < n) {
        while (i < n && p[i] == ';') i++;
        if (i >= n) break;
        int item_from = i;
        while (i < n && p[i] != ';') i++;
        int item_to = i;
        if (++items > 60 || p[item_from] == '=') return false;
        int eq = item_from;
        while (eq < item_to && p[eq] != '=') eq++;
        int key_from = item_from, key_to = eq;
        while (key_from < key_to && is_blank(p[key_from])) key_from++;
        while (key_to > key_from && is_blank(p[key_to - 1])) key_to--;
        int key_length = key_to - key_from;
        bool* present = nullptr;
        const char* key = p + key_from;
        if (key_length == 8 && strncasecmp(key, "received", 8) == 0)
            present = &has_received;
        else if (key_length == 5 && strncasecmp(key, "maddr", 5) == 0)
            present = &has_maddr;
        else if (key_length == 5 && strncasecmp(key, "rport", 5) == 0)
            present = &has_rport;
        if (!present || *present) continue;
        *present = true;
        int value_from = eq, value_to = item_to;
        while (value_from < value_to && p[value_from] == '=') value_from++;
        auto trimmed = [&](int c) { return is_blank(c) || c == '"'; };
        while (value_from < value_to && trimmed(p[value_from])) value_from++;
        while (value_to > value_from && trimmed(p[value_to - 1])) value_to--;
        if (present == &has_maddr) {
            if (value_to > value_from) return false;
        } else {
            (present == &has_received ? received : rport) = via.substr(value_from, value_to - value_from);
        }
    }
    int port = port_or(sent_port, 5060);
    if (!rport.empty()) port = port_or(rport, port);
    if (!received.empty()) {
        if (!is_plain_ipv4(received.data(), 0, received.length(), address)) return false;
        destination = ip_port(str(address, 4), port);
        steps = 1;  // the transport line
        return true;
    }
    destination = ip_port(str(address, 4), port);
    steps = 3;  // the AAAA line that a literal IPv4 address skips, the A line, the transport line
    return true;
}

bool response_is_retransmitted(const sip_message& response) {
    if (response.is_request || !response.cseq_method.equals_nocase(m_invite)) return false;
    if (response.status >= 200) return true;
    return response.status >= 180 && response.status <= 199 && !response.get_header(str("RSeq"), str()).empty();
}

void new_to_tag(sip_message& request) {
    // Ten hex digits of a hash of "<Request-URI> <Call-ID>", so that a
    // retransmission gets the tag of its first answer. A tag only has to
    // differ between dialogs, not to be secret: a cryptographic hash was a
    // per cent of every answered request.
    str uri = request.request_uri.text();
    uint64_t h = text_hash(uri.data(), uri.length());
    h = text_hash(" ", 1, h);
    h = text_hash(request.call_id.data(), request.call_id.length(), h);
    // The multiplications carry the last bytes only upwards: a final mix
    // spreads them over the low digits the tag shows.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    static const char digits[] = "0123456789abcdef";
    char tag[10];
    for (int i = 0; i < 10; i++) tag[i] = digits[(h >> (4 * i)) & 15];
    request.to.set_tag(str(tag, 10));
}
