// Writes a sample world map: a closed room with a crate, a curved arch and a door model.
//   mapwriter <output.bsp>
#include <stdio.h>

#include "map_writer.h"

// Builds a small fixed map in memory and saves it to the path given, with exit code 2 for wrong
// arguments and 1 for a failed save.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output.bsp>\n", argv[0]);
        return 2;
    }
    using mapwriter::Vec3;
    mapwriter::MapBuilder b;
    int wall = b.AddShader("textures/base/wall", 0, 1);
    // Six slabs, 16 thick, enclose a space 512 by 512 wide and 256 high.
    const Vec3 walls[6][2] = {{{-272, -272, -16}, {272, 272, 0}},  {{-272, -272, 256}, {272, 272, 272}},
                              {{-272, -272, 0}, {-256, 272, 256}}, {{256, -272, 0}, {272, 272, 256}},
                              {{-256, -272, 0}, {256, -256, 256}}, {{-256, 256, 0}, {256, 272, 256}}};
    for (const auto &w : walls) b.AddBoxBrush(w[0], w[1], wall);
    b.AddBoxBrush({-32, -32, 0}, {32, 32, 64}, wall);
    std::vector<Vec3> arch;
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
            arch.push_back({100 + 64.0f * col, -64 + 64.0f * row, col == 1 ? 96.0f : 0.0f});
    b.AddPatch(3, 3, arch, wall);
    // Ends the world at seven brushes and one patch; the next brush belongs to model 1, which the
    // door entity names as "*1".
    b.BeginModel();
    b.AddBoxBrush({-8, 200, 0}, {8, 256, 128}, wall);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n");
    if (!mapwriter::SaveFile(argv[1], mapwriter::WriteMap(b.Build()))) {
        fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
