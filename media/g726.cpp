// G.726 at 32 kbit/s, block by block: adaptive quantizer (LOG, SUBTB, QUAN),
// inverse quantizer (RECONST, ADDA, ANTILOG), scale factor adaptation
// (FUNCTW, FILTD, LIMB, FILTE, MIX), speed control (FUNCTF, FILTA, FILTB,
// SUBTC, FILTC, TRIGA), the two-pole six-zero predictor (FMULT, ACCUM,
// UPA1, UPA2, LIMC, LIMD, UPB, FLOATA, FLOATB) and tone/transition
// detection (TONE, TRANS). Integer arithmetic throughout.
#include "media/g726.h"

namespace {

// Decision levels of the 4-bit quantizer, log2 domain scaled by 128.
constexpr int quantizer_levels[7] = {-124, 80, 178, 246, 300, 349, 400};
// Inverse quantizer output per code word.
constexpr int inverse_levels[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
// Scale factor multipliers W(I), scaled by 16.
constexpr int scale_multipliers[16] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
// Speed control F(I).
constexpr int speed_weights[16] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};

// Number of significant bits of a non-negative value (0 for 0), at most 15.
int bit_length(int value) {
    if (value <= 0) return 0;
    int n = 32 - __builtin_clz(static_cast<unsigned>(value));
    return n > 15 ? 15 : n;
}

// Sign and magnitude to the floating form.
int to_float(bool negative, int magnitude) {
    if (magnitude == 0) return negative ? (1 << 10) | 32 : 32;
    int exponent = bit_length(magnitude);
    int mantissa = (magnitude << 6) >> exponent;
    return (negative ? 1 << 10 : 0) | (exponent << 6) | mantissa;
}

// FMULT: a 16-bit coefficient times a value in floating form.
int fmult(int coefficient, int value) {
    bool coefficient_negative = coefficient < 0;
    int magnitude = coefficient_negative ? (-(coefficient >> 2)) & 8191 : coefficient >> 2;
    int exponent = bit_length(magnitude);
    int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
    bool negative = coefficient_negative != (((value >> 10) & 1) != 0);
    int product_exponent = ((value >> 6) & 15) + exponent;
    int product_mantissa = ((value & 63) * mantissa + 48) >> 4;
    int product = product_exponent <= 26 ? (product_mantissa << 7) >> (26 - product_exponent)
                                         : ((product_mantissa << 7) << (product_exponent - 26)) & 32767;
    return negative ? -product : product;
}

// Sixteen-bit two's complement wrap of an accumulated value.
int wrap16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xffff)); }

// MIX: the scale factor from the unlocked and locked factors.
int scale_factor(const g726_state& s) {
    if (s.ap >= 256) return s.yu;
    int y = s.yl >> 6;
    int difference = s.yu - y;
    int al = s.ap >> 2;
    if (difference > 0)
        y += (difference * al) >> 6;
    else if (difference < 0)
        y -= (-difference * al) >> 6;
    return y;
}

struct estimate {
    int se;   // signal estimate
    int sez;  // its zero-predictor part
};

estimate predict(const g726_state& s) {
    int zeros = 0;
    for (int i = 0; i < 6; i++) zeros += fmult(s.b[i], s.dq[i]);
    zeros = wrap16(zeros);
    int all = wrap16(zeros + fmult(s.a[0], s.sr[0]) + fmult(s.a[1], s.sr[1]));
    return {all >> 1, zeros >> 1};
}

// RECONST, ADDA, ANTILOG: the quantized difference as sign and magnitude.
void reconstruct(int code, int y, bool& negative, int& magnitude) {
    negative = (code & 8) != 0;
    int dql = inverse_levels[code] + (y >> 2);
    if (dql < 0) {
        magnitude = 0;
        return;
    }
    int exponent = (dql >> 7) & 15;
    int mantissa = 128 + (dql & 127);
    magnitude = (mantissa << 7) >> (14 - exponent);
}

