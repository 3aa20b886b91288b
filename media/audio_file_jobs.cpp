// The audio file thread, the WAV cache, the reader and the recorder.
#include "media/audio_file_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <set>
#include <vector>

#include "bus/recording_messages.h"
#include "core/byte_order.h"
#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "media/wav_format.h"

mutex audio_file_mutex;
std::list<audio_file_request> audio_file_requests;
mutex wav_cache_mutex;
std::map<str, read_cache> wav_cache;
int64_t wav_cache_limit = 32 * 1024 * 1024;
int wav_load_limit = 16 * 1024 * 1024;
bool wav_cache_keep_all = false;

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;

uint64_t cache_clock = 0;  // under wav_cache_mutex

// Recordings whose file could not be written: their later blocks are
// dropped and their end is not reported as written. Audio file thread only.
std::set<str> failed_recordings;

// Under audio_file_mutex: set while the thread works on a request it took
// off the list, cleared when it finds the list empty.
bool audio_file_thread_busy = false;

bool take_cached_here(const audio_file_request& r);

void queue_request(const audio_file_request& request, bool may_take_here) {
    {
        mutex_hold hold(audio_file_mutex, "queue_audio_file_request", __LINE__);
        // With nothing queued and nothing under way the cache is what every
        // request so far made of it, so a request that needs no disk is
        // done here as the thread would do it next, sparing its wake-up.
        if (may_take_here && audio_file_requests.empty() && !audio_file_thread_busy && take_cached_here(request))
            return;
        audio_file_requests.push_back(request);
    }
    audio_file_semaphore.signal();
}

}  // namespace

// ---- requests ------------------------------------------------------------------------

void queue_audio_file_request(const audio_file_request& request) { queue_request(request, false); }

// A play file's open and close come with each call that plays one (the
// ring-back); the file is nearly always cached already.
void read_open(const str& name, bool keep, bool pin) {
    audio_file_request r;
    r.kind = audio_file_request::open;
    r.name = name;
    r.keep = keep;
    r.pin = pin;
    queue_request(r, true);
}

void read_close(const str& name) {
    audio_file_request r;
    r.kind = audio_file_request::close;
    r.name = name;
    queue_request(r, true);
}

void append_something(const str& name, const str& data, int codec, bool create, bool finish, int total, bool extend) {
    audio_file_request r;
    r.kind = audio_file_request::append;
    r.name = name;
    r.data = data;
    r.codec = codec;
    r.create = create;
    r.finish = finish;
    r.total = total;
    r.extend = extend;
    queue_audio_file_request(r);
}

void delete_something(const str& name, bool cache) {
    audio_file_request r;
    r.kind = audio_file_request::remove;
    r.name = name;
    r.cache_only = cache;
    queue_audio_file_request(r);
}

// ---- the cache -----------------------------------------------------------------------

