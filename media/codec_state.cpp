// Decoding of RTP payloads to internal samples and encoding back, per codec.
// GSM and G.729 states come from their libraries and are made on first use,
// so that a port that never codes them costs nothing; G.726 and G.722 keep
// their adaptive states in the codec state itself.
// bcg729's headers declare C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <gsm.h>

#include <cstring>

#include "media/codecs.h"

namespace {

constexpr int gsm_frame_bytes = 33;
constexpr int wav49_block_bytes = 65;
constexpr int gsm_frame_samples = 160;
constexpr int g729_frame_bytes = 10;
constexpr int g729_frame_samples = 80;

int16_t sample_at(const char* p, int i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

}  // namespace

codec_state::codec_state() { reset(); }

codec_state::codec_state(const codec_state&) : codec_state() {}

codec_state& codec_state::operator=(const codec_state& other) {
    if (this != &other) reset();
    return *this;
}

codec_state::~codec_state() {
    release_gsm();
    release_g729();
}

void codec_state::release_gsm() {
    if (gsm_decoder) gsm_destroy(gsm_decoder);
    if (gsm_encoder) gsm_destroy(gsm_encoder);
    gsm_decoder = gsm_encoder = nullptr;
    wav49_decoder.reset();
}

void codec_state::release_g729() {
    if (g729_encoder) closeBcg729EncoderChannel(g729_encoder);
    if (g729_decoder) closeBcg729DecoderChannel(g729_decoder);
    g729_encoder = nullptr;
    g729_decoder = nullptr;
}

void codec_state::reset() {
    release_gsm();
    release_g729();
    encoder_leftover.clear();
    decoder_leftover.clear();
    g726_init(g726_encoder, 4);
    g726_init(g726_decoder, 4);
    g722 = g722_codec();
    codec = -1;
}

void codec_state::reset_encoder(int with_codec) {
    if (with_codec == codec_gsm && gsm_encoder) {
        gsm_destroy(gsm_encoder);
        gsm_encoder = nullptr;
    } else if (with_codec == codec_g729 && g729_encoder) {
        closeBcg729EncoderChannel(g729_encoder);
        g729_encoder = nullptr;
    }
}

str codec_state::decode(int with_codec, const str& payload, bool whole) {
    if (!codec_is_coded(with_codec)) return str();
    codec = with_codec;
    int n = payload.length();
    const unsigned char* p = payload.udata();
    switch (with_codec) {
    case codec_internal: return payload;
    case codec_ulaw:
    case codec_alaw: {
        // Straight into the string: every packet of a transcoded call comes
        // this way, and a scratch vector cost it an allocation more.
        // The law's table is taken once, not looked up again per byte.
        str out;
        if (n <= 0 || !out.writable(2 * n)) return str();
        char* o = out.writable_data();
        const int16_t* table = g711_decode_table(with_codec);
        for (int i = 0; i < n; i++) std::memcpy(o + 2 * i, &table[p[i]], 2);
        return out;
    }
    case codec_l16: {
        std::vector<int16_t> out(static_cast<size_t>(n / 2));
        for (int i = 0; i + 1 < n; i += 2)
            out[static_cast<size_t>(i / 2)] = static_cast<int16_t>((p[i] << 8) | p[i + 1]);
        return str(out.data(), 2 * (n / 2));
    }
    case codec_g726: {
        // RFC 3551 packing: the first code word in the low four bits.
        std::vector<int16_t> out(static_cast<size_t>(2 * n));
        for (int i = 0; i < n; i++) {
            out[static_cast<size_t>(2 * i)] = g726_decode(g726_decoder, p[i] & 0x0f);
            out[static_cast<size_t>(2 * i + 1)] = g726_decode(g726_decoder, p[i] >> 4);
        }
        return str(out.data(), 4 * n);
    }
    case codec_g722: {
        std::vector<int16_t> out(static_cast<size_t>(n));
        g722.decode(n, p, out.data());
        return str(out.data(), 2 * n);
    }
    case codec_g729: {
        if (!g729_decoder) g729_decoder = initBcg729DecoderChannel();
        int frames = n / g729_frame_bytes;
        std::vector<int16_t> out(static_cast<size_t>(frames * g729_frame_samples));
        for (int f = 0; f < frames; f++)
            bcg729Decoder(g729_decoder, p + f * g729_frame_bytes, g729_frame_bytes, 0, 0, 0,
                          out.data() + f * g729_frame_samples);
        return str(out.data(), 2 * frames * g729_frame_samples);
    }
    case codec_gsm: {
        if (n > 0) {
            if (!gsm_decoder) gsm_decoder = gsm_create();
            std::vector<int16_t> out;
            // libgsm reads the frames in place without changing them.
            gsm_byte* frames = const_cast<gsm_byte*>(p);
            if (n % gsm_frame_bytes == 0) {
                out.resize(static_cast<size_t>(n / gsm_frame_bytes * gsm_frame_samples));
                for (int f = 0; f < n / gsm_frame_bytes; f++)
                    gsm_decode(gsm_decoder, frames + f * gsm_frame_bytes, out.data() + f * gsm_frame_samples);
            } else {
                // Microsoft GSM (WAV49): 65-byte blocks of two frames.
                int blocks = n / wav49_block_bytes;
                out.resize(static_cast<size_t>(blocks * 2 * gsm_frame_samples));
                for (int b = 0; b < blocks; b++)
                    wav49_decoder.decode_block(p + b * wav49_block_bytes, out.data() + b * 2 * gsm_frame_samples);
            }
            decoder_leftover = str(out.data(), 2 * static_cast<int>(out.size()));
        }
        if (whole || decoder_leftover.length() <= 2 * 80) {
            str all = decoder_leftover;
            decoder_leftover.clear();
            return all;
        }
        str first = decoder_leftover.left(2 * 80);
        decoder_leftover = decoder_leftover.substr(2 * 80);
        return first;
    }
    default: return str();
    }
}

str codec_state::encode(int with_codec, const str& samples) {
    if (!codec_is_coded(with_codec)) return str();
    codec = with_codec;
    if (with_codec != codec_gsm) encoder_leftover.clear();
    int n = samples.length() / 2;
    const char* p = samples.data();
    switch (with_codec) {
    case codec_internal: return samples.left(2 * n);
    case codec_ulaw:
    case codec_alaw: {
        str out;
        if (n <= 0 || !out.writable(n)) return str();
        g711_encode(with_codec, p, n, out.writable_data());
        return out;
    }
    case codec_l16: {
        std::vector<unsigned char> out(static_cast<size_t>(2 * n));
        for (int i = 0; i < n; i++) {
            uint16_t v = static_cast<uint16_t>(sample_at(p, i));
            out[static_cast<size_t>(2 * i)] = static_cast<unsigned char>(v >> 8);
            out[static_cast<size_t>(2 * i + 1)] = static_cast<unsigned char>(v & 0xff);
        }
        return str(out.data(), 2 * n);
    }
    case codec_g726: {
        std::vector<unsigned char> out(static_cast<size_t>(n / 2));
        for (int i = 0; i + 1 < n; i += 2) {
            int first = g726_encode(g726_encoder, sample_at(p, i));
            int second = g726_encode(g726_encoder, sample_at(p, i + 1));
            out[static_cast<size_t>(i / 2)] = static_cast<unsigned char>(first | (second << 4));
        }
        return str(out.data(), n / 2);
    }
    case codec_g722: {
        std::vector<int16_t> in(static_cast<size_t>(n));
        if (n > 0) std::memcpy(in.data(), p, static_cast<size_t>(2 * n));
        std::vector<uint8_t> out(static_cast<size_t>(n));
        g722.encode(n, in.data(), out.data());
        return str(out.data(), n);
    }
    case codec_g729: {
        if (!g729_encoder) g729_encoder = initBcg729EncoderChannel(0);  // no VAD: fixed 10-byte frames
        int frames = n / g729_frame_samples;
        std::vector<int16_t> in(static_cast<size_t>(frames * g729_frame_samples));
        if (frames > 0) std::memcpy(in.data(), p, in.size() * 2);
        std::vector<uint8_t> out(static_cast<size_t>(frames * g729_frame_bytes));
        for (int f = 0; f < frames; f++) {
            uint8_t length = 0;
            bcg729Encoder(g729_encoder, in.data() + f * g729_frame_samples, out.data() + f * g729_frame_bytes, &length);
        }
        return str(out.data(), frames * g729_frame_bytes);
    }
    case codec_gsm: {
        encoder_leftover += samples.left(2 * n);
        int frames = encoder_leftover.length() / (2 * gsm_frame_samples);
        if (frames == 0) return str();
        if (!gsm_encoder) gsm_encoder = gsm_create();
        std::vector<int16_t> in(static_cast<size_t>(frames * gsm_frame_samples));
        std::memcpy(in.data(), encoder_leftover.data(), in.size() * 2);
        std::vector<gsm_byte> out(static_cast<size_t>(frames * gsm_frame_bytes));
        for (int f = 0; f < frames; f++)
            gsm_encode(gsm_encoder, in.data() + f * gsm_frame_samples, out.data() + f * gsm_frame_bytes);
        encoder_leftover = encoder_leftover.substr(frames * 2 * gsm_frame_samples);
        return str(out.data(), frames * gsm_frame_bytes);
    }
    default: return str();
    }
}

str codec_state::encode_g711_payload(int to_codec, int from_codec, const str& payload) {
    int n = payload.length();
    str out;
    if (n > 0 && !out.writable(n)) return str();
    unsigned char* o = n > 0 ? reinterpret_cast<unsigned char*>(out.writable_data()) : nullptr;
    if (encode_g711_payload_into(to_codec, from_codec, payload, o) <= 0) return str();
    return out;
}

int codec_state::encode_g711_into(int to_codec, const int16_t* samples, int n, unsigned char* out) {
    if (to_codec != codec_ulaw && to_codec != codec_alaw) return -1;
    codec = to_codec;
    encoder_leftover.clear();
    if (n <= 0) return 0;
    g711_encode(to_codec, reinterpret_cast<const char*>(samples), n, reinterpret_cast<char*>(out));
    return n;
}

int codec_state::encode_g711_payload_into(int to_codec, int from_codec, const str& payload, unsigned char* out) {
    const unsigned char* table = g711_recode_table(from_codec, to_codec);
    if (!table) return -1;
    codec = to_codec;
    encoder_leftover.clear();
    int n = payload.length();
    if (n <= 0) return 0;
    const unsigned char* in = payload.udata();
    for (int i = 0; i < n; i++) out[i] = table[in[i]];
    return n;
}
