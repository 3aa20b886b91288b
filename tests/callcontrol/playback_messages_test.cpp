// The playback and music-on-hold messages: the exact texts of both
// SetPlayfile forms, SetPlaybackSpeed, SetMohFile (with the file: names
// rewritten into the music folder) and PlayConferenceAnnoucement; what the
// handlers change on the ports and mixers; the reader speed; and who may
// feed a music-on-hold stream; names from outside that never load a file
// outside the audio folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/file.h"
#include "media/wav_format.h"
#include "media_fixture.h"

namespace {

class playback_messages : public media_test {};

TEST_F(playback_messages, builder_texts) {
    int domain = add_domain("example.com");
    put(domains, domain, "lang_audio", "de");
    int leg = make_leg("5", "c5@h", "connected");
    put(cobjs, std::stoi(get(legs, leg, "ref")), "domain", std::to_string(domain));
    struct {
        const char* name;
        void (*build)();
        const char* body;
    } cases[] = {
        {"SetPlayfile one port",
         [] { post_set_playfile(str("5"), str("$a/hello.wav $m/a&b.wav x.wav"), true, false, str("-2")); },
         "<sns:SetPlayfile><CallID>5</CallID><PlayLoop>false</PlayLoop><Cache>true</Cache>"
         "<PlayFile>audio_de/hello.wav audio_moh/a&amp;b.wav x.wav</PlayFile><Speed>-2</Speed>"
         "<PlayAlert>true</PlayAlert><SIP-ID>c5@h</SIP-ID></sns:SetPlayfile>"},
        {"SetPlayfile one port, no speed, empty list", [] { post_set_playfile(str("7"), str(), false, true, str()); },
         "<sns:SetPlayfile><CallID>7</CallID><PlayLoop>true</PlayLoop><Cache>false</Cache><PlayFile></PlayFile>"
         "<PlayAlert>true</PlayAlert></sns:SetPlayfile>"},
        {"SetPlayfile several ports",
         [] {
             post_set_playfile({str("5"), str("new@h")}, str("$a/page.wav"), true, false, true);
         },
         "<sns:SetPlayfile><CallID>5</CallID><CallID>new@h</CallID><PlayLoop>false</PlayLoop>"
         "<PlayFile>audio_en/page.wav</PlayFile><PlayAlert>true</PlayAlert><Cache>true</Cache></sns:SetPlayfile>"},
        {"SetPlayfile no ports", [] { post_set_playfile(std::vector<str>(), str(), false, false, false); },
         "<sns:SetPlayfile><PlayLoop>false</PlayLoop><PlayFile></PlayFile><PlayAlert>false</PlayAlert>"
         "<Cache>false</Cache></sns:SetPlayfile>"},
        {"SetPlaybackSpeed", [] { post_set_playback_speed(str("7"), -3); },
         "<sns:SetPlaybackSpeed><CallID>7</CallID><Speed>-3</Speed></sns:SetPlaybackSpeed>"},
        {"SetMohFile file:", [] { post_set_moh_file(str("7"), str("file:jazz.wav"), 65536, 4); },
         "<sns:SetMohFile><CallID>7</CallID><MOHFile>audio_moh/jazz.wav</MOHFile>"
         "<MOHDestination>65536</MOHDestination><MOHDelta>4</MOHDelta></sns:SetMohFile>"},
        {"SetMohFile file:$a", [] { post_set_moh_file(str("5"), str("file::$a/hold.wav"), 65536, 4); },
         "<sns:SetMohFile><CallID>5</CallID><MOHFile>audio_de/hold.wav</MOHFile>"
         "<MOHDestination>65536</MOHDestination><MOHDelta>4</MOHDelta><SIP-ID>c5@h</SIP-ID></sns:SetMohFile>"},
        {"SetMohFile rtp", [] { post_set_moh_file(str("7"), str("rtp:5004"), 8192, -128); },
         "<sns:SetMohFile><CallID>7</CallID><MOHFile>rtp:5004</MOHFile>"
         "<MOHDestination>8192</MOHDestination><MOHDelta>-128</MOHDelta></sns:SetMohFile>"},
        {"SetMohFile stop", [] { post_set_moh_file(str("7"), str(), 0, -512); },
         "<sns:SetMohFile><CallID>7</CallID><MOHFile></MOHFile>"
         "<MOHDestination>0</MOHDestination><MOHDelta>-512</MOHDelta></sns:SetMohFile>"},
        {"PlayConferenceAnnoucement",
         [] { post_play_conference_announcement(str("5"), 12, str("$m/dingdong.wav recordings/name4.wav")); },
         "<sns:PlayConferenceAnnoucement><Conference>12</Conference>"
         "<Name>audio_moh/dingdong.wav recordings/name4.wav</Name></sns:PlayConferenceAnnoucement>"},
    };
    for (const auto& c : cases) {
        clear_bus_queues();
        c.build();
        std::vector<std::string> queued = to_server();
        ASSERT_EQ(queued.size(), 1u) << c.name;
        EXPECT_EQ(queued[0], c.body) << c.name;
    }
    clear_log();
    post_set_playfile(str("7"), str(), false, false, str());
    post_set_playfile(str("7"), str("$m/x.wav"), false, false, str());
    EXPECT_EQ(logged(), std::vector<std::string>{"8 Play audio_moh/x.wav, caching false"})
        << "an empty list is not logged";
}

TEST_F(playback_messages, play_lists_flags_and_speed) {
    open_port(5, "c5@h");
    open_port(6, "c6@h");
    post_set_playfile(str("5"), str("a.wav b.wav"), true, false, str("2"));
    deliver_to_server();
    call_port_dialog& d = port_dialog(5);
    EXPECT_EQ(s(d.play_list), "a.wav b.wav");
    EXPECT_EQ(s(d.play_current), "a.wav");
    EXPECT_TRUE(d.play_cache);
    EXPECT_TRUE(d.play_alert);
    EXPECT_FALSE(d.play_loop);
    EXPECT_EQ(d.reader.speed, 2);

    // The same list again: not restarted, but its flags and speed count.
    d.play_current = str("b.wav");
    d.play_waiting.clear();
    post_set_playfile(str("5"), str("a.wav b.wav"), false, true, str("1"));
    deliver_to_server();
    EXPECT_EQ(s(d.play_current), "b.wav");
    EXPECT_TRUE(d.play_loop);
    EXPECT_EQ(d.reader.speed, 1);

    // Without a speed the speed stays; SetPlaybackSpeed without Speed is 1.
    post_set_playback_speed(str("5"), 0);
    post_set_playfile(str("5"), str("c.wav"), false, false, str());
    deliver_to_server();
    EXPECT_EQ(s(d.play_current), "c.wav");
    EXPECT_EQ(d.reader.speed, 0);
    tarvsrv_post(wrap_soap_envelope(str("<sns:SetPlaybackSpeed><CallID>5</CallID></sns:SetPlaybackSpeed>")));
    deliver_to_server();
    EXPECT_EQ(d.reader.speed, 1);

    // An empty list stops playback and reports nothing.
    post_set_playfile(str("5"), str(), false, false, str());
    deliver_to_server();
    EXPECT_TRUE(d.play_list.empty());
    EXPECT_TRUE(d.play_current.empty());
    EXPECT_TRUE(to_control().empty());

    // The list form: an invalid port is skipped, the others served in order.
    clear_log();
    post_set_playfile({str("6"), str("600"), str("c5@h")}, str("$m/page.wav"), true, false, true);
    post_set_playfile(std::vector<str>(), str("never.wav"), true, false, true);
    deliver_to_server();
    EXPECT_EQ(s(port_dialog(6).play_list), "audio_moh/page.wav");
    EXPECT_EQ(s(d.play_list), "audio_moh/page.wav");
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is 600"));

    // A speed that does not fit an int is not taken.
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetPlaybackSpeed><CallID>5</CallID><Speed>99999999999</Speed>"
                               "</sns:SetPlaybackSpeed>")));
    deliver_to_server();
    EXPECT_EQ(d.reader.speed, 1);
}

