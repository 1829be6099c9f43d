// Writes the generated level into a game directory and copies the given game modules
// beside it under their own file names.
//   levelgen <game directory> [module.so ...]
#include <stdio.h>

#include <fstream>
#include <string>

#include "levelgen.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <game directory> [module.so ...]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], error;
    if (!levelgen::WriteGameDirectory(dir, &error)) {
        fprintf(stderr, "levelgen: %s\n", error.c_str());
        return 1;
    }
    for (int i = 2; i < argc; i++) {
        std::string from = argv[i];
        std::string name = from.substr(from.rfind('/') + 1);
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(dir + "/" + name, std::ios::binary);
        if (!in || !(out << in.rdbuf())) {
            fprintf(stderr, "levelgen: cannot copy %s into %s\n", from.c_str(), dir.c_str());
            return 1;
        }
    }
    return 0;
}
