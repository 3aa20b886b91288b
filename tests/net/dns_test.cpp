// The DNS client against a real DNS server on loopback (a small python3
// server started by the test): name servers from a resolver file of the
// test's own, queries and resends, answers of every record type, negative
// answers, malformed and spoofed answers, the blocking look-up and the cache
// listing. The resolver runs on a clock the tests move, so resends and
// expiries happen at exact times without waiting for them. Every wait is
// bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/side_locks.h"
#include "core/timer.h"
#include "net/bytes.h"
#include "net/dns.h"
#include "net/dns_servers.h"
#include "net/interfaces.h"
#include "net/ip_routing.h"
#include "net/net_hooks.h"
#include "net/udp.h"
#include "net_test_util.h"
#include "tests/helper_process.h"

#ifndef DNS_TEST_SERVER
#error "DNS_TEST_SERVER must name the test server script"
#endif

namespace {

const str dns_v4_loopback("\x7f\x00\x00\x01", 4);
const str dns_v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

using clock_type = std::chrono::steady_clock;

int64_t ms_since(clock_type::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

// ---- the python server --------------------------------------------------------

pid_t server_pid = -1;
int server_port = 0;
int server_port6 = 0;
std::string work_dir;
std::string resolv_path;

bool start_server() {
    std::string line = start_helper({"python3", DNS_TEST_SERVER}, false, server_pid);
    return sscanf(line.c_str(), "PORT %d %d", &server_port, &server_port6) == 2 && server_port > 0;
}

void stop_server() {
    if (server_pid <= 0) return;
    kill(server_pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (waitpid(server_pid, nullptr, WNOHANG) == server_pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server_pid = -1;
}

// A command to the server and its answer.
std::string control(const std::string& command) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_port));
    to.sin_addr.s_addr = htonl(0x7f000001);
    std::string message = "CTL " + command;
    sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string reply;
    if (poll(&p, 1, 3000) > 0) {
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) reply.assign(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

struct logged_query {
    int ms;  // since the first query for the name
    int qtype;
    std::string name;
    int id;
};

std::vector<logged_query> queries_for(const std::string& name, int qtype) {
    std::vector<logged_query> out;
    std::istringstream in(control("log"));
    logged_query q;
    while (in >> q.ms >> q.qtype >> q.name >> q.id)
        if (q.name == name && q.qtype == qtype) out.push_back(q);
    return out;
}

// ---- the SIP side, as far as the resolver needs it -----------------------------

// The resolver's clock: it stands still until a test moves it. Every test
// starts at the same time (no timer of the resolver outlives a reset).
const int64_t clock_start = 1000000000000;
std::atomic<int64_t> clock_now{clock_start};

rtimestamp test_clock() { return rtimestamp(clock_now.load()); }

// Milliseconds on the resolver's clock since the test started.
int64_t clock_ms() { return (clock_now.load() - clock_start) / 1000000; }

// Moves the clock on a millisecond at a time and runs the resolver's timer
// work that falls due on the way, under srv_run_mutex like the SIP timer
// thread. advance(0) runs what is due now.
void advance(int ms) {
    for (int step = 0; step <= ms; step++) {
        if (step > 0) clock_now += 1000000;
        mutex_hold hold(srv_run_mutex, "advance", __LINE__);
        while (sip_thread_queue.next_due(test_clock())) {
        }
    }
}

struct sent_query {
    int64_t ms;  // on the resolver's clock
    str server;
    str query;
};
std::mutex sent_mutex;
std::vector<sent_query> sent;

// Queries go where the test server listens, through the same sockets, and
// are noted with the time they left.
void send_to_test_server(const str& server, const str& query) {
    {
        std::lock_guard<std::mutex> hold(sent_mutex);
        sent.push_back({clock_ms(), server, query});
    }
    udp& socket = server.length() == 16 ? dns_port6 : dns_port4;
    socket.set_destination(ip_port(server, dns_server_port));
    socket.send(query);
}

// The sends of the query for the name and type, in order.
std::vector<sent_query> sends_of(const std::string& name, int type) {
    std::lock_guard<std::mutex> hold(sent_mutex);
    std::vector<sent_query> out;
    for (const sent_query& q : sent)
        if (q.query == build_dns_query(z(name), dns_packet_id(q.query), type)) out.push_back(q);
    return out;
}

std::vector<int64_t> send_times(const std::string& name, int type) {
    std::vector<int64_t> out;
    for (const sent_query& q : sends_of(name, type)) out.push_back(q.ms);
    return out;
}

std::mutex resumed_mutex;
std::condition_variable resumed_signal;
std::vector<std::pair<int, int64_t>> resumed;  // packet numbers in order, with the clock_ms of it

void record_packet(int packet) {
    srv_run_mutex.must_own("record_packet", __LINE__);
    std::lock_guard<std::mutex> hold(resumed_mutex);
    resumed.emplace_back(packet, clock_ms());
    resumed_signal.notify_all();
}

// The clock_ms at which the packet was resumed, waiting for it at most
// limit_ms of real time; -1 when it was not.
int64_t wait_for_packet(int packet, int limit_ms) {
    std::unique_lock<std::mutex> hold(resumed_mutex);
    auto found = [&]() -> const std::pair<int, int64_t>* {
        for (auto& r : resumed)
            if (r.first == packet) return &r;
        return nullptr;
    };
    resumed_signal.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return found() != nullptr; });
    const auto* r = found();
    return r ? r->second : -1;
}

std::vector<int> resumed_packets() {
    std::lock_guard<std::mutex> hold(resumed_mutex);
    std::vector<int> out;
    for (auto& r : resumed) out.push_back(r.first);
    return out;
}

std::atomic<bool> stop_threads{false};
std::thread pump_thread;

void write_resolv_conf(const std::string& text) { write_file(z(text), z(resolv_path), false); }

// The whole cache as "key=value" lines, sorted by key.
std::string cache_dump() {
    mutex_hold hold(dns_mutex, "cache_dump", __LINE__);
    std::string out;
    for (auto& e : dns_services.cache) out += s(e.first) + "=" + s(e.second.value) + "\n";
    return out;
}

// Seconds until the entry of the key expires; -1 when there is none.
int entry_seconds(const std::string& key) {
    mutex_hold hold(dns_mutex, "entry_seconds", __LINE__);
    auto it = dns_services.cache.find(z(key));
    return it == dns_services.cache.end() ? -1 : it->second.expiry.seconds_left(test_clock());
}

int pending_id(const std::string& key) {
    mutex_hold hold(dns_mutex, "pending_id", __LINE__);
    auto it = dns_services.pending_keys.find(z(key));
    return it == dns_services.pending_keys.end() ? 0 : it->second;
}

str query_of(int id) {
    mutex_hold hold(dns_mutex, "query_of", __LINE__);
    auto it = dns_services.pending_requests.find(id);
    return it == dns_services.pending_requests.end() ? str() : it->second.query;
}

std::string lookup(const std::string& name, int type, bool* hit = nullptr) {
    str value;
    bool found = dns_services.cache_lookup(z(name), type, value);
    if (hit) *hit = found;
    return found ? s(value) : std::string("<miss>");
}

// A request for a packet waiter with what is due at once run, and the time
// on the resolver's clock until it was resumed (0 without a resend); -1 when
// it was not resumed within 3 s of real time.
int64_t ask(const std::string& name, int type, int packet) {
    int64_t start = clock_ms();
    dns_services.request_for_packet(z(name), type, packet);
    advance(0);
    int64_t at = wait_for_packet(packet, 3000);
    return at < 0 ? -1 : at - start;
}

// Hands a datagram to the resolver the way the SIP thread does.
void deliver(const str& datagram, const ip_port& from) {
    mutex_hold hold(srv_run_mutex, "deliver", __LINE__);
    dns_answer(dns_services, datagram, from);
}

// ---- a small writer of DNS answers for the tests that build their own ----------

struct wire {
    str b;
    void u8(int v) { b.append_char(static_cast<char>(v & 0xff)); }
    void u16(int v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(static_cast<int>(v >> 16));
        u16(static_cast<int>(v & 0xffff));
    }
    void labels(const char* dotted) {
        std::string d(dotted);
        size_t at = 0;
        while (at < d.size()) {
            size_t dot = d.find('.', at);
            if (dot == std::string::npos) dot = d.size();
            u8(static_cast<int>(dot - at));
            b += z(d.substr(at, dot - at));
            at = dot + 1;
        }
    }
    void name(const char* dotted) {
        labels(dotted);
        u8(0);
    }
    void pointer(int offset) { u16(0xc000 | offset); }
    int size() const { return b.length(); }
    // Owner, type, class IN, TTL; returns the offset of RDLENGTH.
    int record_head(int type, uint32_t ttl) {
        u16(type);
        u16(1);
        u32(ttl);
        int at = size();
        u16(0);
        return at;
    }
    void end_record(int rdlength_at) {
        int n = size() - rdlength_at - 2;
        b.set_char(rdlength_at, static_cast<char>(n >> 8));
        b.set_char(rdlength_at + 1, static_cast<char>(n & 0xff));
    }
};

// The response to a query: its question, then the answer records written by fill.
template <typename F>
str answer_to(const str& query, int answers, int authority, F fill) {
    wire w;
    w.b = query;
    w.b.set_char(2, static_cast<char>(0x81));
    w.b.set_char(3, static_cast<char>(0x80));
    w.b.set_char(7, static_cast<char>(answers));
    w.b.set_char(9, static_cast<char>(authority));
    fill(w);
    return w.b;
}

class dns_test : public logging_test {
protected:
    static void SetUpTestSuite() {
        system_ipv4 = true;
        system_ipv6 = true;
        work_dir = "/tmp/tarvelo_dns_test_" + std::to_string(getpid());
        resolv_path = work_dir + "/resolv.conf";
        resolv_conf_path = z(resolv_path);
        write_resolv_conf("");
        ASSERT_TRUE(start_server()) << "the python3 DNS server did not start";
        ASSERT_TRUE(dns_port4.bind(0, dns_v4_loopback, false));
        if (server_port6 > 0 && !dns_port6.bind(0, dns_v6_loopback, false)) server_port6 = 0;
        net_hooks.dns_send = send_to_test_server;
        net_hooks.dns_clock = test_clock;
        dns_server_port = server_port;
        net_hooks.route_pending_packet = record_packet;
        stop_threads = false;
        pump_thread = std::thread([] {
            while (!stop_threads) dns_pump_sockets(50);
        });
    }
    static void TearDownTestSuite() {
        stop_threads = true;
        if (pump_thread.joinable()) pump_thread.join();
        dns_services.reset();
        net_hooks.dns_send = send_dns_query;
        net_hooks.dns_clock = rtimestamp::current;
        dns_server_port = 53;
        net_hooks.route_pending_packet = nullptr;
        dns_port4.close();
        dns_port6.close();
        stop_server();
        remove_file(z(resolv_path), 1);
        rmdir(work_dir.c_str());
        resolv_conf_path = str("/etc/resolv.conf");
    }
    void SetUp() override {
        logging_test::SetUp();
        dns_services.reset();
        system_ipv4 = true;
        system_ipv6 = true;
        gethostbyname_limit_ms = 25000;
        write_resolv_conf("nameserver 127.0.0.1\n");
        ASSERT_EQ(control("reset"), "OK");
        clock_now = clock_start;
        {
            std::lock_guard<std::mutex> hold(sent_mutex);
            sent.clear();
        }
        std::lock_guard<std::mutex> hold(resumed_mutex);
        resumed.clear();
    }
    void TearDown() override {
        dns_services.reset();
        logging_test::TearDown();
    }
};

// ---- the resolver file -----------------------------------------------------------

class resolv_conf_test : public logging_test {
protected:
    std::string path = "/tmp/tarvelo_resolv_test_" + std::to_string(getpid());
    void SetUp() override {
        logging_test::SetUp();
        resolv_conf_path = z(path);
        mutex_hold hold(mutex_ip, "SetUp", __LINE__);
        dns_server_list.clear();
        default_domain.clear();
        resolv_conf_text.clear();
    }
    void TearDown() override {
        remove_file(z(path), 1);
        resolv_conf_path = str("/etc/resolv.conf");
        logging_test::TearDown();
    }
    std::vector<std::string> servers(const std::string& file) {
        write_file(z(file), z(path), false);
        std::vector<std::string> out;
        for (const str& a : get_dns_servers()) out.push_back(s(ip_adr_to_text(a, true)));
        return out;
    }
};

}  // namespace

