// The client started in a test the way the program starts it, over a temporary game
// directory, with the recording renderer (tests/client/recording_renderer.h) bound.
//
//   TempDir dir;
//   ClientTest_InstallUIModule(dir.path());   // the test user-interface module as basevz/uix86.so
//   ClientTest_Start(dir.path());             // core with a hunk, file system, network layer, module
//                                             // host, key commands, CL_Startup
//   ClientTest_StartModules();                // renderer media, sound, the user-interface module
//   ClientTest_Command("bind F5 \"say hi\"");  // one console line, executed at once
//
// Errors raised by the client come back through CoreTest_Catch (tests/support/core_harness.h).
#pragma once

#include "tests/support/core_harness.h"

#include <string>
#include <vector>

// Copies nothing: links the fixture module built with the tests into root/basevz.
void ClientTest_InstallUIModule(const std::string &root);
void ClientTest_Start(const std::string &root);
void ClientTest_StartModules(void);
// Adds the line to the command buffer and executes the buffer.
void ClientTest_Command(const std::string &line);
// Opens the client's UDP socket on 127.0.0.1 at a free port (IPX off); returns the port.
int ClientTest_OpenNetwork(void);
// Runs the event loop (packets, keys) until nothing is queued.
void ClientTest_PumpEvents(void);

// Every packet handed to the platform's send call (Sys_SendPacket), recorded before it
// goes out: tests of the client see the bytes and addresses of broadcasts and IPX sends
// that cannot leave this machine. (The test programs link with the send call wrapped.)
struct SentPacket {
    netaddr_t to;
    std::string bytes;
};
std::vector<SentPacket> &ClientTest_SentPackets(void);

// The platform's millisecond clock (Sys_ElapsedMsec) as the client and core read it:
// real until a test freezes it, then only what the test sets or adds.
void ClientTest_FreezeClock(int msec);
void ClientTest_AdvanceClock(int msec);
void ClientTest_ThawClock(void);

// Every call of the sound's raw-sample entry (S_RawSamples), recorded before it goes on.
struct RawSamplesCall {
    int samples, rate, width, channels;
    float volume;
    std::vector<int16_t> data;   // width 2: the samples x channels values
};
std::vector<RawSamplesCall> &ClientTest_RawSamples(void);
