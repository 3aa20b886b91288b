// Encodes 16-bit linear samples at 8 kHz (host order, standard input) into
// G.729 Annex A payload (standard output) with our codec state, 20 ms per
// call as a call port does: the far end of a test call needs a G.729 stream
// and no independent encoder is at hand (ffmpeg only decodes it).
#include <cstdio>
#include <cstring>

#include "media/codecs.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "encode") != 0 || std::strcmp(argv[2], "g729") != 0) {
        std::fprintf(stderr, "usage: codec_probe encode g729 <samples >payload\n");
        return 2;
    }
    codec_state coder;
    char frame[320];
    size_t got;
    while ((got = std::fread(frame, 1, sizeof frame, stdin)) == sizeof frame) {
        str payload = coder.encode(codec_g729, str(frame, static_cast<int>(got)));
        if (std::fwrite(payload.data(), 1, static_cast<size_t>(payload.length()), stdout) !=
            static_cast<size_t>(payload.length()))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
