// kvmasm input.asm output.kvm
#include "kvmasm.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Turns one assembly text into one module file, exiting with 2 for wrong arguments and 1 when
// reading, assembling or writing fails.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvmasm input.asm output.kvm\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "kvmasm: can't read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        std::vector<uint8_t> bytes = kvmasm::Assemble(text.str());
        // Opened only after assembly succeeds, so bad text leaves an existing output file as it
        // was.
        std::ofstream out(argv[2], std::ios::binary);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
        if (!out) {
            std::fprintf(stderr, "kvmasm: can't write %s\n", argv[2]);
            return 1;
        }
    } catch (const kvmasm::AssemblyError &e) {
        std::fprintf(stderr, "kvmasm: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
