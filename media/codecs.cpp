// The codec registry and G.711. Names are interned at start-up and as SDP
// brings new ones; nothing is removed. The local map's preference list is
// rebuilt under srv_run_mutex when codec_preference changes.
#include "media/codecs.h"

#include <cstring>

#include "settings/settings_registry.h"

namespace {

// Name -> number and number -> name; the nine known names come first so
// that their numbers are the constants of the header.
struct registry {
    std::map<str, int> numbers;
    std::map<int, str> names;
    int next_number = 1;
};

int intern(registry& r, const str& name) {
    auto it = r.numbers.find(name);
    if (it != r.numbers.end()) return it->second;
    int number = r.next_number++;
    r.numbers[name] = number;
    r.names[number] = name;
    return number;
}

registry& codecs() {
    static registry* table = [] {
        registry* r = new registry;
        for (const char* name : {"telephone-event/8000", "pcmu/8000", "pcma/8000", "gsm/8000", "g726-32/8000",
                                 "g722/8000", "g729/8000", "cn/8000", "l16/8000"})
            intern(*r, str(name));
        return r;
    }();
    return *table;
}

// The fixed payload pairs, ready before start-up reads the preference.
codec_map fixed_local_map() {
    codec_map m;
    m.add(0, codec_ulaw);
    m.add(8, codec_alaw);
    m.add(3, codec_gsm);
    m.add(2, codec_g726);
    m.add(9, codec_g722);
    m.add(101, codec_dtmf);
    m.add(18, codec_g729);
    m.add(13, codec_cn);
    m.preference = {codec_ulaw, codec_alaw, codec_dtmf};
    return m;
}

// "PCMU/8000/1" -> "pcmu/8000"; "G729A/8000" -> "g729/8000".
str normalised_name(const str& encoding_name) {
    str lower = encoding_name.trim(str::lws).to_lower();
    int slash = lower.find("/");
    if (slash >= 0) {
        int second = lower.substr(slash + 1).find("/");
        if (second >= 0) lower = lower.left(slash + 1 + second);
    }
    if (lower == "g729a/8000") return str("g729/8000");
    return lower;
}

}  // namespace

codec_map local_codec_maping = fixed_local_map();

void codec_map::add(int payload_type, int codec) {
    if (payload_type < 0 || codec < 0) return;
    if (payload_to_codec.count(payload_type) || codec_to_payload.count(codec)) return;
    payload_to_codec[payload_type] = codec;
    codec_to_payload[codec] = payload_type;
    if (payload_type < 128 && codec < 0xffff) codec_by_payload_[payload_type] = static_cast<uint16_t>(codec + 1);
    if (codec < fast_codecs && payload_type < 0xffff)
        payload_by_codec_[codec] = static_cast<uint16_t>(payload_type + 1);
}

void codec_map::clear() {
    payload_to_codec.clear();
    codec_to_payload.clear();
    preference.clear();
    for (uint16_t& c : codec_by_payload_) c = 0;
    for (uint16_t& p : payload_by_codec_) p = 0;
}

int codec_map::codec_of_payload(int payload_type) const {
    if (payload_type >= 0 && payload_type < 128 && codec_by_payload_[payload_type] != 0)
        return codec_by_payload_[payload_type] - 1;
    auto it = payload_to_codec.find(payload_type);
    return it == payload_to_codec.end() ? -1 : it->second;
}

int codec_map::payload_of_codec(int codec) const {
    if (codec >= 0 && codec < fast_codecs && payload_by_codec_[codec] != 0) return payload_by_codec_[codec] - 1;
    auto it = codec_to_payload.find(codec);
    return it == codec_to_payload.end() ? -1 : it->second;
}

void init_codecs() {
    codecs();
    local_codec_maping = fixed_local_map();
    load_local_codec_preference();
}