TEST_F(playback_messages, reader_speed) {
    wav_reader r;
    r.advance(160);
    EXPECT_EQ(r.position, 160);
    r.set_speed(0);
    r.advance(160);
    EXPECT_EQ(r.position, 160) << "a pause keeps the position";
    r.set_speed(3);
    r.advance(160);
    EXPECT_EQ(r.position, 640);
    r.set_speed(-5);
    r.advance(160);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.speed, 0) << "going back past the start stops there";
}

TEST_F(playback_messages, music_on_hold) {
    open_port(5, "c5@h");
    call_port_dialog& d = port_dialog(5);
    post_set_moh_file(str("5"), str("file:jazz.wav"), 65536, 4);
    deliver_to_server();
    EXPECT_EQ(s(d.moh.source), "audio_moh/jazz.wav");
    EXPECT_EQ(d.moh.mode, moh_source::mode_file);
    EXPECT_EQ(d.moh_destination, 65536);
    EXPECT_EQ(d.moh_delta, 4);
    EXPECT_EQ(d.moh_volume, 0);

    // The same source again is not restarted; the ramp still changes.
    d.moh.resync = false;
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetMohFile><CallID>5</CallID><MOHFile>audio_moh/jazz.wav</MOHFile>"
                               "<MOHVolume>8192</MOHVolume><MOHDelta>-4</MOHDelta></sns:SetMohFile>")));
    deliver_to_server();
    EXPECT_FALSE(d.moh.resync);
    EXPECT_EQ(d.moh_volume, 8192);
    EXPECT_EQ(d.moh_delta, -4);
    EXPECT_EQ(d.moh_destination, 65536) << "an absent element leaves its field";

    // An empty source without a volume stops the music at volume 0.
    post_set_moh_file(str("5"), str(), 0, -512);
    deliver_to_server();
    EXPECT_TRUE(d.moh.source.empty());
    EXPECT_EQ(d.moh_volume, 0);
    EXPECT_EQ(d.moh_delta, -512);
    EXPECT_EQ(d.moh_destination, 0);

    // A stream with no usable port plays silence and makes no receiver.
    for (const char* text : {"rtp:0", "rtp:abc", "rtp:99999"}) {
        on_server([&] { set_moh_source(5, str(text)); });
        EXPECT_EQ(d.moh.mode, moh_source::mode_stream) << text;
        EXPECT_EQ(d.moh.stream_port, 0) << text;
        EXPECT_TRUE(moh_rtps.empty()) << text;
    }
}

