// Prompt file resolution: names and blanks, the three folder kinds, the
// audio and tone languages down their chains (call, domain, settings,
// "en"), the leg found by its port text including the empty one, and the
// play list SetDialogState carries.
#include "callcontrol/prompt_files.h"

#include <gtest/gtest.h>

#include "dialog_fixture.h"

namespace {

class prompt_files : public dialog_test {
protected:
    int call_in_domain(const char* lang, const char* lang_audio, const char* lang_tones, const char* port) {
        int domain = add_domain("d.com");
        if (*lang_audio) put(domains, domain, "lang_audio", lang_audio);
        if (*lang_tones) put(domains, domain, "lang_tones", lang_tones);
        int call = cobjs.new_row(false);
        put(cobjs, call, "domain", std::to_string(domain));
        if (*lang) put(cobjs, call, "lang", lang);
        int leg = legs.new_row(false);
        put(legs, leg, "ref", std::to_string(call));
        if (*port) put(legs, leg, "id", port);
        return call;
    }
    static std::string resolve(const char* port, const char* list) {
        return s(resolve_prompt_files(str(port), str(list)));
    }
};

TEST_F(prompt_files, names_and_blanks) {
    struct {
        const char* list;
        const char* result;
    } cases[] = {
        {"", ""},
        {"    ", ""},
        {"  one.wav   two.wav  three.wav ", "one.wav two.wav three.wav"},
        {"$m/jazz.wav", "audio_moh/jazz.wav"},
        {"$", "$"},
        {"$x/y.wav", "$x/y.wav"},
        {"a$a/b.wav", "a$a/b.wav"},
        {"$ab", "audio_enb"},
        {"$a/x.wav $t/y.wav rec/1.wav", "audio_en/x.wav audio_en/y.wav rec/1.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve("5", c.list), c.result) << "[" << c.list << "]";
}

TEST_F(prompt_files, languages_of_the_call) {
    struct {
        const char* lang;
        const char* lang_audio;
        const char* lang_tones;
        const char* result;
    } cases[] = {
        {"fr", "de", "it", "audio_fr/x.wav audio_it/y.wav audio_moh/z.wav"},
        {"", "de", "it", "audio_de/x.wav audio_it/y.wav audio_moh/z.wav"},
        {"fr", "", "", "audio_fr/x.wav audio_en/y.wav audio_moh/z.wav"},
    };
    for (const auto& c : cases) {
        call_in_domain(c.lang, c.lang_audio, c.lang_tones, "5");
        EXPECT_EQ(resolve("5", "$a/x.wav $t/y.wav $m/z.wav"), c.result) << c.lang << "/" << c.lang_audio;
        legs.delete_all();
    }
}

TEST_F(prompt_files, settings_when_no_leg_matches) {
    call_in_domain("fr", "de", "it", "5");
    ctrl_write_setting(setting::language_audio, str("nl"));
    ctrl_write_setting(setting::language_tones, str("se"));
    EXPECT_EQ(resolve("6", "$a/x.wav $t/y.wav"), "audio_nl/x.wav audio_se/y.wav");
    ctrl_write_setting(setting::language_audio, str());
    ctrl_write_setting(setting::language_tones, str());
    EXPECT_EQ(resolve("6", "$a/x.wav $t/y.wav"), "audio_en/x.wav audio_en/y.wav");
}

TEST_F(prompt_files, an_empty_port_means_a_leg_without_a_port_yet) {
    EXPECT_EQ(resolve("", "$a/x.wav"), "audio_en/x.wav");
    call_in_domain("pt", "", "", "");
    EXPECT_EQ(resolve("", "$a/x.wav"), "audio_pt/x.wav");
}

TEST_F(prompt_files, set_dialog_state_carries_the_resolved_list) {
    call_in_domain("fr", "", "", "5");
    post_set_dialog_state(0, str("5"), str("$a/hello.wav  $m/jazz.wav"), false, false, true, str(), 200, str("Ok"),
                          str(), false);
    std::vector<std::string> q = to_server();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NE(q[0].find("<PlayFile>audio_fr/hello.wav audio_moh/jazz.wav</PlayFile>"), std::string::npos) << q[0];
    EXPECT_TRUE(was_logged("8 Play audio_fr/hello.wav audio_moh/jazz.wav, caching true"));
}

}  // namespace
