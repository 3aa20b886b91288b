// IVR nodes on real tables: the announcement, the keys and their rules,
// the initial matches, local actions and the exchange with an application
// server, with the commands for the server side and the queued HTTP
// requests read back.
#include <gtest/gtest.h>

#include "apps/attendant/ivr_node.h"
#include "core/html_text.h"
#include "db/tables.h"
#include "provisioning/web_client.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

class ivr_node : public event_test {
public:
    int node = 0, node_row = 0, ext100 = 0, ext200 = 0;

    void SetUp() override {
        event_test::SetUp();
        node = add_account(domain, "900", "ivrnodes");
        node_row = number(get(users, node, "id"));
        ext100 = make_extension(domain, "100", "pw");
        ext200 = make_extension(domain, "200", "pw");
        web_requests.clear();
    }
    void TearDown() override {
        web_requests.clear();
        event_test::TearDown();
    }
    void set(const char* column, const char* value) { put(ivrnodes, node_row, column, value); }
    // A call from 40 to the node on port 7.
    int call() {
        int c = make_primary("ivrnode", "7");
        put(cobjs, c, "iu", std::to_string(node));
        put(cobjs, c, "from", "\"Caller\" <sip:40@example.com>");
        put(cobjs, c, "to", "<sip:900@example.com>");
        put(legs, primary_of(c), "source", "udp:127.0.0.1:5070");
        clear_bus_queues();
        ivrnode_app.start(c, str("ivrnode"), 0, str());
        return c;
    }
    static void key(int c, const char* k) { ivrnode_app.key(c, str("ivrnode"), primary_of(c), true, str(k)); }
    static void keys(int c, const char* ks) {
        for (const char* p = ks; *p; p++) {
            char one[2] = {*p, 0};
            key(c, one);
        }
    }
    static void eof(int c) { ivrnode_app.eof(c, str("ivrnode"), primary_of(c), true); }
    static std::string collected(int c) { return get(cobjs, c, "i1"); }
    // What the port was told to play, oldest first, with the alert flag.
    static std::vector<std::string> played() {
        std::vector<std::string> out;
        for (const std::string& line : commands({"PlayFile", "PlayAlert"}))
            if (line.rfind("SetDialogState", 0) == 0) out.push_back(line.substr(15));
        return out;
    }
    static bool hung_up() {
        for (const std::string& line : commands({"CallID", "StateCode"}))
            if (line == "SetDialogState CallID=7 StateCode=486") return true;
        return false;
    }
    static std::string routed() {
        std::string last;
        for (const std::string& h : app_calls())
            if (h.rfind("start ", 0) == 0) last = h;
        return last;
    }
    // Whether the call was handed on to the extension, as "start <call>
    // attendant <account> <destination>".
    static bool routed_to(int account) {
        return routed().find(" attendant " + std::to_string(account) + " ") != std::string::npos;
    }
    // Answers the oldest queued request as the application server would.
    static void answer(int status, const std::string& body, bool trusted = false) {
        ASSERT_FALSE(web_requests.empty());
        web_request r = web_requests.front();
        web_requests.pop_front();
        r.callback(r.context, r.host, r.path, status, z(body), str("text/xml"), trusted);
    }
    static std::string envelope(const std::string& inner) {
        return "<?xml version=\"1.0\"?>\r\n<soap:Envelope xmlns:soap=\"x\"><soap:Body><ns:IVROutput>" + inner +
               "</ns:IVROutput></soap:Body></soap:Envelope>";
    }
};

TEST_F(ivr_node, the_announcement_plays_file_by_file_and_its_end_is_a_key) {
    set("wavfile", " $a/one.wav  recordings/ivr9.wav ");
    set("match", "!^E$!200!");
    int c = call();
    EXPECT_EQ(get(cobjs, c, "is"), "announcement");
    EXPECT_EQ(get(cobjs, c, "state"), "connected");
    EXPECT_EQ(played(), std::vector<std::string>{"PlayFile=audio_en/one.wav PlayAlert=true"});
    clear_bus_queues();
    eof(c);
    EXPECT_EQ(played(), std::vector<std::string>{"PlayFile=recordings/ivr9.wav PlayAlert=true"});
    EXPECT_EQ(routed(), "");
    clear_bus_queues();
    eof(c);
    // Restarted, then stopped again by the end symbol (mute not "false"),
    // and the rule for the end fires.
    EXPECT_EQ(played(),
              (std::vector<std::string>{"PlayFile=audio_en/one.wav PlayAlert=true", "PlayFile= PlayAlert=false"}));
    EXPECT_TRUE(routed_to(ext200)) << routed();
}