// Everything that follows the reconstruction; shared by both directions.
void update(g726_state& s, int code, int y, bool dq_negative, int dq_magnitude, int sr, int dqsez) {
    int pk0 = dqsez < 0 ? 1 : 0;

    // TRANS, from the delayed tone flag.
    int ylint = s.yl >> 15;
    int ylfrac = (s.yl >> 10) & 31;
    int thr1 = (32 + ylfrac) << ylint;
    int thr2 = ylint > 9 ? 31 << 10 : thr1;
    int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    bool transition = s.td != 0 && dq_magnitude > dqthr;

    // FUNCTW, FILTD, LIMB, FILTE.
    s.yu = y + (((scale_multipliers[code] << 5) - y) >> 5);
    if (s.yu < 544) s.yu = 544;
    if (s.yu > 5120) s.yu = 5120;
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (transition) {
        s.a[0] = s.a[1] = 0;
        for (int& coefficient : s.b) coefficient = 0;
    } else {
        // UPA2 with LIMC.
        int pks1 = pk0 ^ s.pk[0];
        a2p = s.a[1] - (s.a[1] >> 7);
        if (dqsez != 0) {
            int fa1 = pks1 ? s.a[0] : -s.a[0];
            if (fa1 < -8191)
                a2p -= 256;
            else if (fa1 > 8191)
                a2p += 255;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ s.pk[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 128;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 128;
            }
        }
        s.a[1] = a2p;
        // UPA1 with LIMD.
        s.a[0] -= s.a[0] >> 8;
        if (dqsez != 0) s.a[0] += pks1 ? -192 : 192;
        int a1_limit = 15360 - a2p;
        if (s.a[0] < -a1_limit) s.a[0] = -a1_limit;
        if (s.a[0] > a1_limit) s.a[0] = a1_limit;
        // UPB.
        for (int i = 0; i < 6; i++) {
            s.b[i] -= s.b[i] >> 8;
            if (dq_magnitude != 0) {
                bool older_negative = ((s.dq[i] >> 10) & 1) != 0;
                s.b[i] += dq_negative == older_negative ? 128 : -128;
            }
        }
    }

    // FLOATA, FLOATB and the delays.
    for (int i = 5; i > 0; i--) s.dq[i] = s.dq[i - 1];
    s.dq[0] = to_float(dq_negative, dq_magnitude);
    s.sr[1] = s.sr[0];
    if (sr >= 0)
        s.sr[0] = to_float(false, sr);
    else if (sr > -32768)
        s.sr[0] = to_float(true, -sr);
    else
        s.sr[0] = (1 << 10) | 32;
    s.pk[1] = s.pk[0];
    s.pk[0] = pk0;

    // TONE.
    s.td = !transition && a2p < -11776 ? 1 : 0;

    // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA.
    int fi = speed_weights[code] << 9;
    s.dms += (fi - s.dms) >> 5;
    s.dml += ((fi << 2) - s.dml) >> 7;
    if (transition) {
        s.ap = 256;
    } else {
        int spread = (s.dms << 2) - s.dml;
        if (spread < 0) spread = -spread;
        bool fast = y < 1536 || s.td == 1 || spread >= (s.dml >> 3);
        s.ap += fast ? (512 - s.ap) >> 4 : (-s.ap) >> 4;
    }
}

}  // namespace

void g726_init(g726_state& state, int code_bits) {
    state = g726_state();
    state.code_bits = code_bits == 4 ? code_bits : 4;
}

int g726_encode(g726_state& s, int16_t sample) {
    int sl = sample >> 2;
    estimate e = predict(s);
    int y = scale_factor(s);
    int d = sl - e.se;

    // LOG, SUBTB, QUAN.
    int dqm = d < 0 ? -d : d;
    int exponent = bit_length(dqm >> 1);
    int mantissa = ((dqm << 7) >> exponent) & 127;
    int dln = (exponent << 7) + mantissa - (y >> 2);
    int level = 0;
    while (level < 7 && dln >= quantizer_levels[level]) level++;
    int code;
    if (d < 0)
        code = 15 - level;
    else
        code = level == 0 ? 15 : level;

    bool dq_negative;
    int dq_magnitude;
    reconstruct(code, y, dq_negative, dq_magnitude);
    int sr = dq_negative ? e.se - dq_magnitude : e.se + dq_magnitude;
    update(s, code, y, dq_negative, dq_magnitude, sr, sr + e.sez - e.se);
    return code;
}

int16_t g726_decode(g726_state& s, int code) {
    code &= 15;
    estimate e = predict(s);
    int y = scale_factor(s);
    bool dq_negative;
    int dq_magnitude;
    reconstruct(code, y, dq_negative, dq_magnitude);
    int sr = dq_negative ? e.se - dq_magnitude : e.se + dq_magnitude;
    update(s, code, y, dq_negative, dq_magnitude, sr, sr + e.sez - e.se);
    if (sr > 8191) sr = 8191;
    if (sr < -8192) sr = -8192;
    return static_cast<int16_t>(sr * 4);
}
