// A dedicated server for the targets that drive it over a running level: a temporary game
// directory (removed at exit) holding the native test modules, and the server started
// there with the layers it needs. The target then writes its maps and loads one.
//
//   std::string base = Fuzz_ServerRoot("server");   // ".../basevz", with the modules
//   ... write base + "/maps/room.bsp" ...
//   Fuzz_StartServer(4242, "0");                     // channel port, bot_enable
#pragma once

#include <string>

// Aborts the target with a message when a set-up step failed.
void Fuzz_SetupCheck(bool ok, const char *what);
// The game directory of a new temporary root named after the target, with the server
// tests' fixture modules (from FUZZ_MODULE_DIR of the target) copied in.
std::string Fuzz_ServerRoot(const char *target, const char *moduleDir);
// Core, file system over that root, network, module host and server; no map yet.
void Fuzz_StartServer(int channelPort, const char *botEnable);
