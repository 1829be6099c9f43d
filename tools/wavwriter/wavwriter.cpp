/*
 * Assembles a RIFF WAVE image as a string: the setters store extra chunks and sample bytes, and
 * build() lays them out as fmt, extras, then data inside one RIFF chunk. Building changes no
 * state, so it can be repeated.
 */
#include "tools/wavwriter/wavwriter.h"

#include <cmath>

namespace wavwriter {

namespace {

void Put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += (char)((v >> (8 * i)) & 0xff);
}

void Put16(std::string &s, uint32_t v) {
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}

// The declared length is written as given, independent of the body, which lets a chunk claim more
// than it holds. The pad byte is never counted in it.
std::string Chunk(const std::string &id, const std::string &body, uint32_t declared, bool pad) {
    std::string s = id.substr(0, 4);
    Put32(s, declared);
    s += body;
    if (pad && (body.size() & 1)) s += '\0';
    return s;
}

}   // namespace

void WavWriter::chunkBeforeData(const std::string &id, const std::string &body, bool pad) {
    chunks_.push_back(Chunk(id, body, (uint32_t)body.size(), pad));
}

// Replaces earlier sample data. Values are cut to their low 8 or 16 bits, not clamped; 8-bit ones
// are stored unsigned, so silence is 128.
void WavWriter::samples(const std::vector<int> &values) {
    data_.clear();
    for (int v : values) {
        if (format_.bits == 8)
            data_ += (char)(uint8_t)v;
        else
            Put16(data_, (uint32_t)(uint16_t)(int16_t)v);
    }
}

std::string WavWriter::build() const {
    std::string fmt;
    Put16(fmt, (uint32_t)format_.format);
    Put16(fmt, (uint32_t)format_.channels);
    Put32(fmt, (uint32_t)format_.rate);
    int block = format_.channels * format_.bits / 8;
    Put32(fmt, (uint32_t)(format_.rate * block));
    Put16(fmt, (uint32_t)block);
    Put16(fmt, (uint32_t)format_.bits);
    // A declared length other than 16: cut the fields short, or pad them with zeros.
    fmt.resize((size_t)(format_.fmtLength < 0 ? 0 : format_.fmtLength), '\0');

    std::string body = "WAVE";
    body += Chunk("fmt ", fmt, (uint32_t)fmt.size(), true);
    for (const std::string &c : chunks_) body += c;
    // When bytes are declared missing, no pad is added, so the image ends with the last real
    // sample byte.
    body += Chunk("data", data_, (uint32_t)(data_.size() + (size_t)missing_), missing_ == 0);
    return Chunk("RIFF", body, (uint32_t)body.size(), false);
}

std::vector<int> Tone(double frequency, double amplitude, int rate, double seconds, int channels) {
    std::vector<int> out;
    int frames = (int)(seconds * rate);
    for (int i = 0; i < frames; i++) {
        int v = (int)std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate));
        for (int c = 0; c < channels; c++) out.push_back(v);
    }
    return out;
}

}   // namespace wavwriter
