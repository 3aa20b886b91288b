// The delivery of call records: the address list, the SOAP record and the
// record mail, the record file's names, cells and header, the plain TCP
// line with its format codes and receiver, and the extension's record mail.
#include <gtest/gtest.h>

#include "cdr_fixture.h"
#include "routing/cdr_delivery.h"
#include "routing/cdr_files.h"
#include "routing/cdr_line.h"
#include "routing/cdr_mail.h"
#include "settings/settings_registry.h"

namespace {

using db_test::put;

class cdr_delivery : public cdr_test {
protected:
    // A trunk leg of extension 41, answered 95 seconds before the record.
    cdr_values answered_trunk_record(int talk = 95) {
        int c = make_call();
        put(cobjs, c, "iu", std::to_string(alice));
        put(cobjs, c, "dr", "1499");
        put(cobjs, c, "dh", "1500");
        put(cobjs, c, "ss", cdr_ms_text(cdr_test_now_s - 200));
        int leg = make_leg(c, false, alice, std::to_string(trunk));
        put(legs, leg, "start", cdr_ms_text(cdr_test_now_s - 200, 900));
        put(legs, leg, "connect", cdr_ms_text(cdr_test_now_s - static_cast<uint64_t>(talk), 999));
        put(legs, leg, "cr", "+4930<1&2>");
        put(legs, leg, "cu", std::to_string(alice));
        put(legs, leg, "cc", "0.30");
        return gather_cdr_values(c, leg, cdr_test_now_s * 1000 + 10);
    }
};

TEST_F(cdr_delivery, the_soap_record_holds_its_elements_in_order) {
    cdr_values v = answered_trunk_record();
    std::string body = s(cdr_soap_body(v));
    std::string c = std::to_string(v.call_object);
    EXPECT_EQ(body, "<sns:CDR><PrimaryCallID>cobj" + c + "</PrimaryCallID><CallID>" + s(v.call_id) +
                        "</CallID><From>&quot;Alice&quot; &lt;sip:41@office&gt;</From><To>&lt;sip:0301234567@office"
                        "&gt;</To><Direction>O</Direction><Type>attendant</Type><AccountNumber>41@office"
                        "</AccountNumber><RemoteParty>+4930&lt;1&amp;2&gt;</RemoteParty><LocalParty>41</LocalParty>"
                        "<TrunkName>Carrier &amp; Co</TrunkName><TrunkID>" +
                        std::to_string(trunk) +
                        "</TrunkID><Cost>0.30</Cost><Domain>office</Domain><LocalTime>20140305093652</LocalTime>"
                        "<TimeStart>20140305093652</TimeStart><RingDuration>1</RingDuration><HoldDuration>2"
                        "</HoldDuration><Extension>41@office</Extension><TimeConnected>20140305093837"
                        "</TimeConnected><DurationHHMMSS>0:01:35</DurationHHMMSS><Duration>95</Duration><TimeEnd>"
                        "20140305094012</TimeEnd><IPAdr>udp:127.0.0.1:5060</IPAdr></sns:CDR>");

    // Never answered: no connect block; empty optional values are left out.
    v.connect = str();
    v.cost = str();
    v.iu = str();
    body = s(cdr_soap_body(v));
    for (const char* gone : {"TimeConnected", "DurationHHMMSS", "<Duration>", "Cost", "AccountNumber"})
        EXPECT_EQ(body.find(gone), std::string::npos) << gone;
    EXPECT_EQ(s(cdr_hms(3725)), "1:02:05");
    EXPECT_EQ(s(cdr_hms(59)), "0:00:59");
    EXPECT_EQ(s(rounded_seconds(str("1499"))), "1");
    EXPECT_EQ(s(rounded_seconds(str("1500"))), "2");
    EXPECT_EQ(s(rounded_seconds(str())), "");
}

TEST_F(cdr_delivery, the_record_mail_alerts_below_the_threshold) {
    cdr_values v = answered_trunk_record();
    v.iu = str("17");
    std::string text = s(cdr_mail_text(v));
    EXPECT_EQ(text.substr(0, 40), "From: \"Alice\" <sip:41@office>\r\nTo: <sip:");
    EXPECT_NE(text.find("\r\nTrunkName: Carrier & Co\r\nTrunkID: " + std::to_string(trunk) +
                        "\r\nDomain: office\r\nLocalTime: 20140305093652\r\nStart: 20140305093652\r\nConnect: "
                        "20140305093837\r\nDurationHHMMSS: 0:01:35\r\nDurationSec: 95\r\nEnd: 20140305094012\r\n"
                        "AccountNumber: 17\r\nCost: 0.30\r\nIPAdr: udp:127.0.0.1:5060\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(s(cdr_mail_subject(v)), "Trunk CDR for call with +4930<1&2>");
    struct {
        int mos;
        bool alert;
    } cases[] = {{29, true}, {30, false}, {127, false}, {10, true}};
    for (const auto& k : cases) {
        v.mos = k.mos;
        EXPECT_EQ(s(cdr_mail_text(v)).rfind("Alert: true\r\nFrom: ", 0) == 0, k.alert) << k.mos;
    }
    v.connect = str();
    EXPECT_EQ(s(cdr_mail_text(v)).find("Connect:"), std::string::npos);

    std::string message = s(cdr_mail_message(v, str("b-test")));
    EXPECT_EQ(message.rfind("This is a multi-part message in MIME format.\r\n\r\n--b-test\r\n"
                            "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n",
                            0),
              0u);
    EXPECT_EQ(message.substr(message.size() - 12), "--b-test--\r\n");
    EXPECT_EQ(s(multipart_content_type(str("b-test"))), "multipart/mixed;boundary=\"b-test\"");
}

TEST_F(cdr_delivery, the_address_list_chooses_the_channels) {
    ctrl_write_registry(setting::email_from, str("pbx@example.com"), false);
    cdr_values v = answered_trunk_record();
    // Both empty: nothing.
    deliver_cdr(v);
    EXPECT_TRUE(web_requests.empty());
    EXPECT_TRUE(cdr_test_mails().empty());

    ctrl_write_registry(setting::soap_cdr_adr,
                        str("HTTPS://billing.example:8443/cdr  mailto:ops@example.com "
                            "gopher://x cdr:[::1]:7000 nothing"),
                        false);
    deliver_cdr(v);
    ASSERT_EQ(web_requests.size(), 2u);
    const web_request& post = web_requests.front();
    EXPECT_EQ(post.kind, web_kind_https);
    EXPECT_EQ(s(post.host), "billing.example:8443");
    EXPECT_EQ(s(post.path), "/cdr");
    EXPECT_EQ(s(post.method), "POST");
    EXPECT_EQ(s(post.headers), "SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n");
    EXPECT_EQ(s(post.context), std::to_string(v.call_object));
    EXPECT_EQ(s(post.body), s(wrap_soap_envelope(cdr_soap_body(v))));
    const web_request& line = web_requests.back();
    EXPECT_EQ(line.kind, web_kind_plain);
    EXPECT_EQ(s(line.host), "[::1]:7000");
    ASSERT_EQ(cdr_test_mails().size(), 1u);
    EXPECT_EQ(s(cdr_test_mails()[0].to), "ops@example.com");
    std::string type = s(cdr_test_mails()[0].content_type);
    EXPECT_EQ(type.rfind("multipart/mixed;boundary=\"b-", 0), 0u) << type;
    EXPECT_EQ(type.size(), std::string("multipart/mixed;boundary=\"b-\"").size() + 26);

    // The domain's own list replaces the system's.
    web_requests.clear();
    put(domains, domain, "cdr_adr", "http://127.0.0.1/x");
    v = answered_trunk_record();
    deliver_cdr(v);
    ASSERT_EQ(web_requests.size(), 1u);
    EXPECT_EQ(s(web_requests.front().host), "127.0.0.1:80");
}

TEST_F(cdr_delivery, a_full_client_queue_drops_lines_with_a_log_line) {
    log_capture log;
    ctrl_write_registry(setting::max_web_requests, str("2"), false);
    ctrl_write_registry(setting::soap_cdr_adr, str("cdr:127.0.0.1:7000 http://127.0.0.1:8000/"), false);
    cdr_values v = answered_trunk_record();
    deliver_cdr(v);
    deliver_cdr(v);
    EXPECT_EQ(web_requests.size(), 2u) << "the queue is bounded for lines as for posts";
    bool dropped = false;
    for (const std::string& m : log.messages())
        dropped |= m.find("Too many webclient requests, dropping cdr:127.0.0.1:7000") != std::string::npos;
    EXPECT_TRUE(dropped);
    ctrl_write_registry(setting::max_web_requests, str("500"), false);
}

TEST_F(cdr_delivery, record_file_names_and_cells) {
    struct {
        const char* in;
        const char* out;
    } names[] = {
        {"$c/$m/$d.csv", "cdr/office/20140305.csv"},
        {"cdr/$m-$h", "cdr/office-09"},
        {"$C/$M/$D-$H.txt", "cdr/office/20140305-09.txt"},
        {"a$$b$x$", "a$b"},
    };
    for (const auto& n : names)
        EXPECT_EQ(s(expand_cdr_file_name(str(n.in), domain, str("GMT"), static_cast<int64_t>(cdr_test_now_s))), n.out)
            << n.in;

    struct {
        const char* value;
        const char* cell;
    } cells[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=1+2", "'=1+2"},
        {"+4930111", "'+4930111"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=HYPERLINK(\"x\",1)", "\"'=HYPERLINK(\"\"x\"\",1)\""},
        {"", ""},
    };
    for (const auto& k : cells) EXPECT_EQ(s(cdr_file_cell(str(k.value), str(","))), k.cell) << k.value;
    EXPECT_EQ(s(cdr_file_cell(str("a;b"), str(";"))), "\"a;b\"");
    EXPECT_EQ(s(cdr_file_cell(str("a;b"), str(","))), "a;b");

    struct {
        const char* path;
        bool ok;
    } paths[] = {
        {"cdr/office/20140305.csv", true},
        {"cdr/x.csv", true},
        {"mydir/calls.csv", false},
        {"/etc/cron.d/x.csv", false},
        {"cdr/../x.csv", false},
        {"cdr//x.csv", false},
        {"cdr/./x.csv", false},
        {"cdr/", false},
        {"cdrx/a.csv", false},
    };
    for (const auto& p : paths) EXPECT_EQ(is_cdr_file_path(str(p.path)), p.ok) << p.path;
}

TEST_F(cdr_delivery, a_file_address_appends_lines_below_the_cdr_folder) {
    log_capture log;
    cdr_values v = answered_trunk_record();
    v.ia_name = str("43");
    v.iu = str("17");
    ctrl_write_registry(setting::cdr_field_seperator, str(";"), false);
    write_cdr_file_record(v, str("mydir/calls"));  // not a name: the setting's template
    write_cdr_file_record(v, str("/tmp/evil.csv"));
    write_cdr_file_record(v, str("cdr/../../evil.csv"));
    v.trunk = str("lo");
    v.trunk_id = 0;
    v.connect = str();
    write_cdr_file_record(v, str(""));
    std::string file = db_test::read_file("cdr/office/20140305.csv");
    std::string header =
        "domain;primary_cid;call_id;from;to;dir;type;start;connect;end;trunk;local;remote;recloc;cmc;ipadr;cqdr;"
        "ivr_ext;ivr_user\r\n";
    EXPECT_EQ(file.substr(0, header.size()), header);
    EXPECT_EQ(file.find(header, 1), std::string::npos) << "the header comes once";
    EXPECT_NE(file.find("office;cobj"), std::string::npos);
    EXPECT_NE(file.find(";20140305093652;20140305093837;20140305094012;Carrier & Co;41;'+4930<1&2>;;;"
                        "udp:127.0.0.1:5060;;43;17\r\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find(";20140305093652;;20140305094012;;41;"), std::string::npos) << "no connect, no trunk";
    v.domain = 0;
    write_cdr_file_record(v, str("cdr/nodomain.csv"));
    EXPECT_FALSE(std::filesystem::exists("cdr/nodomain.csv")) << "no line, no file";
    EXPECT_FALSE(std::filesystem::exists("/tmp/evil.csv"));
    EXPECT_FALSE(std::filesystem::exists("../evil.csv"));
    int refused = 0;
    for (const std::string& m : log.messages()) refused += m.find("is outside the cdr folder") != std::string::npos;
    EXPECT_EQ(refused, 2);
}

// The file itself: a header above the first line of a new or empty file,
// the path without its surrounding blanks and line ends.
TEST_F(cdr_delivery, the_record_file_gets_its_header_once) {
    ctrl_write_registry(setting::cdr_field_seperator, str(";"), false);
    EXPECT_FALSE(user_defined_cdr_line(str(" \r\n"), str("x\r\n")));
    db_test::put_file("cdr/empty.csv", "");
    EXPECT_TRUE(user_defined_cdr_line(str(" cdr/empty.csv\r\n"), str("a;b\r\n")));
    EXPECT_TRUE(user_defined_cdr_line(str("\tcdr/new/dir/calls.csv "), str("c;d\r\n")));
    EXPECT_TRUE(user_defined_cdr_line(str("cdr/new/dir/calls.csv"), str("e;f\r\n")));
    std::string header =
        "domain;primary_cid;call_id;from;to;dir;type;start;connect;end;trunk;local;remote;recloc;cmc;ipadr;cqdr;"
        "ivr_ext;ivr_user\r\n";
    EXPECT_EQ(db_test::read_file("cdr/empty.csv"), header + "a;b\r\n");
    EXPECT_EQ(db_test::read_file("cdr/new/dir/calls.csv"), header + "c;d\r\ne;f\r\n");
}

TEST_F(cdr_delivery, the_plain_line_follows_its_format) {
    cdr_values v = answered_trunk_record();
    v.segment_start = str(cdr_ms_text(cdr_test_now_s).c_str());
    EXPECT_EQ(s(format_cdr_tcp_line(v, str("$w$5e$10c$5d"))), "20140305094012   410301234567   95");
    v.talk_seconds = 12345;
    v.rang = str("2600");
    v.held = str("4400");
    struct {
        const char* format;
        const char* line;
    } cases[] = {
        {"$3d", "345"},
        {"$0d|$d|$(duration)|$(Duration)|$D", "12345|12345|12345||"},
        {"$$ $5$,x", "$ $,x"},
        {"[$4y]", "[    ]"},
        {"$b $B $o $m $x $A $E $s", "20140305 094012 O office Carrier & Co 3 4 12341"},
        {"$F|$T|$R|$I|$(primary_call_id)", "41@office|0301234567@office|41@office|41@office|cobj"},
        {"$(unterminated", "unterminated"},
        {"$3(start_date_time)", "20140305094012"},
    };
    for (const auto& k : cases) {
        std::string line = s(format_cdr_tcp_line(v, str(k.format)));
        EXPECT_EQ(line.substr(0, std::string(k.line).size()), k.line) << k.format;
    }

    struct {
        const char* rest;
        const char* receiver;
    } receivers[] = {
        {"127.0.0.1:7000", "127.0.0.1:7000"},
        {"127.0.0.1:0", "127.0.0.1:12000"},
        {"127.0.0.1", "127.0.0.1:12000"},
        {"host:abc", "host:12000"},
        {"[::1]:7000", "[::1]:7000"},
        {"[::1]", "[::1]:12000"},
        {"[fe80::1]:99999", "[fe80::1]:12000"},
        {":7000", ""},
        {"[::1", ""},
    };
    for (const auto& r : receivers) EXPECT_EQ(s(cdr_line_receiver(str(r.rest))), r.receiver) << r.rest;
    EXPECT_EQ(s(pad_cdr_field(str("41"), 5)), "   41");
    EXPECT_EQ(s(pad_cdr_field(str("41"), 0)), "41");
}

TEST_F(cdr_delivery, the_extension_mail_reads_its_row) {
    int row = cdre.new_row(false);
    put(cdre, row, "o", "I");
    put(cdre, row, "f", "<sip:41@office>");
    put(cdre, row, "t", "<sip:0301234567@office>");
    put(cdre, row, "u", std::to_string(alice));
    put(cdre, row, "d", std::to_string(domain));
    put(cdre, row, "y", "attendant");
    put(cdre, row, "s", cdr_ms_text(cdr_test_now_s - 100));
    put(cdre, row, "c", cdr_ms_text(cdr_test_now_s - 59));
    put(cdre, row, "e", cdr_ms_text(cdr_test_now_s, 900));
    put(cdre, row, "cmc", "12");
    EXPECT_EQ(s(extension_cdr_subject(row)), "CDR for call with <sip:0301234567@office>");
    std::string text = s(extension_cdr_text(row));
    EXPECT_EQ(text.substr(0, text.find("Extension: ")),
              "From: <sip:41@office>\r\nTo: <sip:0301234567@office>\r\nDirection: O\r\nType: attendant\r\n"
              "Domain: office\r\n");
    EXPECT_NE(text.find("\r\nLocalTime: 20140305093832\r\nStart: 20140305093832\r\nConnect: 20140305093913\r\n"
                        "DurationHHMMSS: 0:00:59\r\nDurationSec: 59\r\nEnd: 20140305094012\r\nCMC: 12\r\n"),
              std::string::npos)
        << text;
    std::string message = s(extension_cdr_message(row, str("b-x")));
    EXPECT_EQ(message.find("--b-x\r\n"), message.rfind("--b-x\r\n")) << "no report, one part";
    EXPECT_NE(message.find("Content-Type: text/plain; charset=\"us-ascii\"\r\n"), std::string::npos);

    // Received and missed: the caller in the subject, no connect block, and
    // a second part with the report.
    put(cdre, row, "o", "O");
    put(cdre, row, "c", "");
    put(cdre, row, "vq", "LocalMetrics:\r\n");
    EXPECT_EQ(s(extension_cdr_subject(row)), "CDR for call with <sip:41@office>");
    text = s(extension_cdr_text(row));
    EXPECT_NE(text.find("Direction: I\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Connect:"), std::string::npos);
    message = s(extension_cdr_message(row, str("b-x")));
    EXPECT_NE(message.find("--b-x\r\n"), message.rfind("--b-x\r\n"));
}

}  // namespace