namespace {

void drop_cache_entry(const str& name) {
    mutex_hold hold(wav_cache_mutex, "drop_cache_entry", __LINE__);
    wav_cache.erase(name);
}

// Under wav_cache_mutex: idle entries go, least recently used first, while
// the cache holds more than its limit. Pinned and played entries stay.
void trim_cache() {
    int64_t total = 0;
    for (const auto& e : wav_cache) total += e.second.contents.length();
    while (total > wav_cache_limit) {
        auto victim = wav_cache.end();
        for (auto it = wav_cache.begin(); it != wav_cache.end(); ++it) {
            if (it->second.open_count > 0 || it->second.pin) continue;
            if (victim == wav_cache.end() || it->second.last_use < victim->second.last_use) victim = it;
        }
        if (victim == wav_cache.end()) return;
        total -= victim->second.contents.length();
        wav_cache.erase(victim);
    }
}

// The bytes of a play file; empty for a name outside the audio folders, a
// file that is not a regular file, or one above the load limit.
str load_play_file(const str& name) {
    if (!audio_path_allowed(name)) {
        log_line(log_media, level_warning, "audio: Refusing to play %s: not a file of the audio or recordings folders",
                 &name);
        return str();
    }
    if (file_type(name) != str::c_file) return str();
    int size = file_size(name);
    if (size > wav_load_limit) {
        log_line(log_media, level_warning, "audio: File %s is too large to play (%d bytes)", &name, size);
        return str();
    }
    return load_file(name, 1);
}

// Under wav_cache_mutex: one more reader of a cached entry.
void count_reader(read_cache& entry, const audio_file_request& r) {
    entry.open_count++;
    entry.last_use = ++cache_clock;
    if (r.keep) entry.keep = true;
    if (r.pin) entry.pin = true;
}

// Under wav_cache_mutex: one reader less of a cached entry; the last one
// lets it go unless it is kept.
void uncount_reader(std::map<str, read_cache>::iterator it) {
    if (it->second.open_count > 0) it->second.open_count--;
    if (it->second.open_count == 0) {
        if (!it->second.keep && !wav_cache_keep_all)
            wav_cache.erase(it);
        else
            trim_cache();
    }
}

// Under audio_file_mutex, the thread idle: an open of a cached file or a
// close of one, done as the thread does it; false for anything else (a
// file to load, a close the thread reports as not found).
bool take_cached_here(const audio_file_request& r) {
    if (r.kind != audio_file_request::open && r.kind != audio_file_request::close) return false;
    mutex_hold hold(wav_cache_mutex, "take_cached_here", __LINE__);
    auto it = wav_cache.find(r.name);
    if (it == wav_cache.end()) return false;
    if (r.kind == audio_file_request::open)
        count_reader(it->second, r);
    else
        uncount_reader(it);
    return true;
}

void process_open_request(const audio_file_request& r) {
    {
        mutex_hold hold(wav_cache_mutex, "process_open_request", __LINE__);
        auto it = wav_cache.find(r.name);
        if (it != wav_cache.end()) {
            count_reader(it->second, r);
            return;
        }
    }
    str contents = load_play_file(r.name);
    mutex_hold hold(wav_cache_mutex, "process_open_request", __LINE__);
    read_cache& entry = wav_cache[r.name];
    entry.contents = contents;
    entry.keep = entry.keep || r.keep;
    entry.pin = entry.pin || r.pin;
    entry.open_count++;
    entry.last_use = ++cache_clock;
    trim_cache();
}

void process_close_request(const audio_file_request& r) {
    mutex_hold hold(wav_cache_mutex, "process_close_request", __LINE__);
    auto it = wav_cache.find(r.name);
    if (it == wav_cache.end()) {
        log_line(log_media, level_warning, "audio: File %s not found in the cache for closing", &r.name);
        return;
    }
    uncount_reader(it);
}

// ---- appending -----------------------------------------------------------------------

bool write_all(int fd, const char* data, int64_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, size_t(n));
        if (w <= 0) return false;
        data += w;
        n -= w;
    }
    return true;
}

bool write_at(int fd, int64_t offset, uint32_t value) {
    char b[4];
    store_le32(b, value);
    return ::pwrite(fd, b, 4, offset) == 4;
}

// The header part of an open file, enough for the chunk walk to reach "data".
wav_layout layout_of(int fd) {
    str head;
    char buffer[4096];
    for (int64_t at = 0; at < 65536;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        head.append(buffer, int(n));
        at += n;
        wav_layout w = wav_walk_chunks(head);
        if (w.has_data || w.oversized || !w.riff) return w;
    }
    return wav_walk_chunks(head);
}

bool matches_codec(const wav_layout& w, int codec) {
    if (!w.riff || !w.has_data || w.channels != 1 || w.rate != 8000) return false;
    if (codec == wav_format_gsm) return w.format == wav_format_gsm;
    return w.format == wav_format_pcm && w.bits == 16;
}