TEST_F(ivr_node, keys_collect_until_a_rule_gives_a_destination) {
    set("match", "!^1$!100! !^2$!200!");
    set("wavfile", "$a/menu.wav");
    int c = call();
    keys(c, "31");
    EXPECT_EQ(collected(c), "31");
    EXPECT_EQ(routed(), "");

    int d = call();
    key(d, "1");
    EXPECT_TRUE(routed_to(ext100)) << routed();
    EXPECT_EQ(get(cobjs, d, "st"), "") << "the node's segment ended";

    // A result of "-" with no application address hangs up.
    set("match", "!^9$!-!");
    int e = call();
    clear_bus_queues();
    key(e, "9");
    EXPECT_TRUE(hung_up());

    // Key texts of another length are ignored.
    int f = call();
    key(f, "12");
    key(f, "");
    EXPECT_EQ(collected(f), "");
    EXPECT_TRUE(was_logged("0 Received unknown DTMF 12"));
}

TEST_F(ivr_node, the_first_key_stops_the_announcement_unless_mute_is_false) {
    set("wavfile", "$a/long.wav");
    for (const char* mute : {"", "true", "false"}) {
        set("mute", mute);
        int c = call();
        clear_bus_queues();
        keys(c, "12");
        bool stopped = played() == std::vector<std::string>{"PlayFile= PlayAlert=false"};
        EXPECT_EQ(stopped, std::string(mute) != "false") << "[" << mute << "]";
        if (std::string(mute) == "false") {
            EXPECT_TRUE(played().empty());
        }
    }
}

TEST_F(ivr_node, the_key_timer_runs_from_the_announcement_and_brings_t) {
    set("timeout", "10");
    set("match", "!^([0-9]+)T$!\\1!");
    int c = call();
    EXPECT_EQ(commands({"Arg1", "Arg2", "Expires"}).back(), "SetDialogTimeout Arg1=ivrto Arg2=T Expires=10000");
    clear_bus_queues();
    key(c, "1");
    EXPECT_EQ(commands({"Arg1", "Expires"}).back(), "SetDialogTimeout Arg1=ivrto Expires=10000") << "re-armed";
    ivrnode_app.timeout(c, str("ivrnode"), primary_of(c), str("other"), str("T"));
    EXPECT_EQ(collected(c), "1");
    keys(c, "00");
    ivrnode_app.timeout(c, str("ivrnode"), primary_of(c), str("ivrto"), str("T"));
    EXPECT_TRUE(routed_to(ext100)) << routed();

    // "T" without a match arms nothing more.
    set("match", "");
    int d = call();
    clear_bus_queues();
    ivrnode_app.timeout(d, str("ivrnode"), primary_of(d), str("ivrto"), str("T"));
    EXPECT_EQ(collected(d), "T");
    for (const std::string& line : commands({"Arg1"})) EXPECT_NE(line.rfind("SetDialogTimeout", 0), 0u) << line;
}

TEST_F(ivr_node, initial_matches_route_before_any_prompt) {
    set("wavfile", "$a/menu.wav");
    set("lang", "de");
    set("match_from", "!^40$!200!");
    int c = call();
    EXPECT_TRUE(routed_to(ext200)) << routed();
    EXPECT_TRUE(played().empty());
    EXPECT_EQ(get(cobjs, c, "lang"), "de");
    EXPECT_TRUE(was_logged("7 IVR Node: Go to 200 because of initial match"));

    set("match_from", "!^41$!200!");
    set("match_to", "!^900$!100!");
    call();
    EXPECT_TRUE(routed_to(ext100)) << routed();
    // An initial match never goes to the application address.
    EXPECT_TRUE(web_requests.empty());
}

