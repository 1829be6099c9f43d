// The stand-in's virtual memory, C runtime file status and libraries opened as data, as
// the bytecode compiler, the file system and the module loader call them.
#include "platform/winapi/winapi.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(WinApiVirtualMemory, WrittenCodeRunsOnceExecutableAndTheRegionIsReleasedWhole) {
    const size_t size = 3 * 4096 + 100;
    unsigned char *p = (unsigned char *)VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    const unsigned char code[] = {0xb8, 0x2a, 0x00, 0x00, 0x00, 0xc3};   // mov eax, 42; ret
    memcpy(p + size - sizeof(code), code, sizeof(code));                 // the last, partial page
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(p, size, PAGE_EXECUTE_READ, &old));
    EXPECT_EQ(old, PAGE_READWRITE);
    EXPECT_TRUE(FlushInstructionCache(GetCurrentProcess(), p, size));
    int (*run)(void) = (int (*)(void))(p + size - sizeof(code));
    EXPECT_EQ(run(), 42);
    ASSERT_TRUE(VirtualProtect(p, size, PAGE_READWRITE, &old));
    EXPECT_EQ(old, PAGE_EXECUTE_READ);
    p[0] = 1;   // writable again

    EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE));   // a release names no size
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));      // already gone
    EXPECT_FALSE(VirtualProtect(p, size, PAGE_READWRITE, &old));
}

TEST(WinApiVirtualMemory, RequestsOutsideWhatTheEngineMakesAreRefused) {
    DWORD old;
    EXPECT_EQ(VirtualAlloc((void *)0x10000000, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);   // a fixed address
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);   // reserved, not committed
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x1234), nullptr);
    void *p = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(VirtualProtect(p, 8192, PAGE_READONLY, &old));                  // past the region
    EXPECT_FALSE(VirtualProtect((char *)p + 4096, 16, PAGE_READONLY, &old));     // after it
    EXPECT_FALSE(VirtualProtect(p, 16, PAGE_READONLY, nullptr));
    EXPECT_FALSE(VirtualFree((char *)p + 16, 0, MEM_RELEASE));                   // not its start
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(WinApiFileStatus, RegularFilesAndDirectoriesAreTold) {
    TempDir dir;
    std::string file = dir.write("data.bin", "twelve bytes");
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    struct _stat st;
    ASSERT_EQ(_fstat(_fileno(f), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_EQ(st.st_size, 12);
    fclose(f);

    FILE *d = fopen(dir.path().c_str(), "rb");   // opens here; the file system refuses it
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(_fstat(_fileno(d), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
    fclose(d);

    EXPECT_EQ(_fileno(nullptr), -1);
    EXPECT_EQ(_fstat(-1, &st), -1);
}

TEST(WinApiLibraries, ADataFileIsOpenedUnderTheLibrarysNameWithoutRunningIt) {
    TempDir dir;
    dir.write("basevz/modx86.so", "not even an ELF file");
    dir.write("basevz/folderx86.so/inside", "");
    std::string named = dir.path() + "/basevz/modx86.dll";

    HMODULE data = LoadLibraryExA(named.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetProcAddress(data, "vmMain"), nullptr);
    EXPECT_TRUE(FreeLibrary(data));
    // Loaded to run, the same file is no library.
    EXPECT_EQ(LoadLibraryExA(named.c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(LoadLibraryExA((dir.path() + "/basevz/missingx86.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
              nullptr);
    EXPECT_EQ(LoadLibraryExA((dir.path() + "/basevz/folderx86.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
              nullptr);
}
