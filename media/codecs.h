// The codec registry: codec numbers and their names, the system's own
// payload-type mapping (`local_codec_maping`) with its preference order,
// per-call payload maps (`codec_map`) and the coding state of one stream
// (`codec_state`). G.711 u-law and A-law are coded here; the names of the
// other codecs are known so that a peer's SDP can be read, but they are not
// offered until they can be coded. Server side: the tables are changed only
// under srv_run_mutex (start-up and a change of codec_preference).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// Codec numbers. The codecs that have a static payload type use it as their
// number; names first seen in a peer's SDP get numbers from 256 up.
constexpr int codec_ulaw = 0;
constexpr int codec_g726 = 2;
constexpr int codec_gsm = 3;
constexpr int codec_alaw = 8;
constexpr int codec_g722 = 9;
constexpr int codec_l16 = 10;
constexpr int codec_cn = 13;
constexpr int codec_g729 = 18;
constexpr int codec_dtmf = 101;
constexpr int codec_internal = 200;  // 16-bit linear samples, never on the wire

// Payload types in both directions and the preference list of one side.
class codec_map {
public:
    std::map<int, int> payload_to_codec;
    std::map<int, int> codec_to_payload;
    std::vector<int> preference;

    // Enters the pair; a payload type or codec already present keeps its first partner.
    void add(int payload_type, int codec);
    void clear();
    int codec_of_payload(int payload_type) const;  // -1 when absent
    int payload_of_codec(int codec) const;         // -1 when absent
    bool empty() const { return payload_to_codec.empty(); }
};

// The system's own payload types: 0 PCMU, 8 PCMA, 13 CN and 101
// telephone-event, with the preference list from codec_preference
// (telephone-event last).
extern codec_map local_codec_maping;

// Interns the codec names and builds the local codec map from the setting
// codec_preference (start-up, and again whenever that setting changes).
void init_codecs();
// Rebuilds only the preference list of local_codec_maping.
void load_local_codec_preference();

// The codec of an encoding name ("PCMU/8000", "telephone-event/8000/1"):
// compared in lower case and cut to name and rate; a name not seen before
// gets the next new number.
int codec_id(const str& encoding_name);
// "pcmu/8000", "telephone-event/8000", ...; empty for a number that names no codec.
str codec_name(int codec);
// A payload-type number of local_codec_maping or a short name ("ulaw",
// "pcma", "g729", ...); negative when none.
int codec_of_text(const str& text);
int local_payload_type(int codec);
int local_codec_of_payload(int payload_type);
// The codec can be encoded and decoded by codec_state.
bool codec_is_coded(int codec);

// Coding state of one direction of a stream. G.711 keeps no state; the
// record exists so that the stateful codecs can keep theirs.
class codec_state {
public:
    int codec = -1;  // the codec last used; -1 after reset

    void reset() { codec = -1; }
    // 16-bit linear samples (host order) of the payload; empty for a codec
    // that is not coded.
    str decode(int with_codec, const str& payload);
    // The payload of the samples (16-bit, host order; an odd last byte is
    // ignored); empty for a codec that is not coded.
    str encode(int with_codec, const str& samples);
    void reset_encoder(int with_codec) { codec = with_codec; }
};

// One sample each way, as in ITU-T G.711.
unsigned char linear_to_ulaw(int sample);
int ulaw_to_linear(unsigned char code);
unsigned char linear_to_alaw(int sample);
int alaw_to_linear(unsigned char code);