// Positions an existing file for more audio: a pad byte or anything after
// the audio is cut off, and GSM audio to whole blocks, so new blocks follow
// the old ones exactly.
bool prepare_extension(int fd, const str& name, int codec) {
    wav_layout w = layout_of(fd);
    if (!matches_codec(w, codec)) {
        log_line(log_media, level_error, "audio: Cannot add to %s: not a WAV file of the recording's format", &name);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    int64_t available = int64_t(st.st_size) - w.data_start;
    int64_t length = w.data_length;
    // A file whose header was never finished counts all its bytes.
    if (length == 0 || length > available) length = available;
    if (codec == wav_format_gsm) length -= length % wav_gsm_block;
    if (ftruncate(fd, w.data_start + length) != 0) return false;
    return ::lseek(fd, 0, SEEK_END) >= 0;
}

// The sizes of the whole file: RIFF size, data size and, for GSM, the
// sample count; with a pad byte after odd audio.
bool finish_header(int fd, int codec) {
    wav_layout w = layout_of(fd);
    if (!w.has_data) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    int64_t length = int64_t(st.st_size) - w.data_start;
    if (length < 0 || length >= 0x7fffff00) return false;
    if (codec == wav_format_gsm) {
        int64_t whole = length - length % wav_gsm_block;
        if (whole != length) {
            if (ftruncate(fd, w.data_start + whole) != 0) return false;
            length = whole;
        }
    }
    int64_t end = w.data_start + length;
    if (length & 1) {
        char zero = 0;
        if (::pwrite(fd, &zero, 1, end) != 1) return false;
        end++;
    }
    if (!write_at(fd, 4, uint32_t(end - 8))) return false;
    if (!write_at(fd, w.data_start - 4, uint32_t(length))) return false;
    if (w.fact_offset > 0 && !write_at(fd, w.fact_offset, uint32_t(length / wav_gsm_block * wav_gsm_block_samples)))
        return false;
    return true;
}

void process_append_request(const audio_file_request& r) {
    bool ok = audio_path_allowed(r.name);
    if (!ok)
        log_line(log_media, level_error, "audio: Refusing to write %s: not a file of the recordings or audio folders",
                 &r.name);
    if (r.create) failed_recordings.erase(r.name);
    if (failed_recordings.count(r.name)) ok = false;
    if (ok) {
        int flags = r.create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR;
        str path = r.name;
        int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            log_line(log_media, level_error, "audio: Cannot open %s for writing", &r.name);
            ok = false;
        } else {
            if (r.create) {
                str h = wav_header(r.codec, 0, true);
                ok = write_all(fd, h.data(), h.length());
            } else if (r.extend) {
                ok = prepare_extension(fd, r.name, r.codec);
            } else {
                ok = ::lseek(fd, 0, SEEK_END) >= 0;
            }
            if (ok && !r.data.empty()) ok = write_all(fd, r.data.data(), r.data.length());
            if (ok && r.finish) ok = finish_header(fd, r.codec);
            if (::close(fd) != 0) ok = false;
            if (!ok) log_line(log_media, level_error, "audio: Writing %s failed", &r.name);
        }
    }
    drop_cache_entry(r.name);
    if (!ok) failed_recordings.insert(r.name);
    if (!r.finish) return;
    bool failed = failed_recordings.erase(r.name) > 0;
    if (failed) {
        log_line(log_media, level_error, "audio: Recording %s was not written completely", &r.name);
        return;
    }
    post_file_written(r.name);
}

void process_delete_request(const audio_file_request& r) {
    if (!r.cache_only) {
        if (audio_path_allowed(r.name))
            remove_file(r.name, 1);
        else
            log_line(log_media, level_error,
                     "audio: Refusing to delete %s: not a file of the recordings or audio folders", &r.name);
    }
    drop_cache_entry(r.name);
}

void process_rename_request(const audio_file_request& r) {
    if (!audio_path_allowed(r.name) || !audio_path_allowed(r.new_name)) {
        log_line(log_media, level_error, "audio: Refusing to rename %s to %s", &r.name, &r.new_name);
        failed_recordings.insert(r.new_name);
    } else {
        make_parent_directories(r.new_name);
        rename_file(r.name, r.new_name);
        if (failed_recordings.erase(r.name)) failed_recordings.insert(r.new_name);
    }
    drop_cache_entry(r.name);
}

}  // namespace

