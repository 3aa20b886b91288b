// The audio file thread and what the media side asks of it. The threads
// that carry media never touch a file: they queue requests (open, close,
// append, delete, rename) and go on; the thread works through them in
// order, loads play files whole into the WAV cache, from which readers take
// their bytes, appends recordings and reports finished ones to the control
// side with FileWritten. The request list and the cache have a lock each,
// never held while the disk is busy; only a producer that finds the thread
// idle holds both (the list's first), to count a reader of a cached file
// in or out itself instead of waking the thread for it.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "bus/recording_messages.h"
#include "core/file.h"
#include "core/mutex.h"
#include "core/str.h"
#include "media/audio_files.h"
#include "media/wav49.h"

// ---- the audio file thread's requests --------------------------------------------
struct audio_file_request {
    static constexpr int remove = 1;  // drop from the cache; delete unless cache_only
    static constexpr int rename = 2;  // name -> new_name
    static constexpr int append = 3;  // data to the end of the file (create: a new file)
    static constexpr int open = 5;    // load into the cache, or count one more reader
    static constexpr int close = 6;   // one reader less
    int kind = 0;
    str name;
    str new_name;
    str data;             // append: the bytes to write
    int codec = 0;        // append: 49 GSM (WAV49 blocks), anything else 16-bit PCM
    bool keep = false;    // open: stays cached after the last close
    bool pin = false;     // open: never evicted for space (music on hold)
    bool create = false;  // append: truncate and write a fresh header
    bool extend = false;  // append: the first block added to an existing file
    bool finish = false;  // append: the last block; patch the header, report
    int total = 0;        // append with finish: audio bytes this recording wrote; the
                          // header is patched from the whole file, which may hold more
    bool cache_only = false;
};

extern mutex audio_file_mutex;
extern std::list<audio_file_request> audio_file_requests;

void queue_audio_file_request(const audio_file_request& request);
// The producers; none waits for the work.
void read_open(const str& name, bool keep, bool pin = false);
void read_close(const str& name);
void append_something(const str& name, const str& data, int codec, bool create, bool finish, int total,
                      bool extend = false);
// A file no longer wanted: the thread removes it unless cache is set, and
// drops it from the read cache in both cases.
void delete_something(const str& name, bool cache);

// Works through the queued requests, oldest first; returns how many. The
// audio file thread runs it after every wake-up.
int run_audio_file_requests();
// Finishes the headers of the folder's WAV recordings that a process ended
// before their end left with the sizes of a fresh recording (or sizes beyond
// the file): they then count the audio the file holds. Returns how many.
int finish_cut_off_recordings(const str& folder);
// The thread body. Never returns.
void* audio_func(void*);

// ---- the WAV cache ------------------------------------------------------------------
struct read_cache {
    int open_count = 0;
    bool keep = false;
    bool pin = false;
    uint64_t last_use = 0;  // larger is more recent
    str contents;           // empty when the file could not be read
};
extern mutex wav_cache_mutex;
extern std::map<str, read_cache> wav_cache;
// Bytes the cache may hold in files nobody plays; beyond it the least
// recently used of them go, except pinned ones.
extern int64_t wav_cache_limit;
// Files larger than this are not loaded (they play as empty).
extern int wav_load_limit;
// Set by --flash: entries stay after their last close.
extern bool wav_cache_keep_all;

// "WAV cache: %d".
str get_audio_stat();
// The number of files the WAV cache holds.
int wav_cache_count();
// The cached names in key order, joined by ", ".
str get_cache_filenames();

// ---- the reader of a play list ----------------------------------------------------
struct wav_reader {
    str file;      // the open file, "space" for silence, empty when closed
    str contents;  // the file's bytes, from the cache
    str decoded;   // GSM: samples decoded but not yet handed out
    bool loaded = false;
    int data_length = 0;
    int data_start = 0;
    int64_t position = 0;  // in bytes of the file's data
    int speed = 1;
    int format = 0;         // 1 PCM, 3 float, 6 A-law, 7 u-law, 49 GSM, 255 silence; 0 unknown
    int sample_bytes = 2;   // bytes of one sample in the file
    bool playable = false;  // a format the reader converts; others play as empty
    bool swap_bytes = false;
    wav49_coder gsm;

    // Closes first. "space<N>" (N > 0) is N x 100 ms of silence; any other
    // name is loaded by the audio file thread, silence until then.
    void open(const str& name, bool keep, bool pin = false);
    void close();
    // One frame of len bytes of 16-bit samples, or empty at the end.
    str read_frame(int len);
    // The next n samples written to out, as read_frame would give them, for
    // a loaded file of samples (PCM, float or G.711) that has n more; false,
    // and nothing read, for any other (read_frame then does it).
    bool read_samples(int16_t* out, int n);
    void set_speed(int value) { speed = value; }
    void skip(int ms);
    void rewind();
    int duration_ms() const;
    bool is_loaded() const { return !file.empty() && loaded; }

    // After a read of n file bytes the position moves by speed x n; going
    // back past the start stops there and pauses.
    void advance(int n) {
        int64_t next = position + int64_t(speed) * n;
        if (next < 0) {
            position = 0;
            speed = 0;
            return;
        }
        position = next;
    }
};
// Takes the contents from the cache once they are there and reads the header.
void read_header(wav_reader& reader);

// ---- a recorder of a port ----------------------------------------------------------
struct wav_recorder {
    static constexpr int format_gsm = 49;
    static constexpr int format_ulaw = 7;  // recorded as 16-bit PCM
    str file;                              // empty while not running
    int format = format_ulaw;
    int limit = 0;  // in units of 10 ms
    int units = 0;
    bool header = true;   // the next block creates the file with its header
    bool extend = false;  // the next block is the first added to an existing file
    int64_t bytes_received = 0;
    int bytes_written = 0;
    std::list<str> held;  // the newest frames, held back
    str carry;            // GSM: samples not yet compressed
    str buffered;         // bytes not yet handed to the audio file thread
    bool swap_bytes = false;
    wav49_coder gsm;

    wav_recorder() = default;
    // A copy starts idle: one recording has one writer, and the copy's end
    // must not finish the original's file.
    wav_recorder(const wav_recorder&) {}
    wav_recorder& operator=(const wav_recorder& other) {
        if (this != &other) close();
        return *this;
    }
    ~wav_recorder() { close(); }

    // Any running file is finished first. units is the longest recording in
    // 10 ms units. With append an existing non-empty file is added to.
    void start(const str& name, int codec, int limit_units, bool append);
    // One frame of 16-bit samples (normally 160 bytes).
    void write(const str& frame);
    // Hands over the rest; the thread finishes the file and reports it.
    void close();
    bool running() const { return !file.empty(); }

    void encode(const str& frame);
};

// The recorder's file written so far gets the new name, which the recorder
// writes on from now on.
void change_filename(wav_recorder& recorder, const str& new_name);