TEST_F(ivr_node, action_uris_run_local_actions) {
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "name", "Night Mode");
    put(dial_plan, plan, "domain", std::to_string(domain));
    set("match", "!^([0-9]+)#$!\\1!");
    set("allow", "100");
    struct action_case {
        const char* uri;
        const char* keys;
        const char* routed;  // "100", "200" or ""
        bool hung_up;
        const char* log;  // a line that must be logged, or ""
    } cases[] = {
        {"action:goto?dest=200", "100#", "200", false, ""},
        {"action:goto", "100#", "", false, "3 IVR Node: Destination missing for goto"},
        {"ACTION:bye", "100#", "", true, ""},
        {"action:BYE", "100#", "", false, "3 IVR Node: Unknown action BYE"},
        {"action:dialplan?plan=Night+Mode:goto?dest=100", "100#", "100", false,
         "8 IVR Node: Set dial plan for u 100 to Night Mode"},
        {"action:dialplan?plan=Day", "100#", "", false, "3 IVR Node: Dial plan Day not found"},
        {"action:set?name=cfa&value=200::goto?dest=200", "555#", "200", false, "3 IVR Node: User 555 not found"},
        {"action:set?value=1", "100#", "", false, "3 IVR Node: Parameter not set"},
        {"action:set?name=cfa&value=1", "200#", "", false, "3 IVR Node: User 200 may not be changed by this node"},
        {"action:bye:goto?dest=200", "100#", "", true, ""},
    };
    for (const action_case& k : cases) {
        set("soap_uri", k.uri);
        put(users, ext100, "dial_plan", "");
        clear_log();
        app_calls().clear();
        int c = call();
        clear_bus_queues();
        keys(c, k.keys);
        std::string r = routed();
        if (*k.routed) {
            EXPECT_TRUE(routed_to(std::string(k.routed) == "100" ? ext100 : ext200)) << k.uri << ": " << r;
        } else {
            EXPECT_EQ(r, "") << k.uri;
        }
        EXPECT_EQ(hung_up(), k.hung_up) << k.uri;
        if (*k.log) {
            EXPECT_TRUE(was_logged(k.log)) << k.uri << "\n" << log_text();
        }
        EXPECT_TRUE(web_requests.empty()) << k.uri;
    }
    // The dial plan was set by the case that named it.
    set("soap_uri", "action:dialplan?plan=Night+Mode");
    keys(call(), "100#");
    EXPECT_EQ(get(users, ext100, "dial_plan"), std::to_string(plan));
    // An account that the allow-list does not name keeps its settings.
    set("soap_uri", "action:dialplan?plan=Night+Mode");
    keys(call(), "200#");
    EXPECT_EQ(get(users, ext200, "dial_plan"), "");
}