int run_audio_file_requests() {
    int done = 0;
    for (;;) {
        audio_file_request r;
        {
            mutex_hold hold(audio_file_mutex, "run_audio_file_requests", __LINE__);
            audio_file_thread_busy = !audio_file_requests.empty();
            if (!audio_file_thread_busy) return done;
            r = audio_file_requests.front();
            audio_file_requests.pop_front();
        }
        done++;
        switch (r.kind) {
        case audio_file_request::open: process_open_request(r); break;
        case audio_file_request::close: process_close_request(r); break;
        case audio_file_request::append: process_append_request(r); break;
        case audio_file_request::remove: process_delete_request(r); break;
        case audio_file_request::rename: process_rename_request(r); break;
        default: break;
        }
    }
}

namespace {

// Folders of recordings by date nest a few levels deep, never more.
constexpr int recording_folder_depth = 4;

int finish_cut_off_in(const str& folder, int depth) {
    int finished = 0;
    str listing = list_directory(folder, false);
    while (!listing.empty()) {
        str name = listing.cut_line().trim(str(" \t\r\n"));
        // Temporary files of whole-file writes are not recordings.
        if (name.empty() || name.at(0) == '.') continue;
        str path = folder + str("/") + name;
        if (!name.right(4).equals(".wav")) {
            struct stat folder_stat;
            if (depth > 0 && ::lstat(path.c_str(), &folder_stat) == 0 && S_ISDIR(folder_stat.st_mode))
                finished += finish_cut_off_in(path, depth - 1);
            continue;
        }
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st;
        wav_layout w = layout_of(fd);
        // A recording starts with every size 0 and gets them at its end; a
        // process ended before that leaves the zeros (or, cut off later, a
        // data size beyond the file). Anything else is left as it is.
        bool cut_off = false;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && matches_codec(w, w.format)) {
            int64_t available = int64_t(st.st_size) - w.data_start;
            char riff[4];
            bool fresh = ::pread(fd, riff, 4, 4) == 4 && std::memcmp(riff, "\0\0\0\0", 4) == 0;
            cut_off = available > 0 && ((fresh && w.data_length == 0) || int64_t(w.data_length) > available);
        }
        if (cut_off) {
            if (finish_header(fd, w.format)) {
                finished++;
                log_line(log_media, level_warning, "audio: Recording %s was cut off; its header now counts its audio",
                         &path);
            } else {
                log_line(log_media, level_error, "audio: Cannot finish the header of %s", &path);
            }
        }
        ::close(fd);
    }
    return finished;
}

}  // namespace

int finish_cut_off_recordings(const str& folder) { return finish_cut_off_in(folder, recording_folder_depth); }

void* audio_func(void*) {
    // Recordings a killed process left open get their sizes before any
    // reader or new recording meets them.
    finish_cut_off_recordings(str("recordings"));
    for (;;) {
        audio_file_semaphore.wait();
        run_audio_file_requests();
    }
    return nullptr;
}

int wav_cache_count() {
    mutex_hold hold(wav_cache_mutex, "wav_cache_count", __LINE__);
    return int(wav_cache.size());
}

str get_audio_stat() { return str_format("WAV cache: %d", wav_cache_count()); }

str get_cache_filenames() {
    mutex_hold hold(wav_cache_mutex, "get_cache_filenames", __LINE__);
    str out;
    for (const auto& e : wav_cache) {
        if (!out.empty()) out += ", ";
        out += e.first;
    }
    return out;
}

// ---- the reader ----------------------------------------------------------------------

void wav_reader::open(const str& name, bool keep, bool pin) {
    close();
    if (name.empty()) {
        log_line(log_media, level_error, "Trying to open file without filename");
        return;
    }
    if (name.length() > 5 && name.left(5) == "space") {
        str n = name.substr(5);
        if (n.is_integer() && n.length() <= 6 && n.to_int() > 0) {
            file = str("space");
            loaded = true;
            format = wav_format_silence;
            playable = true;
            data_start = 0;
            position = 0;
            speed = 1;
            data_length = n.to_int() * 1600;
            return;
        }
    }
    file = name;
    read_open(name, keep, pin);
}

void wav_reader::close() {
    if (!file.empty() && file != "space") read_close(file);
    file = str();
    contents = str();
    decoded = str();
    loaded = false;
    data_length = 0;
    data_start = 0;
    position = 0;
    format = 0;
    sample_bytes = 2;
    playable = false;
    speed = 1;
}

