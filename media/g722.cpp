// G.722 at 64 kbit/s: transmit and receive QMF, lower band with the 6-bit
// quantizer (adapted with its 4-bit truncation), higher band with the 2-bit
// quantizer, and the predictor update of block 4 with the standard's
// saturation, so that overload input codes exactly as the standard codes it.
#include "media/g722.h"

namespace g722 {

namespace {

constexpr int q6_table[32] = {0,   35,  72,  110,  150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650, 714,
                              786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0,   0};
constexpr int iln_table[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                               18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
constexpr int ilp_table[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                               46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
constexpr int qm6_table[64] = {-136,   -136,   -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280,
                               -11192, -10232, -9360, -8576, -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
                               -4008,  -3576,  -3168, -2776, -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
                               21904,  19008,  16704, 14984, 13512,  12280,  11192,  10232,  9360,   8576,   7856,
                               7192,   6576,   6000,  5456,  4944,   4464,   4008,   3576,   3168,   2776,   2400,
                               2032,   1688,   1360,  1040,  728,    432,    136,    -432,   -136};
constexpr int qm4_table[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                               20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int qm2_table[4] = {-7408, -1616, 7408, 1616};
constexpr int rl42_table[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int wl_table[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int wh_table[3] = {0, -214, 798};
constexpr int rh2_table[4] = {2, 1, 2, 1};
constexpr int ilb_table[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                               2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                               3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
constexpr int qmf_table[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

int saturate(int value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return value;
}

int sign_of(int value) { return value < 0 ? -1 : 0; }

// LOGSCL and SCALEL / SCALEH: adapts the scale factor of a band and derives
// its step size. The lower band uses offset 8 and limit 18432, the higher
// band offset 10 and limit 22528.
void adapt_scale(band& b, int adaptation, int offset, int limit) {
    int nb = ((b.nb * 127) >> 7) + adaptation;
    if (nb < 0) nb = 0;
    if (nb > limit) nb = limit;
    b.nb = nb;
    int fraction = (nb >> 6) & 31;
    int shift = offset - (nb >> 11);
    int step = shift < 0 ? ilb_table[fraction] << -shift : ilb_table[fraction] >> shift;
    b.det = step << 2;
}

// Block 4: reconstruction, pole and zero coefficient updates, delays and the
// new signal estimate, from the band's quantized difference d.
void update_predictor(band& b, int d) {
    b.d[0] = d;
    b.r[0] = saturate(b.s + d);   // RECONS
    b.p[0] = saturate(b.sz + d);  // PARREC

    // UPPOL2.
    int sg0 = sign_of(b.p[0]), sg1 = sign_of(b.p[1]), sg2 = sign_of(b.p[2]);
    int wd1 = saturate(b.a[1] << 2);
    int wd2 = sg0 == sg1 ? -wd1 : wd1;
    if (wd2 > 32767) wd2 = 32767;
    int a2 = (sg0 == sg2 ? 128 : -128) + (wd2 >> 7) + ((b.a[2] * 32512) >> 15);
    if (a2 > 12288) a2 = 12288;
    if (a2 < -12288) a2 = -12288;
    b.ap[2] = a2;

    // UPPOL1.
    int a1 = saturate((sg0 == sg1 ? 192 : -192) + ((b.a[1] * 32640) >> 15));
    int a1_limit = saturate(15360 - b.ap[2]);
    if (a1 > a1_limit) a1 = a1_limit;
    if (a1 < -a1_limit) a1 = -a1_limit;
    b.ap[1] = a1;

    // UPZERO.
    int step = d == 0 ? 0 : 128;
    int sgd = sign_of(d);
    for (int i = 1; i < 7; i++) {
        int change = sign_of(b.d[i]) == sgd ? step : -step;
        b.bp[i] = saturate(change + ((b.b[i] * 32640) >> 15));
    }

    // DELAYA.
    for (int i = 6; i > 0; i--) {
        b.d[i] = b.d[i - 1];
        b.b[i] = b.bp[i];
    }
    for (int i = 2; i > 0; i--) {
        b.r[i] = b.r[i - 1];
        b.p[i] = b.p[i - 1];
        b.a[i] = b.ap[i];
    }

    // FILTEP, FILTEZ, PREDIC.
    int pole1 = (b.a[1] * saturate(b.r[1] + b.r[1])) >> 15;
    int pole2 = (b.a[2] * saturate(b.r[2] + b.r[2])) >> 15;
    b.sp = saturate(pole1 + pole2);
    int zeros = 0;
    for (int i = 6; i > 0; i--) zeros += (b.b[i] * saturate(b.d[i] + b.d[i])) >> 15;
    b.sz = saturate(zeros);
    b.s = saturate(b.sp + b.sz);
}

void reset_band(band& b, int det) {
    b = band();
    b.det = det;
}

}  // namespace

encoder::encoder() : x{} {
    reset_band(low, 32);
    reset_band(high, 8);
}

int encoder::encode(int older, int newer) {
    // Transmit QMF: the two newest inputs enter, the band values come out.
    for (int i = 0; i < 22; i++) x[i] = x[i + 2];
    x[22] = older;
    x[23] = newer;
    int sum_odd = 0, sum_even = 0;
    for (int i = 0; i < 12; i++) {
        sum_odd += x[2 * i] * qmf_table[i];
        sum_even += x[2 * i + 1] * qmf_table[11 - i];
    }
    int xlow = (sum_even + sum_odd) >> 13;
    int xhigh = (sum_even - sum_odd) >> 13;

    // Lower band: SUBTRA, QUANTL, INVQAL, LOGSCL, SCALEL, block 4.
    int el = saturate(xlow - low.s);
    int magnitude = el >= 0 ? el : -(el + 1);
    int level = 1;
    while (level < 30 && magnitude >= (q6_table[level] * low.det) >> 12) level++;
    int ilow = el < 0 ? iln_table[level] : ilp_table[level];
    int ril = ilow >> 2;
    int dlow = (low.det * qm4_table[ril]) >> 15;
    adapt_scale(low, wl_table[rl42_table[ril]], 8, 18432);
    update_predictor(low, dlow);

    // Higher band: SUBTRA, QUANTH, INVQAH, LOGSCH, SCALEH, block 4.
    int eh = saturate(xhigh - high.s);
    magnitude = eh >= 0 ? eh : -(eh + 1);
    int mih = magnitude >= (564 * high.det) >> 12 ? 2 : 1;
    int ihigh = eh < 0 ? (mih == 2 ? 0 : 1) : (mih == 2 ? 2 : 3);
    int dhigh = (high.det * qm2_table[ihigh]) >> 15;
    adapt_scale(high, wh_table[rh2_table[ihigh]], 10, 22528);
    update_predictor(high, dhigh);

    return (ihigh << 6) | ilow;
}

decoder::decoder() : x{} {
    reset_band(low, 32);
    reset_band(high, 8);
}

int decoder::decode(int low_code, int high_code) {
    low_code &= 63;
    high_code &= 3;

    // Lower band: INVQBL, RECONS, LIMIT; the predictor follows the 4-bit code.
    int rlow = low.s + ((low.det * qm6_table[low_code]) >> 15);
    if (rlow > 16383) rlow = 16383;
    if (rlow < -16384) rlow = -16384;
    int ril = low_code >> 2;
    int dlow = (low.det * qm4_table[ril]) >> 15;
    adapt_scale(low, wl_table[rl42_table[ril]], 8, 18432);
    update_predictor(low, dlow);

    // Higher band: INVQAH, RECONS, LIMIT.
    int dhigh = (high.det * qm2_table[high_code]) >> 15;
    int rhigh = high.s + dhigh;
    if (rhigh > 16383) rhigh = 16383;
    if (rhigh < -16384) rhigh = -16384;
    adapt_scale(high, wh_table[rh2_table[high_code]], 10, 22528);
    update_predictor(high, dhigh);

    // Receive QMF: two 16 kHz values, averaged back to one 8 kHz value.
    for (int i = 0; i < 22; i++) x[i] = x[i + 2];
    x[22] = rlow + rhigh;
    x[23] = rlow - rhigh;
    int first = 0, second = 0;
    for (int i = 0; i < 12; i++) {
        second += x[2 * i] * qmf_table[i];
        first += x[2 * i + 1] * qmf_table[11 - i];
    }
    // Each 16 kHz value is limited to the output range before the two are
    // averaged, as a 16 kHz decoder's output is.
    auto limit = [](int v) { return v > 16383 ? 16383 : v < -16384 ? -16384 : v; };
    return (limit(first >> 12) + limit(second >> 12)) / 2;
}

}  // namespace g722

void g722_codec::encode(int n, const int16_t* samples, uint8_t* octets) {
    for (int i = 0; i < n; i++) {
        int value = samples[i] / 2;
        octets[i] = static_cast<uint8_t>(enc.encode((value + previous) / 2, value));
        previous = value;
    }
}

void g722_codec::decode(int n, const uint8_t* octets, int16_t* samples) {
    for (int i = 0; i < n; i++) {
        int value = dec.decode(octets[i] & 63, octets[i] >> 6) * 2;
        if (value > 32767) value = 32767;
        if (value < -32768) value = -32768;
        samples[i] = static_cast<int16_t>(value);
    }
}
