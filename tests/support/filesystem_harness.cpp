#include "tests/support/filesystem_harness.h"

#include "filesystem/filesystem.h"
#include "platform/platform.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

void CoreTest_StartFileSystem(const char *root) {
    std::string defaults = std::string(root) + "/basevz/default.cfg";
    if (access(defaults.c_str(), F_OK) != 0) {
        mkdir((std::string(root) + "/basevz").c_str(), 0777);
        FILE *f = fopen(defaults.c_str(), "w");
        if (f) {
            fputs("// defaults for tests\n", f);
            fclose(f);
        }
    }
    Cvar_ForceSet("fs_basepath", root);
    Cvar_ForceSet("fs_homepath", root);
    Sys_InstallLayer();
    FS_InstallLayer();
    FS_StartFileSystem();
}

void CoreTest_StopFileSystem(void) {
    if (!FS_IsInitialized()) return;
    Com_CloseLogAndJournal();
    if (com_journalDataFile) FS_CloseFile(com_journalDataFile);
    com_journalDataFile = 0;
    for (file_handle_t f = 1; f < 64; f++) FS_CloseFile(f);   // an empty slot is left alone
    FS_CloseAll();
    // With the search path gone nothing moves, and the pending reorder is dropped, so clearing
    // the pure list does not start the search path again.
    FS_MovePurePaksFirst();
    FS_SetPureLoadedPaks("", "");
    FS_SetPureReferencedPaks("", "");
    // the start-up settings a case chose (the roots are set by each start)
    for (const char *name : {"fs_cdpath", "fs_basegame", "fs_game"})
        if (Cvar_Find(name)) Cvar_ForceSet(name, "");
    for (const char *name : {"fs_copyfiles", "fs_debug", "journal"})
        if (Cvar_Find(name)) Cvar_ForceSet(name, "0");
}
