// Policy recordings: a table of name templates and the file names they
// give, with hostile caller parts that never leave the recordings folder;
// the recording policy of accounts and domains; the start of a recording
// posted once per name with its message; the account placeholders.
#include <gtest/gtest.h>

#include "call_fixture.h"
#include "callcontrol/call_recording.h"
#include "db/time_zones.h"

namespace {

using call_test_hooks::starting;

class call_recording : public call_test {
protected:
    int domain = 0, ext = 0;
    void SetUp() override {
        call_test::SetUp();
        domain = add_domain("example.com");
        ext = make_extension(domain, "101", "pw");
    }
};

TEST_F(call_recording, templates_and_the_names_they_give) {
    int dots = make_extension(domain, "..", "pw");
    struct {
        const char* templ;
        const char* caller;
        const char* called;
        const char* cmc;
        const char* extra;
        int account;       // 0: the extension 101, 1: the account named ".."
        const char* name;  // D and T stand for the eight date and six time digits
    } cases[] = {
        {"$r/$o/$a/$d-$t-$i-$n.wav", "4711", "200", "", "", 0, "recordings/example.com/101/D-T-o-4711.wav"},
        {"$R/$M/$A/$N-$U.wav", "4711", "200", "", "", 0, "recordings/example.com/101/4711-200.wav"},
        {"$r/$n-$x.wav", "4711", "200", "", "", 0, "recordings/4711.wav"},
        {"$r/$n-$x.wav", "4711", "200", "", "agent7", 0, "recordings/4711-agent7.wav"},
        {"$r/$c-$l.wav", "1", "2", "", "", 0, "recordings/%cmc%-5.wav"},
        {"$r/$c.wav", "1", "2", "0042", "", 0, "recordings/0042.wav"},
        {"$r/$$-$q-x$", "1", "2", "", "", 0, "recordings/$--x"},
        // Hostile caller parts: no folder, no parent, no other characters.
        {"$r/$o/$a/$n.wav", "../../etc/passwd", "200", "", "", 0, "recordings/example.com/101/etcpasswd.wav"},
        {"$r/$o/$a/$n.wav", "..", "200", "", "", 0, "recordings/example.com/101/.wav"},
        {"$r/$u/$n.wav", "+49 (30) 1234", "a/../b", "", "", 0, "recordings/ab/+49301234.wav"},
        {"$r/$n.wav", "*#_-x;y=z\\w\"q'<>", "2", "", "", 0, "recordings/*#_-xyzwq.wav"},
        {"$r/$c.wav", "1", "2", "../x/..", "", 0, "recordings/x.wav"},
        {"$r/$x.wav", "1", "2", "", "../../y", 0, "recordings/y.wav"},
        {"$r/$o/$a/$n.wav", "4711", "2", "", "", 1, "recordings/example.com/4711.wav"},
        // Templates that would leave the folder land below it.
        {"/tmp/$n.wav", "4711", "2", "", "", 0, "recordings/tmp/4711.wav"},
        {"$r/../../$n.wav", "4711", "2", "", "", 0, "recordings/4711.wav"},
        {"calls//$n...wav", "4711", "2", "", "", 0, "recordings/calls/4711.wav"},
        {"$n.wav", "", "2", "", "", 0, "recordings/.wav"},
        // A recording sent to a SIP destination keeps its URI.
        {"sip:rec@10.0.0.1;x=$n", "47/11", "2", "", "", 0, "sip:rec@10.0.0.1;x=4711"},
    };
    for (const auto& k : cases) {
        std::string name =
            s(expand_recording_name(str(k.templ), domain, k.account ? dots : ext, str("o"), str(k.caller),
                                    str(k.called), str("GMT"), str(k.cmc), str("5"), str(k.extra)));
        std::string shape = k.name;
        size_t date_time = shape.find("D-T");
        if (date_time != std::string::npos) shape.replace(date_time, 3, "~~~~~~~~-~~~~~~");
        EXPECT_TRUE(has_shape(name, shape)) << k.templ << " [" << k.caller << "] -> " << name;
        if (name.compare(0, 4, "sip:") != 0) {
            EXPECT_EQ(name.find(".."), std::string::npos) << name;
            EXPECT_EQ(name.compare(0, 11, "recordings/"), 0) << name;
            EXPECT_EQ(name.find("//"), std::string::npos) << name;
        }
    }
}

TEST_F(call_recording, the_date_and_time_are_those_of_the_zone) {
    auto local_year = [] {
        return s(local_time_text(static_cast<int64_t>(ms_timestamp().seconds()), str("GMT"))).substr(0, 4);
    };
    std::string before = local_year();
    std::string name =
        s(expand_recording_name(str("$d$t"), domain, ext, str("i"), str(), str(), str("GMT"), str(), str(), str()));
    std::string after = local_year();
    ASSERT_TRUE(has_shape(name, "recordings/~~~~~~~~~~~~~~")) << name;
    // The year read before the name and after it: they differ only across
    // a New Year.
    EXPECT_TRUE(name.substr(11, 4) == before || name.substr(11, 4) == after) << before << " " << after;
}

TEST_F(call_recording, policy_of_accounts_and_domains) {
    int hunt = add_account(domain, "700", "hunts");
    int hunt_row = number(get(users, hunt, "id"));
    int ext_row = number(get(users, ext, "id"));
    struct {
        const char* account_value;
        const char* domain_value;
        bool wanted;
    } cases[] = {{"", "true", true},
                 {"", "", false},
                 {"false", "true", false},
                 {"true", "false", true},
                 {"maybe", "true", true}};
    for (const auto& k : cases) {
        put(extensions, ext_row, "rec_external", k.account_value);
        put(hunts, hunt_row, "rec", k.account_value);
        put(domains, domain, "rec_external", k.domain_value);
        put(domains, domain, "rec_hunt", k.domain_value);
        EXPECT_EQ(recording_wanted(ext, str("rec_external"), domain, str("rec_external")), k.wanted)
            << k.account_value << "/" << k.domain_value;
        EXPECT_EQ(recording_wanted(hunt, str("rec"), domain, str("rec_hunt")), k.wanted)
            << k.account_value << "/" << k.domain_value;
        EXPECT_EQ(recording_wanted(0, str("rec_external"), domain, str("rec_external")),
                  std::string(k.domain_value) == "true");
    }
    EXPECT_EQ(s(recording_announcement(domain)), "");
    put(domains, domain, "rec_message", "true");
    EXPECT_EQ(s(recording_announcement(domain)), "$a/bi_recording.wav");
}

TEST_F(call_recording, a_recording_starts_once_per_name_and_becomes_a_message) {
    ctrl_write_registry(setting::record_location, str("$r/$o/$a/$n-$u.wav"), false);
    put(domains, domain, "rec_message", "true");
    int c = make_call(domain, "attendant", "<sip:../../x@example.com>", "<sip:200@example.com>");
    put(cobjs, c, "id", "in-1@h");
    int leg = make_leg("5", "c5@h", "connected", false, c);
    put(legs, leg, "to", "<sip:200@example.com>");
    call_test_hooks::dial_suffix = "/..";

    start_call_recording(c, leg, ext, str("o"), str());
    const std::string name = "recordings/example.com/101/x-200.wav";
    EXPECT_EQ(get(legs, leg, "rec"), name);
    EXPECT_EQ(to_server(),
              std::vector<std::string>{"<sns:SetRecording><CallID>5</CallID><ID>tape</ID><RecordCompress>false"
                                       "</RecordCompress><RecordFile>" +
                                       name +
                                       "</RecordFile><Duration>3600</Duration><Append>false</Append><PlayFile>"
                                       "audio_en/bi_recording.wav</PlayFile><SIP-ID>c5@h</SIP-ID></sns:SetRecording>"});
    EXPECT_EQ(starting("allocate_message"), std::vector<std::string>{"allocate_message " + std::to_string(ext) +
                                                                     " record " + name + " ../../x/.. 200/.. in-1@h"});

    clear_bus_queues();
    hooks().clear();
    start_call_recording(c, leg, ext, str("o"), str());
    EXPECT_TRUE(to_server().empty()) << "the same name again posts nothing";
    EXPECT_TRUE(hooks().empty());

    // Another name is added; a failed message is logged.
    call_test_hooks::allocate_result = false;
    ctrl_write_registry(setting::record_compress, str("true"), false);
    ctrl_write_registry(setting::record_location, str("$r/$i-$x.wav"), false);
    clear_bus_queues();
    start_call_recording(c, leg, ext, str("i"), str("m1"));
    EXPECT_EQ(get(legs, leg, "rec"), name + " recordings/i-m1.wav");
    ASSERT_EQ(to_server().size(), 1u);
    EXPECT_NE(to_server()[0].find("<RecordCompress>true</RecordCompress>"), std::string::npos);
    EXPECT_TRUE(was_logged("5 Allocate message failed for recordings/i-m1.wav")) << log_text();

    ctrl_write_registry(setting::record_location, str(), false);
    clear_bus_queues();
    start_call_recording(c, leg, ext, str("o"), str("other"));
    EXPECT_TRUE(to_server().empty()) << "no template, no recording";
}

TEST_F(call_recording, account_placeholders) {
    int row = ext;
    put(users, row, "param1", "p1");
    put(users, row, "ani", "9785550100");
    struct {
        const char* templ;
        int account;  // 0: none
        const char* from;
        const char* result;
    } cases[] = {
        {"9$u", 1, "", "9101"}, {"$U@x", 1, "", "101@x"}, {"$1-$$", 1, "", "p1-$"},
        {"$2", 1, "", ""},      {"$u", 0, "", ""},        {"pre$fpost", 1, "\"A\" <sip:555@h>", "555"},
        {"$f", 1, "", ""},      {"a$zb$", 1, "", "ab"},   {"$a", 1, "", ""},  // replaced below once the ANI is known
    };
    for (const auto& k : cases) {
        if (std::string(k.templ) == "$a") continue;
        EXPECT_EQ(s(expand_account_placeholders(str(k.templ), k.account ? ext : 0, str(k.from))), k.result) << k.templ;
    }
    EXPECT_FALSE(s(expand_account_placeholders(str("$a"), ext, str())).empty());
    EXPECT_EQ(s(expand_account_placeholders(str("$a"), 0, str())), "");
}

}  // namespace
