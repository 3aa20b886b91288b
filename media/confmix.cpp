#include "media/confmix.h"

#include <cstring>

#include "bus/bus.h"

confmix_hooks_table confmix_hooks;
std::map<int, confmix> confmixs;

int confmixs_size() { return int(confmixs.size()); }

confmix& confmix_of(int number) {
    auto it = confmixs.find(number);
    if (it == confmixs.end()) it = confmixs.emplace(number, confmix(number)).first;
    return it->second;
}

int frame_peak(const str& frame) {
    int peak = 0;
    const char* p = frame.data();
    for (int i = 0; i + 1 < frame.length(); i += 2) {
        int16_t v;
        std::memcpy(&v, p + i, 2);
        if (v > peak) peak = v;
    }
    return peak;
}

bool confmix_member::gate(const str& frame) {
    if (frame.length() != 160) return true;
    int p = frame_peak(frame);
    int& l = input_level;
    l = l < p ? (7 * l + p) / 8 : (127 * l + p) / 128;
    if (l >= floor) {
        if (l > 4 * floor) floor = (256 * floor) / 255;
        return true;
    }
    int o = output_level;
    if (p <= o / 2 && l <= o / 2 && o >= 1024) {
        if (floor > 1024) floor = (2047 * floor) / 2048;
        return false;
    }
    return true;
}

void confmix::add_member(int port) {
    if (!is_call_port(port)) return;
    bool first = members.empty();
    if (members.count(port)) return;
    members[port] = confmix_member();
    if (confmix_hooks.attach) confmix_hooks.attach(port);
    if (first) {
        next_due = rtimestamp::current();
        schedule_tick();
    }
}

void confmix::remove_member(int port) {
    if (!is_call_port(port)) return;
    auto it = members.find(port);
    if (it == members.end()) return;
    if (confmix_hooks.detach) confmix_hooks.detach(port);
    members.erase(it);
    if (members.empty()) tick.clear();
}

void confmix::put_frame(int port, const str& frame) {
    auto it = members.find(port);
    if (it == members.end() || frame.empty()) return;
    confmix_member& m = it->second;
    if (!m.gate(frame)) return;
    if (m.waiting() >= 6) return;
    m.slots[m.write_index] = frame;
    m.write_index = (m.write_index + 1) % 8;
}

void confmix::reset_member(int port) {
    auto it = members.find(port);
    if (it == members.end()) return;
    confmix_member& m = it->second;
    m.write_index = m.read_index = 0;
    m.input_level = m.output_level = 0;
}

void confmix::play_announcement(const str& names) {
    if (!announcement.file.empty()) {
        if (names.empty()) return;
        if (!queue.empty()) queue += " ";
        queue += names;
        return;
    }
    str first = names.field(0, ' ');
    if (first.empty()) return;
    queue = names.fields_from(1, ' ');
    announcement.open(first, false);
}

void confmix::mix_step() {
    int32_t sum[80] = {};
    for (auto& [port, m] : members) {
        if (m.waiting() == 0) {
            m.current = str();
            continue;
        }
        m.current = m.slots[m.read_index];
        m.slots[m.read_index] = str();
        m.read_index = (m.read_index + 1) % 8;
        if (m.current.length() != 160) continue;
        const char* p = m.current.data();
        for (int i = 0; i < 80; i++) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            sum[i] += v;
        }
    }
    if (!announcement.file.empty()) {
        str frame = announcement.read_frame(160);
        if (frame.length() == 160) {
            const char* p = frame.data();
            for (int i = 0; i < 80; i++) {
                int16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                sum[i] += v;
            }
        } else {
            announcement.close();
            str next = queue.field(0, ' ');
            if (!next.empty()) {
                queue = queue.fields_from(1, ' ');
                announcement.open(next, false);
            } else {
                queue = str();
            }
        }
    }
    for (auto& [port, m] : members) {
        int16_t out[80];
        const bool own = m.current.length() == 160;
        const char* p = m.current.data();
        int peak = 0;
        for (int i = 0; i < 80; i++) {
            int32_t v = sum[i];
            if (own) {
                int16_t s;
                std::memcpy(&s, p + 2 * i, 2);
                v -= s;
            }
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            out[i] = int16_t(v);
            if (v > peak) peak = v;
        }
        int& o = m.output_level;
        o = o < peak ? (3 * o + peak) / 4 : (63 * o + peak) / 64;
        if (confmix_hooks.deliver) confmix_hooks.deliver(port, str(out, sizeof out));
    }
}

void confmix::schedule_tick() {
    callback_argument cb(static_cast<callback_fn3>(&confmix::next_sample), uintptr_t(number));
    next_due += rtimestamp::from_ms(20);
    rtimestamp now = rtimestamp::current();
    if (next_due < now) {
        next_due = now;
        tick.callback(rtp_thread_queue, rtimestamp(0), cb);
    } else {
        tick.callback_at(rtp_thread_queue, next_due, cb);
    }
}

void confmix::next_sample(uintptr_t conference) {
    auto it = confmixs.find(int(conference));
    if (it == confmixs.end()) return;
    confmix& c = it->second;
    if (c.members.empty()) return;
    c.mix_step();
    c.mix_step();
    // A step's delivery may have ended the conference.
    it = confmixs.find(int(conference));
    if (it == confmixs.end() || it->second.members.empty()) return;
    it->second.schedule_tick();
}
