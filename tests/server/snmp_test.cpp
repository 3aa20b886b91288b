// The SNMP agent: BER integers and lengths, the GetResponse to good and
// bad requests (noSuchName with its index, refused versions, communities
// and PDUs, truncated bindings, long-form lengths), value types and trust.
#include "server/snmp.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "../db/db_fixture.h"
#include "db/tables.h"
#include "server_test_util.h"
#include "settings/settings_registry.h"
#include "sip/sip_receive.h"

namespace {

using snmp_bytes = std::vector<unsigned char>;

str b(const snmp_bytes& v) { return str(v.data(), static_cast<int>(v.size())); }
snmp_bytes v(const str& s) { return snmp_bytes(s.udata(), s.udata() + s.length()); }

snmp_bytes tlv(int tag, const snmp_bytes& content) {
    snmp_bytes out{static_cast<unsigned char>(tag)};
    size_t n = content.size();
    if (n < 128)
        out.push_back(static_cast<unsigned char>(n));
    else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(n & 0xFF);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

snmp_bytes cat(std::initializer_list<snmp_bytes> parts) {
    snmp_bytes out;
    for (const snmp_bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

snmp_bytes oid(std::vector<unsigned> arcs) {
    snmp_bytes c{43};
    for (unsigned a : arcs) {
        snmp_bytes sub;
        do {
            sub.insert(sub.begin(), static_cast<unsigned char>(a & 0x7F));
            a >>= 7;
        } while (a);
        for (size_t i = 0; i + 1 < sub.size(); i++) sub[i] |= 0x80;
        c.insert(c.end(), sub.begin(), sub.end());
    }
    return tlv(0x06, c);
}

snmp_bytes our_oid(std::vector<unsigned> tail) {
    std::vector<unsigned> arcs{6, 1, 4, 1, unsigned(snmp_enterprise), 1};
    arcs.insert(arcs.end(), tail.begin(), tail.end());
    return oid(arcs);
}

snmp_bytes get(const std::string& community, std::vector<snmp_bytes> oids, int version = 0, int pdu = 0xA0,
               snmp_bytes request_id = {0x02, 0x02, 0x12, 0x34}) {
    snmp_bytes list;
    for (const snmp_bytes& o : oids) list = cat({list, tlv(0x30, cat({o, {0x05, 0x00}}))});
    snmp_bytes c(community.begin(), community.end());
    snmp_bytes body = cat({request_id, {0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, tlv(0x30, list)});
    return tlv(0x30, cat({{0x02, 0x01, static_cast<unsigned char>(version)}, tlv(0x04, c), tlv(pdu, body)}));
}

// Reads a TLV at pos (short or long length); content range returned.
struct reader {
    snmp_bytes d;
    size_t pos = 0;
    snmp_bytes next(int tag) {
        EXPECT_LT(pos + 1, d.size());
        EXPECT_EQ(d[pos], tag);
        size_t n = d[pos + 1], h = 2;
        if (n & 0x80) {
            size_t k = n & 0x7F;
            n = 0;
            for (size_t i = 0; i < k; i++) n = n * 256 + d[pos + 2 + i];
            h += k;
        }
        EXPECT_LE(pos + h + n, d.size());
        snmp_bytes out(d.begin() + long(pos + h), d.begin() + long(pos + h + n));
        pos += h + n;
        return out;
    }
};

struct response {
    snmp_bytes request_id;
    int error_status = -1, error_index = -1;
    std::vector<std::pair<snmp_bytes, snmp_bytes>> bindings;  // identifier TLV, value TLV
};

response parse(const str& data, const std::string& community) {
    response r;
    reader top{v(data)};
    reader m{top.next(0x30)};
    EXPECT_EQ(top.pos, top.d.size());
    EXPECT_EQ(m.next(0x02), snmp_bytes{0});
    snmp_bytes c = m.next(0x04);
    EXPECT_EQ(std::string(c.begin(), c.end()), community);
    reader p{m.next(0xA2)};
    size_t start = p.pos;
    p.next(0x02);
    r.request_id.assign(p.d.begin() + long(start), p.d.begin() + long(p.pos));
    r.error_status = p.next(0x02)[0];
    r.error_index = p.next(0x02)[0];
    reader list{p.next(0x30)};
    while (list.pos < list.d.size()) {
        reader one{list.next(0x30)};
        size_t s0 = one.pos;
        one.next(0x06);
        snmp_bytes id(one.d.begin() + long(s0), one.d.begin() + long(one.pos));
        snmp_bytes value(one.d.begin() + long(one.pos), one.d.end());
        r.bindings.push_back({id, value});
    }
    return r;
}

class snmp : public logging_test {};
// With the tables loaded from an empty root, for the objects of a trunk.
class snmp_tables : public db_test::root_fixture_on<logging_test> {};

TEST(ber, integers_and_lengths) {
    struct {
        int value;
        snmp_bytes enc;
    } cases[] = {{0, {0}},
                 {127, {0x7F}},
                 {128, {0x00, 0x80}},
                 {-1, {0xFF}},
                 {-129, {0xFF, 0x7F}},
                 {256, {0x01, 0x00}},
                 {-2147483647 - 1, {0x80, 0, 0, 0}},
                 {2147483647, {0x7F, 0xFF, 0xFF, 0xFF}}};
    for (const auto& c : cases) EXPECT_EQ(v(ber_encode_integer(c.value)), c.enc) << c.value;
    EXPECT_EQ(ber_decode_integer(b({0x01, 0x02})), 258u);
    EXPECT_EQ(v(ber_length(127)), snmp_bytes{0x7F});
    EXPECT_EQ(v(ber_length(128)), (snmp_bytes{0x81, 0x80}));
    EXPECT_EQ(v(ber_length(300)), (snmp_bytes{0x82, 0x01, 0x2C}));
    str content = b({0x86, 0xF7, 0x17, 0x05});
    EXPECT_EQ(ber_read_subid(content), 113559u);
    EXPECT_EQ(ber_read_subid(content), 5u);
    EXPECT_EQ(ber_read_subid(content), 0u);
}

TEST_F(snmp, answers_known_objects_in_order) {
    str r = snmp_response(b(get("quorin", {our_oid({1}), our_oid({13}), our_oid({16})})), str("quorin"));
    ASSERT_FALSE(r.empty());
    response p = parse(r, "quorin");
    EXPECT_EQ(p.request_id, (snmp_bytes{0x02, 0x02, 0x12, 0x34}));
    EXPECT_EQ(p.error_status, 0);
    ASSERT_EQ(p.bindings.size(), 3u);
    EXPECT_EQ(p.bindings[0].first, our_oid({1}));
    EXPECT_EQ(p.bindings[0].second, (snmp_bytes{0x02, 0x01, 0x00}));
    EXPECT_EQ(p.bindings[1].first, our_oid({13}));
}

TEST_F(snmp, unknown_object_is_no_such_name_with_index) {
    str r = snmp_response(b(get("quorin", {our_oid({1}), our_oid({99}), our_oid({13})})), str("quorin"));
    response p = parse(r, "quorin");
    EXPECT_EQ(p.error_status, 2);
    EXPECT_EQ(p.error_index, 2);
    ASSERT_EQ(p.bindings.size(), 3u);
    EXPECT_EQ(p.bindings[1].second, (snmp_bytes{0x05, 0x00}));  // bindings go back as asked
    EXPECT_NE(log_text().find("SNMP: Received unknown object identifier"), std::string::npos);
    for (auto tail : {std::vector<unsigned>{14, 4711}, {15, 4711}, {}}) {
        response q = parse(snmp_response(b(get("quorin", {our_oid(tail)})), str("quorin")), "quorin");
        EXPECT_EQ(q.error_status, 2);
        EXPECT_EQ(q.error_index, 1);
    }
    response other = parse(snmp_response(b(get("quorin", {oid({6, 1, 2, 1, 1, 1, 0})})), str("quorin")), "quorin");
    EXPECT_EQ(other.error_status, 2);
}

TEST_F(snmp, object_zero_is_known_and_left_out) {
    response alone = parse(snmp_response(b(get("quorin", {our_oid({0})})), str("quorin")), "quorin");
    EXPECT_EQ(alone.error_status, 0);
    EXPECT_TRUE(alone.bindings.empty());
    response among =
        parse(snmp_response(b(get("quorin", {our_oid({1}), our_oid({0}), our_oid({13})})), str("quorin")), "quorin");
    EXPECT_EQ(among.error_status, 0);
    ASSERT_EQ(among.bindings.size(), 2u);
    EXPECT_EQ(among.bindings[0].first, our_oid({1}));
    EXPECT_EQ(among.bindings[1].first, our_oid({13}));
    EXPECT_NE(log_text().find("SNMP: Unknown ID 0"), std::string::npos);
    EXPECT_EQ(log_text().find("SNMP: Received unknown object identifier"), std::string::npos);
}

TEST_F(snmp, refuses_other_versions_communities_pdus_and_truncation) {
    EXPECT_TRUE(snmp_response(b(get("public", {our_oid({1})})), str("quorin")).empty());
    EXPECT_TRUE(snmp_response(b(get("quorin", {our_oid({1})}, 1)), str("quorin")).empty());
    EXPECT_TRUE(snmp_response(b(get("quorin", {our_oid({1})}, 0, 0xA1)), str("quorin")).empty());
    EXPECT_TRUE(snmp_response(b({0x04, 0x00, 0x00}), str("quorin")).empty());
    snmp_bytes good = get("quorin", {our_oid({1})});
    for (size_t cut = 1; cut < good.size(); cut++) {
        snmp_bytes shorter(good.begin(), good.begin() + long(cut));
        EXPECT_TRUE(snmp_response(b(shorter), str("quorin")).empty()) << cut;
    }
    // A binding whose length claims more than the list holds.
    snmp_bytes list = {0x30, 0x20, 0x06, 0x01, 0x2B};
    snmp_bytes body = cat({{0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, tlv(0x30, list)});
    snmp_bytes bad = tlv(0x30, cat({{0x02, 0x01, 0x00}, tlv(0x04, {'q', 'u', 'o', 'r', 'i', 'n'}), tlv(0xA0, body)}));
    EXPECT_TRUE(snmp_response(b(bad), str("quorin")).empty());
}

TEST_F(snmp, long_form_lengths_and_request_id_echo) {
    std::string community(150, 'c');
    std::vector<snmp_bytes> many;
    for (int i = 0; i < 12; i++) many.push_back(our_oid({unsigned(1 + i % 13)}));
    snmp_bytes id = {0x02, 0x04, 0x80, 0x00, 0x00, 0x01};
    str r = snmp_response(b(get(community, many, 0, 0xA0, id)), str(community.c_str()));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.udata()[1], 0x82);
    response p = parse(r, community);
    EXPECT_EQ(p.request_id, id);
    EXPECT_EQ(p.bindings.size(), 12u);
}

TEST_F(snmp, counters_never_negative) {
    uint64_t saved = sip_receive;
    sip_receive = 0x1FFFFFFF0ULL;
    response p = parse(snmp_response(b(get("quorin", {our_oid({10})})), str("quorin")), "quorin");
    ASSERT_EQ(p.bindings.size(), 1u);
    EXPECT_EQ(p.bindings[0].second, (snmp_bytes{0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}));
    sip_receive = saved;
}

TEST_F(snmp_tables, values_are_integers_but_the_packet_counts) {
    // Object, value type: INTEGER (0x02), the SIP packet counts Counter32.
    int trunk = trunks.new_row(false);
    db_test::put(trunks, trunk, "type", "register");
    for (unsigned n = 1; n <= 19; n++) {
        std::vector<unsigned> tail{n};
        if (n == 14 || n == 15) tail.push_back(unsigned(trunk));
        int tag = n == 10 || n == 11 ? 0x41 : 0x02;
        response p = parse(snmp_response(b(get("quorin", {our_oid(tail)})), str("quorin")), "quorin");
        ASSERT_EQ(p.bindings.size(), 1u) << n;
        EXPECT_EQ(p.bindings[0].second.at(0), tag) << n;
    }
    // A counter of the process is written as the INTEGER it is.
    int saved = emails_sent;
    emails_sent = 300;
    response p = parse(snmp_response(b(get("quorin", {our_oid({7})})), str("quorin")), "quorin");
    EXPECT_EQ(p.bindings.at(0).second, (snmp_bytes{0x02, 0x02, 0x01, 0x2C}));
    emails_sent = saved;
}

TEST_F(snmp, trust_list_gates_every_request) {
    udp socket;
    ip_port from(str("\x7f\x00\x00\x01", 4), 40000);
    ctrl_write_registry(setting::snmp_trusted_ip, str(""), false);
    snmp_handle_packet(socket, b(get("quorin", {our_oid({1})})), from);
    EXPECT_NE(log_text().find("SNMP: Received packet from non-trusted source 127.0.0.1:40000"), std::string::npos);
}

}  // namespace
