// The extension-information document and the CSTA feature events on a
// fixture root with one domain: the sections and their escaped values, the
// bounded call list, the accounts a watcher may see, and the feature bodies
// alone or joined in one multipart body, as they reach the server side.
#include "apps/voicemail/extension_information.h"

#include <string>
#include <vector>

#include "apps/voicemail/voicemail_hooks.h"
#include "bus/bus.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

using namespace db_test;

namespace {

class extension_information : public root_fixture {
protected:
    int domain = 0, user = 0;

    void SetUp() override {
        root_fixture::SetUp();
        declare_cdr_tables();
        cdre.delete_all();
        clear_bus_queues();
        domain = add_domain("pbx.example");
        user = add_account(domain, "40");
        put(extensions, ext(user), "first_name", "Ann");
    }
    void TearDown() override {
        clear_bus_queues();
        voicemail_hooks = voicemail_hook_table();
        root_fixture::TearDown();
    }
    static int ext(int account) { return users.get(account, "id").to_int(); }
    int message(const char* type, const char* from, const char* fresh, const char* urgent) {
        int r = messages.new_row(false);
        put(messages, r, "user", std::to_string(user));
        put(messages, r, "type", type);
        put(messages, r, "from", from);
        put(messages, r, "start", "1000000000.250");
        put(messages, r, "duration", "65");
        put(messages, r, "new", fresh);
        put(messages, r, "urgent", urgent);
        return r;
    }
    int call(int account, const char* start, const char* connect, const char* end) {
        int r = cdre.new_row(false);
        put(cdre, r, "u", std::to_string(account));
        put(cdre, r, "s", start);
        put(cdre, r, "c", connect);
        put(cdre, r, "e", end);
        put(cdre, r, "f", "<sip:41@pbx.example>");
        put(cdre, r, "t", "<sip:40@pbx.example>");
        put(cdre, r, "o", "i");
        return r;
    }
    // The SendNotify texts queued for the server side (unescaped bodies).
    static std::vector<std::string> notify_bodies(std::vector<std::string>* types = nullptr) {
        std::vector<std::string> out;
        for (const str& text : srv_queue_texts()) {
            std::string t = s(text);
            auto element = [&](const std::string& name) {
                size_t open = t.find("<" + name + ">");
                size_t close = t.find("</" + name + ">");
                if (open == std::string::npos || close == std::string::npos) return std::string();
                open += name.size() + 2;
                return s(xml_unescape(T(t.substr(open, close - open))));
            };
            if (t.find("<sns:SendNotify>") == std::string::npos) continue;
            out.push_back(element("Body"));
            if (types) types->push_back(element("Type"));
        }
        return out;
    }
    static size_t occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
        return n;
    }
};

