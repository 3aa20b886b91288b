// Tests of the transaction table: packet numbers and the status list, the
// dialog CSeq numbering, the branch and Via texts and the target lines that
// sending derives from requests and responses.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/side_locks.h"
#include "settings/settings_registry.h"
#include "sip/sip_transaction.h"
#include "sip_test_util.h"

namespace {

class SipTransaction : public testing::Test {
protected:
    void SetUp() override {
        srv_run_mutex.lock("SipTransaction", __LINE__);
        assign_setting_defaults();
        transactions_clear();
        dialog_cseqs.clear();
    }
    void TearDown() override {
        transactions_clear();
        dialog_cseqs.clear();
        srv_run_mutex.unlock("SipTransaction", __LINE__);
    }
};

std::vector<std::string> lines(const std::list<str>& targets) {
    std::vector<std::string> out;
    for (const str& line : targets) out.push_back(S(line));
    return out;
}

sip_message request(const char* method, const char* uri) {
    sip_message m(str(method), name_addr(str("<sip:a@10.0.0.1>;tag=f1")), name_addr(str("<sip:b@10.0.0.5>")),
                  str("call-1"), str(method));
    m.request_uri.assign(str(uri));
    m.cseq = 7;
    return m;
}

TEST_F(SipTransaction, NumbersCountDownAndTheListShowsThemAscending) {
    EXPECT_EQ(S(pending_packet_list()), "");
    auto first = pending_packet_new(str("c1"));
    auto second = pending_packet_new(str("c1"));
    auto third = pending_packet_new(str("c2"));
    EXPECT_EQ(second.first, first.first - 1);
    EXPECT_EQ(third.first, first.first - 2);
    EXPECT_LT(first.first, 0);

    // Defaults of a new entry.
    EXPECT_EQ(first.second->route_budget, 50);
    EXPECT_FALSE(first.second->final_seen);
    EXPECT_EQ(first.second->destination.port, 0);
    EXPECT_EQ(first.second->interval, 0);

    third.second->packet = request("INVITE", "sip:b@10.0.0.5");
    third.second->targets.push_back(str("url sip:b@10.0.0.5"));
    sip_message answer(180, str("Ringing"), third.second->packet);
    first.second->packet = answer;
    std::string expected = std::to_string(third.first) + " 1 INVITE sip:b@10.0.0.5<br>\r\n" +
                           std::to_string(second.first) + " 0 0 <br>\r\n" + std::to_string(first.first) +
                           " 0 180 Ringing<br>\r\n";
    EXPECT_EQ(S(pending_packet_list()), expected);
}

TEST_F(SipTransaction, EraseUsesTheCallIdIndexButAlwaysTheTable) {
    auto a = pending_packet_new(str("c1"));
    auto b = pending_packet_new(str("c1"));
    EXPECT_EQ(pending_packet_erase(a.first, str("c1")), 1);
    EXPECT_EQ(pending_packet_callids.count("c1"), 1u);
    EXPECT_EQ(pending_packet_callids.numbers(str("c1")), std::vector<int>{b.first});
    // Wrong Call-ID: the table entry still goes, the index entry stays.
    EXPECT_EQ(pending_packet_erase(b.first, str("other")), 1);
    EXPECT_EQ(pending_packet_callids.count("c1"), 1u);
    EXPECT_EQ(pending_packet_erase(b.first, str("c1")), 0);
    EXPECT_EQ(pending_packet_erase(12345, str("c1")), 0);
    EXPECT_TRUE(pending_packets.empty());
}

// Matching goes through the entries of a Call-ID in the order they were
// made (an ACK's entry after its INVITE's), so the index keeps that order.
TEST_F(SipTransaction, CallIdIndexKeepsTheOrderOfEntry) {
    call_id_index index;
    for (int number : {-1, -2, -3}) index.add(str("c1"), number);
    index.add(str("c2"), -4);
    index.add(str("c1"), -2);
    index.remove(str("c1"), -2);  // its first entry
    index.remove(str("c1"), -9);  // not there: nothing changes
    index.remove(str("c3"), -1);
    EXPECT_EQ(index.numbers(str("c1")), (std::vector<int>{-1, -3, -2}));
    EXPECT_EQ(index.count("c2"), 1u);
    EXPECT_EQ(index.count("c3"), 0u);
    for (int number : {-1, -3, -2}) index.remove(str("c1"), number);
    EXPECT_TRUE(index.numbers(str("c1")).empty());
    index.remove(str("c2"), -4);
    EXPECT_TRUE(index.empty()) << "a Call-ID without entries leaves the index";
}

// A key views the block of its text and keeps it: the entry's key moves to
// the text of the newest kept answer, so that an earlier answer's erased
// bytes are not held for as long as the Call-ID has entries.
TEST_F(SipTransaction, CallIdIndexKeyMovesToTheNewestKeptText) {
    call_id_index index;
    str first = str("first answer|call-9").substr(13), second = str("second answer|call-9").substr(14);
    ASSERT_EQ(first, second);
    index.add(first, -1);
    EXPECT_EQ(first.count_references(), 2) << "the new entry's key views the first text";
    index.add_as_key(second, -2);
    EXPECT_EQ(first.count_references(), 1) << "the key moved to the second text";
    EXPECT_EQ(second.count_references(), 2);
    index.remove(first, -1);
    EXPECT_EQ(index.numbers(str("call-9")), (std::vector<int>{-2}));
    index.add_as_key(second, -3);  // the key's own text: nothing moves
    EXPECT_EQ(second.count_references(), 2);
    index.add_as_key(str("call-8"), -4);  // a new Call-ID
    EXPECT_EQ(index.numbers(second), (std::vector<int>{-2, -3}));
    EXPECT_EQ(index.numbers(str("call-8")), (std::vector<int>{-4}));
    index.remove(second, -2);
    index.remove(second, -3);
    EXPECT_EQ(second.count_references(), 1) << "the last removal takes the key";
}

// Random adds and removes over a few Call-IDs, looked up by other copies
// of their texts, against a plain model: the last entry found is kept for
// the next look-up, which must never show a removed or another Call-ID.
TEST_F(SipTransaction, CallIdIndexAgreesWithAModel) {
    call_id_index index;
    std::map<std::string, std::vector<int>> model;
    std::mt19937 rng(11);
    const char* ids[] = {"a@h", "b@h", "c@h", "a@h2"};
    for (int step = 0; step < 5000; step++) {
        std::string id = ids[rng() % 4];
        int number = -static_cast<int>(rng() % 6) - 1;
        str key(id.c_str());  // a text of its own each time
        if (rng() % 3 == 0) {
            index.remove(key, number);
            auto it = model.find(id);
            if (it != model.end()) {
                auto at = std::find(it->second.begin(), it->second.end(), number);
                if (at != it->second.end()) it->second.erase(at);
                if (it->second.empty()) model.erase(it);
            }
        } else {
            index.add(key, number);
            model[id].push_back(number);
        }
        if (step % 97 == 0) {
            index.clear();
            model.clear();
        }
        for (const char* other : ids) {
            auto it = model.find(other);
            ASSERT_EQ(index.numbers(str(other)), it == model.end() ? std::vector<int>() : it->second)
                << other << " at step " << step;
        }
        ASSERT_EQ(index.empty(), model.empty());
    }
}

// Many Call-IDs, so that the slots grow several times, probe runs collide
// and wrap past the end of the array, and removals shift them back: every
// Call-ID added and not removed is still found, and none removed is.
TEST_F(SipTransaction, CallIdIndexFindsManyCallIdsThroughGrowthAndRemovals) {
    call_id_index index;
    std::map<std::string, std::vector<int>> model;
    std::mt19937 rng(5);
    for (int step = 0; step < 20000; step++) {
        std::string id = "call-" + std::to_string(rng() % 700) + "@host";
        if (rng() % 5 < 2) {
            auto it = model.find(id);
            if (it == model.end()) continue;
            int number = it->second[rng() % it->second.size()];
            index.remove(str(id.c_str()), number);
            it->second.erase(std::find(it->second.begin(), it->second.end(), number));
            if (it->second.empty()) model.erase(it);
        } else {
            int number = -step - 1;
            index.add(str(id.c_str()), number);
            model[id].push_back(number);
        }
        if (step % 1000 == 999) {
            for (int n = 0; n < 700; n++) {
                std::string other = "call-" + std::to_string(n) + "@host";
                auto it = model.find(other);
                ASSERT_EQ(index.numbers(str(other.c_str())), it == model.end() ? std::vector<int>() : it->second)
                    << other << " at step " << step;
            }
        }
    }
    for (auto& [id, numbers] : model)
        for (int number : numbers) index.remove(str(id.c_str()), number);
    EXPECT_TRUE(index.empty());
}

TEST_F(SipTransaction, DialogCseqNumbering) {
    EXPECT_EQ(S(dialog_cseq_key(str("abc"), str())), "abc");
    EXPECT_EQ(S(dialog_cseq_key(str("abc"), str("t1"))), "abc t1");

    dialog_cseq_start(str("abc"), str("t1"));
    ASSERT_EQ(dialog_cseqs.size(), 1u);
    int n = dialog_cseqs.begin()->second.next_cseq;
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 32767);
    dialog_cseq_start(str("abc"), str("t1"));  // existing key: unchanged
    EXPECT_EQ(dialog_cseqs.begin()->second.next_cseq, n);

