// Address texts and ip_port: printing and parsing against python3's
// ipaddress module, and the fixed forms (literal tests, trusted lists,
// host and port splitting, classifications) as tables of cases.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "net/bytes.h"
#include "net/ip_port.h"
#include "net_test_util.h"

namespace {

std::string hex(const str& b) { return s(bytes_to_hex(b, false)); }
str from_hex(const char* h) { return hex_to_bytes(str(h)); }

bool have_python() { return system("python3 -c 'import ipaddress' >/dev/null 2>&1") == 0; }

// Runs a python3 program on an input file and returns its output lines.
std::vector<std::string> run_python(const std::string& program, const std::vector<std::string>& input) {
    char in_name[] = "/tmp/net_address_in_XXXXXX";
    int fd = mkstemp(in_name);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(in_name);
        for (const std::string& line : input) f << line << "\n";
    }
    std::string command = "python3 -c '" + program + "' < " + std::string(in_name);
    std::vector<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        out.push_back(l);
    }
    if (p) pclose(p);
    unlink(in_name);
    return out;
}

// Addresses with many shapes of zero runs: random groups, each zero with
// probability one half, plus the fixed corner cases.
std::vector<str> sample_ipv6_addresses() {
    std::vector<str> out;
    const char* fixed[] = {"00000000000000000000000000000000", "00000000000000000000000000000001",
                           "fe800000000000000000000000000001", "00010000000000000000000000000000",
                           "00010000000200030004000500060007", "00010000000000020000000000000000",
                           "20010db8000000000000000000000001", "00000000000000000000ffff01020304",
                           "ffffffffffffffffffffffffffffffff", "00010002000300040005000600070008"};
    for (const char* h : fixed) out.push_back(from_hex(h));
    std::mt19937 gen(12345);
    for (int n = 0; n < 400; n++) {
        str a;
        for (int g = 0; g < 8; g++) {
            unsigned v = gen() % 2 ? 0 : gen() & 0xffff;
            if (gen() % 8 == 0) v = gen() & 0xf;  // short groups
            a.append_char(static_cast<char>(v >> 8));
            a.append_char(static_cast<char>(v & 0xff));
        }
        out.push_back(a);
    }
    return out;
}

// Where the printed form is fixed differently from RFC 5952 (python's form):
// a single zero group is compressed too, and an IPv4-mapped address keeps
// hexadecimal groups instead of a dotted tail.
bool python_form_differs(const str& a) {
    int longest = 0;
    for (int g = 0; g < 8;) {
        int run = 0;
        while (g < 8 && a.at(2 * g) == 0 && a.at(2 * g + 1) == 0) run++, g++;
        if (run > longest) longest = run;
        if (run == 0) g++;
    }
    return longest == 1 || is_ipv4_mapped(a);
}

}  // namespace

TEST(address_text, ipv6_printing_and_parsing_against_python) {
    if (!have_python()) GTEST_SKIP() << "python3 with ipaddress is not available";
    std::vector<str> addresses = sample_ipv6_addresses();
    std::vector<std::string> input;
    for (const str& a : addresses) input.push_back(hex(a) + " " + s(ipv6_to_text(a)));
    // For each line: python's compressed text, its exploded text, and the
    // address python reads from our text (as hex).
    std::vector<std::string> out = run_python(
        "import ipaddress,sys\n"
        "for line in sys.stdin:\n"
        "  h,t=line.split()\n"
        "  a=ipaddress.IPv6Address(bytes.fromhex(h))\n"
        "  print(a.compressed, a.exploded, ipaddress.IPv6Address(t).packed.hex())\n",
        input);
    ASSERT_EQ(out.size(), addresses.size());
    int compared = 0;
    for (size_t i = 0; i < addresses.size(); i++) {
        const str& a = addresses[i];
        std::istringstream line(out[i]);
        std::string compressed, exploded, reread;
        line >> compressed >> exploded >> reread;
        std::string ours = s(ipv6_to_text(a));
        EXPECT_EQ(reread, hex(a)) << "python reads our text " << ours << " as another address";
        if (!python_form_differs(a)) {
            EXPECT_EQ(ours, compressed) << hex(a);
            compared++;
        }
        // Python's texts parse back to the same bytes (a dotted tail is not
        // read, so mapped addresses are left out of the compressed form).
        if (!is_ipv4_mapped(a)) {
            EXPECT_EQ(hex(parse_ip_adr(z(compressed))), hex(a)) << compressed;
        }
        EXPECT_EQ(hex(parse_ip_adr(z(exploded))), hex(a)) << exploded;
        EXPECT_EQ(hex(parse_ip_adr(ip_adr_to_text(a, true))), hex(a));
    }
    EXPECT_GT(compared, 200);
}