TEST_F(extension_information, messages_section_lists_voice_messages_escaped) {
    put(domains, domain, "code_readvm", "*98");
    int first = message("vmail", "<sip:41@pbx.example>", "true", "urgent");
    message("msg", "<sip:41@pbx.example>", "true", "");
    message("rec", "<sip:41@pbx.example>", "true", "");
    message("vmail", "\"A&B <x>\" <sip:42@pbx.example>", "false", "");
    message("vmail", "<sip:43@pbx.example>", "true", "private");
    std::string doc = s(extension_information_xml(user, true, false, false));
    EXPECT_EQ(doc.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<extension-information xmlns=\"http://"), 0u);
    EXPECT_EQ(occurrences(doc, "  <message>\r\n"), 3u) << "only the vmail rows";
    EXPECT_EQ(doc.find("<calls>"), std::string::npos);
    EXPECT_EQ(doc.find("<accounts>"), std::string::npos);
    EXPECT_NE(doc.find("   <timestamp>Sun, 09 Sep 2001 01:46:40 GMT</timestamp>\r\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("   <duration>01:05</duration>\r\n   <new>true</new>\r\n   <attribute>urgent</attribute>\r\n"
                       "   <retrieve>*98" +
                       std::to_string(first) + "</retrieve>\r\n"),
              std::string::npos)
        << doc;
    // A caller-controlled display name cannot open elements of its own.
    EXPECT_EQ(doc.find("<x>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("A&amp;B &lt;x&gt;"), std::string::npos) << doc;
    EXPECT_TRUE(doc.size() > 2 && doc.substr(doc.size() - 26) == "</extension-information>\r\n");

    put(domains, domain, "code_readvm", "");
    doc = s(extension_information_xml(user, true, false, false));
    EXPECT_EQ(occurrences(doc, "<retrieve></retrieve>"), 3u);
}

TEST_F(extension_information, calls_section_is_bounded_by_the_list_size) {
    int other = add_account(domain, "41");
    int unconnected = call(user, "1000", "", "1030");
    int connected = call(user, "1000.5", "1000", "1060.9");
    call(other, "1000", "1000", "1100");
    std::string doc = s(extension_information_xml(user, false, true, false));
    EXPECT_EQ(occurrences(doc, "  <call>\r\n"), 2u) << doc;
    EXPECT_NE(doc.find("   <direction>i</direction>\r\n   <duration></duration>\r\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("   <duration>60</duration>\r\n"), std::string::npos) << doc;
    EXPECT_LT(doc.find("<duration></duration>"), doc.find("<duration>60</duration>")) << "oldest first";
    (void)unconnected;
    (void)connected;

    // The newest records the setting allows, oldest of them first.
    for (int i = 0; i < 5; i++) call(user, "2000", "2000", std::to_string(2001 + i).c_str());
    struct size_case {
        const char* setting;
        size_t shown;
    } cases[] = {{"3", 3}, {"", 7}, {"x", 7}, {"0", 0}, {"-2", 0}};
    for (const size_case& c : cases) {
        ctrl_write_registry(setting::cdr_list_size, str(c.setting), false);
        doc = s(extension_information_xml(user, false, true, false));
        EXPECT_EQ(occurrences(doc, "  <call>\r\n"), c.shown) << c.setting;
    }
    ctrl_write_registry(setting::cdr_list_size, str("3"), false);
    doc = s(extension_information_xml(user, false, true, false));
    EXPECT_NE(doc.find("<duration>3</duration>\r\n  </call>\r\n  <call>\r\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<duration>5</duration>\r\n  </call>\r\n </calls>"), std::string::npos) << doc;
    ctrl_write_registry(setting::cdr_list_size, str("30"), false);
}

TEST_F(extension_information, accounts_section_shows_what_the_watcher_may_watch) {
    voicemail_hooks.account_state_xml = [](int account) { return str_format("<state>%d</state>\r\n", account); };
    int open = add_account(domain, "41");
    put(extensions, ext(open), "tagline", "Sales & <more>");
    int closed = add_account(domain, "42");
    put(users, closed, "dialog_subscribe", "50 51");
    int allowed = add_account(domain, "43");
    put(users, allowed, "dialog_subscribe", "4*");
    int hunt = add_account(domain, "60", "hunts");
    int foreign = add_account(add_domain("other.example"), "44");
    std::string doc = s(extension_information_xml(user, false, false, true));
    auto shown = [&](int account) {
        return doc.find("<account-state name=\"" + s(user_name(account)) + "\">") != std::string::npos;
    };
    EXPECT_TRUE(shown(user) && shown(open) && shown(allowed) && shown(hunt)) << doc;
    EXPECT_FALSE(shown(closed)) << "its dialog_subscribe does not name 40";
    EXPECT_FALSE(shown(foreign)) << "another domain";
    EXPECT_NE(doc.find("<type>extensions</type>\r\n<name>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<tag>Sales &amp; &lt;more&gt;</tag>\r\n<state>" + std::to_string(open) +
                       "</state>\r\n"
                       "</account-state>\r\n"),
              std::string::npos)
        << doc;
    size_t at = doc.find("<account-state name=\"60\">");
    ASSERT_NE(at, std::string::npos);
    std::string block = doc.substr(at, doc.find("</account-state>", at) - at);
    EXPECT_NE(block.find("<type>hunts</type>"), std::string::npos);
    EXPECT_EQ(block.find("<tag>"), std::string::npos) << "no tag for a hunt group";
}

TEST_F(extension_information, extended_summary_to_all_or_to_one_subscription) {
    message("vmail", "<sip:41@pbx.example>", "true", "");
    call(user, "1000", "1000", "1010");
    int sub =
        add_registration(user, user, "extended-message-summary", "ext-sub", expiry_hex(3600), "<sip:40@192.0.2.1>");
    std::vector<std::string> types;
    send_extended_mwi(user, 0);
    std::vector<std::string> bodies = notify_bodies(&types);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(types[0], "application/extended-message-summary");
    EXPECT_NE(bodies[0].find("<messages>"), std::string::npos);
    EXPECT_EQ(bodies[0].find("<calls>"), std::string::npos);
    EXPECT_EQ(bodies[0].find("<accounts>"), std::string::npos);
    clear_bus_queues();
    send_extended_mwi(user, sub);
    bodies = notify_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    for (const char* section : {" <messages>", " <calls>", " <accounts>"})
        EXPECT_NE(bodies[0].find(section), std::string::npos) << section;
    clear_bus_queues();
    send_call_list_event(user);
    bodies = notify_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].find("<messages>"), std::string::npos);
    EXPECT_NE(bodies[0].find(" <calls>"), std::string::npos);
}

TEST_F(extension_information, feature_bodies_escape_their_values) {
    put(extensions, ext(user), "dnd", "true");
    put(extensions, ext(user), "cfb", "41&<x>");
    EXPECT_EQ(s(dnd_feature_body(user)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<DoNotDisturbEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\r\n"
              "<device>40@pbx.example</device>\r\n<doNotDisturbOn>true</doNotDisturbOn>\r\n</DoNotDisturbEvent>\r\n");
    EXPECT_EQ(s(forwarding_feature_body(user, "cfb")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<ForwardingEvent xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\r\n"
              "<device>40@pbx.example</device>\r\n<forwardingType>forwardBusy</forwardingType>\r\n"
              "<forwardStatus>true</forwardStatus>\r\n<forwardTo>41&amp;&lt;x&gt;</forwardTo>\r\n"
              "</ForwardingEvent>\r\n");
    EXPECT_NE(s(forwarding_feature_body(user, "cfa"))
                  .find("<forwardStatus>false</forwardStatus>\r\n<forwardTo>"
                        "</forwardTo>\r\n</ForwardingEvent>"),
              std::string::npos);
    // Rings of five seconds, rounded: the extension's time, else 20.
    static int seconds = 0;
    voicemail_hooks.cfn_timeout = [](int) { return seconds; };
    for (auto [t, rings] : {std::pair{12, 2}, std::pair{13, 3}, std::pair{30, 6}, std::pair{20, 4}}) {
        seconds = t;
        EXPECT_NE(s(forwarding_feature_body(user, "cfn")).find("<forwardingType>forwardNoAns</forwardingType>"),
                  std::string::npos);
        EXPECT_NE(s(forwarding_feature_body(user, "cfn")).find("<ringCount>" + std::to_string(rings) + "</ringCount>"),
                  std::string::npos)
            << t;
    }
    voicemail_hooks.cfn_timeout = nullptr;
    EXPECT_NE(s(forwarding_feature_body(user, "cfn")).find("<ringCount>4</ringCount>"), std::string::npos);
}

TEST_F(extension_information, feature_events_alone_or_in_one_multipart_body) {
    add_registration(user, user, "as-feature-event", "feat-sub", expiry_hex(3600), "<sip:40@192.0.2.1>");
    add_registration(user, user, "", "phone", expiry_hex(3600), "<sip:40@192.0.2.1>");
    std::vector<std::string> types;
    send_feature_events(user, false, false, true, false, 0);
    std::vector<std::string> bodies = notify_bodies(&types);
    ASSERT_EQ(bodies.size(), 1u) << "the subscriber only, never the phone";
    EXPECT_EQ(types[0], "application/x-as-feature-event+xml");
    EXPECT_NE(bodies[0].find("forwardBusy"), std::string::npos);
    EXPECT_EQ(occurrences(bodies[0], "<ForwardingEvent"), 1u);

    clear_bus_queues();
    types.clear();
    send_feature_events(user, true, true, true, true, 0);
    bodies = notify_bodies(&types);
    ASSERT_EQ(bodies.size(), 1u);
    const std::string prefix = "multipart/mixed;boundary=\"";
    ASSERT_EQ(types[0].find(prefix), 0u) << types[0];
    std::string boundary = types[0].substr(prefix.size(), types[0].size() - prefix.size() - 1);
    EXPECT_EQ(boundary.size(), 28u);
    EXPECT_EQ(bodies[0].find("This is a multi-part message in MIME format.\r\n\r\n--" + boundary +
                             "\r\nContent-Type: application/x-as-feature-event+xml\r\n\r\n<?xml"),
              0u)
        << bodies[0];
    EXPECT_EQ(occurrences(bodies[0], "--" + boundary + "\r\n"), 4u);
    EXPECT_EQ(bodies[0].substr(bodies[0].size() - boundary.size() - 6), "--" + boundary + "--\r\n");
    size_t dnd = bodies[0].find("DoNotDisturbEvent"), cfa = bodies[0].find("forwardImmediate"),
           cfb = bodies[0].find("forwardBusy"), cfn = bodies[0].find("forwardNoAns");
    EXPECT_TRUE(dnd < cfa && cfa < cfb && cfb < cfn);

    // Nothing chosen, or an account that is no extension: nothing sent.
    clear_bus_queues();
    send_feature_events(user, false, false, false, false, 0);
    int hunt = add_account(domain, "60", "hunts");
    add_registration(hunt, user, "as-feature-event", "hunt-sub", expiry_hex(3600), "<sip:40@192.0.2.1>");
    send_feature_events(hunt, true, true, true, true, 0);
    EXPECT_TRUE(notify_bodies().empty());
}

TEST_F(extension_information, last_call_record) {
    EXPECT_EQ(last_call_record(user), 0);
    EXPECT_FALSE(mail_last_call_record(user));
    call(user, "1", "", "2");
    int newest = call(user, "3", "", "4");
    call(add_account(domain, "41"), "5", "", "6");
    EXPECT_EQ(last_call_record(user), newest);
}

}  // namespace
