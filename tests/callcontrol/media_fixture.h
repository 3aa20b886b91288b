// Shared by the playback, recording and dialog event tests: the dialog
// fixture with the media families' handlers entered, and the media keeps,
// audio file requests and music receivers of the touched ports emptied
// after each test.
#pragma once

#include "bus/dialog_event_messages.h"
#include "bus/recording_messages.h"
#include "callcontrol/call_dialog_event_handlers.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_recording_handlers.h"
#include "callport/call_port_media.h"
#include "callport/port_dialog_event_handlers.h"
#include "callport/port_playback_handlers.h"
#include "callport/port_recording_handlers.h"
#include "dialog_fixture.h"
#include "media/audio_file_jobs.h"
#include "media/moh_source.h"

class media_test : public dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        install_playback_handlers();
        install_recording_handlers();
        install_port_recording_handlers();
        install_dialog_event_handlers();
        install_port_event_handlers();
        drop_audio_requests();
    }
    void TearDown() override {
        for (int p : ports_used) clear_call_port_media(p);
        drop_audio_requests();
        confmixs.clear();
        moh_rtps.clear();
        moh_stream_senders.clear();
        dialog_test::TearDown();
    }
    static void drop_audio_requests() {
        mutex_hold hold(audio_file_mutex, "media_test", __LINE__);
        audio_file_requests.clear();
        mutex_hold cache_hold(wav_cache_mutex, "media_test", __LINE__);
        wav_cache.clear();
    }
    static std::vector<std::string> audio_requests() {
        mutex_hold hold(audio_file_mutex, "media_test", __LINE__);
        std::vector<std::string> out;
        for (const audio_file_request& r : audio_file_requests)
            out.push_back(std::to_string(r.kind) + " " + s(r.name) + (r.new_name.empty() ? "" : " " + s(r.new_name)) +
                          (r.cache_only ? " cache" : ""));
        return out;
    }
    // A caller that has proven the credentials of an extension.
    static void authenticate(int port) {
        call_port_dialog& d = port_dialog(port);
        d.policy_received = true;
        d.policy_trunk = false;
        d.username = str("alice");
        d.caller_authenticated = true;
    }
};