TEST(address_text, ipv4_printing_and_parsing_against_python) {
    if (!have_python()) GTEST_SKIP() << "python3 with ipaddress is not available";
    std::mt19937 gen(99);
    std::vector<str> addresses = {bytes({0, 0, 0, 0}), bytes({255, 255, 255, 255}), bytes({127, 0, 0, 1})};
    for (int n = 0; n < 200; n++)
        addresses.push_back(bytes({int(gen() & 255), int(gen() & 255), int(gen() & 255), int(gen() & 255)}));
    std::vector<std::string> input;
    for (const str& a : addresses) input.push_back(hex(a));
    std::vector<std::string> out = run_python(
        "import ipaddress,sys\n"
        "for line in sys.stdin: print(ipaddress.IPv4Address(bytes.fromhex(line.strip())))\n",
        input);
    ASSERT_EQ(out.size(), addresses.size());
    for (size_t i = 0; i < addresses.size(); i++) {
        EXPECT_EQ(s(ip_adr_to_text(addresses[i], true)), out[i]);
        EXPECT_EQ(hex(parse_ip_adr(z(out[i]))), hex(addresses[i]));
    }
}

TEST(address_text, fixed_forms_that_differ_from_rfc5952) {
    // These are the system's own forms; python prints 1:0:2:3:4:5:6:7 and
    // (3.13 and later) ::ffff:1.2.3.4.
    EXPECT_EQ(s(ipv6_to_text(from_hex("00010000000200030004000500060007"))), "1::2:3:4:5:6:7");
    EXPECT_EQ(s(ipv6_to_text(from_hex("00000000000000000000ffff01020304"))), "::ffff:102:304");
    EXPECT_EQ(s(ipv6_to_text(from_hex("00010000000000020000000000000000"))), "1:0:0:2::");
    EXPECT_EQ(s(ipv6_groups_text(from_hex("000100000abc"))), "1:0:abc");
}

TEST(address_text, ip_adr_to_text_and_keys) {
    struct row {
        str address;
        bool brackets;
        const char* text;
    };
    const row rows[] = {
        {str(), false, "0.0.0.0"},
        {from_hex("0102030405"), true, "0.0.0.0"},
        {from_hex("000000000000000000000000000000000001"), true, "0.0.0.0"},
        {from_hex("00000000000000000000000000000000"), false, "::"},
        {from_hex("00000000000000000000000000000000"), true, "[::]"},
        {bytes({192, 168, 0, 1}), true, "192.168.0.1"},
    };
    for (const row& r : rows) EXPECT_EQ(s(ip_adr_to_text(r.address, r.brackets)), r.text) << r.text;

    str loopback6 = from_hex("00000000000000000000000000000001");
    EXPECT_EQ(s(ip_port(loopback6, 5060).to_text()), "[::1]:5060");
    EXPECT_EQ(s(ip_port(bytes({192, 168, 0, 1}), 0).to_text()), "192.168.0.1:0");
    EXPECT_EQ(s(ip_port().to_text()), "0.0.0.0:0");
    EXPECT_EQ(s(transport_address_key(3, ip_port(parse_ip_adr(str("2001:db8::1")), 5061))), "tls:[2001:db8::1]:5061");
    EXPECT_EQ(s(transport_address_key(7, ip_port(bytes({10, 0, 0, 1}), 5060))), ":10.0.0.1:5060");
    EXPECT_EQ(s(transport_address_key(1, ip_port(bytes({10, 0, 0, 1}), 5060))), "udp:10.0.0.1:5060");
    EXPECT_EQ(s(transport_address_key(2, ip_port())), "tcp:0.0.0.0:0");
    EXPECT_EQ(s(transport_address_key(1, ip_port(bytes({255, 9, 10, 100}), 65535))), "udp:255.9.10.100:65535");
    EXPECT_EQ(s(dotted_quad_text(1, 22, 255, 0)), "1.22.255.0");
}

