// The real shared object: what it exports and needs, and that every load starts from zero.
#include "platform/winapi/winapi.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <set>

// Parses the built ELF file for its exported names, needed libraries and unique symbols, then
// loads the library through LoadLibraryA and starts it through the harness. Load puts the two
// entry points into the shared h_entry, and each loading test calls it after H_Reset and before
// H_Start. One test keeps the first allocation message of two successive loads and compares them,
// which shows whether any pool use outlived FreeLibrary.
H_Entry h_entry;

namespace {

const char *libraryName = BROMAK_BINARY_DIR "/psvgamex86.dll";

std::vector<char> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct ElfFacts {
    std::set<std::string> exported;
    std::set<std::string> needed;
    int uniqueSymbols = 0;
};

// Section offsets count from the start of the file, and sh_link holds the index of the string
// table that a symbol or dynamic section takes its names from.
ElfFacts Inspect(const std::vector<char> &file) {
    ElfFacts facts;
    const Elf32_Ehdr *eh = (const Elf32_Ehdr *)file.data();
    const Elf32_Shdr *sh = (const Elf32_Shdr *)(file.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; i++) {
        const Elf32_Shdr &s = sh[i];
        if (s.sh_type == SHT_DYNSYM || s.sh_type == SHT_SYMTAB) {
            const char *strings = file.data() + sh[s.sh_link].sh_offset;
            const Elf32_Sym *syms = (const Elf32_Sym *)(file.data() + s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(Elf32_Sym); k++) {
                int bind = ELF32_ST_BIND(syms[k].st_info);
                // The dynamic loader keeps a library with a unique symbol in memory after it is
                // closed, so its data would survive into the next load. Both tables are counted; a
                // symbol may count twice, but the test asks for zero.
                if (bind == STB_GNU_UNIQUE) facts.uniqueSymbols++;
                // Undefined entries are imports, and local or nameless ones cannot be looked up
                // from outside.
                if (s.sh_type == SHT_DYNSYM && syms[k].st_shndx != SHN_UNDEF && bind != STB_LOCAL && syms[k].st_name)
                    facts.exported.insert(strings + syms[k].st_name);
            }
        }
        if (s.sh_type == SHT_DYNAMIC) {
            const char *strings = file.data() + sh[s.sh_link].sh_offset;
            const Elf32_Dyn *d = (const Elf32_Dyn *)(file.data() + s.sh_offset);
            for (; d->d_tag != DT_NULL; d++)
                if (d->d_tag == DT_NEEDED) facts.needed.insert(strings + d->d_un.d_val);
        }
    }
    return facts;
}

HMODULE Load(void) {
    HMODULE m = LoadLibraryA(libraryName);
    // On failure h_entry keeps its former pointers, so callers must check the handle before
    // H_Start.
    if (!m) return nullptr;
    h_entry.dllEntry = (companion_syscall_t(*)(companion_syscall_t))GetProcAddress(m, "dllEntry");
    h_entry.vmMain = (decltype(h_entry.vmMain))GetProcAddress(m, "vmMain");
    return m;
}

// What the pool had left after the first allocation of a start-up.
std::string FirstAllocation(void) {
    size_t at = h.prints.find("G_Alloc of ");
    if (at == std::string::npos) return "";
    return h.prints.substr(at, h.prints.find('\n', at) - at);
}

TEST(CompanionLibrary, ExportsOnlyItsTwoEntriesAndNeedsOnlyTheCAndMathsLibraries) {
    std::vector<char> file = ReadFile(BROMAK_BINARY_DIR "/psvgamex86.so");
    ASSERT_GT(file.size(), sizeof(Elf32_Ehdr));
    ElfFacts facts = Inspect(file);
    // Comparing whole sets makes an extra export fail just as a missing one does.
    EXPECT_EQ(facts.exported, (std::set<std::string>{"dllEntry", "vmMain"}));
    EXPECT_EQ(facts.needed, (std::set<std::string>{"libc.so.6", "libm.so.6"}));
    EXPECT_EQ(facts.uniqueSymbols, 0);
}

TEST(CompanionLibrary, EveryLoadStartsFromZero) {
    ASSERT_TRUE(H_MapRecords());
    std::string first[2];
    for (int load = 0; load < 2; load++) {
        H_Reset(8);
        h.cvars["g_debugalloc"] = "1";
        h.entityText = "{ \"classname\" \"worldspawn\" } { \"classname\" \"target_startTimer\" \"targetname\" \"s\" }";
        HMODULE m = Load();
        ASSERT_NE(m, nullptr) << libraryName;
        H_Result r = H_Catch([] { H_Start(); });
        ASSERT_FALSE(r.raised) << r.message;
        first[load] = FirstAllocation();
        // Change what the library keeps: pool blocks and a portal-free frame.
        for (int i = 0; i < 3; i++) H_Frame();
        H_Call(1, 0);
        // Without a real unload the second LoadLibraryA would return the same image with its used
        // data.
        ASSERT_TRUE(FreeLibrary(m));
    }
    // Two empty strings would also be equal, so the message has to be there for the comparison to
    // mean anything.
    EXPECT_FALSE(first[0].empty()) << h.prints;
    EXPECT_EQ(first[0], first[1]);
}

TEST(CompanionLibrary, BindingFailureThroughTheLoadedLibraryIsTheError) {
    ASSERT_TRUE(H_MapRecords());
    H_Reset(8);
    H_Level()->entities = nullptr;
    HMODULE m = Load();
    ASSERT_NE(m, nullptr);
    H_Result r = H_Catch([] { H_Start(); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "Error memory initialization!\n");
    FreeLibrary(m);
}

}   // namespace
