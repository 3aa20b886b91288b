// The recording and file messages: the exact texts of every builder (the
// Duration taken from the settings), starting, restarting and stopping the
// named recordings of a port with a prompt for every party, recording to a
// SIP destination, mute, renaming, deleting files or only their cached
// copy, and the road of a finished file back to the control side.
#include <gtest/gtest.h>

#include "core/file.h"
#include "media_fixture.h"
#include "tests/callcontrol/call_recorder.h"

namespace {

class recording_messages : public media_test {
protected:
    static call_port_dialog::recording* recording_of(int port, const char* id) {
        auto& all = port_dialog(port).recordings;
        auto it = all.find(str(id));
        return it == all.end() ? nullptr : &it->second;
    }
    static int run_audio_thread() { return run_audio_file_requests(); }
};

TEST_F(recording_messages, builder_texts) {
    make_leg("5", "c5@h", "connected");
    builder_case cases[] = {
        {"SetRecording",
         [] {
             post_set_recording(str("5"), str("record"), str("recordings/a&b.wav"), true, false, str("$m/beep.wav"));
         },
         true,
         "<sns:SetRecording><CallID>5</CallID><ID>record</ID><RecordCompress>true</RecordCompress>"
         "<RecordFile>recordings/a&amp;b.wav</RecordFile><Duration>3600</Duration><Append>false</Append>"
         "<PlayFile>audio_moh/beep.wav</PlayFile><SIP-ID>c5@h</SIP-ID></sns:SetRecording>"},
        {"SetRecording stop", [] { post_set_recording(str("7"), str("tape"), str(), false, true, str()); }, true,
         "<sns:SetRecording><CallID>7</CallID><ID>tape</ID><RecordCompress>false</RecordCompress>"
         "<RecordFile></RecordFile><Append>true</Append></sns:SetRecording>"},
        {"SetMuteRecording", [] { post_set_mute_recording(str("7"), true); }, true,
         "<sns:SetMuteRecording><CallID>7</CallID><Mute>true</Mute></sns:SetMuteRecording>"},
        {"ChangeRecordFilename",
         [] { post_change_record_filename(str("7"), str("tape"), str("recordings/4711-x.wav")); }, true,
         "<sns:ChangeRecordFilename><CallID>7</CallID><ID>tape</ID><RecordFile>recordings/4711-x.wav</RecordFile>"
         "</sns:ChangeRecordFilename>"},
        {"DeleteFile", [] { post_delete_file(str("recordings/<1>.wav"), true); }, true,
         "<sns:DeleteFile><Name>recordings/&lt;1&gt;.wav</Name><Cache>true</Cache></sns:DeleteFile>"},
        {"FileWritten", [] { post_file_written(str("recordings/m&1.wav")); }, false,
         "<sns:FileWritten><File>recordings/m&amp;1.wav</File></sns:FileWritten>"},
    };
    ASSERT_NO_FATAL_FAILURE(expect_builder_texts(cases));
    // Without max_rec_duration the call limit applies.
    ctrl_write_registry(setting::max_rec_duration, str(), false);
    ctrl_write_registry(setting::max_call_duration, str("3601"), false);
    clear_bus_queues();
    post_set_recording(str("7"), str("record"), str("recordings/x.wav"), false, false, str());
    ASSERT_EQ(to_server().size(), 1u);
    EXPECT_NE(to_server()[0].find("<Duration>3601</Duration>"), std::string::npos) << to_server()[0];
}

TEST_F(recording_messages, named_recordings_of_a_port) {
    open_port(5, "c5@h");
    open_port(6, "c6@h");
    on_server([] { add_rtp_destination(5, 6); });
    port_dialog(6).play_loop = true;
    tarvsrv_post(
        wrap_soap_envelope(str("<sns:SetRecording><CallID>5</CallID><ID>record</ID>"
                               "<RecordFile>recordings/2026/a.wav</RecordFile><PlayFile>beep.wav</PlayFile>"
                               "</sns:SetRecording>")));
    post_set_recording(str("5"), str("tape"), str("recordings/t.wav"), true, true, str());
    deliver_to_server();
    call_port_dialog::recording* record = recording_of(5, "record");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(s(record->recorder.file), "recordings/2026/a.wav");
    EXPECT_EQ(record->recorder.limit, 60000) << "600 s when Duration is missing";
    EXPECT_EQ(record->recorder.format, wav_recorder::format_ulaw);
    EXPECT_EQ(file_type(str("recordings/2026")), str::c_dir);
    call_port_dialog::recording* tape = recording_of(5, "tape");
    ASSERT_NE(tape, nullptr);
    EXPECT_EQ(tape->recorder.format, wav_recorder::format_gsm);
    EXPECT_EQ(tape->recorder.limit, 360000);
    EXPECT_TRUE(tape->recorder.header) << "appending to a file that does not exist writes a header";
    // The prompt reaches both parties; their flags stay.
    EXPECT_EQ(s(port_dialog(5).play_list), "beep.wav");
    EXPECT_EQ(s(port_dialog(6).play_list), "beep.wav");
    EXPECT_TRUE(port_dialog(6).play_loop);
    EXPECT_EQ(s(port_dialog(5).reader.file), "beep.wav") << "the prompt is opened at once";
    EXPECT_EQ(run_audio_thread(), 2) << "and read for each party";

    // Stopping one ID leaves the other running; its file is reported once
    // the audio file thread has written the rest.
    post_set_recording(str("5"), str("record"), str(), false, false, str());
    post_set_recording(str("5"), str("never-started"), str(), false, false, str());
    deliver_to_server();
    EXPECT_EQ(recording_of(5, "record"), nullptr);
    EXPECT_NE(recording_of(5, "tape"), nullptr);
    EXPECT_EQ(run_audio_thread(), 1);
    EXPECT_EQ(to_control(),
              std::vector<std::string>{"<sns:FileWritten><File>recordings/2026/a.wav</File></sns:FileWritten>"});
    deliver_to_control();
    EXPECT_EQ(call_control_seen.written_files, std::vector<str>{str("recordings/2026/a.wav")});

    // Restarting an ID closes its running file first.
    post_set_recording(str("5"), str("tape"), str("recordings/u.wav"), false, false, str());
    deliver_to_server();
    EXPECT_EQ(audio_requests(), std::vector<std::string>{"3 recordings/t.wav"});
    EXPECT_EQ(s(recording_of(5, "tape")->recorder.file), "recordings/u.wav");

    // Mute and unmute.
    post_set_mute_recording(str("5"), true);
    deliver_to_server();
    EXPECT_TRUE(port_dialog(5).recording_mute);
    post_set_mute_recording(str("5"), false);
    deliver_to_server();
    EXPECT_FALSE(port_dialog(5).recording_mute);
}

TEST_F(recording_messages, refused_and_ignored_recordings) {
    use_port(7);
    open_port(5, "c5@h");
    struct {
        const char* body;
        const char* line;  // logged, or empty
    } cases[] = {
        {"<CallID>7</CallID><ID>record</ID><RecordFile>recordings/x.wav</RecordFile><PlayFile>p.wav</PlayFile>",
         "8 Call port is empty for call_id 7"},
        {"<CallID>5</CallID><ID>record</ID><RecordFile>../x.wav</RecordFile>",
         "3 Call port 5: recording record into ../x.wav refused"},
        {"<CallID>5</CallID><ID>record</ID><RecordFile>/tmp/x.wav</RecordFile>",
         "3 Call port 5: recording record into /tmp/x.wav refused"},
        {"<CallID>5</CallID><ID>record</ID><RecordFile>recordings/x.wav</RecordFile><Duration>99999999999</Duration>",
         "3 Call port 5: recording record into recordings/x.wav refused"},
        {"<CallID>600</CallID><ID>record</ID><RecordFile>recordings/x.wav</RecordFile>",
         "3 lookup_index error: Call port index is 600"},
    };
    for (const auto& c : cases) {
        clear_log();
        tarvsrv_post(wrap_soap_envelope(str("<sns:SetRecording>") + z(c.body) + str("</sns:SetRecording>")));
        deliver_to_server();
        EXPECT_TRUE(was_logged(c.line)) << c.body << "\n" << log_text();
    }
    EXPECT_TRUE(port_dialog(7).play_list.empty()) << "a free port does not even play the prompt";
    EXPECT_TRUE(port_dialog(5).recordings.empty());
    EXPECT_NE(file_type(str("recordings")), str::c_dir);
}

TEST_F(recording_messages, recording_to_a_sip_destination) {
    open_port(5, "c5@h");
    port_dialog(5).local_identity.assign(str("\"Desk\" <sip:41@example.com>;tag=own"));
    port_dialog(5).remote_identity.assign(str("\"Caller\" <sip:0301234@example.com>;tag=far"));
    post_set_recording(str("5"), str("record"), str("sips:recorder@rec.example.com"), false, false, str());
    deliver_to_server();
    EXPECT_TRUE(port_dialog(5).recordings.empty());
    EXPECT_NE(file_type(str("sips:recorder@rec.example.com")), str::c_file);
    ASSERT_EQ(call_ports[5].listeners.size(), 1u);
    int m = *call_ports[5].listeners.begin();
    use_port(m);
    const call_port_dialog& d = port_dialog(m);
    EXPECT_TRUE(d.set_up_by_control);
    EXPECT_FALSE(d.dtmf_report);
    EXPECT_EQ(s(d.local_identity.get_uri().text()), "sip:0301234@example.com");
    EXPECT_EQ(s(d.local_identity.get_display_name()), "Caller");
    EXPECT_FALSE(d.local_identity.get_tag().empty());
    EXPECT_FALSE(d.local_identity.get_tag() == str("far"));
    EXPECT_EQ(s(d.remote_identity.get_uri().text()), "sip:41@example.com");
    EXPECT_TRUE(d.remote_identity.get_tag().empty());
    ASSERT_EQ(port_media(m).route.size(), 1u);
    EXPECT_EQ(s(port_media(m).route[0].get_uri().text()), "sips:recorder@rec.example.com");
    EXPECT_EQ(d.dialog_actions, std::vector<str>{str("invite")});
    call_port_map.clear();

    // No free port.
    for (int i = 0; i < call_port_count; i++)
        if (!call_ports[i].in_use) {
            call_ports[i].in_use = true;
            use_port(i);
        }
    clear_log();
    post_set_recording(str("5"), str("record"), str("sip:recorder@rec.example.com"), false, false, str());
    call_port_map.insert({str("c5@h"), 5});
    deliver_to_server();
    EXPECT_EQ(count_logged("Cannot allocate Call-ID "), 1) << log_text();
}

TEST_F(recording_messages, renaming_and_deleting_files) {
    open_port(5, "c5@h");
    post_change_record_filename(str("5"), str("tape"), str("recordings/new.wav"));
    deliver_to_server();
    EXPECT_TRUE(audio_requests().empty()) << "no recording under the ID";

    ASSERT_TRUE(write_file(str("data"), str("recordings/old.wav")));
    on_server([] { set_recording(5, str("tape"), str("recordings/old.wav"), false, 60, false); });
    post_change_record_filename(str("5"), str("tape"), str("recordings/4711/new.wav"));
    deliver_to_server();
    EXPECT_EQ(s(recording_of(5, "tape")->recorder.file), "recordings/4711/new.wav");
    EXPECT_EQ(run_audio_thread(), 1);
    EXPECT_EQ(s(load_file(str("recordings/4711/new.wav"))), "data");

    // Cache only keeps the file; otherwise it goes; both leave the cache.
    ASSERT_TRUE(write_file(str("x"), str("recordings/a.wav")));
    ASSERT_TRUE(write_file(str("x"), str("recordings/b.wav")));
    {
        mutex_hold hold(wav_cache_mutex, "test", __LINE__);
        wav_cache[str("recordings/a.wav")].contents = str("x");
        wav_cache[str("recordings/b.wav")].contents = str("x");
    }
    post_delete_file(str("recordings/a.wav"), true);
    post_delete_file(str("recordings/b.wav"), false);
    post_delete_file(str("../outside.wav"), false);
    deliver_to_server();
    EXPECT_EQ(audio_requests(),
              (std::vector<std::string>{"1 recordings/a.wav cache", "1 recordings/b.wav", "1 ../outside.wav cache"}));
    EXPECT_TRUE(was_logged("3 Not deleting ../outside.wav: not below the root directory"));
    EXPECT_EQ(run_audio_thread(), 3);
    EXPECT_EQ(file_type(str("recordings/a.wav")), str::c_file);
    EXPECT_NE(file_type(str("recordings/b.wav")), str::c_file);
    mutex_hold hold(wav_cache_mutex, "test", __LINE__);
    EXPECT_TRUE(wav_cache.empty());
}

}  // namespace
