// G.722 sub-band ADPCM (64 kbit/s, mode 1) and its adapter to the system's
// 8 kHz audio path: each 8 kHz sample becomes one octet (two 16 kHz input
// values, the second the sample itself and the first the midpoint to the one
// before), and each octet becomes one 8 kHz sample (the mean of the two
// values it decodes to). The RTP clock and packet sizes stay those of
// "g722/8000". A 16-bit sample enters the coder as a 15-bit value (half of
// it) and leaves as twice the decoded value, the scale other G.722 ends use,
// so that a tone keeps its level across a transcoded call.
#pragma once

#include <cstdint>

namespace g722 {

// The adaptive state of one sub-band: predictor, quantizer scale and the
// delayed signals, as the standard's block 4 keeps them.
struct band {
    int s = 0;             // signal estimate
    int sp = 0;            // pole part of the estimate
    int sz = 0;            // zero part of the estimate
    int r[3] = {0, 0, 0};  // reconstructed signal, now and delayed
    int a[3] = {0, 0, 0};  // pole coefficients (1 and 2 used)
    int ap[3] = {0, 0, 0};
    int p[3] = {0, 0, 0};              // partially reconstructed signal
    int d[7] = {0, 0, 0, 0, 0, 0, 0};  // quantized differences
    int b[7] = {0, 0, 0, 0, 0, 0, 0};  // zero coefficients (1..6 used)
    int bp[7] = {0, 0, 0, 0, 0, 0, 0};
    int nb = 0;   // logarithmic scale factor
    int det = 0;  // quantizer step size
};

class encoder {
public:
    encoder();
    // Two successive 16 kHz values (15-bit), older first, to one octet:
    // bits 0..5 the lower-band code, bits 6..7 the higher-band code.
    int encode(int older, int newer);

private:
    band low, high;
    int x[24];  // transmit QMF history
};

class decoder {
public:
    decoder();
    // One octet's codes to one 8 kHz value (15-bit scale): the mean of the
    // two 16 kHz values of the step.
    int decode(int low_code, int high_code);

private:
    band low, high;
    int x[24];  // receive QMF history
};

}  // namespace g722

class g722_codec {
public:
    g722_codec() = default;
    // n samples (16-bit, 8 kHz) to n octets.
    void encode(int n, const int16_t* samples, uint8_t* octets);
    // n octets to n samples.
    void decode(int n, const uint8_t* octets, int16_t* samples);

private:
    g722::encoder enc;
    g722::decoder dec;
    int previous = 0;  // last 15-bit input value of the encoder adapter
};
