// The generated level's dedicated server as scripts/run.sh starts it, for tests in a
// temporary directory:
//
//   TempDir dir;
//   PrepareLevel(dir.path());               // modules, then tools/levelgen's files
//   wire::ServerProcess server;
//   uint16_t port = 0;
//   ASSERT_TRUE(StartLevelServer(server, dir.path(), &port));   // up, server.cfg's bots in
//
// The plain build runs the test main module's companion build with the real psvgamex86;
// the sanitizer build (whose shadow holds the companion's fixed addresses) runs the plain
// test main module with the server tests' recording stand-in in the companion's place.
#pragma once

#include "levelgen.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LEVEL_REAL_COMPANION 0
#else
#define LEVEL_REAL_COMPANION 1
#endif

// The main module and the companion for this build, then any further modules.
inline void PrepareLevel(const std::string &root, std::vector<std::string> more = {}) {
    std::vector<std::string> modules = {LEVEL_MAIN_MODULE, LEVEL_COMPANION_MODULE};
    modules.insert(modules.end(), more.begin(), more.end());
    wire::PrepareGameDirectory(root, modules);
    std::string error;
    if (!levelgen::WriteGameDirectory(root + "/basevz", &error)) throw wire::WireError(error);
}

// run.sh's arguments with the server on 127.0.0.1:port.
inline std::vector<std::string> LevelServerArgs(const std::string &root, uint16_t port,
                                                const std::vector<std::string> &extra = {}) {
    std::vector<std::string> a = wire::DedicatedArgs(root, port);
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"+exec", "server.cfg"});
    return a;
}

// The module's line when bot n of server.cfg is in the game.
inline std::string BotAdded(int n) {
    return "fixture: bot " + std::to_string(n) + " \"" + levelgen::LevelLayout().bots[n] + "\" added\n";
}

// Starts the server and waits for its port and the second bot.
inline ::testing::AssertionResult StartLevelServer(wire::ServerProcess &server, const std::string &root,
                                                   uint16_t *port) {
    if (!server.start(root, LevelServerArgs(root, wire::FreeUdpPort())))
        return ::testing::AssertionFailure() << "bromak did not start";
    *port = server.boundPort(10000);
    if (!*port) return ::testing::AssertionFailure() << "no port\n" << server.output();
    if (!server.waitForOutput(BotAdded(1), 20000))
        return ::testing::AssertionFailure() << "no bots\n" << server.output();
    return ::testing::AssertionSuccess();
}
