// The exact texts of the builders of bus/ that no other test reads whole:
// every element in its place, the optional ones left out when empty, each
// value escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/message_messages.h"
#include "bus/notify_messages.h"
#include "bus/trunk_messages.h"
#include "bus/trunk_status_messages.h"
#include "tests/test_text.h"

namespace {

TEST(message_texts, builders_write_their_elements_in_order) {
    struct {
        const char* name;
        void (*build)();
        bool to_server;
        const char* element;
    } cases[] = {
        {"SendRefer",
         [] { post_send_refer(str("7"), str("sip:u"), str("<sip:1@a>"), str("<sip:2@a>"), str("p&"), str("r@h")); },
         true,
         "<sns:SendRefer><CallID>7</CallID><URI>sip:u</URI><From>&lt;sip:1@a&gt;</From><To>&lt;sip:2@a&gt;</To>"
         "<OutboundProxy>p&amp;</OutboundProxy><Registration>r@h</Registration></sns:SendRefer>"},
        {"SendRefer without registration", [] { post_send_refer(str("7"), str(), str(), str(), str(), str()); }, true,
         "<sns:SendRefer><CallID>7</CallID><URI></URI><From></From><To></To><OutboundProxy></OutboundProxy>"
         "</sns:SendRefer>"},
        {"SendNotifyTalk", [] { post_send_notify_talk(str("9"), str("talk")); }, true,
         "<sns:SendNotifyTalk><CallID>9</CallID><Event>talk</Event></sns:SendNotifyTalk>"},
        {"DeleteTrunk", [] { post_delete_trunk(str("3")); }, true, "<sns:DeleteTrunk><Name>3</Name></sns:DeleteTrunk>"},
        {"ReregisterTrunk", [] { post_reregister_trunk(str("a<b")); }, true,
         "<sns:ReregisterTrunk><Name>a&lt;b</Name></sns:ReregisterTrunk>"},
        {"BlackListAdr", [] { post_blacklist_adr(str("192.0.2.1"), false, str(), str(), str("100"), str("101 102")); },
         false,
         "<sns:BlackListAdr><Adr>192.0.2.1</Adr><State>false</State><Account>100</Account><Others>101 102</Others>"
         "</sns:BlackListAdr>"},
        {"Message",
         [] {
             post_message(str("<sip:1@a>"), str("<sip:2@a>"), str("text/plain"), str("hi & bye"), str(), str("r@h"));
         },
         false,
         "<sns:Message><From>&lt;sip:1@a&gt;</From><To>&lt;sip:2@a&gt;</To><Type>text/plain</Type>"
         "<Body>hi &amp; bye</Body><Subject></Subject><Id>r@h</Id></sns:Message>"},
        {"SetupTrunk, optional ones empty", [] { post_setup_trunk({.name = str("3"), .password = str("p<")}); }, true,
         "<sns:SetupTrunk><Name>3</Name><TrunkName></TrunkName><DisplayName></DisplayName><Account></Account>"
         "<Registrar></Registrar><Username></Username><Password>p&lt;</Password><OutboundProxy></OutboundProxy>"
         "<Expires></Expires><Keepalive></Keepalive><RequestTimeout></RequestTimeout><RfcRtp></RfcRtp>"
         "<AnalogTrunk></AnalogTrunk><SupportPrack></SupportPrack><DTMF></DTMF><UseUUID></UseUUID><UUID></UUID>"
         "<InterOffice></InterOffice><DialPlan></DialPlan><Domains></Domains><DID></DID><AreaCode></AreaCode>"
         "<CountryCode></CountryCode></sns:SetupTrunk>"},
        {"SetupTrunk, optional ones given",
         [] {
             post_setup_trunk({.name = str("3"),
                               .direction = str("in"),
                               .disabled = str("true"),
                               .proxy_require = str("x"),
                               .address = str("192.0.2.1"),
                               .country_code = str("49"),
                               .cid_update = str("pai"),
                               .line = str("l1")});
         },
         true,
         "<DialPlan></DialPlan><Direction>in</Direction><Disabled>true</Disabled><ProxyRequire>x</ProxyRequire>"
         "<Address>192.0.2.1</Address><Domains></Domains><DID></DID><AreaCode></AreaCode>"
         "<CountryCode>49</CountryCode><CidUpdate>pai</CidUpdate><Line>l1</Line></sns:SetupTrunk>"},
        {"TAPI", [] { post_tapi(str("t@h"), str("<x/>")); }, false,
         "<sns:TAPI><Call-ID>t@h</Call-ID><State>&lt;x/&gt;</State></sns:TAPI>"},
    };
    for (const auto& c : cases) {
        clear_bus_queues();
        c.build();
        std::vector<str> texts = c.to_server ? srv_queue_texts() : ctrl_queue_texts();
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_NE(s(texts[0]).find(c.element), std::string::npos) << c.name << ": " << s(texts[0]);
    }
    clear_bus_queues();
}

}  // namespace