    EXPECT_EQ(dialog_cseq_next(m_ack, str("abc"), str("t1")), 0);  // no INVITE yet
    EXPECT_EQ(dialog_cseq_next(m_invite, str("abc"), str("t1")), n);
    EXPECT_EQ(dialog_cseq_next(m_ack, str("abc"), str("t1")), n);
    EXPECT_EQ(dialog_cseq_next(m_cancel, str("abc"), str("t1")), n);
    EXPECT_EQ(dialog_cseq_next(m_bye, str("abc"), str("t1")), n + 1);

    for (int i = 0; i < 20; i++) EXPECT_GE(dialog_cseq_next(m_bye, str("unknown"), str()), 1);
    EXPECT_EQ(dialog_cseqs_size(), 1);

    dialog_cseq_erase(str("abc"), str("t1"));
    EXPECT_EQ(dialog_cseqs_size(), 0);
}

TEST_F(SipTransaction, DialogCseqNeverTurnsNegative) {
    dialog_cseq_start(str("big"), str());
    dialog_cseqs[str("big")].next_cseq = INT_MAX;
    EXPECT_EQ(dialog_cseq_next(m_bye, str("big"), str()), INT_MAX);
    EXPECT_EQ(dialog_cseq_next(m_bye, str("big"), str()), 1);
}