void load_local_codec_preference() {
    std::vector<int> order;
    str list = get_codec_list();
    for (int i = 0;; i++) {
        str field = list.field(i, ' ');
        if (field.empty()) break;
        int codec = codec_of_text(field);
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

int codec_id(const str& encoding_name) { return intern(codecs(), normalised_name(encoding_name)); }

str codec_name(int codec) {
    const registry& r = codecs();
    auto it = r.names.find(codec);
    return it == r.names.end() ? str() : it->second;
}

int codec_of_text(const str& text) {
    str t = text.trim(str::lws);
    if (t.empty()) return -1;
    if (t.is_integer()) return t.length() <= 9 ? local_codec_of_payload(t.to_int()) : -1;
    t = t.to_lower();
    // The settings accept "g726" for G.726-32; without the alias a trunk
    // configured that way would lose the codec.
    if (t == "g729a") t = str("g729");
    if (t == "g726") t = str("g726-32");
    for (const auto& entry : codecs().numbers) {
        const str& name = entry.first;
        int slash = name.find("/");
        if ((slash < 0 ? name : name.left(slash)) == t) return entry.second;
    }
    if (t == "ulaw") return codec_ulaw;
    if (t == "alaw") return codec_alaw;
    return -1;
}

int local_payload_type(int codec) { return local_codec_maping.payload_of_codec(codec); }

int local_codec_of_payload(int payload_type) { return local_codec_maping.codec_of_payload(payload_type); }

bool codec_is_coded(int codec) {
    switch (codec) {
    case codec_internal:
    case codec_ulaw:
    case codec_alaw:
    case codec_gsm:
    case codec_g726:
    case codec_g722:
    case codec_g729:
    case codec_l16: return true;
    default: return false;
    }
}

// ---- G.711 ------------------------------------------------------------------------

namespace {

// Compression of the 14-bit (u-law) or 13-bit (A-law) top of a sample and
// expansion of every code, computed once.
struct g711_tables {
    unsigned char ulaw[16384];  // by the 14-bit value + 8192
    unsigned char alaw[8192];   // by the 13-bit value + 4096
    int16_t ulaw_value[256];
    int16_t alaw_value[256];
    // By source law (0 u-law, 1 A-law), target law and code: the code the
    // target law gives the decoded sample.
    unsigned char recode[2][2][256];

    g711_tables() {
        for (int x = -8192; x < 8192; x++) {
            int magnitude = x < 0 ? -x : x;
            int mask = x < 0 ? 0x7f : 0xff;
            if (magnitude > 8159) magnitude = 8159;
            magnitude += 33;
            int segment = 0;
            while (segment < 8 && magnitude > (0x40 << segment) - 1) segment++;
            int code = segment >= 8 ? 0x7f : (segment << 4) | ((magnitude >> (segment + 1)) & 0x0f);
            ulaw[x + 8192] = static_cast<unsigned char>(code ^ mask);
        }
        for (int x = -4096; x < 4096; x++) {
            int magnitude = x >= 0 ? x : -x - 1;
            int mask = x >= 0 ? 0xd5 : 0x55;
            int segment = 0;
            while (segment < 8 && magnitude > (0x20 << segment) - 1) segment++;
            int code;
            if (segment >= 8)
                code = 0x7f;
            else
                code = (segment << 4) | ((magnitude >> (segment < 2 ? 1 : segment)) & 0x0f);
            alaw[x + 4096] = static_cast<unsigned char>(code ^ mask);
        }
        for (int c = 0; c < 256; c++) {
            // u-law: ((2q + 33) << s) - 33 in 14 bits, scaled to 16.
            int u = ~c & 0xff;
            int t = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
            ulaw_value[c] = static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
            // A-law: 2q + 1 in segment 0, (2q + 33) << (s - 1) above, in 13 bits.
            int a = c ^ 0x55;
            int segment = (a & 0x70) >> 4;
            int v = (a & 0x0f) << 4;
            v = segment == 0 ? v + 8 : (v + 0x108) << (segment - 1);
            alaw_value[c] = static_cast<int16_t>((a & 0x80) ? v : -v);
        }
        for (int c = 0; c < 256; c++) {
            for (int from = 0; from < 2; from++) {
                int v = from == 0 ? ulaw_value[c] : alaw_value[c];
                recode[from][0][c] = ulaw[ulaw_index(v)];
                recode[from][1][c] = alaw[alaw_index(v)];
            }
        }
    }

    static int clamp16(int sample) { return sample > 32767 ? 32767 : sample < -32768 ? -32768 : sample; }
    // The 16-bit sample is rounded to the law's 14 or 13 bits (as sox
    // does), not cut, so that the quantisation error has no bias.
    static int ulaw_index(int sample) {
        int x = (clamp16(sample) + 2) >> 2;
        return (x > 8191 ? 8191 : x) + 8192;
    }
    static int alaw_index(int sample) {
        int x = (clamp16(sample) + 4) >> 3;
        return (x > 4095 ? 4095 : x) + 4096;
    }
};

const g711_tables& g711() {
    static const g711_tables tables;
    return tables;
}

}  // namespace

unsigned char linear_to_ulaw(int sample) { return g711().ulaw[g711_tables::ulaw_index(sample)]; }

int ulaw_to_linear(unsigned char code) { return g711().ulaw_value[code]; }

unsigned char linear_to_alaw(int sample) { return g711().alaw[g711_tables::alaw_index(sample)]; }

int alaw_to_linear(unsigned char code) { return g711().alaw_value[code]; }

const int16_t* g711_decode_table(int codec) {
    if (codec == codec_ulaw) return g711().ulaw_value;
    if (codec == codec_alaw) return g711().alaw_value;
    return nullptr;
}

bool g711_encode(int codec, const char* samples, int n, char* out) {
    if (codec != codec_ulaw && codec != codec_alaw) return false;
    const g711_tables& t = g711();
    for (int i = 0; i < n; i++) {
        int16_t v;
        std::memcpy(&v, samples + 2 * i, 2);
        out[i] = static_cast<char>(codec == codec_ulaw ? t.ulaw[g711_tables::ulaw_index(v)]
                                                       : t.alaw[g711_tables::alaw_index(v)]);
    }
    return true;
}

const unsigned char* g711_recode_table(int from_codec, int to_codec) {
    bool from_ok = from_codec == codec_ulaw || from_codec == codec_alaw;
    bool to_ok = to_codec == codec_ulaw || to_codec == codec_alaw;
    if (!from_ok || !to_ok) return nullptr;
    return g711().recode[from_codec == codec_alaw][to_codec == codec_alaw];
}
