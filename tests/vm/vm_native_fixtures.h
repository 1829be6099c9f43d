// The native module fixtures ("svgame" and "psvgame" recorders) set up under a temporary
// base path, and what they reported.
#pragma once

#include "vm_harness.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <string>
#include <vector>

// Copies both fixture libraries into <temp>/basevz and points fs_basepath there.
inline void VmTest_InstallNativeFixtures(TempDir &temp) {
    temp.write("basevz/.keep", "");
    for (const char *lib : {"svgamex86.so", "psvgamex86.so"}) {
        std::ifstream in(std::string(VM_FIXTURE_DIR) + "/" + lib, std::ios::binary);
        std::ofstream out(temp.path() + "/basevz/" + lib, std::ios::binary);
        out << in.rdbuf();
    }
    Cvar_Get("fs_basepath", "", 0);
    Cvar_ForceSet("fs_basepath", temp.path().c_str());
    Cvar_Get("fs_game", "", 0);
}

// The commands one module (0 main, 1 companion) reported, in order.
template <class Seen>
std::vector<int> CommandsOf(const std::vector<Seen> &seen, int companion) {
    std::vector<int> out;
    for (const Seen &s : seen)
        if (s.companion == companion) out.push_back(s.command);
    return out;
}