TEST_F(SipTransaction, BranchAndVia) {
    sip_message bye = request("BYE", "sip:10.0.0.5");
    str branch = branch_value(bye);
    ASSERT_EQ(branch.length(), 32);
    for (int i = 0; i < 32; i++)
        EXPECT_TRUE(std::string("0123456789abcdef").find(char(branch.at(i))) != std::string::npos);

    // An ACK made for an INVITE shares the INVITE's branch.
    sip_message invite = request("INVITE", "sip:10.0.0.5");
    sip_message ack = request("ACK", "sip:10.0.0.5");
    EXPECT_NE(S(branch_value(ack)), S(branch_value(invite)));
    ack.invite_branch = true;
    EXPECT_EQ(S(branch_value(ack)), S(branch_value(invite)));
    // A Via branch of the message enters the value.
    sip_message forwarded = invite;
    forwarded.add_via(str("SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-abc"));
    EXPECT_NE(S(branch_value(forwarded)), S(branch_value(invite)));

    str parameter = str(";branch=z9hG4bK-") + branch;
    EXPECT_EQ(S(request_via(str("SIP/2.0/XXX"), parameter, false)),
              "SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-" + S(branch) + ";rport");
    EXPECT_EQ(S(request_via(str("SIP/2.0/XXX"), parameter, true)),
              "SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-" + S(branch));
    EXPECT_EQ(S(via_with_protocol(str("SIP/2.0/XXX {x-pre-adr}:{x-pre-port};rport"), str("SIP/2.0/UDP"))),
              "SIP/2.0/UDP {x-pre-adr}:{x-pre-port};rport");
}

