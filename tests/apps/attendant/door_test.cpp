// Door intercoms: who may open a door, the door's fetch and its logged
// answer, the "#" of a caller talking to the door, and the picture object
// pushed to a phone and served for a short time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/attendant/attendant_cobj.h"
#include "apps/attendant/door.h"
#include "db/tables.h"
#include "db/web_objects.h"
#include "provisioning/web_client.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

const char* const door_address = "http://127.0.0.1:8088/open?key=s3cr3t";

class door : public event_test {
public:
    int door_ext = 0, caller = 0, other = 0;

    void SetUp() override {
        event_test::SetUp();
        door_ext = make_extension(domain, "50", "pw");
        caller = make_extension(domain, "40", "pw");
        other = make_extension(domain, "41", "pw");
        web_requests.clear();
        clear_web_objects();
    }
    void TearDown() override {
        web_requests.clear();
        clear_web_objects();
        event_test::TearDown();
    }
    static void ext_set(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
    // A connected call of the extension (0: from outside) to the door, on port 7.
    int talking_to_door(int from, bool trunk = false) {
        int c = make_primary("attendant", "7", from);
        if (trunk) put(legs, primary_of(c), "trunk", "3");
        put(cobjs, c, "is", "connected");
        put(cobjs, c, "i1", std::to_string(door_ext) + " 50");
        return c;
    }
    static void press(int c, const char* key) {
        attendant_cobj view(c, 0);
        view.caller_key(str(key));
    }
};

TEST_F(door, only_listed_extensions_of_the_doors_domain_open_it) {
    int elsewhere = make_extension(add_domain("other.com"), "40", "pw");
    struct opener_case {
        int from;
        bool trunk;
        const char* users;
        bool allowed;
    } cases[] = {
        {caller, false, "", true},      {other, false, "", true},      {caller, false, "40 42", true},
        {other, false, "40 42", false}, {caller, true, "", false},     {0, false, "", false},
        {0, true, "", false},           {elsewhere, false, "", false},
    };
    for (const opener_case& k : cases) {
        ext_set(door_ext, "door_users", k.users);
        int c = talking_to_door(k.from, k.trunk);
        EXPECT_EQ(door_opener_allowed(door_ext, primary_of(c)), k.allowed)
            << k.from << (k.trunk ? " trunk" : "") << " [" << k.users << "]";
    }
}

TEST_F(door, the_key_fetches_the_doors_address_and_logs_the_answer) {
    ext_set(door_ext, "door_url", door_address);
    ext_set(door_ext, "door_users", "40");
    int c = talking_to_door(caller);
    press(c, "#");
    ASSERT_EQ(web_requests.size(), 1u);
    web_request r = web_requests.front();
    EXPECT_EQ(s(r.method), "GET");
    EXPECT_EQ(s(r.host), "127.0.0.1:8088");
    EXPECT_EQ(s(r.path), "/open?key=s3cr3t");
    EXPECT_EQ(commands({"Arg1", "Expires"}).back(), "SetDialogTimeout Arg1=on_dtmf_timeout Expires=5000");
    r.callback(r.context, r.host, r.path, 204, str(), str(), false);
    EXPECT_TRUE(was_logged("5 Door was opened by 40"));
    r.callback(r.context, r.host, r.path, 403, str(), str(), false);
    EXPECT_TRUE(was_logged("5 Door opening by 40 failed with code 403"));
    r.callback(r.context, r.host, r.path, 0, str(), str(), false);
    EXPECT_TRUE(was_logged("5 Door opening by 40 failed with code 0"));

    // Not for a caller the door does not list, nor from a trunk.
    web_requests.clear();
    press(talking_to_door(other), "#");
    press(talking_to_door(caller, true), "#");
    EXPECT_TRUE(web_requests.empty());
    EXPECT_TRUE(was_logged("5 Door 50: not opened for this caller"));

    // A door without an address only arms the key timer.
    ext_set(door_ext, "door_url", "");
    clear_bus_queues();
    press(talking_to_door(caller), "#");
    EXPECT_TRUE(web_requests.empty());
    EXPECT_EQ(commands({"Arg1", "Expires"}).back(), "SetDialogTimeout Arg1=on_dtmf_timeout Expires=5000");

    // An address that is not http or https is not fetched, and the log
    // never shows the door's address with its secret.
    for (const char* bad : {"ftp://127.0.0.1/open?key=s3cr3t", "s3cr3t"}) open_door(str("40"), str(bad));
    EXPECT_TRUE(web_requests.empty());
    EXPECT_EQ(log_text().find("s3cr3t"), std::string::npos) << log_text();
}

TEST_F(door, the_picture_object_names_the_camera_and_itself) {
    ext_set(door_ext, "video_url", "http://cam/pic.jpg?a=1&b=2");
    EXPECT_EQ(s(door_picture_object(door_ext, str("http://10.0.0.1:80/static/abc"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VelkIPPhoneImageFile track=\"no\">\r\n"
              "<LocationX>0</LocationX>\r\n<LocationY>0</LocationY>\r\n<url>http://cam/pic.jpg?a=1&amp;b=2</url>\r\n"
              "<fetch mil=\"500\">http://10.0.0.1:80/static/abc</fetch>\r\n</VelkIPPhoneImageFile>\r\n");
    ext_set(door_ext, "evx", "120");
    ext_set(door_ext, "evy", "40");
    std::string placed = s(door_picture_object(door_ext, str("x")));
    EXPECT_NE(placed.find("<LocationX>120</LocationX>\r\n<LocationY>40</LocationY>"), std::string::npos);
}

TEST_F(door, the_picture_is_pushed_to_the_phone_and_served_for_a_while) {
    int c = talking_to_door(caller);
    int phone_leg = add_called(c, "8", "connected", door_ext);
    put(legs, phone_leg, "source", "udp:127.0.0.1:5070");
    put(legs, phone_leg, "reg", "reg-100@phone");
    clear_bus_queues();
    push_door_picture(door_ext, phone_leg);
    EXPECT_TRUE(commands({"CallID"}).empty()) << "no camera, no push";
    push_door_picture(0, phone_leg);
    EXPECT_TRUE(commands({"CallID"}).empty());

    ext_set(door_ext, "video_url", "http://cam/pic.jpg");
    push_door_picture(door_ext, phone_leg);
    std::vector<std::string> sent = commands({"CallID", "Event", "Type"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "SendNotify CallID=reg-100@phone Event=xml Type=application/velkxml");
    std::string body = to_server().back();
    size_t at = body.find("/static/");
    ASSERT_NE(at, std::string::npos) << body;
    std::string name = body.substr(at + 8, 20);
    for (char ch : name) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) << name;
    str content, type;
    ASSERT_TRUE(find_web_object(z(name), content, type));
    EXPECT_EQ(s(type), "application/velkxml");
    EXPECT_NE(s(content).find("<url>http://cam/pic.jpg</url>"), std::string::npos);
    EXPECT_FALSE(find_web_object(str("unknown"), content, type));

    // A stored object file replaces the built one.
    int stored = webpages.new_row(false);
    put(webpages, stored, "name", "VelkIPPhoneImageFile.xml");
    put(webpages, stored, "content", "<stored/>");
    clear_bus_queues();
    push_door_picture(door_ext, phone_leg);
    EXPECT_NE(to_server().back().find("&lt;stored/&gt;"), std::string::npos);
}

TEST_F(door, short_lived_objects_expire) {
    add_web_object(str("brief"), str("x"), str("text/plain"), 1);
    add_web_object(str("lasting"), str("y"), str("text/plain"), 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    str content, type;
    EXPECT_FALSE(find_web_object(str("brief"), content, type));
    EXPECT_TRUE(find_web_object(str("lasting"), content, type));
    EXPECT_EQ(s(content), "y");
    EXPECT_EQ(web_objects_size(), 1);
    EXPECT_TRUE(was_logged("8 Remove http session brief"));
}

}  // namespace
