// The codec registry and G.711. Names are interned once at start-up; the
// local map is rebuilt under srv_run_mutex when codec_preference changes.
#include "media/codecs.h"

#include <cstdint>
#include <cstring>

#include "settings/settings_registry.h"

namespace {

// The fixed payload pairs, ready before start-up reads the preference.
codec_map fixed_local_map() {
    codec_map m;
    m.add(0, codec_ulaw);
    m.add(8, codec_alaw);
    m.add(13, codec_cn);
    m.add(101, codec_dtmf);
    m.preference = {codec_ulaw, codec_alaw, codec_dtmf};
    return m;
}

// Codec number -> name; the known names are entered by init_codecs, names
// first seen in an SDP are added as they come.
std::map<int, str>& names() {
    static std::map<int, str>* table = new std::map<int, str>;
    return *table;
}
int next_codec = 256;

void enter_known_names() {
    static const struct {
        int codec;
        const char* name;
    } known[] = {
        {codec_ulaw, "pcmu/8000"},
        {codec_alaw, "pcma/8000"},
        {codec_gsm, "gsm/8000"},
        {codec_g726, "g726-32/8000"},
        {codec_g722, "g722/8000"},
        {codec_g729, "g729/8000"},
        {codec_dtmf, "telephone-event/8000"},
        {codec_cn, "cn/8000"},
        {codec_l16, "l16/8000"},
    };
    for (const auto& k : known) names()[k.codec] = str(k.name);
}

// "PCMU/8000/1" -> "pcmu/8000".
str normalised_name(const str& encoding_name) {
    str lower = encoding_name.trim(str::lws).to_lower();
    int slash = lower.find(str("/"));
    if (slash < 0) return lower;
    int second = lower.substr(slash + 1).find(str("/"));
    return second < 0 ? lower : lower.left(slash + 1 + second);
}

}  // namespace

codec_map local_codec_maping = fixed_local_map();

void codec_map::add(int payload_type, int codec) {
    if (payload_type < 0 || codec < 0) return;
    if (payload_to_codec.count(payload_type) || codec_to_payload.count(codec)) return;
    payload_to_codec[payload_type] = codec;
    codec_to_payload[codec] = payload_type;
}

void codec_map::clear() {
    payload_to_codec.clear();
    codec_to_payload.clear();
    preference.clear();
}

int codec_map::codec_of_payload(int payload_type) const {
    auto it = payload_to_codec.find(payload_type);
    return it == payload_to_codec.end() ? -1 : it->second;
}

int codec_map::payload_of_codec(int codec) const {
    auto it = codec_to_payload.find(codec);
    return it == codec_to_payload.end() ? -1 : it->second;
}

void init_codecs() {
    if (names().empty()) enter_known_names();
    local_codec_maping = fixed_local_map();
    load_local_codec_preference();
}

void load_local_codec_preference() {
    std::vector<int> order;
    str list = get_codec_list();
    for (int i = 0;; i++) {
        str field = list.field(i, ' ');
        if (field.empty()) break;
        int codec = local_codec_of_payload(field.to_int());
        if (codec < 0 || !codec_is_coded(codec)) continue;
        bool seen = false;
        for (int c : order) seen = seen || c == codec;
        if (!seen) order.push_back(codec);
    }
    // No usable codec named: the two every peer understands.
    if (order.empty()) order = {codec_ulaw, codec_alaw};
    order.push_back(codec_dtmf);
    local_codec_maping.preference = order;
}

int codec_id(const str& encoding_name) {
    if (names().empty()) enter_known_names();
    str name = normalised_name(encoding_name);
    if (name.empty()) return -1;
    for (const auto& entry : names())
        if (entry.second == name) return entry.first;
    int codec = next_codec++;
    names()[codec] = name;
    return codec;
}

str codec_name(int codec) {
    if (names().empty()) enter_known_names();
    auto it = names().find(codec);
    return it == names().end() ? str() : it->second;
}

int codec_of_text(const str& text) {
    str t = text.trim(str::lws);
    if (t.empty()) return -1;
    if (t.is_integer()) return t.length() <= 9 ? local_codec_of_payload(t.to_int()) : -1;
    static const struct {
        const char* name;
        int codec;
    } shorts[] = {{"ulaw", codec_ulaw}, {"pcmu", codec_ulaw}, {"alaw", codec_alaw},
                  {"pcma", codec_alaw}, {"gsm", codec_gsm},   {"g726", codec_g726},
                  {"g722", codec_g722}, {"g729", codec_g729}, {"l16", codec_l16}};
    for (const auto& n : shorts)
        if (t.equals_nocase(n.name)) return n.codec;
    return -1;
}

int local_payload_type(int codec) { return local_codec_maping.payload_of_codec(codec); }

int local_codec_of_payload(int payload_type) { return local_codec_maping.codec_of_payload(payload_type); }

bool codec_is_coded(int codec) { return codec == codec_ulaw || codec == codec_alaw; }

// ---- G.711 ------------------------------------------------------------------------

unsigned char linear_to_ulaw(int sample) {
    const int bias = 0x84, clip = 32635;
    int sign = (sample >> 8) & 0x80;
    if (sign) sample = -sample;
    if (sample > clip) sample = clip;
    sample += bias;
    int exponent = 7;
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
    int mantissa = (sample >> (exponent + 3)) & 0x0f;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

int ulaw_to_linear(unsigned char code) {
    code = static_cast<unsigned char>(~code);
    int t = ((code & 0x0f) << 3) + 0x84;
    t <<= (code & 0x70) >> 4;
    return (code & 0x80) ? (0x84 - t) : (t - 0x84);
}

unsigned char linear_to_alaw(int sample) {
    int sign = sample >= 0 ? 0x80 : 0;
    if (!sign) sample = -sample - 1;
    if (sample > 32767) sample = 32767;
    int exponent = 0;
    for (int v = sample >> 8; v > 0 && exponent < 7; v >>= 1) exponent++;
    int mantissa = exponent == 0 ? (sample >> 4) & 0x0f : (sample >> (exponent + 3)) & 0x0f;
    return static_cast<unsigned char>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

int alaw_to_linear(unsigned char code) {
    code ^= 0x55;
    int t = (code & 0x0f) << 4;
    int segment = (code & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return (code & 0x80) ? t : -t;
}

str codec_state::decode(int with_codec, const str& payload) {
    if (!codec_is_coded(with_codec)) return str();
    codec = with_codec;
    int n = payload.length();
    std::vector<int16_t> out(static_cast<size_t>(n));
    const unsigned char* p = payload.udata();
    for (int i = 0; i < n; i++)
        out[static_cast<size_t>(i)] =
            static_cast<int16_t>(with_codec == codec_ulaw ? ulaw_to_linear(p[i]) : alaw_to_linear(p[i]));
    return str(out.data(), 2 * n);
}

str codec_state::encode(int with_codec, const str& samples) {
    if (!codec_is_coded(with_codec)) return str();
    codec = with_codec;
    int n = samples.length() / 2;
    std::vector<unsigned char> out(static_cast<size_t>(n));
    const char* p = samples.data();
    for (int i = 0; i < n; i++) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[static_cast<size_t>(i)] = with_codec == codec_ulaw ? linear_to_ulaw(v) : linear_to_alaw(v);
    }
    return str(out.data(), n);
}
