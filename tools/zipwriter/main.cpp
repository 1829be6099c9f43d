// zipwriter [--store] <archive> <entry name> <source file> [<entry name> <source file> ...]
#include "tools/zipwriter/zipwriter.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int main(int argc, char **argv) {
    int first = 1;
    zipwriter::EntryOptions options;
    if (argc > 1 && !strcmp(argv[1], "--store")) {
        options.method = zipwriter::Method::Stored;
        first = 2;
    }
    // The archive name must be present and everything after it must come in pairs. For "a.pkx x
    // f", argc is 4 and first is 1, so two words remain and pass. An archive with no pairs is
    // accepted too and comes out empty.
    if (argc - first < 1 || (argc - first - 1) % 2 != 0) {
        fprintf(stderr, "usage: zipwriter [--store] <archive> <entry name> <source file> ...\n");
        return 2;
    }
    zipwriter::ZipWriter writer;
    for (int i = first + 1; i + 1 < argc; i += 2) {
        std::ifstream in(argv[i + 1], std::ios::binary);
        if (!in) {
            fprintf(stderr, "zipwriter: cannot read %s\n", argv[i + 1]);
            return 1;
        }
        std::stringstream data;
        data << in.rdbuf();
        // Entries stay in memory until the loop ends, so an unreadable source leaves the archive
        // on disk untouched.
        writer.add(argv[i], data.str(), options);
    }
    if (!writer.writeFile(argv[first])) {
        fprintf(stderr, "zipwriter: cannot write %s\n", argv[first]);
        return 1;
    }
    return 0;
}
