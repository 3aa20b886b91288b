// The voice-quality report of a call port's DialogHangup: its lines in
// order, the SIP measurements and the metric sections.
#include <gtest/gtest.h>

#include <string>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"

namespace {

class vq_report : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        srv_run_mutex.lock("vq_report_test", __LINE__);
        assign_setting_defaults();
        ctrl_write_registry(setting::app_user_agent, str("Tarvelo"), false);
        allocate_call_ports();
        reset_port();
        call_port& p = call_ports[4];
        p.in_use = true;
        p.call_id = str("vq-call");
        ASSERT_TRUE(p.rtp4.bind(0, parse_ip_adr(str("127.0.0.1")), false));
        p.ssrc = str("\x0a\x1b\x2c\x3d", 4);
        port_dialog(4).local_identity = name_addr(str("<sip:200@example.test>;tag=own"));
        port_dialog(4).remote_identity = name_addr(str("\"Ann\" <sip:100@example.test>;tag=far"));
    }
    void TearDown() override {
        reset_port();
        srv_run_mutex.unlock("vq_report_test", __LINE__);
        logging_test::TearDown();
    }
    static void reset_port() {
        clear_call_port_dialog(4);
        clear_call_port_media(4);
        call_ports[4] = call_port();
        call_ports[4].index = 4;
    }
    static std::string line(const std::string& report, const std::string& name) {
        size_t at = report.find("\r\n" + name + ":");
        if (at == std::string::npos) return "(none)";
        at += 2 + name.size() + 1;
        return report.substr(at, report.find("\r\n", at) - at);
    }
};

TEST_F(vq_report, answered_outgoing_call_ended_by_the_peer) {
    call_port& p = call_ports[4];
    p.service_access_result = str("RG");
    p.post_dial_delay = 1200;
    p.connect_time = rtimestamp(rtimestamp::current().value - 65LL * 1000000000);
    p.hangup_reason = str("bye");
    p.termination = str("AN");
    p.send_codec = codec_ulaw;
    p.peer_codecs.add(0, codec_ulaw);
    p.packet_ms = 20;
    p.frame_octets = 160;
    p.rtp_source = ip_port(parse_ip_adr(str("127.0.0.5")), 40000);
    p.remote_ssrc = str("\xde\xad\xbe\xef", 4);
    std::string r = s(build_vq_session_report(4));
    EXPECT_EQ(r.substr(0, 40), "VQSessionReport: CallTerm\r\nLocalMetrics:");
    std::string stamps = line(r, "Timestamps");
    ASSERT_EQ(stamps.size(), std::string("START=2026-01-01T00:00:00Z STOP=2026-01-01T00:00:00Z").size()) << r;
    // Both in the form 2026-01-01T00:00:00Z: digits with their separators.
    const std::string form = "START=dddd-dd-ddTdd:dd:ddZ STOP=dddd-dd-ddTdd:dd:ddZ";
    for (size_t k = 0; k < form.size(); k++) {
        if (form[k] == 'd')
            EXPECT_TRUE(stamps[k] >= '0' && stamps[k] <= '9') << stamps << " at " << k;
        else
            EXPECT_EQ(stamps[k], form[k]) << stamps << " at " << k;
    }
    // START is 65 s before STOP: compare the minute and second fields.
    int start = std::stoi(stamps.substr(20, 2)) * 60 + std::stoi(stamps.substr(23, 2));
    int stop = std::stoi(stamps.substr(46, 2)) * 60 + std::stoi(stamps.substr(49, 2));
    EXPECT_EQ((stop - start + 3600) % 3600, 65) << stamps;
    EXPECT_EQ(line(r, "CallID"), "vq-call");
    EXPECT_EQ(line(r, "FromID"), "\"Ann\" <sip:100@example.test>;tag=far");
    EXPECT_EQ(line(r, "ToID"), "<sip:200@example.test>;tag=own");
    EXPECT_EQ(line(r, "SessionDesc"), "PT=0 PD=pcmu SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3");
    EXPECT_EQ(line(r, "LocalAddr"),
              "IP=127.0.0.1 PORT=" + std::to_string(p.rtp4.get_local_port()) + " SSRC=0x0a1b2c3d");
    EXPECT_EQ(line(r, "RemoteAddr"), "IP=127.0.0.5 PORT=40000 SSRC=0xdeadbeef");
    EXPECT_EQ(line(r, "x-UserAgent"), "Tarvelo/4.5.1.1107 Amber Quillon");
    EXPECT_EQ(line(r, "x-SIPmetrics"), "SVA=RG SRD=1200");
    EXPECT_EQ(line(r, "x-SIPterm"), "SDC=OK SDR=AN");
    EXPECT_EQ(r.find("RemoteMetrics"), std::string::npos) << "the peer sent no metrics";
    EXPECT_EQ(r.find("QualityEst"), std::string::npos) << "no report of ours yet";
    EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
}