void read_header(wav_reader& reader) {
    {
        mutex_hold hold(wav_cache_mutex, "read_header", __LINE__);
        auto it = wav_cache.find(reader.file);
        if (it != wav_cache.end()) {
            reader.contents = it->second.contents;
            reader.loaded = true;
        }
    }
    if (!reader.loaded) return;
    wav_layout w = wav_walk_chunks(reader.contents);
    if (!w.has_format || !w.has_data) return;
    reader.format = w.format;
    reader.data_start = w.data_start;
    // Audio cut short by the end of the file ends the play early.
    int available = reader.contents.length() - w.data_start;
    reader.data_length = w.data_length < available ? w.data_length : available;
    reader.swap_bytes = host_big_endian;
    if (w.channels != 1)
        log_line(log_media, level_warning, "WAV: File %s has %d channels (should be 1)", &reader.file, w.channels);
    if (w.rate != 8000)
        log_line(log_media, level_warning, "WAV: File %s has a sampling rate of %d (should be 8000)", &reader.file,
                 w.rate);
    // Only formats the reader turns into 16-bit samples are played; others
    // play as an empty file rather than as noise.
    reader.playable = true;
    if (w.format == wav_format_pcm && w.bits == 16)
        reader.sample_bytes = 2;
    else if (w.format == wav_format_pcm && w.bits == 8)
        reader.sample_bytes = 1;
    else if (w.format == wav_format_ulaw || w.format == wav_format_alaw)
        reader.sample_bytes = 1;
    else if (w.format == wav_format_float && w.bits == 32)
        reader.sample_bytes = 4;
    else if (w.format == wav_format_gsm)
        reader.gsm.reset();
    else
        reader.playable = false;
    if (!reader.playable)
        log_line(log_media, level_warning, "WAV: File %s has a format the system cannot play (format %d, %d bits)",
                 &reader.file, w.format, w.bits);
}

