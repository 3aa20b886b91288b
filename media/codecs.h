// The codec registry: codec numbers interned from SDP names, the system's
// own payload-type mapping (`local_codec_maping`) with its preference order,
// per-call payload maps (`codec_map`) and the coding state of one stream
// direction (`codec_state`): G.711, G.722, G.726-32, GSM 06.10, G.729 Annex
// A and L16 to and from the internal samples. Server side: the tables are
// read and changed under srv_run_mutex (start-up, SDP, a change of
// codec_preference).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "media/g722.h"
#include "media/g726.h"
#include "media/wav49.h"

// Codec numbers, process-local (never stored or sent; the name is). The
// nine known names are interned first, in this order, so the numbers are
// fixed; names first met in an SDP get 10, 11, ... in order of appearance.
constexpr int codec_internal = 0;  // 16-bit linear samples in host order, never on the wire
constexpr int codec_dtmf = 1;      // telephone-event/8000
constexpr int codec_ulaw = 2;      // pcmu/8000
constexpr int codec_alaw = 3;      // pcma/8000
constexpr int codec_gsm = 4;       // gsm/8000
constexpr int codec_g726 = 5;      // g726-32/8000
constexpr int codec_g722 = 6;      // g722/8000
constexpr int codec_g729 = 7;      // g729/8000
constexpr int codec_cn = 8;        // cn/8000
constexpr int codec_l16 = 9;       // l16/8000

// Payload types in both directions and the preference list of one side.
class codec_map {
public:
    // Changed only through add and clear, which keep the arrays below in step.
    std::map<int, int> payload_to_codec;
    std::map<int, int> codec_to_payload;
    std::vector<int> preference;

    // Enters the pair; a payload type or codec already present keeps its first partner.
    void add(int payload_type, int codec);
    void clear();
    int codec_of_payload(int payload_type) const;  // -1 when absent
    int payload_of_codec(int codec) const;         // -1 when absent
    bool empty() const { return payload_to_codec.empty(); }
    // Asks for the cache lines that both look-ups read for the lower
    // payload types and codecs, ahead of a packet that will look them up.
    void prefetch_lookups() const {
        __builtin_prefetch(codec_by_payload_);
        __builtin_prefetch(payload_by_codec_);
    }

private:
    // Both look-ups run for every RTP packet: the pairs of the RTP payload
    // types (0 to 127) and of the lower codec numbers are also kept by
    // index, as the partner plus one (0: not in the array, ask the map).
    static constexpr int fast_codecs = 32;
    uint16_t codec_by_payload_[128] = {};
    uint16_t payload_by_codec_[fast_codecs] = {};
};

// The system's own payload types: 0 PCMU, 8 PCMA, 3 GSM, 2 G.726-32, 9
// G.722, 101 telephone-event, 18 G.729, 13 CN; its preference list comes
// from codec_preference (telephone-event last).
extern codec_map local_codec_maping;

// Interns the codec names and builds the local codec map from the setting
// codec_preference (start-up, and again whenever that setting changes).
void init_codecs();
// Rebuilds only the preference list of local_codec_maping.
void load_local_codec_preference();

// The codec of an encoding name ("PCMU/8000", "telephone-event/8000/1"):
// lower-cased and cut to name and rate, "g729a/8000" taken as G.729; a name
// not seen before gets the next new number.
int codec_id(const str& encoding_name);
// "pcmu/8000", "telephone-event/8000", ...; empty for a number that names no codec.
str codec_name(int codec);
// A payload-type number of local_codec_maping, or a codec name without its
// rate ("pcmu", "g722", a name an SDP brought) or one of the aliases "ulaw",
// "alaw", "g726" and "g729a"; -1 when none.
int codec_of_text(const str& text);
int local_payload_type(int codec);
int local_codec_of_payload(int payload_type);
// The codec can be encoded and decoded by codec_state. A codec that is known
// by name only is neither offered nor accepted, and never coded as another.
bool codec_is_coded(int codec);

