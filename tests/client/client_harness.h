// The client over the real core, file system, network layer and module host, with a
// recording renderer and a scripted server on the other end of the channel.
//
//   ClientTest_Start(dir.path().c_str());   // core, hunk, file system, client started
//   ClientTest_Connect();                    // "connect localhost" answered: state 5
//   FakeServer s;                            // builds messages as the server writes them
//   s.Begin(); MSG_WriteByte(&s.msg, svc_nop); s.Send();
//
// The renderer records the name of every slot called (ClientTest_RendererCalls).
#pragma once

#include "tests/support/filesystem_harness.h"
#include "client/client_local.h"

#include <string>
#include <vector>

void ClientTest_Start(const char *root);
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