TEST(address_text, parse_ip_adr_cases) {
    struct row {
        const char* text;
        const char* hex;
    };
    const row rows[] = {
        {"[::1]", "00000000000000000000000000000001"},
        {"::1", "00000000000000000000000000000001"},
        {"[[::1]]", "00000000000000000000000000000001"},
        {"", "00000000"},
        {"host.example.com", "00000000"},
        {"10.1", "0a010000"},
        {"300.1.2.3", "2c010203"},
        {"1.2.3.4.5", "01020304"},
        {"1..2.3.4", "01020304"},  // runs of "." are one separator
        {"1:2", "00010000000000000000000000000002"},
        {"1::2", "00010000000000000000000000000002"},
        {"1::", "00010000000000000000000000000000"},
        {"::", "00000000000000000000000000000000"},
        {"12345::", "23450000000000000000000000000000"},  // last four characters
        {"1::2::3", "00010000000200000000000000000003"},  // the last "::" counts
        {"1:2:3:4:5:6:7:8:9", "000100020003000400050006000700080009"},
    };
    for (const row& r : rows) EXPECT_EQ(hex(parse_ip_adr(str(r.text))), r.hex) << r.text;
    EXPECT_NE(hex(parse_ip_adr(str("fe80::1%eth0"))), hex(parse_ip_adr(str("fe80::1"))));
}

