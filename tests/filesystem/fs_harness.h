// Starts the core and the file system over temporary roots, and builds archives there.
#pragma once

#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"
#include "tools/zipwriter/zipwriter.h"
#include "filesystem/filesystem.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreTest_Init();
        // The core's file reads and the platform's stream reads come back to the file system.
        Sys_InstallLayer();
        FS_InstallLayer();
        base = root.path() + "/base";
        home = root.path() + "/home";
        cd = root.path() + "/cd";
    }
    // Handles, pure lists and the search path of this case go before the next case's core start.
    // The fake checksum of a loose read under a pure list lasts the process: not the next case's.
    void TearDown() override {
        CoreTest_StopFileSystem();
        fs_fakeChecksum = 0;
        fs_checksumFeed = 0;
    }

    // Writes a loose file below a root.
    std::string Loose(const std::string &rootPath, const std::string &relative, const std::string &contents) {
        std::string r = rootPath.substr(root.path().size() + 1);
        return root.write(r + "/" + relative, contents);
    }

    // Builds an archive below a root with the given (name, contents) entries, deflated.
    std::string Pak(const std::string &rootPath, const std::string &relative,
                    const std::vector<std::pair<std::string, std::string>> &entries) {
        zipwriter::ZipWriter w;
        for (const auto &e : entries) w.add(e.first, e.second);
        return Loose(rootPath, relative, w.build());
    }

    // Sets the roots (empty home: same as base) and the game, then starts the file system.
    void Start(const std::string &game = "", bool withHome = false, bool withCd = false) {
        if (!root.exists("base/basevz/default.cfg")) Loose(base, "basevz/default.cfg", "// defaults\n");
        Cvar_ForceSet("fs_basepath", base.c_str());
        Cvar_ForceSet("fs_homepath", withHome ? home.c_str() : base.c_str());
        Cvar_ForceSet("fs_cdpath", withCd ? cd.c_str() : "");
        Cvar_ForceSet("fs_game", game.c_str());
        FS_StartFileSystem();
    }

    // The whole contents of a file read through the search path, or "<missing>".
    std::string ReadWhole(const char *name) {
        void *buffer = nullptr;
        int length = FS_ReadFile(name, &buffer);
        if (length < 0) return "<missing>";
        std::string s(static_cast<char *>(buffer), length);
        FS_FreeFile(buffer);
        return s;
    }

    TempDir root;
    std::string base, home, cd;
};