// A stream is taken from the host itself, or from the senders named after
// its port; without named senders its sockets listen on loopback only.
TEST_F(playback_messages, music_streams_come_only_from_loopback_or_named_senders) {
    open_port(5, "c5@h");
    open_port(6, "c6@h");
    on_server([] {
        set_moh_source(5, str("rtp:47301"));
        set_moh_source(6, str("rtp:47302:192.0.2.0/24"));
    });
    ASSERT_EQ(moh_rtps.size(), 2u);
    const str loopback4(char(127), char(0), char(0), char(1));
    if (moh_rtps[47301].socket4.get_socket() >= 0) {
        EXPECT_EQ(moh_rtps[47301].socket4.get_local_address(), loopback4);
    }
    struct {
        int port;
        str address;
        bool accepted;
    } cases[] = {
        {47301, loopback4, true},
        {47301, str(char(127), char(1), char(2), char(3)), true},
        {47301, str(char(192), char(0), char(2), char(7)), false},
        {47301, str(char(0), 15) + str(char(1), 1), true},
        {47301, str(char(0), 10) + str(char(0xff), 2) + loopback4, true},
        {47301, str(char(0), 10) + str(char(0xff), 2) + str(char(10), char(0), char(0), char(1)), false},
        {47302, str(char(192), char(0), char(2), char(7)), true},
        {47302, str(char(198), char(51), char(100), char(1)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moh_stream_accepts(c.port, ip_port(c.address, 5004)), c.accepted)
            << c.port << " " << s(ip_adr_to_text(c.address, false));
    // Two ports playing one stream share its receiver.
    on_server([] { set_moh_source(5, str("rtp:47302")); });
    EXPECT_EQ(moh_rtps.size(), 2u);
}

// Play lists and music names as an IVR server, a web form or a bus message
// may give them, from the control side's builders through the server's
// handlers to the audio file thread: only files of the audio folders that
// are regular and not too large are ever loaded; everything else plays as
// silence (an empty file) and is not read.
TEST_F(playback_messages, outside_names_never_load_files_outside_the_audio_folders) {
    str secret = wav_header(wav_format_pcm, 1600, false) + str(char(0x10), 1600);
    ASSERT_TRUE(write_file(secret, str("secret.wav")));
    std::filesystem::create_directories("audio_en");
    std::filesystem::create_directories("audio_moh");
    ASSERT_TRUE(write_file(secret, str("audio_en/ok.wav")));
    ASSERT_TRUE(write_file(secret, str("audio_moh/ok.wav")));
    ASSERT_TRUE(write_file(wav_header(wav_format_pcm, 4000, false) + str(char(0x10), 4000), str("audio_en/big.wav")));
    ASSERT_EQ(symlink("/dev/zero", "audio_en/zero.wav"), 0);
    std::string absolute = (root / "secret.wav").string();
    int saved_limit = wav_load_limit;
    wav_load_limit = 3000;
    open_port(5, "c5@h");
    call_port_dialog& d = port_dialog(5);
    struct {
        std::string play;  // a play list of one name
        bool plays;
    } cases[] = {
        {"$a/ok.wav", true},                  // a prompt of the call's language
        {"$a/../secret.wav", false},          // out of the folder again
        {"../secret.wav", false},             // above the root
        {"secret.wav", false},                // the root itself
        {absolute, false},                    // anywhere
        {"audio_en/./../secret.wav", false},  // dots
        {"$a/zero.wav", false},               // a device file
        {"$a/big.wav", false},                // above the load limit
    };
    for (const auto& c : cases) {
        post_set_playfile(str("5"), z(c.play), false, false, str());
        deliver_to_server();
        run_audio_file_requests();
        str frame;
        on_server([&] { frame = d.reader.read_frame(160); });
        EXPECT_EQ(frame.length() == 160, c.plays) << c.play << " as " << s(d.play_current);
        if (!c.plays) {
            mutex_hold hold(wav_cache_mutex, "outside_names", __LINE__);
            auto it = wav_cache.find(d.play_current);
            EXPECT_TRUE(it == wav_cache.end() || it->second.contents.empty()) << c.play << ": loaded";
        }
        post_set_playfile(str("5"), str(), false, false, str());
        deliver_to_server();
        run_audio_file_requests();
    }
    EXPECT_EQ(count_logged("audio: Refusing to play audio_en/../secret.wav: not a file of the audio"), 1);
    EXPECT_TRUE(was_logged("2 audio: File audio_en/big.wav is too large to play (4044 bytes)"));

    // Music on hold: a "file:" name is taken inside the music folder only.
    std::vector<std::pair<std::string, bool>> music = {
        {"file:ok.wav", true},
        {"file:../secret.wav", false},
        {"file:" + absolute, false},
        {"../secret.wav", false},
    };
    for (const auto& [moh, plays] : music) {
        post_set_moh_file(str("5"), z(moh), 65536, 4);
        deliver_to_server();
        run_audio_file_requests();
        str frame;
        on_server([&] { frame = d.moh.read_frame(160); });
        ASSERT_EQ(frame.length(), 160) << moh;
        bool silent = true;
        for (int i = 0; i < frame.length(); i++) silent = silent && frame.at(i) == 0;
        EXPECT_EQ(!silent, plays) << moh << " as " << s(d.moh.source);
        post_set_moh_file(str("5"), str(), 0, -512);
        deliver_to_server();
        run_audio_file_requests();
    }
    wav_load_limit = saved_limit;
}

TEST_F(playback_messages, conference_announcements) {
    post_play_conference_announcement(str(), 3, str("a.wav b.wav"));
    deliver_to_server();
    EXPECT_EQ(confmixs.count(3), 0u) << "no mixer, nothing plays and none is made";

    confmixs[3] = conference_mixer(3);
    post_play_conference_announcement(str(), 3, str("a.wav b.wav"));
    post_play_conference_announcement(str(), 3, str("c.wav"));
    deliver_to_server();
    // The mixer itself plays the first name and keeps the others.
    EXPECT_EQ(s(confmixs[3].announcement.file), "a.wav");
    EXPECT_EQ(s(confmixs[3].queue), "b.wav c.wav");
    EXPECT_TRUE(logged().empty()) << log_text();
}

}  // namespace
