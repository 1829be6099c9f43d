// The real file system for tests of the layers that read and write files.
//
//   CoreTest_Init();
//   CoreTest_StartFileSystem(dir.path().c_str());
//
// installs the platform's and the file system's entries in the core's table and starts it with base and home
// at that directory and the game "basevz" (a small basevz/default.cfg is written if absent).
#pragma once

#include "tests/support/core_harness.h"

void CoreTest_StartFileSystem(const char *root);

// Closes every handle a case left open, forgets the pure and referenced archive lists and
// closes the search path, so that the next case starts the file system afresh. Runs by
// itself when each case ends in a program that links this harness; nothing when the file
// system is not started.
void CoreTest_StopFileSystem(void);
