// What the media tests share: a scratch folder, running sox, files of raw
// samples, and the frequency and level of a tone (by sox's "stat" and by a
// direct measurement).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/str.h"

namespace audio_tools {

// A folder of this test program's own, removed when the program ends.
inline std::string scratch_dir() {
    // The name lives in plain storage: the removal at exit runs after the
    // static strings are destroyed.
    static char made[] = "/tmp/tarvelo-media-XXXXXX";
    static const bool ready = [] {
        if (!mkdtemp(made)) return false;
        std::atexit([] {
            std::string command = std::string("rm -rf '") + made + "'";
            if (system(command.c_str()) != 0) return;
        });
        return true;
    }();
    return ready ? std::string(made) : std::string("/tmp");
}

inline std::string path(const std::string& name) { return scratch_dir() + "/" + name; }

// Runs a shell command; its standard output and error as text.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    std::string full = command.find("2>") == std::string::npos ? command + " 2>&1" : command;
    FILE* f = popen(full.c_str(), "r");
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    int rc = pclose(f);
    if (status) *status = rc;
    return out;
}

inline bool have_sox() { return run("command -v sox").find("sox") != std::string::npos; }

inline std::string read_bytes(const std::string& file) {
    std::string out;
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

inline void write_bytes(const std::string& file, const void* data, size_t n) {
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return;
    fwrite(data, 1, n, f);
    fclose(f);
}

inline std::vector<int16_t> to_samples(const std::string& bytes) {
    std::vector<int16_t> v(bytes.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

inline std::vector<int16_t> to_samples(const str& bytes) {
    return to_samples(std::string(bytes.data(), static_cast<size_t>(bytes.length())));
}

inline str to_str(const std::vector<int16_t>& samples) {
    return str(samples.data(), static_cast<int>(samples.size() * 2));
}

inline str to_str(const std::string& bytes) { return str(bytes.data(), static_cast<int>(bytes.size())); }

// A tone of the frequency and peak amplitude at 8000 Hz.
inline std::vector<int16_t> tone(double hz, double amplitude, int samples) {
    std::vector<int16_t> v(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++)
        v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    return v;
}

inline double rms(const std::vector<int16_t>& v, size_t from = 0) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < v.size(); i++, n++) sum += double(v[i]) * v[i];
    return n ? std::sqrt(sum / n) : 0;
}

// The frequency of a tone from its rising zero crossings, skipping the start.
inline double frequency(const std::vector<int16_t>& v, size_t from = 0) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < v.size(); i++)
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            crossings++;
        }
    if (crossings < 2) return 0;
    return 8000.0 * (crossings - 1) / double(last - first);
}

// sox's "stat" of raw 16-bit samples at 8000 Hz: the rough frequency and
// the RMS amplitude (full scale 1.0).
struct sox_stat {
    double frequency = 0;
    double rms = 0;
};

inline sox_stat stat_of(const std::vector<int16_t>& samples) {
    std::string file = path("stat.s16");
    write_bytes(file, samples.data(), samples.size() * 2);
    std::string out = run("sox -t raw -r 8000 -e signed -b 16 -c 1 " + file + " -n stat 2>&1");
    sox_stat s;
    size_t at = out.find("Rough   frequency:");
    if (at != std::string::npos) s.frequency = std::atof(out.c_str() + at + 18);
    at = out.find("RMS     amplitude:");
    if (at != std::string::npos) s.rms = std::atof(out.c_str() + at + 18);
    return s;
}

}  // namespace audio_tools
