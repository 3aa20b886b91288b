// SendMessage, Message and TAPI from builder through envelope and dispatcher
// to handler, on a fixture root with two extensions: instant messages speak
// for the registration they came through, configuration messages need the
// administrator's digest, TAPI texts count only over the subscription's flow.
#include "bus/message_messages.h"

#include <filesystem>

#include "bus/notify_messages.h"
#include "core/file.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "registrar/registrar_message_handlers.h"
#include "registrar/registration_requests.h"
#include "security/password_hash.h"
#include "tests/db/db_fixture.h"
#include "tests/db/db_hook_recorder.h"
#include "tests/registrar/registrar_hook_recorder.h"
#include "tests/registrar/registrar_test_util.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::add_registration;
using db_test::put;

class message_messages : public db_test::root_fixture_on<registrar_test> {
protected:
    int a701 = 0, a702 = 0, reg701 = 0, reg702 = 0;

    void SetUp() override {
        root_fixture_on::SetUp();
        install_message_message_handlers();
        presence_calls.clear();
        int d = add_domain("demo.test");
        put(domains, d, "display", "Demo & Co");
        a701 = account(d, "701");
        a702 = account(d, "702");
        reg701 = registration(a701, "reg-701", "");
        reg702 = registration(a702, "reg-702", "");
        clear_bus_queues();
        clear_log();
    }
    void TearDown() override {
        clear_bus_queues();
        root_fixture_on::TearDown();
    }
    int account(int d, const char* name) {
        int user = add_account(d, name);
        int ext = users.get(user, "id").to_int();
        put(extensions, ext, "first_name", "Ext");
        put(extensions, ext, "display_name", name);
        return user;
    }
    // A registration without end of the account's own device.
    int registration(int account, const char* call_id, const char* event) {
        return add_registration(account, account, event, call_id, "7fffffffffffff7f", "<sip:x@127.0.0.1>");
    }
    // The device's record on the server side.
    reg_in& record(const std::string& call_id, const std::string& event = "") {
        reg_in& r = device_record(call_id, event);
        r.confirmed = true;
        add_route_entry(r, T("<sip:701@127.0.0.1:" + port_text() + ">"));
        add_registration_index(transport_address_key(1, r.source), r.call_id);
        return r;
    }
    // Every queued text of one side handed to its dispatcher, oldest first.
    static void to_control_side() {
        std::vector<str> texts = ctrl_queue_texts();
        clear_bus_queues();
        for (const str& t : texts) dispatch_ctrl_message(t);
    }
    static void to_server_side() {
        std::vector<str> texts = srv_queue_texts();
        clear_bus_queues();
        for (const str& t : texts) dispatch_srv_message(t);
    }
    static std::string all_server_texts() {
        std::string out;
        for (const str& t : srv_queue_texts()) out += S(t);
        return out;
    }
    sip_message message_request(const std::string& from_user, const std::string& type, const std::string& body,
                                const std::string& extra = "") {
        std::string n = std::to_string(++cseq);
        return received(
            "MESSAGE sip:702@demo.test SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:" +
            port_text() + ";branch=z9hG4bK-m" + n + "\r\nFrom: <sip:" + from_user +
            "@demo.test>;tag=m1\r\nTo: <sip:702@demo.test>\r\n"
            "Call-ID: im-" +
            n + "\r\nCSeq: 1 MESSAGE\r\nContent-Type: " + type + "\r\n" + extra +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
};

TEST_F(message_messages, send_message_text_order_and_delivery) {
    post_send_message({str("b"), str("a")}, m_message, str("<sip:701@demo.test>"), str("<sip:702@demo.test>"),
                      str("im-9"), str("text/plain"), str("x"), {{str("Subject"), str("Tom & Jerry")}});
    std::string text = all_server_texts();
    EXPECT_NE(text.find("<sns:SendMessage><ID>a</ID><ID>b</ID><CallID>im-9</CallID>"), std::string::npos) << text;
    EXPECT_NE(text.find("<OtherHeader name=\"Subject\">Tom &amp; Jerry</OtherHeader></sns:SendMessage>"),
              std::string::npos)
        << text;
    clear_bus_queues();

    record("reg-known");
    post_send_message({str("reg-known"), str("reg-unknown")}, m_message, str("<sip:701@demo.test>"),
                      str("<sip:702@demo.test>"), str("im-10"), str("text/plain"), str("hello"),
                      {{str("Subject"), str("Tom & Jerry")}});
    to_server_side();
    sip_message m = device_receives();
    ASSERT_EQ(m.method, m_message);
    EXPECT_EQ(S(m.call_id), "im-10");
    EXPECT_EQ(header(m, "Subject"), "Tom & Jerry");
    EXPECT_EQ(device_receives(80).method, str()) << "only the known registration";
    EXPECT_TRUE(was_logged("8 Send Message: Did not find call-id reg-unknown"));
}

TEST_F(message_messages, instant_messages_speak_for_the_registration_they_came_through) {
    struct row {
        const char* from;
        const char* id;
        bool relayed;
    } rows[] = {
        {"<sip:701@demo.test>;tag=a", "reg-701", true},
        {"<sip:702@demo.test>;tag=a", "reg-701", false},  // claims another account
        {"<sip:701@demo.test>;tag=a", "", false},         // came through no registration
        {"<sip:701@demo.test>;tag=a", "reg-none", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " " + r.id);
        post_message(str(r.from), str("<sip:702@demo.test>"), str("text/plain"), str("hi"), str("S"), str(r.id));
        to_control_side();
        std::string text = all_server_texts();
        clear_bus_queues();
        if (!r.relayed) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_NE(text.find("<ID>reg-702</ID>"), std::string::npos) << text;
        std::string from = S(xml_escape(user_name_addr(a701, str())));
        EXPECT_NE(text.find("<From>" + from + "</From>"), std::string::npos) << text;
        EXPECT_NE(text.find("<OtherHeader name=\"Subject\">S</OtherHeader>"), std::string::npos) << text;
        EXPECT_TRUE(was_logged("5 Sending IM from 701@demo.test to 702@demo.test (1 destinations)")) << log_text();
    }
}

TEST_F(message_messages, media_types_of_the_control_side) {
    // A configuration message obeys message_management.
    post_message(str("<sip:701@demo.test>"), str("<sip:pbx@demo.test>"), str("x-pbx-config"), str("  "), str(), str());
    to_control_side();
    EXPECT_TRUE(was_logged("2 Permission denied for configuration message"));
    ctrl_write_registry(setting::message_management, str("true"), false);
    post_message(str("<sip:701@demo.test>"), str("<sip:pbx@demo.test>"), str("x-pbx-config"), str(" \r\n"), str(),
                 str());
    to_control_side();
    EXPECT_TRUE(was_logged("2 Received configuration message for PBX: ")) << log_text();

    // SOAP requests by their exact media type; a parameter does not matter.
    post_message(str("<sip:701@demo.test>"), str("<sip:702@demo.test>"), str("application/soap+xml; charset=utf-8"),
                 str("<x/>"), str(), str("reg-none"));
    to_control_side();
    EXPECT_TRUE(was_logged("5 Registration reg-none for SOAP request not found"));
    clear_log();
    post_message(str("<sip:701@demo.test>"), str("<sip:702@demo.test>"), str("APPLICATION/SOAP+XML"), str("<x/>"),
                 str(), str("reg-701"));
    to_control_side();
    EXPECT_FALSE(was_logged("5 Registration reg-701 for SOAP request not found"));
    EXPECT_NE(all_server_texts().find("<ID>reg-702</ID>"), std::string::npos) << "passed on as an instant message";
    clear_bus_queues();

    // Button messages go to the presence side with their registration only.
    post_message(str("<sip:701@demo.test>"), str("<sip:702@demo.test>"), str("application/x-buttons"), str("b1"), str(),
                 str("reg-701"));
    post_message(str("<sip:701@demo.test>"), str("<sip:702@demo.test>"), str("application/x-buttons"), str("b2"), str(),
                 str("reg-none"));
    to_control_side();
    ASSERT_EQ(presence_calls.size(), 1u);
    EXPECT_EQ(S(presence_calls[0]),
              "handle_button_message " + std::to_string(reg701) + " <sip:701@demo.test> <sip:702@demo.test> b1");
}

TEST_F(message_messages, get_user_information_answers_with_the_requesters_data) {
    put(extensions, users.get(a701, "id").to_int(), "position", "Boss <1>");
    std::string soap =
        "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"x\"><soap:Body><m:GetUserInformation xmlns:m=\"y\">"
        "<m:user>999</m:user></m:GetUserInformation></soap:Body></soap:Envelope>";
    post_message(str("<sip:701@demo.test>"), str("<sip:701@demo.test>"), str("application/soap+xml"), T(soap), str(),
                 str("reg-701"));
    to_control_side();
    EXPECT_TRUE(was_logged("7 Recv IM SOAP GetUserInformation"));
    std::string text = all_server_texts();
    EXPECT_NE(text.find("<ID>reg-701</ID>"), std::string::npos) << "to the asking registration only";
    std::string body = S(xml_unescape(T(text)));
    EXPECT_NE(body.find("<m:RequestedUser>999</m:RequestedUser>\r\n<m:User>701</m:User>\r\n"
                        "<m:Domain>Demo &amp; Co</m:Domain>\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<m:Title>Boss &lt;1&gt;</m:Title>"), std::string::npos) << body;
    EXPECT_NE(body.find("<m:Picture encoding=\"base64\"></m:Picture>"), std::string::npos) << body;
    EXPECT_NE(body.find("<OtherHeader name=\"Subject\">999</OtherHeader>"), std::string::npos) << body;
}

// The administrator's password is stored as a salted hash, which cannot
// check a SIP digest: every configuration message is refused with a log
// line, whether no password is set, the sender was vouched for by its
// transport, or its digest was made from the real password or from the
// stored text of the settings file.
TEST_F(message_messages, configuration_messages_are_refused) {
    str stored = password_hash(str("Admin-Pass-9"));
    ASSERT_FALSE(stored.empty());
    str nonce("0123456789abcdef0123456789abcdef");
    auto with_digest = [&](const char* password) {
        str digest = digest_response(nonce, str("admin"), str("demo.test"), str(password), str("MESSAGE"),
                                     str("sip:702@demo.test"), str(), str(), str());
        return "Authorization: Digest username=\"admin\",realm=\"demo.test\",nonce=\"" + S(nonce) +
               "\",uri=\"sip:702@demo.test\",response=\"" + S(digest) + "\",algorithm=MD5\r\n";
    };
    std::string from_password = with_digest("Admin-Pass-9"), from_file = with_digest(S(stored).c_str());
    struct {
        const char* name;
        const char* pw_pass;
        bool authenticated;
        std::string authorization;
    } cases[] = {
        {"no administrator password", "", false, ""},
        {"vouched for by its transport", "", true, ""},
        {"without credentials", "set", true, ""},
        {"digest of the real password", "set", false, from_password},
        {"digest of the stored text", "set", false, from_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_log();
        ctrl_write_registry(setting::pw_pass, *c.pw_pass ? stored : str(), false);
        sip_message m = message_request("701", "x-pbx-config; v=1", "http://192.0.2.1/c.xml", c.authorization);
        m.authenticated = c.authenticated;
        receive_out_of_dialog_message(m);
        sip_message answer = device_receives();
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(S(answer.reason), "Authentication Required");
        EXPECT_TRUE(ctrl_queue_texts().empty());
        EXPECT_EQ(count_logged("refused: the administrator's password cannot be checked against a SIP digest"), 1);
    }
}

TEST_F(message_messages, plain_messages_name_the_registration_they_came_from) {
    record("reg-701");
    receive_out_of_dialog_message(message_request("701", "text/plain", "hi", "Subject: Hello\r\n"));
    EXPECT_EQ(device_receives().status, 200);
    std::vector<std::string> messages = posted("Message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("<Body>hi</Body><Subject>Hello</Subject><Id>reg-701</Id>"), std::string::npos)
        << messages[0];
}

TEST_F(message_messages, tapi_texts_only_over_the_subscriptions_flow) {
    int tapi_row = registration(a701, "sub-tapi", "x-tapi");
    reg_in& r = record("sub-tapi", "x-tapi");
    auto tapi_request = [&](const std::string& type, const std::string& body, int from_port) {
        std::string n = std::to_string(++cseq);
        return received("MESSAGE sip:701@demo.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port_text() +
                            ";branch=z9hG4bK-t" + n +
                            "\r\nFrom: <sip:701@demo.test>;tag=dev1\r\nTo: <sip:701@demo.test>;tag=pbx7\r\n"
                            "Call-ID: sub-tapi\r\nCSeq: " +
                            n + " MESSAGE\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                        from_port);
    };
    EXPECT_FALSE(handle_tapi_request(r, tapi_request("text/plain", "x", 0))) << "the stack answers 500";
    EXPECT_TRUE(handle_tapi_request(r, tapi_request("application/x-tapi", "", 0)));
    EXPECT_EQ(device_receives().status, 200);
    EXPECT_TRUE(ctrl_queue_texts().empty()) << "no body, nothing posted";

    // From another port of the same host: the Call-ID alone proves nothing.
    udp stranger;
    ASSERT_TRUE(stranger.bind(0, loopback, false));
    EXPECT_TRUE(
        handle_tapi_request(r, tapi_request("application/x-tapi", "Action: Drop\r\n", stranger.get_local_port())));
    EXPECT_EQ(device_receives().status, 403) << "answered along its Via";
    EXPECT_TRUE(ctrl_queue_texts().empty());

    EXPECT_TRUE(handle_tapi_request(r, tapi_request("application/x-tapi", "Action: MakeCall\r\n", 0)));
    EXPECT_EQ(device_receives().status, 200);
    std::vector<std::string> tapi = posted("TAPI");
    ASSERT_EQ(tapi.size(), 1u);
    EXPECT_EQ(tapi[0], "<sns:TAPI><Call-ID>sub-tapi</Call-ID><State>Action: MakeCall\r\n</State></sns:TAPI>");
    to_control_side();
    ASSERT_EQ(presence_calls.size(), 1u);
    EXPECT_EQ(S(presence_calls[0]), "tapi_handle_action " + std::to_string(tapi_row) + " Action: MakeCall\r\n");

    // A TAPI text naming a plain registration acts on nothing.
    post_tapi(str("reg-701"), str("Action: Drop"));
    to_control_side();
    EXPECT_EQ(presence_calls.size(), 1u);
}

TEST_F(message_messages, set_user_information_stores_picture_and_tagline) {
    int ext = users.get(a701, "id").to_int();
    auto set = [&](const std::string& picture) {
        std::string soap = "<soap:Envelope><soap:Body><m:SetUserInformation><m:Picture>" + picture +
                           "</m:Picture><m:Tagline>Out &amp; about</m:Tagline></m:SetUserInformation></soap:Body>"
                           "</soap:Envelope>";
        post_message(str("<sip:701@demo.test>"), str("<sip:701@demo.test>"), str("application/soap+xml"), T(soap),
                     str(), str("reg-701"));
        to_control_side();
    };
    std::string file = "recordings/extensions" + std::to_string(a701) + ".jpg";
    set("aGVsbG8=");
    EXPECT_EQ(S(load_file(T(file), 1)), "hello");
    EXPECT_EQ(S(extensions.get(ext, "picture")),
              "http://{x-pre-http}/images/extensions" + std::to_string(a701) + ".jpg");
    EXPECT_EQ(S(extensions.get(ext, "tagline")), "Out & about");
    // A picture that decodes to nothing removes the file and the column.
    set("====");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(S(extensions.get(ext, "picture")), "");
}

}  // namespace
