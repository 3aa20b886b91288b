// The one media clock of the call ports that paces every port's RTP.
// Runs under srv_run_mutex; the clock's tick on the RTP thread.
#include "callport/media_engine.h"

#include <cstring>
#include <vector>

#include "bus/dialog_event_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/rtp_receive.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "settings/settings_registry.h"

// Immortal: the RTP thread may still run the clock while the process exits.
timeout& media_clock_timer = *new timeout;
rtimestamp media_clock_due;

namespace {

constexpr int tick_ns = 10000000;

// The numbers of the call map's ports in the map's order, taken afresh
// (from the map's array of its entries) only once the map has changed:
// walking the map's nodes at every tick of the media clock (a hundred a
// second while any port plays) was about a third of the tick's own time at
// a few calls. Immortal, as the clock is.
struct mapped_port_list {
    std::vector<int> ports;
    // Of the map when the list was taken: a map never changed is empty, as
    // the list starts.
    uint64_t changes = 0;
    size_t size = 0;
};

const std::vector<int>& mapped_ports() {
    static mapped_port_list& list = *new mapped_port_list;
    if (list.changes != call_port_map.changes || list.size != call_port_map.size()) {
        list.ports.clear();
        for (const auto& entry : call_port_map.in_order()) list.ports.push_back(entry.second);
        list.changes = call_port_map.changes;
        list.size = call_port_map.size();
    }
    return list.ports;
}

// The clock's next tick (media_clock_due) comes this many ticks of 10 ms
// after the last one run. The ticks between are skipped: at none of them
// does a port's interval end or a port send T.38, and they are counted as
// run (each port's interval clock advanced) when the clock next runs, or
// when a port joins before that.
int clock_step = 1;

bool runs_on_clock(int n) { return call_ports[n].media_started && !port_media(n).passthrough; }

// Whether the port sends at the coming tick (for the asks below only,
// which are made for such ports alone).
bool sends_soon(int n) {
    if (!is_call_port(n) || !runs_on_clock(n)) return false;
    const call_port& p = call_ports[n];
    return p.packet_clock + 10 >= p.packet_ms || !p.t30.is_idle();
}

// What the clock reads of every port it looks at: the interval, its clock
// and media_started (which share a line), the fax state and pass-through.
void ask_clock_state(int n) {
    const call_port& p = call_ports[n];
    __builtin_prefetch(&p.packet_ms);
    __builtin_prefetch(&p.t30.identification);
    __builtin_prefetch(&port_media(n).passthrough);
}

void ask_block(const str& s) {
    if (s.block) __builtin_prefetch(s.block);
}

// What sending an interval reads of the port, its media keeps and its
// dialog (the line of the interval and its clock the tick asked for first).
void ask_sending_state(int n) {
    const call_port& p = call_ports[n];
    __builtin_prefetch(&p.t38_4);
    __builtin_prefetch(&p.rtp_sent);
    __builtin_prefetch(&p.ssrc);
    __builtin_prefetch(&p.rtp_destination);
    __builtin_prefetch(reinterpret_cast<const char*>(&p.listeners + 1) - 1);
    p.peer_codecs.prefetch_lookups();
    __builtin_prefetch(&p.encoder);
    prefetch_port_media(n);
}

// Then what those lines point to: the sockets' records, the SSRC's bytes,
// the frames at the head of the feeding slots.
void ask_sending_links(int n) {
    const call_port& p = call_ports[n];
    if (p.rtp4.record) __builtin_prefetch(p.rtp4.record);
    if (p.rtp6.record) __builtin_prefetch(p.rtp6.record);
    ask_block(p.ssrc);
    for (const leg_slot& s : port_media(n).slots) {
        if (s.port < 0) continue;
        const leg_slot::entry* e = &s.queue[s.read];
        __builtin_prefetch(e);
        __builtin_prefetch(reinterpret_cast<const char*>(e + 1) - 1);
    }
}

// Last the bytes of the head frames and of the sockets' destinations.
void ask_sending_blocks(int n) {
    const call_port& p = call_ports[n];
    if (p.rtp4.record) ask_block(p.rtp4.record->destination.address);
    if (p.rtp6.record) ask_block(p.rtp6.record->destination.address);
    for (const leg_slot& s : port_media(n).slots)
        if (s.port >= 0 && s.waiting_frames() > 0) ask_block(s.queue[s.read].frame);
}

// Ticks from the last one run to the port's next, its interval clock
// standing at clock: the end of its interval, or every tick while it sends
// T.38.
int ticks_to_send_at(const call_port& p, int clock) {
    if (!p.t30.is_idle()) return 1;
    int left = p.packet_ms - clock;
    return left <= 10 ? 1 : (left + 9) / 10;
}

int ticks_to_send(const call_port& p) { return ticks_to_send_at(p, p.packet_clock); }

// Intervals of 10 to 120 ms, each of whose ports on the clock joining ports
// take the phase of.
constexpr int phases = 13;

// For each interval, the first port in the map's order, on the clock and
// not sending T.38, at the last walk over the ports (a tick or a pull-back
// that walked): a joining port takes that port's phase without a walk of
// its own. Checked when used; a port no longer so sends the pull to a walk.
int phase_port[phases] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void forget_phase_ports() {
    for (int& n : phase_port) n = -1;
}

void note_phase_port(int n, const call_port& p) {
    int k = p.packet_ms / 10;
    if (k > 0 && k < phases && phase_port[k] < 0 && p.t30.is_idle()) phase_port[k] = n;
}

// The port whose phase a joining port of that interval takes, or -1 when
// the last walk's is gone (a walk then finds the next).
int valid_phase_port(int k, int joining) {
    if (k <= 0 || k >= phases) return -1;
    int n = phase_port[k];
    if (n == joining || !is_call_port(n) || !runs_on_clock(n)) return -1;
    const call_port& p = call_ports[n];
    return p.on_clock && p.t30.is_idle() && p.packet_ms / 10 == k ? n : -1;
}

// Between two walks over the ports (a tick, or a pull-back that walks) the
// interval clocks of the ports on the clock stand at the last tick counted
// (the ticks skipped since then are counted at the next walk). A port that
// joins without a walk is stored that many ticks behind its clock as of
// its join, so that the next walk's count brings it to where it stands.
// Should it leave the clock before that walk, which counts only the ports
// that still run, it gets those ticks back there, its clock standing where
// it joined, as that walk would have left it.
struct joined_behind {
    int port;
    int ticks;
};

std::vector<joined_behind>& joined_without_walk() {
    static std::vector<joined_behind>& joined = *new std::vector<joined_behind>;
    return joined;
}

void settle_joins_without_walk() {
    std::vector<joined_behind>& joined = joined_without_walk();
    if (joined.empty()) return;
    for (const joined_behind& j : joined) {
        if (!is_call_port(j.port) || !call_ports) continue;
        call_port& p = call_ports[j.port];
        if (p.on_clock && !runs_on_clock(j.port)) p.packet_clock += 10 * j.ticks;
    }
    joined.clear();
}

void note_join_without_walk(int port, int ticks) {
    std::vector<joined_behind>& joined = joined_without_walk();
    for (joined_behind& j : joined)
        if (j.port == port) {
            j.ticks = ticks;
            return;
        }
    if (ticks > 0) joined.push_back({port, ticks});
}

// The ticks of the clock's step from the last tick counted, as the
// clock's timers see them: a pull-back without a walk keeps the ticks
// counted where they were, and its step is then the rest after the ticks
// passed since.
int clock_period = 1;

// The skipped ticks, counted for the ports the clock had when it last ran.
void count_skipped_ticks(int ticks) {
    for (int n : mapped_ports()) {
        if (!is_call_port(n)) continue;
        call_port& p = call_ports[n];
        if (p.on_clock && runs_on_clock(n)) p.packet_clock += 10 * ticks;
    }
}

// The pull-back's list of the ports that join the clock, kept between
// pulls so that a pull makes no allocation. Immortal, as the clock is.
std::vector<int>& pull_back_joining() {
    static std::vector<int>& joining = *new std::vector<int>;
    return joining;
}

void schedule_tick(const rtimestamp& due) {
    media_clock_timer.callback_at(rtp_thread_queue, due, callback_argument(media_clock_tick));
}

}  // namespace

