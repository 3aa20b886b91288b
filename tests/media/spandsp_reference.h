// The G.726-32 and G.722 coders of libspandsp, the yardstick the tests and
// benchmarks compare ours with. Kept behind plain functions so that the
// library's C names stay out of the files that also use ours.
#pragma once

#include <cstdint>
#include <vector>

// G.726 at 32 kbit/s on 16-bit linear samples, packed low nibble first.
std::vector<uint8_t> reference_g726_encode(const std::vector<int16_t>& samples);
std::vector<int16_t> reference_g726_decode(const std::vector<uint8_t>& payload);

// G.722 at 64 kbit/s and 16 kHz on the library's 16-bit scale.
std::vector<uint8_t> reference_g722_encode_16k(const std::vector<int16_t>& samples);
std::vector<int16_t> reference_g722_decode_16k(const std::vector<uint8_t>& octets);

// Repeated coding of one 20 ms frame by a kept state, for the benchmarks.
struct reference_coder;
reference_coder* reference_coder_new(int which);  // 0 G.726 encode, 1 G.726 decode, 2 G.722 encode, 3 G.722 decode
int reference_coder_run(reference_coder* coder, const void* in, int count, void* out);
void reference_coder_free(reference_coder* coder);
