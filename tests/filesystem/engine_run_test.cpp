// The program end to end: a script inside an archive of the game directory runs, and
// the path command lists the archive with its file count.
#include "tests/support/temp_dir.h"
#include "tools/zipwriter/zipwriter.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadSource(const std::string &relative) {
    std::ifstream in(std::string(BROMAK_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program in a directory; returns its output, and its exit status through status.
std::string RunProgram(const std::string &directory, const std::string &arguments, int *status) {
    // The cd happens in the child shell, so the test's own directory stays put. Input comes from
    // /dev/null, and error output is merged into the returned text.
    std::string command = "cd '" + directory + "' && '" + std::string(BROMAK_BINARY_DIR) + "/bromak' " + arguments +
                          " </dev/null 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    // Status is left untouched here, which is why callers start it at -1.
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // The output was read to its end first, so the program cannot block on a full pipe. Death by a
    // signal is reported as -1.
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

}   // namespace

TEST(EngineRun, ScriptFromAnArchiveRunsAndPathListsTheArchive) {
    TempDir dir;
    dir.write("basevz/default.cfg", ReadSource("basevz/default.cfg"));
    zipwriter::ZipWriter w;
    w.add("scripts/fromarchive.cfg", "echo the script inside the archive ran\n");
    // Never read; it makes the archive's count 2, which the path listing must show.
    w.add("scripts/other.txt", "unused");
    ASSERT_TRUE(w.writeFile(dir.path() + "/basevz/scripts.pkx"));

    int status = -1;
    // The final +quit is needed, since RunProgram waits for the program to end.
    std::string out = RunProgram(dir.path(), "+set dedicated 1 +exec scripts/fromarchive.cfg +path +quit", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("the script inside the archive ran"), std::string::npos) << out;
    EXPECT_NE(out.find(dir.path() + "/basevz/scripts.pkx (2 files)"), std::string::npos) << out;
    EXPECT_NE(out.find("2 files in pkx files"), std::string::npos) << out;
}

TEST(EngineRun, GameDirectoryOutsideTheRootsIsRefused) {
    TempDir dir;
    dir.write("game/basevz/default.cfg", ReadSource("basevz/default.cfg"));
    // The program runs in game, so ../evil really exists, and its script would print the phrase if
    // it were run.
    dir.write("evil/default.cfg", "echo outside the roots\n");
    int status = -1;
    std::string out = RunProgram(dir.path() + "/game", "+set dedicated 1 +set fs_game ../evil +path +quit", &status);
    // Refusing the directory is only a warning: the program carries on and exits normally.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("WARNING: refusing game directory \"../evil\""), std::string::npos) << out;
    EXPECT_EQ(out.find("outside the roots"), std::string::npos) << out;
}