namespace {

int16_t sample_of(const wav_reader& r, const uint8_t* p) {
    if (r.format == wav_format_ulaw) return wav_ulaw_sample(p[0]);
    if (r.format == wav_format_alaw) return wav_alaw_sample(p[0]);
    if (r.sample_bytes == 1) return int16_t((int(p[0]) - 128) * 256);
    if (r.sample_bytes == 4) {
        uint32_t bits = load_le32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        if (!(f == f)) return 0;
        float v = f * 32768.0f;
        if (v > 32767.0f) return 32767;
        if (v < -32768.0f) return -32768;
        return int16_t(v);
    }
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

}  // namespace

str wav_reader::read_frame(int len) {
    if (speed == 0) return str(char(0), len);
    if (!loaded) {
        read_header(*this);
        if (!loaded) return str(char(0), len);
    }
    if (file.empty() || len <= 0) return str();
    if (format == wav_format_silence) {
        if (data_length < position + len) return str();
        position += len;
        return str(char(0), len);
    }
    if (!playable) return str();
    if (format == wav_format_gsm) {
        while (decoded.length() < len) {
            int64_t at = data_start + position;
            if (at + wav_gsm_block > contents.length()) return str();
            advance(wav_gsm_block);
            int16_t samples[wav_gsm_block_samples];
            gsm.decode_block(contents.udata() + at, samples);
            decoded.append(samples, sizeof samples);
        }
        str out = decoded.left(len);
        decoded = decoded.substr(len);
        return out;
    }
    int samples = len / 2;
    if (samples <= 0) return str();
    str out;
    if (!out.writable(samples * 2)) return str();
    if (!read_samples(reinterpret_cast<int16_t*>(out.writable_data()), samples)) return str();
    return out;
}

bool wav_reader::read_samples(int16_t* out, int samples) {
    if (speed == 0 || !loaded || file.empty() || !playable || format == wav_format_silence ||
        format == wav_format_gsm || samples <= 0)
        return false;
    int64_t n = int64_t(samples) * sample_bytes;
    if (data_length < position + n) return false;
    if (data_start + position + n > contents.length()) return false;
    const uint8_t* p = contents.udata() + data_start + position;
    // Straight into the caller's buffer: prompts and the ring-back play a
    // frame every 10 ms on the RTP thread. A G.711 file takes its law's
    // table once, not per sample.
    const int16_t* table = g711_decode_table(format == wav_format_ulaw   ? codec_ulaw
                                             : format == wav_format_alaw ? codec_alaw
                                                                         : -1);
    if (table && sample_bytes == 1) {
        for (int i = 0; i < samples; i++) out[i] = table[p[i]];
    } else {
        for (int i = 0; i < samples; i++) out[i] = sample_of(*this, p + int64_t(i) * sample_bytes);
    }
    advance(int(n));
    return true;
}

void wav_reader::skip(int ms) {
    if (file.empty()) return;
    int64_t bytes = format == wav_format_gsm ? int64_t(ms / 40) * wav_gsm_block : int64_t(ms / 10) * 80 * sample_bytes;
    if (bytes <= 0) return;
    position += bytes;
    if (position > data_length) position = data_length;
    if (position < 0) position = 0;
}

void wav_reader::rewind() {
    if (file.empty()) return;
    if (format == wav_format_gsm) gsm.reset();
    position = 0;
}

int wav_reader::duration_ms() const {
    if (file.empty()) return 0;
    if (format == wav_format_gsm) return data_length / wav_gsm_block * 40;
    if (format == wav_format_silence) return data_length / 160 * 10;
    return data_length / (80 * sample_bytes) * 10;
}

// ---- the recorder --------------------------------------------------------------------

void wav_recorder::start(const str& name, int codec, int limit_units, bool append) {
    close();
    file = name;
    format = codec;
    limit = limit_units;
    header = true;
    extend = false;
    if (append && name.file_exists()) {
        header = false;
        extend = true;
    }
    swap_bytes = host_big_endian;
    if (codec == format_gsm) gsm.reset();
}

void wav_recorder::write(const str& frame) {
    if (file.empty()) return;
    bytes_received += frame.length();
    if (bytes_received <= 410) return;
    held.push_back(frame);
    if (int64_t(held.size()) * frame.length() > 2050) {
        encode(held.front());
        held.pop_front();
    }
}

void wav_recorder::encode(const str& frame) {
    if (units >= limit) return;
    if (format == format_gsm) {
        carry += frame;
        while (carry.length() >= 640 && units < limit) {
            int16_t samples[wav_gsm_block_samples];
            std::memcpy(samples, carry.data(), sizeof samples);
            carry = carry.substr(640);
            units += 4;
            uint8_t block[wav_gsm_block];
            gsm.encode_block(samples, block);
            buffered.append(block, wav_gsm_block);
            bytes_written += wav_gsm_block;
        }
    } else {
        units += frame.length() / 160;
        if (swap_bytes) {
            str swapped = frame;
            char* p = swapped.writable_data();
            for (int i = 0; i + 1 < swapped.length(); i += 2) std::swap(p[i], p[i + 1]);
            buffered += swapped;
        } else {
            buffered += frame;
        }
        bytes_written += frame.length();
    }
    // Some 4 s of audio in either format go to the file at a time: a
    // process ended in the middle of a message loses no more than that.
    if (buffered.length() > (format == format_gsm ? 100 * wav_gsm_block : 64000)) {
        append_something(file, buffered, format, header, false, bytes_written, extend);
        header = false;
        extend = false;
        buffered = str();
    }
}

void wav_recorder::close() {
    if (!file.empty()) append_something(file, buffered, format, header, true, bytes_written, extend);
    file = str();
    buffered = str();
    held.clear();
    carry = str();
    limit = 0;
    units = 0;
    bytes_received = 0;
    bytes_written = 0;
    format = 0;
    header = true;
    extend = false;
}

void change_filename(wav_recorder& recorder, const str& new_name) {
    audio_file_request r;
    r.kind = audio_file_request::rename;
    r.name = recorder.file;
    r.new_name = new_name;
    queue_audio_file_request(r);
    recorder.file = new_name;
}