TEST_F(resolv_conf_test, servers_in_file_order_each_once_logged_once) {
    auto list = servers("nameserver 192.0.2.53\nnameserver 2001:db8::53\nnameserver 192.0.2.53\n");
    EXPECT_EQ(list, (std::vector<std::string>{"192.0.2.53", "[2001:db8::53]"}));
    EXPECT_TRUE(was_logged("1 Adding DNS server 192.0.2.53 to the dns server list")) << log_text();
    EXPECT_TRUE(was_logged("1 Adding DNS server [2001:db8::53] to the dns server list")) << log_text();
    EXPECT_EQ(logged().size(), 2u) << log_text();
    clear_log();
    EXPECT_EQ(get_dns_servers().size(), 2u);
    EXPECT_TRUE(logged().empty()) << "an unchanged file is not read again into the list";
}

TEST_F(resolv_conf_test, which_lines_count) {
    struct {
        const char* file;
        std::vector<std::string> servers;
    } cases[] = {
        {"nameserver ns.example.com\n", {}},
        {"nameserver fe80::1%eth0\n", {}},
        {"nameserver\t192.0.2.9\n", {"192.0.2.9"}},
        {"  nameserver  \t 192.0.2.8 \t# comment\n", {"192.0.2.8"}},
        {"Nameserver 192.0.2.7\n", {}},
        {"# nameserver 192.0.2.6\ndomain x\noptions ndots:2\r\nnameserver 192.0.2.5\r\n", {"192.0.2.5"}},
        {"nameserver\n", {}},
    };
    for (auto& c : cases) EXPECT_EQ(servers(c.file), c.servers) << c.file;
}

