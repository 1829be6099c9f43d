// roqwriter OUT.roq WIDTH HEIGHT FRAMES [scroll|squares|solid]: writes a test cinematic.
//   scroll   a gradient moving 2 pixels right and 1 down a frame, with a square on it
//   squares  a still gradient with a square moving across it
//   solid    frames of one colour after another
#include "tools/roqwriter/roqwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: roqwriter OUT.roq WIDTH HEIGHT FRAMES [scroll|squares|solid]\n");
        return 2;
    }
    int width = atoi(argv[2]), height = atoi(argv[3]), count = atoi(argv[4]);
    const char *kind = argc > 5 ? argv[5] : "scroll";
    std::vector<roq::Frame> frames;
    for (int n = 0; n < count; n++) {
        if (!strcmp(kind, "solid")) {
            frames.push_back(roq::SolidFrame(width, height, (uint8_t)(n * 40), (uint8_t)(255 - n * 40), 128));
        } else if (!strcmp(kind, "squares")) {
            frames.push_back(roq::MovingSquareFrame(width, height, n * 3 % width, height / 3, 24, 255, 255, 0));
        } else {
            frames.push_back(roq::ScrollingFrame(width, height, n * 2, n, n * 3 % width, height / 3, 24));
        }
    }
    std::vector<uint8_t> file = roq::Encode(frames);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(file.data(), 1, file.size(), f) != file.size()) {
        perror(argv[1]);
        return 1;
    }
    fclose(f);
    return 0;
}
