// A RoQ decoder for tests, written from the format's description on its own (it shares
// nothing with the client's player): the pictures a file decodes to, in order, and the
// audio it carries, for comparing the player's output with.
//
//   RoqReference r = DecodeRoqReference(bytes);
//   r.pictures[k]        // RGBA, r.width x r.height, after the k-th VQ frame
//   r.audio              // stereo frames, left and right interleaved, all chunks in order
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RoqReference {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int16_t> audio;
    int audioChunks = 0;
    std::string end;   // why decoding stopped: "end of file", "bad chunk", "unknown chunk", ...
};

RoqReference DecodeRoqReference(const std::vector<uint8_t> &file);