TEST_F(resolv_conf_test, default_domain_is_first_word_of_last_search_line) {
    struct {
        const char* file;
        const char* domain;
    } cases[] = {
        {"search a.example b.example\n", "a.example"},
        {"search\tc.example\n", "c.example"},
        {"search a.example\nsearch d.example e.example\n", "d.example"},
        {"nameserver 192.0.2.1\n", ""},
        {"search\n", ""},
    };
    for (auto& c : cases) {
        write_file(z(c.file), z(path), false);
        EXPECT_EQ(s(get_default_domain()), c.domain) << c.file;
    }
}

TEST_F(resolv_conf_test, a_changed_file_rebuilds_the_list_and_start_up_adds_no_multicast_servers) {
    EXPECT_EQ(servers("nameserver 192.0.2.53\n").size(), 1u);
    EXPECT_TRUE(servers("search example.com\n").empty());
    // With no server named, start-up leaves the list empty: the link-local
    // multicast resolvers cannot be asked like DNS servers.
    write_file(z("search example.com\n"), z(path + "x"), false);
    resolv_conf_path = z(path + "x");
    init_ip();
    {
        mutex_hold hold(mutex_ip, "test", __LINE__);
        EXPECT_TRUE(dns_server_list.empty());
    }
    EXPECT_TRUE(was_logged("2 No DNS server found in " + path + "x")) << log_text();
    remove_file(z(path + "x"), 1);
}

// ---- wire format ------------------------------------------------------------------