rtimestamp (*media_clock_now)() = rtimestamp::current;

// ---- the media clock ---------------------------------------------------------------

void next_rtp_batch() {
    srv_run_mutex.must_own("next_rtp_batch", __LINE__);
    bool active = false;
    int step = 0;  // ticks to the next tick at which a port sends
    settle_joins_without_walk();
    forget_phase_ports();
    if (call_ports) {
        const std::vector<int>& ports = mapped_ports();
        // Each port's state is cold after the 10 ms since its last tick, and
        // the test of each waited for memory in turn: the fields the tick
        // reads of every port are asked for first, so that those waits
        // overlap.
        for (int n : ports)
            if (is_call_port(n)) ask_clock_state(n);
        // The ports that send at this tick are asked for the rest of what
        // sending reads a few ports ahead of their turn, in three steps, as
        // each step's lines tell where the next step's are: sending one
        // port after another had waited for each of some fifteen lines in
        // turn.
        constexpr size_t state_ahead = 8, links_ahead = 4, blocks_ahead = 2;
        static std::vector<unsigned char>& sending = *new std::vector<unsigned char>;
        sending.assign(ports.size(), 0);
        auto ask = [&ports](size_t k) {
            int n = ports[k];
            sending[k] = sends_soon(n);
            if (sending[k]) ask_sending_state(n);
        };
        for (size_t k = 0; k < ports.size() && k < state_ahead; k++) ask(k);
        for (size_t k = 0; k < ports.size() && k < links_ahead; k++)
            if (sending[k]) ask_sending_links(ports[k]);
        for (size_t k = 0; k < ports.size() && k < blocks_ahead; k++)
            if (sending[k]) ask_sending_blocks(ports[k]);
        for (size_t k = 0; k < ports.size(); k++) {
            if (k + state_ahead < ports.size()) ask(k + state_ahead);
            if (k + links_ahead < ports.size() && sending[k + links_ahead]) ask_sending_links(ports[k + links_ahead]);
            if (k + blocks_ahead < ports.size() && sending[k + blocks_ahead])
                ask_sending_blocks(ports[k + blocks_ahead]);
            int n = ports[k];
            if (!is_call_port(n)) continue;
            call_port& p = call_ports[n];
            bool runs = runs_on_clock(n);
            if (p.on_clock != runs) p.on_clock = runs;
            if (!runs) continue;
            active = true;
            note_phase_port(n, p);
            if (!p.t30.is_idle() && send_t38_tick(p)) {  // a fax call sends T.38 only
                step = 1;
                continue;
            }
            p.packet_clock += 10;
            if (p.packet_clock >= p.packet_ms) {
                p.packet_clock = 0;
                send_next_packet(n);
            }
            int ticks = ticks_to_send(p);
            if (step == 0 || ticks < step) step = ticks;
        }
    }
    clock_step = clock_period = 1;
    if (!active) {
        media_clock_due = rtimestamp();
        media_clock_timer.clear();
        return;
    }
    if (step < 1) step = 1;
    rtimestamp now = media_clock_now();
    int64_t lag = 0;
    if (media_clock_due.is_set()) {
        media_clock_due = rtimestamp(media_clock_due.value + tick_ns);
        lag = media_clock_due - now;
    } else {
        media_clock_due = rtimestamp(now.value + tick_ns);
    }
    if (lag < -4LL * tick_ns) {
        // More than four ticks late: the missed ticks are dropped.
        media_clock_due = rtimestamp(now.value + tick_ns);
        lag = 0;
    }
    if (lag >= 0) {
        // The ticks before the next port's are skipped (counted when it runs).
        clock_step = clock_period = step;
        media_clock_due = rtimestamp(media_clock_due.value + (int64_t)(step - 1) * tick_ns);
        schedule_tick(media_clock_due);
    } else {
        schedule_tick(now);  // catch up one tick at a time
    }
}