TEST_F(vq_report, cause_of_the_end_and_what_is_left_out) {
    struct row {
        bool incoming;
        const char* reason;
        int delay;
        const char* termination;
        const char* metrics;
        const char* term;
    };
    const row rows[] = {
        {true, "nomedia", -1, "OR", "(none)", "SDC=NM SDR=OR"},
        {false, "oneway", 3, "OR", "", "SDC=AM SDD=3 SDR=OR"},
        {false, "duration", -1, "", "", "SDC=CO"},
        {true, "resource", 0, "AN", "(none)", "SDC=OK SDD=0 SDR=AN"},
    };
    call_port& p = call_ports[4];
    for (const row& r : rows) {
        SCOPED_TRACE(r.reason);
        p.incoming = r.incoming;
        p.hangup_reason = str(r.reason);
        p.disposition_delay = r.delay;
        p.termination = str(r.termination);
        std::string report = s(build_vq_session_report(4));
        EXPECT_EQ(line(report, "x-SIPmetrics"), r.metrics);
        EXPECT_EQ(line(report, "x-SIPterm"), r.term);
        EXPECT_EQ(line(report, "Timestamps"), "(none)") << "never answered";
        EXPECT_EQ(line(report, "SessionDesc"), "(none)") << "no payload type negotiated";
    }
}

TEST_F(vq_report, metric_sections_from_both_blocks) {
    call_port& p = call_ports[4];
    str block("\x07\x00\x00\x08", 4);
    block += str("\xde\xad\xbe\xef", 4);
    for (int k = 8; k < 36; k++) block += (char)0;
    block.set_char(8, (char)13);  // loss rate 13/255: 5.1 %
    block.set_char(22, (char)127);
    block.set_char(26, (char)41);
    block.set_char(27, (char)39);
    p.last_report_out = block;
    str theirs = block;
    theirs.set_char(27, (char)127);
    p.last_report_in = theirs;
    p.remote_jitter = 6;
    port_dialog(4).peer_user_agent = str("baresip");
    std::string r = s(build_vq_session_report(4));
    size_t remote = r.find("RemoteMetrics:\r\n");
    ASSERT_NE(remote, std::string::npos) << r;
    std::string local_part = r.substr(0, remote), remote_part = r.substr(remote);
    EXPECT_NE(local_part.find("\r\nPacketLoss:NLR=5.1 JDR=0.0\r\n"), std::string::npos) << r;
    EXPECT_NE(local_part.find("\r\nQualityEst:MOSLQ=4.1 MOSCQ=3.9\r\n"), std::string::npos) << r;
    EXPECT_NE(remote_part.find("\r\nDelay:RTD=0 ESD=0 IAJ=6\r\n"), std::string::npos) << r;
    EXPECT_EQ(remote_part.find("QualityEst"), std::string::npos) << "MOS-CQ unavailable";
    EXPECT_EQ(remote_part.substr(remote_part.size() - 21), "x-UserAgent:baresip\r\n");
}

}  // namespace