TEST(dns_message, query_bytes) {
    str q = build_dns_query(z("WWW. Example .COM."), 0x1234, dns_type_a);
    EXPECT_EQ(s(bytes_to_hex(q, false)), "12340100000100000000000003777777076578616d706c6503636f6d0000010001");
    struct {
        int type;
        int code;
    } types[] = {{dns_type_srv, 33}, {dns_type_naptr, 35}, {dns_type_aaaa, 28}};
    for (auto& t : types) {
        str x = build_dns_query(z("a.b"), 1, t.type);
        EXPECT_EQ(x.at(x.length() - 3), t.code);
    }
    EXPECT_TRUE(build_dns_query(z("a.b"), 1, dns_type_cname).empty()) << "CNAME is never asked for";
    EXPECT_TRUE(build_dns_query(z("a.b"), 1, 9).empty());
    EXPECT_TRUE(build_dns_query(z("..."), 1, dns_type_a).empty());
    std::string l63(63, 'x'), l64(64, 'x');
    EXPECT_FALSE(build_dns_query(z(l63 + ".test"), 1, dns_type_a).empty());
    EXPECT_TRUE(build_dns_query(z(l64 + ".test"), 1, dns_type_a).empty()) << "labels are at most 63 bytes";
    std::string long_name = l63 + "." + l63 + "." + l63 + "." + l63;  // 256 bytes on the wire
    EXPECT_TRUE(build_dns_query(z(long_name), 1, dns_type_a).empty());
    EXPECT_FALSE(build_dns_query(z(long_name.substr(2)), 1, dns_type_a).empty());
}

TEST(dns_message, names_with_compression_and_broken_names) {
    // At 12: "Example.COM"; at 25: "www" and a pointer to 12.
    wire w;
    for (int i = 0; i < 12; i++) w.u8(0);
    w.name("Example.COM");
    int www = w.size();
    w.labels("www");
    w.pointer(12);
    int self = w.size();
    w.pointer(self);  // points at itself
    int own_part = w.size();
    w.labels("a");
    w.pointer(own_part);  // back into its own part
    int forward = w.size();
    w.pointer(forward + 2);
    w.name("x");
    int long_label = w.size();
    w.u8(64);
    for (int i = 0; i < 64; i++) w.u8('x');
    w.u8(0);
    int overrun = w.size();
    w.u8(5);
    w.u8('a');

    struct {
        int offset;
        bool ok;
        const char* name;
        int next;
    } cases[] = {
        {12, true, "example.com", 25}, {www, true, "www.example.com", www + 6},
        {self, false, "", 0},          {own_part, false, "", 0},
        {forward, false, "", 0},       {long_label, false, "", 0},
        {overrun, false, "", 0},       {w.size(), false, "", 0},
    };
    for (auto& c : cases) {
        int next = 0;
        bool ok = true;
        str name = read_dns_name(w.b, c.offset, next, ok);
        EXPECT_EQ(ok, c.ok) << c.offset;
        EXPECT_EQ(s(name), c.name) << c.offset;
        if (c.ok) {
            EXPECT_EQ(next, c.next) << c.offset;
        }
    }
    // More than 255 bytes, reached through backward pointers only.
    wire big;
    for (int i = 0; i < 12; i++) big.u8(0);
    big.labels(std::string(63, 'a').c_str());
    big.u8(0);
    int previous = 12;
    for (int i = 0; i < 4; i++) {
        int here = big.size();
        big.labels(std::string(63, 'b').c_str());
        big.pointer(previous);
        previous = here;
    }
    int next = 0;
    bool ok = true;
    read_dns_name(big.b, previous, next, ok);
    EXPECT_FALSE(ok);
}

// ---- the cache on its own ------------------------------------------------------------

TEST_F(dns_test, cache_rules) {
    dns_services.add_cache(z("a.test"), z("192.0.2.1"), 0, dns_type_a);
    EXPECT_TRUE(was_logged("6 DNS: TTL 0 is less that 60 sec, default it to 60")) << log_text();
    EXPECT_TRUE(was_logged("8 DNS: Add A a.test 192.0.2.1 (ttl=60)")) << log_text();
    EXPECT_EQ(entry_seconds("A a.test"), 60);
    dns_services.add_cache(z("a.test"), z("192.0.2.2"), 300, dns_type_a);
    EXPECT_EQ(entry_seconds("A a.test"), 300) << "a second answer restarts the entry's time";
    EXPECT_EQ(lookup("A.Test", dns_type_a), "192.0.2.2");

    // Aliases: followed by the look-up, not when empty, and loops end.
    dns_services.add_cache(z("alias.test"), z("a.test"), 300, dns_type_cname);
    dns_services.add_cache(z("root.test"), str(), 300, dns_type_cname);
    dns_services.add_cache(z("loop1.test"), z("loop2.test"), 300, dns_type_cname);
    dns_services.add_cache(z("loop2.test"), z("loop1.test"), 300, dns_type_cname);
    EXPECT_EQ(lookup("alias.test", dns_type_a), "192.0.2.2");
    EXPECT_EQ(s(dns_services.resolve_cname_chain(z("alias.test"))), "a.test");
    EXPECT_EQ(lookup("root.test", dns_type_a), "<miss>");
    EXPECT_EQ(s(dns_services.resolve_cname_chain(z("root.test"))), "root.test");
    EXPECT_EQ(lookup("loop1.test", dns_type_a), "<miss>");
    std::string end = s(dns_services.resolve_cname_chain(z("loop1.test")));
    EXPECT_TRUE(end == "loop1.test" || end == "loop2.test") << end;
    EXPECT_EQ(s(dns_services.resolve_cname_chain(z("Other.Test"))), "Other.Test") << "no alias: the name as given";

    dns_resolver::resend_request(70000);
    EXPECT_TRUE(was_logged("0 DNS: Resending packet 70000 not found")) << log_text();
}

