// The client over the real core, file system, network layer and module host, started the
// way the program starts it over a temporary game directory, with the recording renderer
// (tests/client/recording_renderer.h) bound and a scripted server on the other end of the
// channel.
//
//   TempDir dir;
//   ClientTest_Start(dir.path());             // core with a hunk, file system, network layer,
//                                             // module host, key commands, CL_Startup, and the
//                                             // modules: the test user-interface module
//   ClientTest_Start(dir.path(), 0);          // the same without starting the modules
//   ClientTest_InstallUIModule(dir.path());   // the test user-interface module as basevz/uix86.so
//   ClientTest_StartModules();                // renderer media, sound, the user-interface module
//   ClientTest_Command("bind F5 \"say hi\"");  // one console line, executed at once
//   ClientTest_Connect();                     // "connect localhost" answered: state 5
//   FakeServer s;                             // builds messages as the server writes them
//   s.Begin(); MSG_WriteByte(&s.msg, svc_nop); s.Send();
//
// Errors raised by the client come back through ClientTest_Catch (or CoreTest_Catch).
//
// Each case ends with the client stopped (ClientTest_Stop, before the file system's own
// stop), so the next case in the same process finds the client as a fresh program does.
#pragma once

#include "client/client_local.h"
#include "tests/support/filesystem_harness.h"

#include <string>
#include <vector>

// Copies nothing: links the fixture module built with the tests into root/basevz.
void ClientTest_InstallUIModule(const std::string &root);
void ClientTest_Start(const std::string &root, int startModules = 1);
// Shuts down what a case started (cinematics, both modules, the client with its sound and
// renderer, every module library) and forgets what the client keeps for the whole process
// (key states and bindings, the console and its lines, the browser's requests) and the
// harness's own recordings and settings (the clock, the renderer chosen, the recording
// renderer's video). Runs by itself when each case ends, once any harness entry was used.
void ClientTest_Stop(void);
// Makes ClientTest_Stop run when each case ends; every entry of the harness calls it.
void ClientTest_StopAfterEachCase(void);
// Before ClientTest_Start: bind the real renderer (windowed 640 x 480) instead of the
// recording one; it needs a display (tests/support/x_display.h).
void ClientTest_UseRealRenderer(void);
void ClientTest_StartModules(void);
// The names of the renderer's slots called since the start, with the shader or map name
// for RegisterShader and LoadWorldMap ("RegisterShader white").
std::vector<std::string> &ClientTest_RendererCalls(void);
// The recording renderer's entry (interface version 8), for CL_SetRendererEntry.
render_exports_t *ClientTest_RecordingRenderer(int version, const render_imports_t *imports);

// A world map file from the map writer: a closed room 2 x half wide and 256 high, with
// the given entities after the worldspawn.
std::string ClientTest_RoomMap(float half, const std::string &entities = "");

// Connects to the local loopback address and answers the handshake; returns the
// connect request's text as the server received it.
std::string ClientTest_Connect(void);

// Everything the client sent to the server side of the loopback queue since the last call.
std::vector<std::vector<byte>> ClientTest_TakeServerPackets(void);

struct FakeServer {
    byte data[MAX_MSGLEN];
    msg_t msg;
    int sequence = 1;
    int challenge = 0;
    // Starts a message: the acknowledgement of the client's reliable commands.
    void Begin(int reliableAck = -1);
    // Channel header, scramble as the server does it, and into the client's packet entry.
    void Send();
    // A game state with the given configstrings (index, text) and nothing else.
    void WriteGamestate(const std::vector<std::pair<int, std::string>> &strings, int commandSequence = 0,
                        int clientNum = 0, int checksumFeed = 0);
    // A snapshot: server time, delta count, the given entities (number, origin x) from baselines.
    void WriteSnapshot(int serverTime, int deltaCount, const std::vector<int> &entityNumbers);
};

// Runs the body with error recovery armed; forgets the error afterwards.
template <class F>
CoreTest_Result ClientTest_Catch(F &&body) {
    CoreTest_Result r = CoreTest_Catch(body);
    Com_ResetErrorState();
    return r;
}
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

// A client game module that only reports the commands it gets (tests/vm's recorder built
// as cgamex86.so), loaded as the client's module: every command is printed as
// "cgamerecorder: C A0 A1" and kept as {command, first argument, second argument}.
void ClientTest_StartRecordingCgame(const std::string &root);
std::vector<std::vector<int>> &ClientTest_CgameCalls(void);

// Binds the bot library as the server binds it, with the engine's files: the client-side
// modules' script precompiler calls reach it from then on (until the next ClientTest_Start,
// which closes the sources left open). Its memory is not the zone, so global defines stay
// for the rest of the program: tests use names of their own. ClientTest_BotLibraryPrints
// holds what the library printed since it was bound.
const struct bot_export_table_t *ClientTest_BindBotLibrary(void);
std::string &ClientTest_BotLibraryPrints(void);
