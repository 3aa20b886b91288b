// An extension's recordings from the web pages on a fixture root: uploads
// kept only when the mailbox can play them, greetings 1 to 5 under one
// number however written, the greeting in use, deletions, the links and
// paths the pages show, and nothing at all for other account types.
#include "apps/voicemail/user_recordings.h"

#include <sys/stat.h>

#include <string>

#include "db/tables.h"
#include "tests/db/db_fixture.h"
#include "tests/media/wav_fixture.h"

using namespace db_test;

namespace {

class user_recordings : public root_fixture {
protected:
    int domain = 0, user = 0;
    str pcm = pcm_wav(tone(440, 800));

    void SetUp() override {
        root_fixture::SetUp();
        domain = add_domain("pbx.example");
        user = add_account(domain, "40");
    }
    int ext() { return users.get(user, "id").to_int(); }
    std::string setting(const char* column) { return get(extensions, ext(), column); }
    std::string greeting_path(int n) {
        return "recordings/personal" + std::to_string(user) + "-" + std::to_string(n) + ".wav";
    }
};

TEST_F(user_recordings, uploads_the_mailbox_can_play_are_stored) {
    str gsm = riff(chunk("fmt ", fmt_body(49, 1, 8000, 0) + le16_text(2) + le16_text(320)) +
                   chunk("data", str(std::string(65, '\x11').c_str())));
    struct upload_case {
        const char* what;
        str data;
        bool stored;
    } cases[] = {
        {"8 kHz mono PCM", pcm, true},
        {"8 kHz mono GSM", gsm, true},
        {"16 kHz", riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", samples_text(tone(440, 80)))), false},
        {"stereo", riff(chunk("fmt ", fmt_body(1, 2, 8000, 16)) + chunk("data", samples_text(tone(440, 80)))), false},
        {"8-bit", riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", str("abcd"))), false},
        {"not a WAV", str("hello"), false},
        {"empty", str(), false},
    };
    for (const upload_case& c : cases) {
        put(extensions, ext(), "personal_greetings", "");
        remove_file(T(greeting_path(3)), 1);
        EXPECT_EQ(store_user_recording(user, str("personal3"), c.data), c.stored) << c.what;
        EXPECT_EQ(str(greeting_path(3).c_str()).file_exists(), c.stored) << c.what;
        EXPECT_EQ(setting("personal_greetings"), c.stored ? " 3" : "") << c.what;
        if (c.stored) {
            EXPECT_EQ(s(read_user_recording(user, str("personal3"))), s(c.data)) << c.what;
        }
    }
}

TEST_F(user_recordings, greetings_are_numbered_one_to_five) {
    struct name_case {
        const char* name;
        int greeting;  // 0: no greeting
    } cases[] = {
        {"personal3", 3}, {"personal 3", 3}, {"personal  3 ", 3}, {"personal1", 1},  {"personal5", 5},
        {"personal0", 0}, {"personal6", 0},  {"personal7", 0},    {"personal-1", 0}, {"personal", 0},
        {"personalx", 0}, {"personal3x", 0}, {"personal03", 3},
    };
    for (const name_case& c : cases) {
        put(extensions, ext(), "personal_greetings", "");
        bool stored = store_user_recording(user, str(c.name), pcm);
        EXPECT_EQ(stored, c.greeting != 0) << c.name;
        if (c.greeting) {
            EXPECT_EQ(setting("personal_greetings"), " " + std::to_string(c.greeting)) << c.name;
            EXPECT_TRUE(str(greeting_path(c.greeting).c_str()).file_exists()) << c.name;
            EXPECT_EQ(s(read_user_recording(user, str(c.name))), s(pcm)) << c.name;
        } else {
            EXPECT_EQ(setting("personal_greetings"), "") << c.name;
            EXPECT_TRUE(read_user_recording(user, str(c.name)).empty()) << c.name;
        }
    }
    // " 3" and "3" are one greeting: the second upload lists it once.
    put(extensions, ext(), "personal_greetings", "");
    EXPECT_TRUE(store_user_recording(user, str("personal3"), pcm));
    EXPECT_TRUE(store_user_recording(user, str("personal 3"), pcm));
    EXPECT_EQ(setting("personal_greetings"), " 3");
}

TEST_F(user_recordings, a_failed_write_changes_no_setting) {
    put(extensions, ext(), "name_use", "false");
    // Directories stand where the files would go: every write fails.
    std::string name = "recordings/name" + std::to_string(user) + ".wav";
    std::string ringback = "recordings/ringback" + std::to_string(user) + ".wav";
    mkdir("recordings", 0700);
    for (const std::string& path : {greeting_path(2), name, ringback}) ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    log_capture log;
    EXPECT_FALSE(store_user_recording(user, str("personal2"), pcm));
    EXPECT_FALSE(store_user_recording(user, str("name"), pcm));
    EXPECT_FALSE(store_user_recording(user, str("ringback"), pcm));
    EXPECT_EQ(setting("personal_greetings"), "");
    EXPECT_EQ(setting("name_use"), "false");
    EXPECT_EQ(get(users, user, "rf"), "");
    for (const std::string& path : {greeting_path(2), name, ringback}) rmdir(path.c_str());
}

TEST_F(user_recordings, name_and_ringback) {
    EXPECT_TRUE(store_user_recording(user, str("name"), pcm));
    EXPECT_EQ(setting("name_use"), "true");
    EXPECT_EQ(s(read_user_recording(user, str("name"))), s(pcm));
    EXPECT_TRUE(store_user_recording(user, str("ringback"), pcm));
    std::string ringback = "recordings/ringback" + std::to_string(user) + ".wav";
    EXPECT_EQ(get(users, user, "rf"), ringback);
    EXPECT_EQ(s(read_user_recording(user, str("ringback"))), s(pcm));
    EXPECT_FALSE(store_user_recording(user, str("other"), pcm));
    EXPECT_TRUE(read_user_recording(user, str("other")).empty());

    delete_user_recording(user, str("name"));
    EXPECT_EQ(setting("name_use"), "false");
    EXPECT_TRUE(read_user_recording(user, str("name")).empty());
    delete_user_recording(user, str("ringback"));
    EXPECT_EQ(get(users, user, "rf"), "");
    EXPECT_FALSE(T(ringback).file_exists());
}

TEST_F(user_recordings, choosing_the_greeting_in_use) {
    put(extensions, ext(), "personal_greetings", "1 3");
    struct choice_case {
        const char* data;
        bool changed;
        const char* personal;
        const char* name_use;
    } cases[] = {
        {"3", true, "greeting3", "x"}, {"4", false, "greeting3", "x"},   {"7", false, "greeting3", "x"},
        {"0", true, "", "true"},       {"1", true, "greeting1", "true"}, {"9", true, "", "false"},
        {"abc", false, "", "false"},  // no number chooses nothing
    };
    put(extensions, ext(), "name_use", "x");
    for (const choice_case& c : cases) {
        EXPECT_EQ(store_user_recording(user, str("greeting"), str(c.data)), c.changed) << c.data;
        std::string want = c.personal;
        if (want.rfind("greeting", 0) == 0) want = greeting_path(want.back() - '0');
        EXPECT_EQ(setting("personal"), want) << c.data;
        EXPECT_EQ(setting("name_use"), c.name_use) << c.data;
    }
}

TEST_F(user_recordings, deleting_a_greeting_clears_the_one_in_use) {
    ASSERT_TRUE(store_user_recording(user, str("personal1"), pcm));
    ASSERT_TRUE(store_user_recording(user, str("personal3"), pcm));
    ASSERT_TRUE(store_user_recording(user, str("greeting"), str("3")));
    delete_user_recording(user, str("personal 1"));
    EXPECT_EQ(setting("personal_greetings"), "3");
    EXPECT_EQ(setting("personal"), "");
    EXPECT_FALSE(T(greeting_path(1)).file_exists());
    EXPECT_TRUE(T(greeting_path(3)).file_exists());
    // A greeting without its file: the removal is logged, the list cleared.
    log_capture log;
    delete_user_recording(user, str("personal2"));
    EXPECT_EQ(log.count("Cannot remove file"), 1);
    EXPECT_EQ(setting("personal_greetings"), "3");
    delete_user_recording(user, str("personal9"));
    EXPECT_EQ(setting("personal_greetings"), "3") << "no greeting 9";
}

TEST_F(user_recordings, links_and_paths_of_the_pages) {
    ASSERT_TRUE(store_user_recording(user, str("personal2"), pcm));
    put(extensions, ext(), "personal_greetings", "");  // the file exists, the list forgot it
    EXPECT_EQ(s(recording_links_html(user, str("personal2"), str("user_mb.htm"))), "");
    EXPECT_EQ(s(read_user_recording(user, str("personal2"))), s(pcm)) << "playback still returns it";
    put(extensions, ext(), "personal_greetings", "2");
    EXPECT_EQ(s(recording_links_html(user, str("personal2"), str("user_mb.htm"))),
              "<a href=\"playback.wav?file=personal2\" class=\"cText\" target=\"_blank\"><img "
              "src=\"img/speaker.gif\"/></a><a href=\"user_mb.htm?deletewav=true&file=personal2\" "
              "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>");
    EXPECT_EQ(s(existing_recording_file(user, str("personal2"), str("p"))), greeting_path(2));
    EXPECT_EQ(s(existing_recording_file(user, str("name"), str("p"))), "");
    // A page name is no markup.
    EXPECT_EQ(s(recording_links_html(user, str("personal2"), str("a\"b.htm"))).find("a\"b"), std::string::npos);

    put(extensions, ext(), "picture", "http://{x-pre-http}/images/me.jpg");
    EXPECT_EQ(s(existing_picture_file(user, str("picture"), str("p"))), "");
    put_file("recordings/me.jpg", "JPEG");
    EXPECT_EQ(s(existing_picture_file(user, str("picture"), str("p"))), "recordings/me.jpg");
    EXPECT_EQ(s(existing_picture_file(user, str("name"), str("p"))), "");
    EXPECT_EQ(s(picture_delete_link_html(user, str("picture"), str("user_pic.htm"))),
              "<a href=\"user_pic.htm?deletepic=true&file=picture\" onclick=\"return confirm_delete();\"><img "
              "src=\"img/delete.gif\" /></a>");
    delete_user_recording(user, str("picture"));
    EXPECT_EQ(setting("picture"), "");
    EXPECT_FALSE(str("recordings/me.jpg").file_exists());
    EXPECT_EQ(s(picture_delete_link_html(user, str("picture"), str("user_pic.htm"))), "");
}

TEST_F(user_recordings, other_account_types_get_nothing) {
    int hunt = add_account(domain, "60", "hunts");
    put_file("recordings/personal" + std::to_string(hunt) + "-1.wav", s(pcm));
    EXPECT_FALSE(store_user_recording(hunt, str("personal1"), pcm));
    EXPECT_FALSE(store_user_recording(hunt, str("greeting"), str("0")));
    EXPECT_TRUE(read_user_recording(hunt, str("personal1")).empty());
    EXPECT_TRUE(recording_links_html(hunt, str("personal1"), str("p")).empty());
    EXPECT_TRUE(existing_recording_file(hunt, str("personal1"), str("p")).empty());
    delete_user_recording(hunt, str("personal1"));
    EXPECT_TRUE(str(("recordings/personal" + std::to_string(hunt) + "-1.wav").c_str()).file_exists());
}

}  // namespace