TEST_F(dns_test, entries_expire_after_their_ttl) {
    dns_services.add_cache(z("a.test"), z("192.0.2.1"), 60, dns_type_a);
    dns_services.add_cache(z("n.test"), str(), 90, dns_type_a);
    advance(59999);
    EXPECT_EQ(lookup("a.test", dns_type_a), "192.0.2.1");
    EXPECT_EQ(entry_seconds("A n.test"), 30);
    advance(1);
    EXPECT_EQ(lookup("a.test", dns_type_a), "<miss>");
    EXPECT_TRUE(was_logged("8 DNS: A a.test expired")) << log_text();
    bool hit = false;
    EXPECT_EQ(lookup("n.test", dns_type_a, &hit), "");
    EXPECT_TRUE(hit) << "a negative entry is kept for its own time";
    advance(30000);
    EXPECT_EQ(cache_dump(), "");
}

TEST_F(dns_test, cache_listing) {
    const char* head =
        "<tr><td><table class=\"cText\"><tr class=\"header5Text\"><td>Type</td><td>Domain</td><td>Address</td>"
        "<td>Duration</td></tr>";
    EXPECT_EQ(s(dns_cache_table()), std::string(head) +
                                        "<tr class=\"cFootText\"><td colspan=\"3\">Number of DNS entries in the "
                                        "cache</td><td>0</td></tr></table></td></tr>");
    dns_services.add_cache(z("b.test"), z("10 0 x&y 5060\r\n"), 120, dns_type_srv);
    dns_services.add_cache(z("a.test"), z("192.0.2.1"), 300, dns_type_a);
    dns_services.add_cache(z("c.test"), z("<b>"), 200, dns_type_cname);
    std::string table = s(dns_cache_table());
    std::string rows =
        "<tr><td class=\"cText\">A</td><td>a.test</td><td>192.0.2.1</td><td>300</td></tr>"
        "<tr><td class=\"cText\">CNAME</td><td>c.test</td><td>&lt;b&gt;</td><td>200</td></tr>"
        "<tr><td class=\"cText\">SRV</td><td>b.test</td><td>10 0 x&amp;y 5060\r\n</td><td>120</td></tr>"
        "<tr class=\"cFootText\"><td colspan=\"3\">Number of DNS entries in the cache</td><td>3</td></tr>";
    EXPECT_EQ(table, std::string(head) + rows + "</table></td></tr>");
}

// ---- answers from the server -----------------------------------------------------------

TEST_F(dns_test, answers_of_every_record_type_and_negative_answers) {
    struct {
        const char* name;
        int type;
        const char* value;
        int ttl;
        const char* log;  // a line that must be logged, or null
    } cases[] = {
        {"www.example.test", dns_type_a, "192.0.2.10", 300, nullptr},
        {"www.example.test", dns_type_aaaa, "[2001:db8::10]", 300, nullptr},
        {"two.example.test", dns_type_a, "192.0.2.2", 300, nullptr},
        {"_sip._udp.example.test", dns_type_srv, "10 60 a.example.test 5060\r\n20 0 b.example.test 5061\r\n", 90,
         nullptr},
        {"example.test", dns_type_naptr,
         "10 50 S SIP+D2U - _sip._udp.example.test\r\n20 10 - SIP+D2T - _sip._tcp.example.test\r\n", 300, nullptr},
        {"nx.example.test", dns_type_a, "", 120, nullptr},  // min(SOA TTL 600, MINIMUM 120)
        {"nxlow.example.test", dns_type_a, "", 60, "6 DNS: TTL 30 is less that 60 sec, default it to 60"},
        {"nodata.example.test", dns_type_aaaa, "", 300, nullptr},
        {"v4only.example.test", dns_type_aaaa, "", 300, nullptr},
        {"servfail.example.test", dns_type_a, "", 60, nullptr},
        {"unknown.example.test", dns_type_a, "", 60, nullptr},
        {"ttlhigh.example.test", dns_type_a, "192.0.2.40", 60, nullptr},
        {"ttl59.example.test", dns_type_a, "192.0.2.41", 60, nullptr},
        {"_sip._udp.other.test", dns_type_srv, "", 60, "1 DNS: Received an invalid address 612e6f746865722e74657374"},
        {"_sip._udp.port0.test", dns_type_srv, "", 60,
         "3 Received DNS SRV answer with port set to zero for domain _sip._udp.port0.test"},
    };
    int packet = 100;
    for (auto& c : cases) {
        clear_log();
        EXPECT_GE(ask(c.name, c.type, ++packet), 0) << c.name;
        bool hit = false;
        EXPECT_EQ(lookup(c.name, c.type, &hit), c.value) << c.name;
        std::string key = s(dns_cache_key(c.type, z(c.name)));
        EXPECT_NEAR(entry_seconds(key), c.ttl, 1) << key;
        if (c.log) {
            EXPECT_TRUE(was_logged(c.log)) << c.name << "\n" << log_text();
        }
    }
}