void media_clock_tick() {
    if (clock_step > 1 && call_ports) count_skipped_ticks(clock_step - 1);
    clock_step = 1;
    next_rtp_batch();
}

void start_media_clock() {
    if (media_clock_timer.is_active()) {
        pull_media_clock_back();
        return;
    }
    rtimestamp now = media_clock_now();
    clock_step = clock_period = 1;
    media_clock_due = rtimestamp(now.value + tick_ns);
    schedule_tick(media_clock_due);
}

void stop_media_clock() {
    media_clock_timer.clear();
    media_clock_due = rtimestamp();
    clock_step = clock_period = 1;
    settle_joins_without_walk();
    forget_phase_ports();
}

namespace {

// The ticks skipped since the last tick counted that have passed by now
// (at most the step's but one), and that last tick's time.
int ticks_passed(int64_t& last) {
    rtimestamp now = media_clock_now();
    last = media_clock_due.value - (int64_t)clock_step * tick_ns;
    int passed = now.value > last ? (int)((now.value - last) / tick_ns) : 0;
    if (passed > clock_step - 1) passed = clock_step - 1;
    return passed;
}

}  // namespace

void pull_media_clock_back() {
    if (!media_clock_timer.is_active()) return;
    srv_run_mutex.must_own("pull_media_clock_back", __LINE__);
    if (!call_ports || !media_clock_due.is_set()) return;
    const std::vector<int>& ports = mapped_ports();
    settle_joins_without_walk();
    forget_phase_ports();
    // The skipped ticks up to now are counted as run: the clock stands at
    // the last of them.
    int64_t last;
    int passed = ticks_passed(last);
    last += (int64_t)passed * tick_ns;
    // A joining port counts from that tick on, as it would have had every
    // tick run; it takes the interval clock of a port with its interval
    // instead when that one is further on (its packets go out sooner, and
    // on the same ticks as that port's).
    //
    // One walk over the ports does what the skipped ticks' count, the
    // phases of the ports on the clock and the next tick need: each port's
    // state is cold (a page of its own, 17 KB from the next), and the
    // media starts pull the clock back eight times a call, so each walk
    // was a few hundred misses. Only the joining ports, a few at most, are
    // gone over again, once the phases are known: a port's phase is taken
    // from the ports already on the clock, never from one joining.
    int phase[phases];
    for (int& each : phase) each = -1;
    constexpr size_t ahead = 8;  // ports whose state is asked for before it is read
    auto prefetch = [&ports](size_t i) {
        if (i < ports.size() && is_call_port(ports[i])) ask_clock_state(ports[i]);
    };
    for (size_t i = 0; i < ahead; i++) prefetch(i);
    std::vector<int>& joining = pull_back_joining();
    joining.clear();
    int step = 0;
    for (size_t i = 0; i < ports.size(); i++) {
        prefetch(i + ahead);
        int n = ports[i];
        if (!is_call_port(n) || !runs_on_clock(n)) continue;
        call_port& p = call_ports[n];
        if (!p.on_clock) {
            joining.push_back(n);
            continue;
        }
        p.packet_clock += 10 * passed;
        int k = p.packet_ms / 10;
        if (p.t30.is_idle() && k > 0 && k < phases && phase[k] < 0) {
            phase[k] = p.packet_clock < p.packet_ms ? p.packet_clock : p.packet_ms - 10;
            phase_port[k] = n;
        }
        int ticks = ticks_to_send(p);
        if (step == 0 || ticks < step) step = ticks;
    }
    for (int n : joining) {
        call_port& p = call_ports[n];
        p.on_clock = true;
        int k = p.packet_ms / 10;
        if (k > 0 && k < phases && phase[k] > p.packet_clock) p.packet_clock = phase[k];
        int ticks = ticks_to_send(p);
        if (step == 0 || ticks < step) step = ticks;
    }
    // The next pull-back's phases: a joining port stands for an interval no
    // port on the clock had, as the next walk would find it.
    for (int n : joining) note_phase_port(n, call_ports[n]);
    if (step == 0) {
        // Nothing runs any more: the clock stops at its next tick.
        step = clock_step - passed;
    }
    clock_step = clock_period = step;
    rtimestamp due(last + (int64_t)step * tick_ns);
    if (due.value == media_clock_due.value) return;
    media_clock_due = due;
    schedule_tick(due);
}

