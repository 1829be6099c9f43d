// Builds RIFF WAVE images for tests, benchmarks and fuzz seeds: PCM of any width, channel
// count and rate, extra chunks (odd lengths padded or not), and the damage a hostile file
// may carry (a data chunk longer than the file, a fmt chunk too short, another format).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavwriter {

struct Format {
    int format = 1;   // 1 PCM
    int channels = 1;
    int rate = 22050;
    int bits = 16;
    int fmtLength = 16;   // declared length of the fmt chunk (its bytes are zero beyond 16)
};

class WavWriter {
public:
    explicit WavWriter(Format format = {}) : format_(format) {}

    // A chunk before the data chunk (after fmt); odd lengths get their pad byte unless told not.
    void chunkBeforeData(const std::string &id, const std::string &body, bool pad = true);
    // The sample data: whole bytes as given.
    void data(const std::string &bytes) { data_ = bytes; }
    // 16-bit or 8-bit samples (interleaved for stereo) as the format's width says.
    void samples(const std::vector<int> &values);
    // The data chunk declares this many more bytes than it holds (a truncated file).
    void truncateBy(int bytes) { missing_ = bytes; }

    std::string build() const;

private:
    Format format_;
    std::vector<std::string> chunks_;
    std::string data_;
    int missing_ = 0;
};

// A mono or stereo tone: amplitude x sin(2 pi frequency t), for seconds.
std::vector<int> Tone(double frequency, double amplitude, int rate, double seconds, int channels = 1);

}   // namespace wavwriter