TEST_F(dns_test, aliases_and_what_an_answer_may_put_in_the_cache) {
    EXPECT_GE(ask("alias.example.test", dns_type_a, 1), 0);
    EXPECT_EQ(lookup("alias.example.test", dns_type_a), "192.0.2.10");
    EXPECT_EQ(s(dns_services.resolve_cname_chain(z("Alias.Example.Test"))), "www.example.test");
    EXPECT_EQ(entry_seconds("CNAME alias.example.test"), 200);

    EXPECT_GE(ask("chain.example.test", dns_type_a, 2), 0);
    EXPECT_EQ(s(dns_services.resolve_cname_chain(z("chain.example.test"))), "www.example.test");
    EXPECT_EQ(lookup("chain.example.test", dns_type_a), "192.0.2.10");

    EXPECT_GE(ask("lonely.example.test", dns_type_a, 3), 0);
    EXPECT_EQ(lookup("lonely.example.test", dns_type_a), "<miss>") << "the alias alone answers no address";
    EXPECT_EQ(s(dns_services.resolve_cname_chain(z("lonely.example.test"))), "target.example.test");

    dns_services.reset();
    // Records that do not answer the question stay out of the cache.
    EXPECT_GE(ask("poison.example.test", dns_type_a, 4), 0);
    EXPECT_EQ(cache_dump(), "A poison.example.test=192.0.2.20\n");
}

TEST_F(dns_test, malformed_and_foreign_answers_leave_the_cache_untouched) {
    // The server sends the broken datagram first and a good one right after:
    // the good one's value in the cache shows the broken one was refused.
    struct {
        const char* kind;
        int type;
    } cases[] = {
        {"loop", dns_type_a},      {"loop2", dns_type_a},     {"forward", dns_type_a},      {"longlabel", dns_type_a},
        {"longname", dns_type_a},  {"badptr", dns_type_a},    {"trunc", dns_type_a},        {"counts", dns_type_a},
        {"shorta", dns_type_a},    {"longa", dns_type_a},     {"shortaaaa", dns_type_aaaa}, {"srvshort", dns_type_srv},
        {"cnamejunk", dns_type_a}, {"wrongid", dns_type_a},   {"wrongq", dns_type_a},       {"wrongtype", dns_type_a},
        {"rcode4", dns_type_a},    {"query", dns_type_a},     {"opcode", dns_type_a},       {"noquestion", dns_type_a},
        {"garbage", dns_type_a},   {"wrongport", dns_type_a},
    };
    int packet = 200;
    for (auto& c : cases) {
        dns_services.reset();
        std::string name = std::string(c.kind) + ".bad.test";
        EXPECT_GE(ask(name, c.type, ++packet), 0) << name;
        std::string good = c.type == dns_type_aaaa  ? "[2001:db8::99]"
                           : c.type == dns_type_srv ? "1 2 good.bad.test 5099\r\n"
                                                    : "192.0.2.99";
        EXPECT_EQ(cache_dump(), s(dns_cache_key(c.type, z(name))) + "=" + good + "\n") << name;
    }
    // A truncated answer: its records are not taken as the whole set.
    dns_services.reset();
    clear_log();
    EXPECT_GE(ask("tc.bad.test", dns_type_a, 299), 0);
    EXPECT_EQ(cache_dump(), "A tc.bad.test=\n");
    EXPECT_TRUE(was_logged("3 DNS: Truncated answer for tc.bad.test, nothing cached")) << log_text();
}

TEST_F(dns_test, answers_only_from_the_server_asked) {
    write_resolv_conf("nameserver 127.0.0.3\n");  // nobody answers there
    dns_services.request_for_packet(z("www.example.test"), dns_type_a, 5);
    int id = pending_id("A www.example.test");
    ASSERT_NE(id, 0);
    str answer = answer_to(query_of(id), 1, 0, [](wire& w) {
        w.pointer(12);
        int at = w.record_head(1, 300);
        w.u32(0x06060606);
        w.end_record(at);
    });
    const str asked("\x7f\x00\x00\x03", 4);
    deliver(answer, ip_port(str("\x7f\x00\x00\x04", 4), dns_server_port));
    deliver(answer, ip_port(asked, dns_server_port + 1));
    deliver(answer, ip_port(dns_v4_loopback, dns_server_port));
    EXPECT_EQ(cache_dump(), "");
    EXPECT_EQ(pending_id("A www.example.test"), id);
    EXPECT_TRUE(was_logged("4 DNS: Ignoring answer for Id " + std::to_string(id) +
                           " from 127.0.0.4:" + std::to_string(dns_server_port) + ", which was not asked"))
        << log_text();
    deliver(answer, ip_port(asked, dns_server_port));
    EXPECT_EQ(cache_dump(), "A www.example.test=6.6.6.6\n");
    EXPECT_EQ(resumed_packets(), std::vector<int>{5});
}

