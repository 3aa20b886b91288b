// The WAV layouts and the chunk walk. All numbers in the files are
// little-endian; the walk reads them byte by byte, so the host's order does
// not matter here.
#include "media/wav_format.h"

#include "core/byte_order.h"
#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "media/wav49.h"

namespace {

uint32_t le32(const str& s, int at) {
    return uint32_t(uint8_t(s.at(at))) | uint32_t(uint8_t(s.at(at + 1))) << 8 | uint32_t(uint8_t(s.at(at + 2))) << 16 |
           uint32_t(uint8_t(s.at(at + 3))) << 24;
}

bool is_riff_wave(const str& s) { return s.length() >= 12 && s.substr(0, 4) == "RIFF" && s.substr(8, 4) == "WAVE"; }

}  // namespace

wav_layout wav_walk_chunks(const str& contents) {
    wav_layout w;
    if (!is_riff_wave(contents)) return w;
    w.riff = true;
    int64_t at = 12;
    const int64_t total = contents.length();
    while (at + 8 <= total && !(w.has_format && w.has_data)) {
        str id = contents.substr(int(at), 4);
        uint32_t size = le32(contents, int(at) + 4);
        if (size >= 0x80000000u) {
            w.oversized = true;
            return w;
        }
        int64_t body = at + 8;
        if (id == "fmt ") {
            w.has_format = true;
            auto byte_at = [&](int64_t k) {
                return k < int64_t(size) && body + k < total ? int(uint8_t(contents.at(int(body + k)))) : 0;
            };
            w.format = byte_at(0) | byte_at(1) << 8;
            w.channels = byte_at(2) | byte_at(3) << 8;
            w.rate = byte_at(4) | byte_at(5) << 8 | byte_at(6) << 16 | byte_at(7) << 24;
            w.bits = byte_at(14) | byte_at(15) << 8;
        } else if (id == "fact") {
            if (size >= 4) w.fact_offset = int(body);
        } else if (id == "data" && w.has_format) {
            w.has_data = true;
            w.data_start = int(body);
            w.data_length = int(size);
        }
        // Odd-sized chunks are followed by one pad byte.
        at = body + int64_t(size) + (size & 1);
    }
    return w;
}

str wav_header(int codec, int data_length, bool fresh) {
    str h;
    const bool gsm = codec == wav_format_gsm;
    const uint32_t d = uint32_t(data_length);
    const uint32_t pad = d & 1;
    h += "RIFF";
    append_le32(h, fresh ? 0 : d + (gsm ? 52 : 36) + pad);
    h += "WAVEfmt ";
    append_le32(h, gsm ? 20 : 16);
    append_le16(h, gsm ? wav_format_gsm : wav_format_pcm);
    append_le16(h, 1);
    append_le32(h, 8000);
    append_le32(h, gsm ? 1625 : 16000);
    append_le16(h, gsm ? wav_gsm_block : 2);
    append_le16(h, gsm ? 0 : 16);
    if (gsm) {
        append_le16(h, 2);
        append_le16(h, wav_gsm_block_samples);
        h += "fact";
        append_le32(h, 4);
        append_le32(h, d / wav_gsm_block * wav_gsm_block_samples);
    }
    h += "data";
    append_le32(h, d);
    return h;
}

// The same expansions as the G.711 codec, so a prompt sounds the same from
// a file as from the wire.
int16_t wav_ulaw_sample(uint8_t c) { return int16_t(ulaw_to_linear(c)); }
int16_t wav_alaw_sample(uint8_t c) { return int16_t(alaw_to_linear(c)); }

wav_problem wav_upload_check(const str& contents) {
    if (!is_riff_wave(contents)) return {"wav_not_riff", "The file is not a WAV file (no RIFF WAVE header)"};
    wav_layout w = wav_walk_chunks(contents);
    if (w.oversized) return {"wav_oversized", "The WAV file has a chunk of 2 GB or more"};
    if (!w.has_format) return {"wav_no_format", "The WAV file has no format chunk"};
    if (w.format != wav_format_pcm && w.format != wav_format_gsm)
        return {"wav_format", "The WAV file has audio format {0}; only 16-bit PCM and GSM 06.10 are accepted",
                w.format};
    if (w.format == wav_format_pcm && w.bits != 16)
        return {"wav_bits", "The WAV file has {0} bits per sample; only 16-bit PCM is accepted", w.bits};
    if (w.channels != 1) return {"wav_channels", "The WAV file has {0} channels; only mono is accepted", w.channels};
    if (w.rate != 8000)
        return {"wav_rate", "The WAV file has a sampling rate of {0} Hz; only 8000 Hz is accepted", w.rate};
    if (!w.has_data) return {"wav_no_data", "The WAV file has no audio data"};
    return {};
}