void pull_media_clock_back_for(int port) {
    if (!is_call_port(port) || !call_ports || !runs_on_clock(port)) return;
    if (!media_clock_timer.is_active()) return;
    srv_run_mutex.must_own("pull_media_clock_back_for", __LINE__);
    if (!media_clock_due.is_set()) return;
    call_port& p = call_ports[port];
    // A joining port takes the phase of the port its interval had at the
    // last walk; without one (none had its interval, or that port left)
    // the ports are walked, as for any change.
    int k = p.packet_ms / 10;
    int source = -1;
    if (!p.on_clock && k > 0 && k < phases) {
        source = valid_phase_port(k, port);
        if (source < 0) {
            pull_media_clock_back();
            return;
        }
    }
    // Without a walk: the ports on the clock stay at the last tick counted,
    // and the next tick comes no later than the port's first. The others'
    // next tick is the one already due (a port that left since may make it
    // sooner than needed: a tick at which nobody sends).
    int64_t last;
    int passed = ticks_passed(last);
    int ticks;
    if (p.on_clock) {
        ticks = ticks_to_send_at(p, p.packet_clock + 10 * passed);
    } else {
        int clock = p.packet_clock;
        if (source >= 0) {
            const call_port& q = call_ports[source];
            int at = q.packet_clock + 10 * passed;
            int phase = at < q.packet_ms ? at : q.packet_ms - 10;
            if (phase > clock) clock = phase;
        }
        p.on_clock = true;
        p.packet_clock = clock - 10 * passed;
        note_join_without_walk(port, passed);
        ticks = ticks_to_send_at(p, clock);
    }
    int step = clock_step - passed;
    if (ticks < step) step = ticks;
    clock_period = step;
    clock_step = passed + step;
    rtimestamp due(last + (int64_t)clock_step * tick_ns);
    if (due.value == media_clock_due.value) return;
    media_clock_due = due;
    schedule_tick(due);
}

rtimestamp on_media_clock(const rtimestamp& due) {
    if (!media_clock_due.is_set() || !media_clock_timer.is_active()) return due;
    // Within the skipped ticks before the next tick: with that tick; later,
    // on the ticks a step of the clock's apart.
    int64_t step_ns = (int64_t)clock_period * tick_ns;
    int64_t ahead = due - media_clock_due;
    if (ahead <= 0) return ahead > -step_ns ? media_clock_due : due;
    return rtimestamp(media_clock_due.value + (ahead + step_ns - 1) / step_ns * step_ns);
}