TEST_F(dns_test, every_cut_of_an_answer_is_refused_and_mutations_never_crash) {
    write_resolv_conf("nameserver 127.0.0.3\n");
    const str server("\x7f\x00\x00\x03", 4);
    auto request = [&] {
        dns_services.request_for_packet(z("_sip._udp.fuzz.test"), dns_type_srv, 7);
        return pending_id("SRV _sip._udp.fuzz.test");
    };
    // An alias with two SRV records of its target, compressed, and an SOA.
    auto build = [](const str& query) {
        return answer_to(query, 3, 1, [](wire& w) {
            w.pointer(12);
            int at = w.record_head(5, 300);
            int target = w.size();
            w.labels("_sip._udp.t");
            w.pointer(12 + 10);  // "fuzz.test" of the question
            w.end_record(at);
            for (int i = 0; i < 2; i++) {
                w.pointer(target);
                at = w.record_head(33, 120);
                w.u16(10 + i);
                w.u16(5);
                w.u16(5060 + i);
                w.labels(i ? "b" : "a");
                w.pointer(12 + 10);
                w.end_record(at);
            }
            w.pointer(12 + 10);
            at = w.record_head(6, 600);
            w.labels("ns");
            w.pointer(12 + 10);
            w.pointer(12 + 10);
            for (int i = 0; i < 5; i++) w.u32(100);
            w.end_record(at);
        });
    };
    int id = request();
    ASSERT_NE(id, 0);
    str full = build(query_of(id));
    for (int cut = 0; cut < full.length(); cut++) {
        deliver(full.left(cut), ip_port(server, dns_server_port));
        ASSERT_EQ(cache_dump(), "") << "cut at " << cut;
        ASSERT_EQ(pending_id("SRV _sip._udp.fuzz.test"), id);
    }
    deliver(full, ip_port(server, dns_server_port));
    EXPECT_EQ(cache_dump(),
              "CNAME _sip._udp.fuzz.test=_sip._udp.t.fuzz.test\n"
              "SRV _sip._udp.t.fuzz.test=10 5 a.fuzz.test 5060\r\n11 5 b.fuzz.test 5061\r\n\n");
    EXPECT_EQ(lookup("_sip._udp.fuzz.test", dns_type_srv), "10 5 a.fuzz.test 5060\r\n11 5 b.fuzz.test 5061\r\n");

    // Random changes of a valid answer: whatever is taken must be well formed.
    int taken = 0;
    for (int round = 0; round < 20000; round++) {
        dns_services.reset();
        id = request();
        ASSERT_NE(id, 0);
        str m = build(query_of(id));
        int changes = 1 + static_cast<int>(random_below(4));
        for (int i = 0; i < changes; i++)
            m.set_char(2 + static_cast<int>(random_below(static_cast<uint32_t>(m.length() - 2))),
                       static_cast<char>(random_below(256)));
        if (random_below(4) == 0) m = m.left(static_cast<int>(random_below(static_cast<uint32_t>(m.length()))));
        deliver(m, ip_port(server, dns_server_port));
        if (pending_id("SRV _sip._udp.fuzz.test") == 0) taken++;
        mutex_hold hold(dns_mutex, "fuzz", __LINE__);
        for (auto& e : dns_services.cache) {
            const str& v = e.second.value;
            for (int i = 0; i < v.length(); i++) {
                int c = v.at(i);
                bool line_end = (c == '\r' && v.at(i + 1) == '\n') || (c == '\n' && v.at(i - 1) == '\r');
                ASSERT_TRUE(line_end || (c > 0x20 && c != 0x7f) || c == ' ') << s(e.first) << "=" << s(v);
            }
        }
    }
    EXPECT_GT(taken, 0);
}

// ---- resends, the choice of server, joined requests ---------------------------------------

TEST_F(dns_test, lost_queries_are_resent_on_schedule) {
    // The server drops the first three queries for the name.
    dns_services.request_for_packet(z("drop3.example.test"), dns_type_a, 1);
    advance(3500);
    EXPECT_EQ(wait_for_packet(1, 3000), 3500);
    EXPECT_EQ(lookup("drop3.example.test", dns_type_a), "192.0.2.33");
    advance(20000);
    EXPECT_EQ(send_times("drop3.example.test", dns_type_a), (std::vector<int64_t>{0, 500, 1500, 3500}))
        << "and none once answered";
    auto queries = queries_for("drop3.example.test", 1);
    ASSERT_EQ(queries.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(queries[i].id, queries[0].id) << "a resend repeats the query";
}

TEST_F(dns_test, requests_for_one_name_share_one_query) {
    dns_services.request_for_packet(z("drop1.example.test"), dns_type_a, 1);
    dns_services.request_for_packet(z("DROP1.Example.Test"), dns_type_a, 2);
    EXPECT_TRUE(was_logged("8 DNS: we have already a request pending for this address A drop1.example.test"))
        << log_text();
    advance(500);
    EXPECT_EQ(wait_for_packet(2, 3000), 500);
    EXPECT_EQ(resumed_packets(), (std::vector<int>{1, 2}));
    EXPECT_EQ(send_times("drop1.example.test", dns_type_a), (std::vector<int64_t>{0, 500}));
    auto queries = queries_for("drop1.example.test", 1);
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].id, queries[1].id);
}

TEST_F(dns_test, an_unreachable_server_hands_the_preference_to_the_one_that_answers) {
    write_resolv_conf("nameserver 127.0.0.2\nnameserver 127.0.0.1\n");
    dns_services.request_for_packet(z("www.example.test"), dns_type_a, 1);
    advance(500);
    EXPECT_EQ(wait_for_packet(1, 3000), 500) << "answered after the resend to every server";
    EXPECT_EQ(ask("www.example.test", dns_type_aaaa, 2), 0) << "the next query goes to the answering server";
    auto sends = sends_of("www.example.test", dns_type_aaaa);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].server, dns_v4_loopback);
    EXPECT_EQ(queries_for("www.example.test", 28).size(), 1u);
}

