// What the call ports ask of the audio files: the reader position and
// speed of a play list, the recorders of a port, and the request queue of
// the audio file thread (delete, rename, the last append of a recording,
// notify) with the WAV read cache it keeps. The queue has its own lock,
// held only to take or give a request: the thread never posts to the bus,
// nor touches a file, while holding it.
#pragma once

#include <cstdint>
#include <list>
#include <set>

#include "bus/recording_messages.h"
#include "core/file.h"
#include "core/mutex.h"
#include "core/str.h"
#include "media/audio_files.h"

// ---- the audio file thread's requests --------------------------------------------
struct audio_file_request {
    static constexpr int remove = 1;       // drop from the cache; delete unless cache_only
    static constexpr int rename = 2;       // name -> new_name
    static constexpr int last_append = 3;  // the last data of a recording: report it
    static constexpr int notify = 4;       // report the file
    int kind = 0;
    str name;
    str new_name;
    bool cache_only = false;
};

inline mutex audio_file_mutex;
inline std::list<audio_file_request> audio_file_requests;
// Names whose contents the WAV cache holds; guarded by audio_file_mutex.
inline std::set<str> wav_read_cache;

inline void queue_audio_file_request(const audio_file_request& request) {
    {
        mutex_hold hold(audio_file_mutex, "queue_audio_file_request", __LINE__);
        audio_file_requests.push_back(request);
    }
    audio_file_semaphore.signal();
}

// A file no longer wanted: the thread removes it unless cache is set, and
// drops it from the read cache in both cases.
inline void delete_something(const str& name, bool cache) {
    audio_file_request r;
    r.kind = audio_file_request::remove;
    r.name = name;
    r.cache_only = cache;
    queue_audio_file_request(r);
}

// Works through the queued requests, oldest first; returns how many. The
// audio file thread runs it after every wake-up.
inline int run_audio_file_requests() {
    int done = 0;
    for (;;) {
        audio_file_request r;
        {
            mutex_hold hold(audio_file_mutex, "run_audio_file_requests", __LINE__);
            if (audio_file_requests.empty()) return done;
            r = audio_file_requests.front();
            audio_file_requests.pop_front();
            if (r.kind == audio_file_request::remove || r.kind == audio_file_request::rename)
                wav_read_cache.erase(r.name);
        }
        done++;
        if (r.kind == audio_file_request::remove) {
            if (!r.cache_only) remove_file(r.name, 1);
        } else if (r.kind == audio_file_request::rename) {
            make_parent_directories(r.new_name);
            rename_file(r.name, r.new_name);
        } else if (r.kind == audio_file_request::last_append || r.kind == audio_file_request::notify) {
            post_file_written(r.name);
        }
    }
}

// ---- the reader of a play list ----------------------------------------------------
struct wav_reader {
    int64_t position = 0;  // in bytes of the file's data
    int speed = 1;

    void set_speed(int value) { speed = value; }
    // After a block read the position moves by speed blocks; going back past
    // the start stops there and pauses.
    void advance(int block_length) {
        int64_t next = position + int64_t(speed) * block_length;
        if (next < 0) {
            position = 0;
            speed = 0;
            return;
        }
        position = next;
    }
};

// ---- a recorder of a port ----------------------------------------------------------
struct wav_recorder {
    static constexpr int format_gsm = 49;
    static constexpr int format_ulaw = 7;
    str file;  // empty while not running
    int format = format_ulaw;
    int limit = 0;  // in units of 10 ms
    bool append = false;
    bool header = true;  // the file gets a WAV header when it is started

    // Any running file is closed first; with append, a header is written
    // only for a file that does not exist yet.
    void start(const str& name, int wav_format, int units, bool append_flag) {
        close();
        file = name;
        format = wav_format;
        limit = units;
        append = append_flag;
        header = !append_flag || file_type(name).empty();
    }
    // Writes what is still buffered: the last append request of the file,
    // after which the audio file thread reports it.
    void close() {
        if (file.empty()) return;
        audio_file_request r;
        r.kind = audio_file_request::last_append;
        r.name = file;
        queue_audio_file_request(r);
        file = str();
    }
    bool running() const { return !file.empty(); }
};

// The recorder's file written so far gets the new name, which the recorder
// writes on from now on.
inline void change_filename(wav_recorder& recorder, const str& new_name) {
    audio_file_request r;
    r.kind = audio_file_request::rename;
    r.name = recorder.file;
    r.new_name = new_name;
    queue_audio_file_request(r);
    recorder.file = new_name;
}

// The audio file thread: works through the queued requests after every
// wake-up. Never returns.
inline void* audio_func(void*) {
    for (;;) {
        audio_file_semaphore.wait();
        run_audio_file_requests();
    }
    return nullptr;
}
