// The dispatchers: any prefixes, headers skipped, unknown names silent,
// every message of a body in order, the StartDialog result, the log lines
// of texts that are no envelope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "core/side_locks.h"
#include "tests/log_capture.h"

namespace {

std::vector<std::string> calls;
void on_state(const str& body) { calls.push_back("state " + s(body)); }
void on_start(const str& body) { calls.push_back("start " + s(body)); }
void on_codecs(const str& body) { calls.push_back("codecs " + s(body)); }
void on_rru(const str& body) { calls.push_back("rru " + s(body)); }

class bus_dispatch : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        calls.clear();
        ASSERT_TRUE(set_srv_handler("SetDialogState", on_state));
        ASSERT_TRUE(set_srv_handler("StartDialog", on_start));
        ASSERT_TRUE(set_srv_handler("SetCodecs", on_codecs));
        ASSERT_TRUE(set_ctrl_handler("RRU", on_rru));
        EXPECT_FALSE(set_srv_handler("RRU", on_rru));  // a control-side name
    }
};

TEST_F(bus_dispatch, messages_reach_their_handlers) {
    struct {
        const char* text;
        bool started;
        std::vector<std::string> calls;
    } cases[] = {
        {"<s:Envelope><s:Body><x:SetCodecs><CallID>3</CallID></x:SetCodecs></s:Body></s:Envelope>",
         false,
         {"codecs <CallID>3</CallID>"}},
        {"<Envelope><Body><SetCodecs>a&amp;b</SetCodecs></Body></Envelope>", false, {"codecs a&amp;b"}},
        {"<?xml version=\"1.0\"?><env:Envelope><env:Header><sns:SetCodecs>no</sns:SetCodecs></env:Header>"
         "<env:Body><sns:SetDialogState>1</sns:SetDialogState><sns:StartDialog>2</sns:StartDialog></env:Body>"
         "</env:Envelope>",
         true,
         {"state 1", "start 2"}},
        {"<env:Envelope><env:Body><sns:Unknown>1</sns:Unknown></env:Body></env:Envelope>", false, {}},
        {"<env:Envelope><env:Body/></env:Envelope>", false, {}},
        {"<env:Envelope></env:Envelope>", false, {}},
        // A message without a handler yet is skipped like an unknown one.
        {"<env:Envelope><env:Body><sns:SendAOC>1</sns:SendAOC></env:Body></env:Envelope>", false, {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        clear_log();
        srv_run_mutex.lock("test", __LINE__);
        EXPECT_EQ(dispatch_srv_message(str(c.text)), c.started) << c.text;
        srv_run_mutex.unlock("test", __LINE__);
        EXPECT_EQ(calls, c.calls) << c.text;
        EXPECT_TRUE(logged().empty()) << c.text;
    }
    calls.clear();
    dispatch_ctrl_message(str("<env:Envelope><env:Body><sns:RRU><CSeq>2</CSeq></sns:RRU></env:Body></env:Envelope>"));
    EXPECT_EQ(calls, (std::vector<std::string>{"rru <CSeq>2</CSeq>"}));
}

TEST_F(bus_dispatch, texts_that_are_no_envelope) {
    EXPECT_FALSE(dispatch_srv_message(str()));
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(dispatch_srv_message(str("just text")));
    EXPECT_TRUE(was_logged("5 SOAP: Unrecognized type, expect envelope"));
    clear_log();
    dispatch_ctrl_message(str("<sns:RRU></sns:RRU>"));
    EXPECT_TRUE(was_logged("5 SOAP: Unrecognized type sns:RRU, expect envelope"));
    EXPECT_TRUE(calls.empty());
}

}  // namespace