str wav_upload_problem(const str& contents) {
    wav_problem problem = wav_upload_check(contents);
    str text(problem.english);
    int at = text.find(str("{0}"));
    return at < 0 ? text : text.left(at) + str(problem.value, 0) + text.substr(at + 3);
}

bool is_valid_wav(const str& contents) { return wav_upload_problem(contents).empty(); }

str wav_as_pcm(const str& contents) {
    wav_layout w = wav_walk_chunks(contents);
    if (!w.has_data) return str();
    // A data chunk longer than the file is read as far as the file goes.
    int available = contents.length() - w.data_start;
    int n = w.data_length < available ? w.data_length : available;
    if (n <= 0) return str();
    if (w.format == wav_format_pcm && w.bits == 16) return contents;
    if (w.channels != 1 || w.rate != 8000) return str();
    const uint8_t* audio = contents.udata() + w.data_start;
    str samples;
    if (w.format == wav_format_gsm) {
        int blocks = n / wav_gsm_block;
        if (blocks == 0) return str();
        wav49_coder coder;
        int16_t block[wav_gsm_block_samples];
        for (int b = 0; b < blocks; b++) {
            coder.decode_block(audio + b * wav_gsm_block, block);
            for (int16_t v : block) append_le16(samples, uint16_t(v));
        }
    } else if (w.format == wav_format_ulaw || w.format == wav_format_alaw) {
        for (int i = 0; i < n; i++)
            append_le16(samples,
                        uint16_t(w.format == wav_format_ulaw ? wav_ulaw_sample(audio[i]) : wav_alaw_sample(audio[i])));
    } else {
        return str();
    }
    return wav_header(wav_format_pcm, samples.length(), false) + samples;
}

namespace {

// The audio of a file and its format; the audio is empty when there is none.
struct wav_audio {
    wav_layout layout;
    str audio;
};

wav_audio audio_of(const str& path) {
    wav_audio a;
    str contents = load_file(path, 1);
    a.layout = wav_walk_chunks(contents);
    if (!a.layout.has_data) return a;
    int available = contents.length() - a.layout.data_start;
    int n = a.layout.data_length < available ? a.layout.data_length : available;
    if (a.layout.format == wav_format_gsm) n -= n % wav_gsm_block;
    a.audio = contents.substr(a.layout.data_start, n);
    return a;
}

bool same_codec(const wav_layout& a, const wav_layout& b) {
    return a.format == b.format && a.channels == b.channels && a.rate == b.rate && a.bits == b.bits;
}

}  // namespace

bool append_wav_file(const str& target, const str& first, const str& second) {
    wav_audio a = audio_of(first);
    wav_audio b = audio_of(second);
    if (!same_codec(a.layout, b.layout) ||
        (a.layout.format != wav_format_pcm && a.layout.format != wav_format_gsm && a.layout.format != 0)) {
        if (log_enabled(log_media, level_notice))
            log_line(log_media, level_notice, "Cannot append %s to %s: Different codec", &first, &second);
        return false;
    }
    int codec = a.layout.format == wav_format_gsm ? wav_format_gsm : wav_format_pcm;
    str out = wav_header(codec, a.audio.length() + b.audio.length(), false);
    out += a.audio;
    out += b.audio;
    if ((a.audio.length() + b.audio.length()) & 1) out.append_char(0);
    return write_file(out, target);
}

bool audio_path_allowed(const str& name) {
    if (name.empty() || name.at(0) == '/') return false;
    for (int i = 0; i < name.length(); i++) {
        int c = uint8_t(name.at(i));
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
    str top = name.field(0, '/');
    if (!(top == "recordings") && !(top.length() > 6 && top.left(6) == "audio_")) return false;
    int parts = 0;
    int begin = 0;
    for (int i = 0; i <= name.length(); i++) {
        if (i == name.length() || name.at(i) == '/') {
            str part = name.substr(begin, i - begin);
            if (part.empty() || part == "." || part == "..") return false;
            parts++;
            begin = i + 1;
        }
    }
    return parts >= 2;
}
