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
