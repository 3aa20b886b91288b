// The WAV files the system plays and writes: one channel at 8000 samples
// per second, 16-bit PCM with a 44-byte header or GSM 06.10 in WAV49 blocks
// with a 60-byte header. Also the chunk walk shared by the reader, the
// upload check and the joining of two files, the sample expansions of the
// byte formats, and the check that confines outside file names to the
// audio and recordings folders. No state and no locks; only the joining
// touches files.
#pragma once

#include <cstdint>

#include "core/str.h"

constexpr int wav_format_pcm = 1;
constexpr int wav_format_float = 3;
constexpr int wav_format_alaw = 6;
constexpr int wav_format_ulaw = 7;
constexpr int wav_format_gsm = 49;
constexpr int wav_format_silence = 255;

constexpr int wav_pcm_header_size = 44;
constexpr int wav_gsm_header_size = 60;
constexpr int wav_gsm_block = 65;           // two GSM 06.10 frames, 320 samples
constexpr int wav_gsm_block_samples = 320;  // 40 ms

// What the chunk walk found in a file's bytes.
struct wav_layout {
    bool riff = false;        // "RIFF" .. "WAVE"
    bool has_format = false;  // a "fmt " chunk came before the data
    bool has_data = false;
    bool oversized = false;  // a chunk size of 2^31 or more was met
    int format = 0;          // the 16-bit format tag
    int channels = 0;
    int rate = 0;
    int bits = 0;
    int data_start = 0;   // offset of the first audio byte
    int data_length = 0;  // as the chunk header gives it
    int fact_offset = 0;  // offset of the "fact" sample count; 0 none
};

// Walks the chunks from offset 12: 8-byte headers, bodies padded to an even
// length, until "fmt " and "data" have both been seen. A "data" chunk before
// any "fmt " is skipped. Sizes of 2^31 or more stop the walk (oversized).
wav_layout wav_walk_chunks(const str& contents);

// The header template of a recording: GSM for codec 49, else 16-bit PCM,
// with the sizes for data_length bytes of audio; fresh gives the header a
// recording starts with, every size 0 until the end patches them.
str wav_header(int codec, int data_length, bool fresh);

// Sample of one byte of an 8-bit u-law or A-law file.
int16_t wav_ulaw_sample(uint8_t c);
int16_t wav_alaw_sample(uint8_t c);

// Why an uploaded file cannot be played: the dictionary item of the
// reason, its English words (with {0} for the value, where there is one)
// and the value; an empty item when it is a mono 8000 Hz file of 16-bit
// PCM or GSM 06.10 with its audio.
struct wav_problem {
    const char* item = "";
    const char* english = "";
    int value = 0;
};
wav_problem wav_upload_check(const str& contents);
// The same in English words for the uploader; empty for a playable file.
str wav_upload_problem(const str& contents);
bool is_valid_wav(const str& contents);

// The audio of a WAV file as 16-bit PCM, for players that decode neither
// GSM 06.10 nor G.711 files (the browsers): a mono 8000 Hz file of GSM
// (whole blocks), u-law or A-law comes back decoded in a file with a
// 44-byte header, a 16-bit PCM file as it is. Empty for anything else, and
// for a file without audio.
str wav_as_pcm(const str& contents);

// Writes to target a file with the audio of first followed by the audio of
// second. Both must have the same format (tag, channels, rate and sample
// size): otherwise "Cannot append %s to %s: Different codec" is logged,
// nothing is written and false returned, so the caller keeps its new
// recording. GSM audio is cut to whole blocks. False also when the target
// cannot be written.
bool append_wav_file(const str& target, const str& first, const str& second);

// Whether a file name that came from outside (a play list, an IVR server,
// a web form, a bus message) may be used: a relative path below a folder
// "recordings" or "audio_<something>", with no empty, "." or ".." parts, no
// backslash and no control characters. "space<N>" silences are not files
// and are checked by the reader, not here.
bool audio_path_allowed(const str& name);