struct gsm_state;
struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

// Coding state of one direction of a stream: the adaptive states of the
// stateful codecs and, for GSM, the samples that do not fill a frame.
// Internal samples are 16-bit signed linear at 8000 Hz in host order.
// Copying gives a fresh state: coding history belongs to one stream.
class codec_state {
public:
    int codec = -1;  // the codec last used; -1 after reset

    codec_state();
    codec_state(const codec_state&);
    codec_state& operator=(const codec_state&);
    ~codec_state();

    // Starts every codec afresh and drops the samples left over, for a new
    // call: nothing of the last call's audio or adaptation carries over.
    void reset();
    // Internal samples of the payload. With whole clear, GSM hands out its
    // decoded samples 10 ms (80 samples) per call, the rest on the next
    // calls (with an empty payload); with whole set, all at once. Empty for
    // comfort noise and for a codec that is not coded.
    str decode(int with_codec, const str& payload, bool whole = true);
    // The payload of the samples (an odd last byte is ignored). GSM keeps
    // samples that do not fill a 160-sample frame for the next call; G.729
    // drops those beyond the last whole 80. Empty for comfort noise and for
    // a codec that is not coded.
    str encode(int with_codec, const str& samples);
    // Starts the encoder of GSM or G.729 afresh (a new talkspurt).
    void reset_encoder(int with_codec);
    // What encode(to_codec, samples) gives for the samples of a G.711
    // payload, with the same effect on this (encoding) state, one table
    // look-up a byte; both codecs must be G.711 (else empty).
    str encode_g711_payload(int to_codec, int from_codec, const str& payload);
    // The same written to out (room for the payload's length), for a
    // caller that builds its packet itself; the payload's length, or -1
    // (nothing written) when either codec is not G.711.
    int encode_g711_payload_into(int to_codec, int from_codec, const str& payload, unsigned char* out);
    // What encode(to_codec, samples) gives for n samples, written to out
    // (room for n bytes); n, or -1 (nothing written) when to_codec is not
    // G.711.
    int encode_g711_into(int to_codec, const int16_t* samples, int n, unsigned char* out);

private:
    // Beside codec: recoding a G.711 frame reads and writes only these
    // three, and they share the state's first cache line.
    str encoder_leftover;
    str decoder_leftover;
    gsm_state* gsm_decoder = nullptr;  // created on first use
    gsm_state* gsm_encoder = nullptr;
    wav49_coder wav49_decoder;  // a peer sending Microsoft GSM blocks
    bcg729EncoderChannelContextStruct_struct* g729_encoder = nullptr;
    bcg729DecoderChannelContextStruct_struct* g729_decoder = nullptr;
    g726_state g726_encoder;
    g726_state g726_decoder;
    g722_codec g722;

    void release_gsm();
    void release_g729();
};

// One sample each way, as in ITU-T G.711 (16-bit samples; u-law codes the
// top 14 bits, A-law the top 13).
unsigned char linear_to_ulaw(int sample);
int ulaw_to_linear(unsigned char code);
unsigned char linear_to_alaw(int sample);
int alaw_to_linear(unsigned char code);
// The samples of a G.711 law's 256 codes (u-law or A-law), as
// ulaw_to_linear and alaw_to_linear give them; null for any other codec.
const int16_t* g711_decode_table(int codec);
// Codes n 16-bit samples (host order, unaligned) into n bytes of a G.711
// law, each as linear_to_ulaw or linear_to_alaw codes it; false, and
// nothing written, for any other codec.
bool g711_encode(int codec, const char* samples, int n, char* out);
// For a pair of G.711 laws (u-law or A-law each): by code of the first, the
// code the second law gives its sample, as decoding and encoding again
// would. Null for any other codec.
const unsigned char* g711_recode_table(int from_codec, int to_codec);