TEST(address_text, literal_tests) {
    struct row {
        const char* text;
        bool dns_name;
        bool ipv4_literal;
        bool numeric_quad;
    };
    const row rows[] = {
        {"[::1]", false, false, false},
        {"::1", false, false, false},
        {"fe80::", false, false, false},
        {"1.2.3.4", false, true, true},
        {"255.255.255.255", false, true, true},
        {"cafe:bad:1", false, false, false},
        {"1.2.3", true, false, false},
        {"1.2.3.4.5", true, false, true},
        {"256.1.1.1", true, false, true},
        {"1:2", true, false, false},
        {"", true, false, false},
        {"fe80::1%eth0", true, false, false},
        {"pbx.example.com", true, false, false},
        {"999.1.1.1", true, false, true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(is_dns_name(str(r.text)), r.dns_name) << r.text;
        EXPECT_EQ(is_ipv4_literal(str(r.text)), r.ipv4_literal) << r.text;
        EXPECT_EQ(is_numeric_dotted_quad(str(r.text)), r.numeric_quad) << r.text;
    }
}

TEST(address_text, trusted_address_lists) {
    str v4_loop = bytes({127, 0, 0, 1});
    str v6_loop = parse_ip_adr(str("::1"));
    str mapped_10 = parse_ip_adr(str("::ffff:a00:5"));  // ::ffff:10.0.0.5
    struct row {
        const char* list;
        str address;
        bool in;
    };
    const row rows[] = {
        {"127.0.0.1 [::1]", v4_loop, true},
        {"127.0.0.1 [::1]", v6_loop, true},
        {"127.0.0.1 [::1]", bytes({127, 0, 0, 2}), false},
        {"10.0.0.0/8", bytes({10, 255, 0, 1}), true},
        {"10.0.0.0/8", bytes({11, 0, 0, 1}), false},
        {"10.0.0.0/8", mapped_10, true},  // a mapped address counts as IPv4
        // A prefix covers its own family only: the IPv6 address whose first
        // four bytes are 10.x.x.x is not inside 10.0.0.0/8.
        {"10.0.0.0/8", parse_ip_adr(str("a00::1")), false},
        {"0.0.0.0/0", parse_ip_adr(str("2001:db8::1")), false},
        {"0.0.0.0/0", bytes({1, 2, 3, 4}), true},
        {"2001:db8::/32", parse_ip_adr(str("2001:db8:ffff::1")), true},
        {"2001:db8::/32", parse_ip_adr(str("2001:db9::1")), false},
        {"2001:db8::/32", bytes({32, 1, 13, 184}), false},
        {"localhost", v4_loop, true},
        {"LocalHost", v6_loop, true},  // localhost covers ::1 as well
        {"localhost", bytes({127, 0, 0, 2}), false},
        {"", v4_loop, false},
        {" \t\r\n", v4_loop, false},
        {"192.168.1.1  10.0.0.0/255", bytes({10, 0, 0, 0}), true},  // length out of range: plain address 10.0.0.0
        {"192.168.1.1  10.0.0.0/255", bytes({10, 0, 0, 1}), false},
        {"10.0.0.0/x", bytes({10, 9, 9, 9}), false},  // no digits: not a prefix (and not /0)
        {"1.2.3.4", bytes({1, 2, 3, 4}), true},
    };
    for (const row& r : rows)
        EXPECT_EQ(address_in_list(r.address, str(r.list)), r.in) << r.list << " " << hex(r.address);
}

TEST(address_text, host_and_port_parts) {
    struct row {
        const char* text;
        const char* host;
        const char* port;
    };
    const row rows[] = {
        {"[::1]:514", "::1", "514"},
        {"10.0.0.5:514", "10.0.0.5", "514"},
        {"10.0.0.5", "10.0.0.5", ""},
        {"syslog.example.com : 514 ", "syslog.example.com", "514"},
        {"::1", "", ":1"},
        {"[2001:db8::1]", "2001:db8::1", ""},
        {" host ", " host ", ""},  // no separator: returned unchanged
    };
    for (const row& r : rows) {
        EXPECT_EQ(s(host_part(str(r.text))), r.host) << r.text;
        EXPECT_EQ(s(port_part(str(r.text))), r.port) << r.text;
    }
}

TEST(address_text, classification_and_socket_addresses) {
    struct row {
        int a, b, c, d;
        bool is_private, routable;
    };
    const row rows[] = {
        {10, 1, 2, 3, true, false},       {192, 168, 5, 5, true, false},     {172, 16, 0, 1, true, false},
        {172, 31, 255, 255, true, false}, {172, 32, 0, 1, false, true},      {169, 254, 1, 1, true, true},
        {0, 0, 0, 0, true, false},        {255, 255, 255, 255, true, false}, {127, 0, 0, 1, false, false},
        {127, 0, 0, 2, false, true},      {8, 8, 8, 8, false, true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(is_private_ipv4(r.a, r.b, r.c, r.d), r.is_private) << r.a << "." << r.b;
        EXPECT_EQ(is_routable_ipv4(r.a, r.b, r.c, r.d), r.routable) << r.a << "." << r.b;
        str address = bytes({r.a, r.b, r.c, r.d});
        EXPECT_EQ(is_private_address(address), r.is_private);
        EXPECT_EQ(is_routable_address(address), r.routable);
    }
    EXPECT_TRUE(is_private_address(str()));  // missing bytes read as 0: 0.0.0.0
    EXPECT_TRUE(is_link_local_ipv4(169, 254));
    EXPECT_FALSE(is_link_local_ipv4(169, 253));

    sockaddr_in v4 = ip_port(bytes({10, 0}), 5060).to_sockaddr_in();
    EXPECT_EQ(v4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4.sin_port), 5060);
    EXPECT_EQ(ntohl(v4.sin_addr.s_addr), 0x0a000000u);
    sockaddr_in6 v6 = ip_port(bytes({1, 2, 3, 4}), 80).to_sockaddr_in6();
    EXPECT_EQ(v6.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr));
    ip_port back = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    EXPECT_EQ(back, ip_port(bytes({10, 0, 0, 0}), 5060));

    EXPECT_TRUE(ip_port().is_empty());
    EXPECT_TRUE(ip_port(bytes({1, 2, 3, 4}), 0).is_empty());
    EXPECT_FALSE(ip_port(bytes({1, 2, 3, 4}), 1) == ip_port(bytes({1, 2, 3, 4}), 2));
    EXPECT_EQ(hex_digit_value('f'), 15);
    EXPECT_EQ(hex_digit_value('G'), 0);
    EXPECT_EQ(hex(ipv4_mask(24)), "ffffff00");
    EXPECT_EQ(hex(ipv4_mask(0)), "00000000");
    EXPECT_EQ(hex(ipv4_mask(31)), "fffffffe");
}