TEST_F(dns_test, dotless_names_get_the_default_domain) {
    write_resolv_conf("nameserver 127.0.0.1\nsearch example.test\n");
    EXPECT_GE(ask("WWW", dns_type_a, 1), 0);
    EXPECT_EQ(queries_for("www.example.test", 1).size(), 1u);
    EXPECT_EQ(lookup("www", dns_type_a), "192.0.2.10");
    EXPECT_EQ(lookup("Www.Example.Test.", dns_type_a), "192.0.2.10");
}

TEST_F(dns_test, names_that_cannot_be_asked) {
    dns_services.request_for_packet(str(), dns_type_a, 1);
    EXPECT_TRUE(was_logged("6 DNS: Cannot resolve empty DNS address")) << log_text();
    EXPECT_EQ(dns_pending_requests_size(), 0) << "an empty name registers no waiter";
    std::string name = std::string(64, 'x') + ".test";
    EXPECT_EQ(ask(name, dns_type_a, 2), 0) << "resumed at once with a negative entry";
    EXPECT_EQ(lookup(name, dns_type_a), "");
    EXPECT_EQ(resumed_packets(), std::vector<int>{2});
    std::lock_guard<std::mutex> hold(sent_mutex);
    EXPECT_TRUE(sent.empty()) << "neither was sent";
}

TEST_F(dns_test, answers_over_ipv6) {
    if (server_port6 == 0) GTEST_SKIP() << "no IPv6 loopback";
    write_resolv_conf("nameserver ::1\n");
    EXPECT_GE(ask("www.example.test", dns_type_a, 1), 0);
    EXPECT_EQ(lookup("www.example.test", dns_type_a), "192.0.2.10");
}

// ---- blocking look-ups ----------------------------------------------------------------------

TEST_F(dns_test, blocking_lookups) {
    for (const char* literal : {"192.0.2.5", "[2001:db8::1]", "2001:db8::1"})
        EXPECT_EQ(s(gethostbyname(z(literal))), literal);
    EXPECT_EQ(s(gethostbyname(str())), "");
    EXPECT_EQ(s(gethostbyname(z("www.example.test"))), "[2001:db8::10]");
    EXPECT_EQ(s(gethostbyname(z("v4only.example.test"))), "192.0.2.11");
    system_ipv6 = false;
    EXPECT_EQ(s(gethostbyname(z("alias.example.test"))), "192.0.2.10");
    EXPECT_EQ(s(gethostbyname(z("lonely.example.test"))), "192.0.2.77");
    EXPECT_EQ(queries_for("target.example.test", 1).size(), 1u) << "a third pass asked for the alias's target";
}

TEST_F(dns_test, a_blocking_lookup_waits_no_longer_than_its_limit) {
    gethostbyname_limit_ms = 1500;
    auto start = clock_type::now();
    EXPECT_EQ(s(gethostbyname(z("silent2.example.test"))), "");
    int64_t took = ms_since(start);
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 2500);
}

TEST_F(dns_test, nobody_answers_resends_then_gives_up) {
    // The look-up's limit is real time, which hardly passes here; a short
    // one only keeps a failing run from waiting long.
    gethostbyname_limit_ms = 5000;
    std::string result = "<none>";
    int64_t took = -1;
    std::atomic<bool> done{false};
    std::thread resolver([&] {
        result = s(gethostbyname(z("silent.example.test")));
        took = clock_ms();
        done = true;
    });
    for (int i = 0;
         i < 300 && (pending_id("A silent.example.test") == 0 || pending_id("AAAA silent.example.test") == 0); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clear_log();
    dns_services.request_for_packet(z("Silent.Example.Test"), dns_type_a, 9);
    EXPECT_TRUE(was_logged("8 DNS: we have already a request pending for this address A silent.example.test"))
        << log_text();
    advance(19499);
    EXPECT_TRUE(resumed_packets().empty());
    EXPECT_FALSE(done);
    advance(1);
    EXPECT_EQ(wait_for_packet(9, 3000), 19500);
    // Both versions were asked side by side: the look-up ends with the
    // give-up, without another 19.5 s for a second query.
    for (int i = 0; i < 300 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "the look-up ended with both give-ups";
    resolver.join();
    EXPECT_EQ(result, "");
    EXPECT_EQ(took, 19500);

    const std::vector<int64_t> schedule = {0, 500, 1500, 3500, 7500, 11500, 15500};
    for (int type : {dns_type_a, dns_type_aaaa}) {
        auto sends = sends_of("silent.example.test", type);
        ASSERT_EQ(sends.size(), 7u) << type;
        EXPECT_EQ(send_times("silent.example.test", type), schedule) << type;
        int id = dns_packet_id(sends[0].query);
        EXPECT_TRUE(was_logged("6 DNS: 7 retry attempts failed for Id " + std::to_string(id) + ". Giving up..."))
            << log_text();
    }
    for (int qtype : {1, 28}) EXPECT_EQ(queries_for("silent.example.test", qtype).size(), 7u) << qtype;
    EXPECT_EQ(lookup("silent.example.test", dns_type_a), "");
    EXPECT_EQ(entry_seconds("AAAA silent.example.test"), 60);
    auto again = clock_type::now();
    EXPECT_EQ(s(gethostbyname(z("silent.example.test"))), "");
    EXPECT_LT(ms_since(again), 100) << "the negative entries answer at once";
}