TEST_F(ivr_node, form_decoding_of_action_values) {
    std::pair<const char*, const char*> cases[] = {
        {"Night+Mode", "Night Mode"},
        {"sip%3A100%40example.com", "sip:100@example.com"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(s(url_decode(str(in))), out) << in;
}

TEST_F(ivr_node, keys_are_posted_to_the_application_server) {
    set("soap_uri", "http://127.0.0.1:8099/ivr");
    set("match", "!^1$!1! !^9$!-!");
    int c = call();
    key(c, "1");
    ASSERT_EQ(web_requests.size(), 1u);
    const web_request& r = web_requests.front();
    EXPECT_EQ(s(r.method), "POST");
    EXPECT_EQ(s(r.host), "127.0.0.1:8099");
    EXPECT_EQ(s(r.path), "/ivr");
    EXPECT_EQ(s(r.headers), "SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n");
    std::string body = s(r.body);
    EXPECT_NE(body.find("<sns:IVRInput><CallID>p7@h</CallID><Output>1</Output>"
                        "<From>&quot;Caller&quot; &lt;sip:40@example.com&gt;</From>"
                        "<To>&lt;sip:900@example.com&gt;</To><IpAdr>udp:127.0.0.1:5070</IpAdr></sns:IVRInput>"),
              std::string::npos)
        << body;
    EXPECT_EQ(routed(), "") << "the call stays in the node while the server decides";
    EXPECT_FALSE(hung_up());
}

TEST_F(ivr_node, answers_of_the_application_server) {
    set("soap_uri", "http://127.0.0.1:8099/ivr");
    set("match", "!^([0-9])$!\\1!");
    set("wavfile", "$a/menu.wav");
    struct answer_case {
        int status;
        std::string body;
        const char* played;  // the first file then played, or ""
        const char* routed;  // "100", "200" or ""
        bool hung_up;
        const char* keys_after;  // the collected keys afterwards
    } cases[] = {
        {500, "", "", "", true, "1"},
        {0, "", "", "", true, "1"},
        {200, envelope("<WavFile>recordings/ivr12.wav $a/x.wav</WavFile><Clear>false</Clear>"), "recordings/ivr12.wav",
         "", false, "1"},
        {200, envelope("<WavFile>recordings/ivr12.wav</WavFile>"), "recordings/ivr12.wav", "", false, ""},
        {200, envelope("<wavfile>recordings/a.wav</wavfile><Destination>200</Destination>"), "recordings/a.wav", "",
         false, ""},
        {200, envelope("<ns:destination>200</ns:destination>"), "", "200", false, "1"},
        {200, "<ivroutput><Destination>200</Destination></ivroutput>", "", "", true, "1"},
        {200, envelope("<Destination></Destination>"), "", "", true, "1"},
        {200, envelope("<WavFile>../pbx.xml</WavFile>"), "", "", true, "1"},
        {200, envelope("<WavFile>recordings/a.wav /etc/passwd</WavFile>"), "", "", true, "1"},
        {200, envelope("<WavFile>space10 $a/../../pbx.xml</WavFile>"), "", "", true, "1"},
        {200, envelope("<Destination>2 00</Destination>"), "", "", true, "1"},
        {200, envelope("<CallID>someone-else</CallID><Destination>200</Destination>"), "", "", false, "1"},
        {200, envelope("<CallID>p7@h</CallID><Destination>200</Destination>"), "", "200", false, "1"},
    };
    for (const answer_case& k : cases) {
        app_calls().clear();
        int c = call();
        key(c, "1");
        clear_bus_queues();
        answer(k.status, k.body);
        std::string label = std::to_string(k.status) + " " + k.body;
        std::vector<std::string> p = played();
        if (*k.played) {
            ASSERT_FALSE(p.empty()) << label;
            EXPECT_EQ(p.front(), std::string("PlayFile=") + k.played + " PlayAlert=true") << label;
        }
        if (*k.routed) {
            EXPECT_TRUE(routed_to(std::string(k.routed) == "100" ? ext100 : ext200)) << label << ": " << routed();
        } else {
            EXPECT_EQ(routed(), "") << label;
        }
        EXPECT_EQ(hung_up(), k.hung_up) << label;
        if (cobjs.has_row(c) && !*k.routed) {
            EXPECT_EQ(collected(c), k.keys_after) << label;
        }
    }
    EXPECT_TRUE(was_logged("3 IVR Node: Received http code 500"));
}

TEST_F(ivr_node, https_answers_count_only_from_a_checked_server) {
    set("soap_uri", "https://ivr.example.com/app");
    set("match", "!^1$!1!");
    int c = call();
    key(c, "1");
    ASSERT_EQ(web_requests.size(), 1u);
    EXPECT_EQ(s(web_requests.front().host), "ivr.example.com:443");
    clear_bus_queues();
    answer(200, envelope("<Destination>200</Destination>"), false);
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(routed(), "");

    int d = call();
    key(d, "1");
    answer(200, envelope("<Destination>200</Destination>"), true);
    EXPECT_TRUE(routed_to(ext200)) << routed();
}

TEST_F(ivr_node, late_answers_do_not_touch_another_call) {
    set("soap_uri", "http://127.0.0.1:8099/ivr");
    set("match", "!^1$!1!");
    // The call left the node while the request was pending.
    int c = call();
    key(c, "1");
    put(cobjs, c, "type", "attendant");
    clear_bus_queues();
    answer(200, envelope("<Destination>200</Destination>"));
    EXPECT_EQ(routed(), "");
    EXPECT_TRUE(to_server().empty());
    // The call ended and its row now holds another node call.
    int d = call();
    key(d, "1");
    put(legs, primary_of(d), "cid", "another@h");
    clear_bus_queues();
    answer(500, "");
    EXPECT_FALSE(hung_up());
    EXPECT_EQ(get(cobjs, d, "i1"), "1");
}

TEST_F(ivr_node, new_prompts_replace_the_announcement) {
    set("wavfile", "$a/menu.wav");
    int c = call();
    keys(c, "12");
    clear_bus_queues();
    {
        ivrnode_cobj view(c, 0);
        view.set_prompts(str(""), str("true"));
    }
    EXPECT_EQ(collected(c), "12") << "an empty list changes nothing";
    EXPECT_TRUE(played().empty());
    for (const auto& [clear, kept] : {std::pair<const char*, bool>{"false", true}, {"true", false}, {"", false}}) {
        put(cobjs, c, "i1", "12");
        clear_bus_queues();
        {
            ivrnode_cobj view(c, 0);
            view.set_prompts(str("$a/a.wav $a/b.wav"), str(clear));
        }
        EXPECT_EQ(collected(c), kept ? "12" : "") << clear;
        EXPECT_EQ(played(), std::vector<std::string>{"PlayFile=audio_en/a.wav PlayAlert=true"});
        EXPECT_EQ(get(cobjs, c, "if"), "$a/b.wav");
    }
}

TEST_F(ivr_node, prompt_lists_from_outside_are_confined) {
    std::pair<const char*, bool> cases[] = {
        {"recordings/ivr12.wav", true},
        {"$a/x.wav space10 $m/music.wav", true},
        {"audio_en/x.wav", true},
        {"space5", true},
        {"../x.wav", false},
        {"/etc/passwd", false},
        {"$a/../../x.wav", false},
        {"recordings/../pbx.xml", false},
        {"pbx.xml", false},
        {"recordings\\x.wav", false},
        {"spacex", false},
    };
    for (const auto& [list, ok] : cases) EXPECT_EQ(ivr_prompts_allowed(str(list)), ok) << list;
    std::string many;
    for (int i = 0; i < 65; i++) many += "space1 ";
    EXPECT_FALSE(ivr_prompts_allowed(z(many)));
}

}  // namespace