// The branch that names a request's transaction: the top Via's branch
// parameter, only in the form that starts with the magic cookie.
TEST_F(SipTransaction, TransactionBranchOfTheTopVia) {
    std::string many;
    for (int i = 0; i < 64; i++) many += ";p" + std::to_string(i);
    const struct {
        std::string via, branch;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-abc;rport", "z9hG4bK-abc"},
        {"SIP/2.0/UDP 10.0.0.1:5060;rport;BRANCH = \"z9hG4bK-q\" ", "z9hG4bK-q"},
        {"SIP/2.0/UDP 10.0.0.1:5060;;received=10.0.0.2;;branch=z9hG4bKx1", "z9hG4bKx1"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK", ""},     // the cookie alone
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=1234567890", ""},  // an old-style branch
        {"SIP/2.0/UDP 10.0.0.1:5060;branches=z9hG4bK-1;branch=z9hG4bK-2", "z9hG4bK-2"},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1;branch=z9hG4bK-2", "z9hG4bK-1"},
        {"SIP/2.0/UDP 10.0.0.1:5060", ""},
        {"SIP/2.0/UDP 10.0.0.1:5060;", ""},
        {"SIP/2.0/UDP 10.0.0.1:5060;=branch=z9hG4bK-eq", "z9hG4bK-eq"},
        // Only the first 66 parameters are looked at: the 66th is, the 67th not.
        {"SIP/2.0/UDP h" + many + ";a;branch=z9hG4bK-66th", "z9hG4bK-66th"},
        {"SIP/2.0/UDP h" + many + ";a;b;branch=z9hG4bK-67th", ""},
    };
    for (const auto& c : cases) {
        sip_message m = request("REGISTER", "sip:10.0.0.5");
        m.add_via(str(c.via.c_str()));
        EXPECT_EQ(S(transaction_branch(m)), c.branch) << c.via;
    }
    EXPECT_EQ(S(transaction_branch(request("REGISTER", "sip:10.0.0.5"))), "") << "no Via";
}

TEST_F(SipTransaction, RequestTargetLines) {
    struct case_row {
        const char* uri;
        const char* route;
        bool strict;
        std::vector<std::string> expected;
    };
    const case_row cases[] = {
        {"sip:10.0.0.5", "", false, {"url sip:10.0.0.5"}},
        {"sip:10.0.0.5;maddr=10.0.0.9;transport=TCP", "", false, {"aaaa tcp 10.0.0.9 5060", "a tcp 10.0.0.9 5060"}},
        {"sip:x@h;maddr=10.0.0.9;transport=tls", "", false, {"aaaa tls 10.0.0.9 5061", "a tls 10.0.0.9 5061"}},
        {"sip:x@h:5080;maddr=10.0.0.9", "", false, {"aaaa udp 10.0.0.9 5080", "a udp 10.0.0.9 5080"}},
        {"sip:10.0.0.5", "<sip:proxy.example;lr>", false, {"url sip:proxy.example;lr"}},
        {"sip:10.0.0.5", "<sip:proxy.example;lr>", true, {"url sip:10.0.0.5"}},
    };
    for (const case_row& row : cases) {
        sip_message m = request("BYE", row.uri);
        if (row.route[0]) m.add_route(str(row.route));
        m.strict_route = row.strict;
        std::list<str> targets;
        request_next_hop_targets(m, targets);
        EXPECT_EQ(lines(targets), row.expected) << row.uri << " " << row.route;
    }
    sip_message proxied = request("BYE", "sip:10.0.0.5");
    proxied.outbound_proxy = str("proxy.example:5070");
    std::list<str> targets;
    request_next_hop_targets(proxied, targets);
    EXPECT_EQ(lines(targets), std::vector<std::string>{"url sip:proxy.example:5070"});
}

TEST_F(SipTransaction, ResponseTargetLines) {
    struct case_row {
        const char* via;
        const char* socket_key;
        std::vector<std::string> expected;
    };
    const case_row cases[] = {
        {"SIP/2.0/UDP 10.0.0.7:5070;received=10.0.0.8;rport=6000", "", {"udp 10.0.0.8 6000"}},
        {"SIP/2.0/UDP 10.0.0.7:5070;received=10.0.0.8", "", {"udp 10.0.0.8 5070"}},
        {"SIP/2.0/TLS pbx.example", "", {"aaaa tls pbx.example 5061", "a tls pbx.example 5061"}},
        {"SIP/2.0/TLS pbx.example;received=10.0.0.8", "", {"tls 10.0.0.8 5060"}},
        {"sip/2.0/tcp [2001:db8::1]:5062", "", {"aaaa tcp 2001:db8::1 5062", "a tcp 2001:db8::1 5062"}},
        {"SIP/2.0/TCP 10.0.0.7:5070;received=10.0.0.8", "10.0.0.8:40000", {"tcp 10.0.0.8 40000"}},
        {"SIP/2.0/UDP 10.0.0.7;maddr=224.0.1.75", "", {"aaaa udp 224.0.1.75 5060", "a udp 224.0.1.75 5060"}},
        {"SIP/2.0/SCTP 10.0.0.7", "", {}},
    };
    for (const case_row& row : cases) {
        sip_message invite = request("INVITE", "sip:10.0.0.5");
        sip_message response(200, str("OK"), invite);
        response.via.clear();
        response.add_via(str(row.via));
        response.socket_key = str(row.socket_key);
        std::list<str> targets;
        EXPECT_TRUE(response_targets(response, targets));
        EXPECT_EQ(lines(targets), row.expected) << row.via;
    }
    sip_message response(200, str("OK"), request("BYE", "sip:x"));
    response.via.clear();
    std::list<str> targets;
    EXPECT_FALSE(response_targets(response, targets));
}

TEST_F(SipTransaction, WhichResponsesAreRetransmitted) {
    sip_message invite = request("INVITE", "sip:10.0.0.5");
    sip_message reliable(183, str("Session Progress"), invite);
    reliable.add_header(str("RSeq"), str("1"));
    EXPECT_TRUE(response_is_retransmitted(reliable));
    EXPECT_FALSE(response_is_retransmitted(sip_message(180, str("Ringing"), invite)));
    EXPECT_TRUE(response_is_retransmitted(sip_message(200, str("OK"), invite)));
    EXPECT_TRUE(response_is_retransmitted(sip_message(486, str("Busy Here"), invite)));
    EXPECT_FALSE(response_is_retransmitted(sip_message(200, str("OK"), request("BYE", "sip:x"))));
}

}  // namespace
