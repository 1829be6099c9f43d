// Runs the server in a test process: the core, a hunk, a temporary game directory with
// the fixture game module and maps from the map writer, the module host and the server.
//
//   TempDir dir;
//   SvTest_Start(dir);                        // at the start of a case; SvTest_Stop runs by itself
//                                             // when the case ends
//   SvTest_WriteMap(dir, "room", SvTest_RoomMap());
//   ASSERT_TRUE(SvTest_Command("map room").ok);
//   SvTest_Frames(3);                         // server frames of 50 ms
//   SvFixture::Get().log                      // what the fixture module was sent
//
// SvUdpPeer is a UDP socket on 127.0.0.1 that plays an outside sender: its packets are
// handed to SV_PacketEvent with its address, and the server's replies arrive on it
// through the engine's own socket.
#pragma once

#include <gtest/gtest.h>

#include "server/server_local.h"
#include "tests/support/core_harness.h"
#include "tests/support/temp_dir.h"
#include "map_writer.h"

#include <string>
#include <vector>

using mapwriter::MapBuilder;
using mapwriter::MapData;
using mapwriter::Vec3;

void SvTest_Start(TempDir &dir, int dedicated = 1);
// Shuts the server, its modules, the bot library's glue and the sockets down, so that the
// next case starts from nothing; nothing when no start is pending.
void SvTest_Stop(void);
// SvTest_Start, the room map as "room" and "map room"; the spawn's outcome.
CoreTest_Result SvTest_StartLevel(TempDir &dir);
void SvTest_WriteMap(TempDir &dir, const std::string &name, const MapData &map);
// A closed room inside (-256,-256,0)..(256,256,256) with a few "misc_box" entities.
MapData SvTest_RoomMap(const std::string &extraEntities = "");
// Runs a console command as the operator would; errors come back in the result.
CoreTest_Result SvTest_Command(const std::string &text);
// Runs whole server frames of msec each; errors come back.
CoreTest_Result SvTest_Frames(int count, int msec = 50);
// Forgets earlier errors, so that many drop errors in a row stay drop errors.
void SvTest_ForgetErrors(void);

// What the native fixture module exports (found in the loaded library).
struct SvFixture {
    int (*log)[4];
    int *logCount;
    intptr_t *lastResult;
    char *lastCommand;
    byte *entities;   // stride 520
    byte *clients;    // stride 480
    int *numEntities;
    static SvFixture Get();
    // Commands the main module was sent, in order.
    std::vector<int> Commands() const;
    shared_entity_t *Entity(int n) const { return (shared_entity_t *)(entities + 520 * n); }
    player_state_t *Client(int n) const { return (player_state_t *)(clients + 480 * n); }
};
// Makes system call n through the fixture module with integer arguments; returns its result.
CoreTest_Result SvTest_Syscall(const std::vector<long long> &words, intptr_t *result = nullptr);

// A UDP socket on 127.0.0.1 standing for one outside address.
class SvUdpPeer {
public:
    explicit SvUdpPeer(const char *ip = "127.0.0.1");
    ~SvUdpPeer();
    netaddr_t address() const;
    // Hands the bytes to the server as a packet from this peer.
    void Deliver(const std::vector<uint8_t> &bytes) const;
    void DeliverText(const std::string &text) const;   // FF FF FF FF + text
    // The next datagram that arrived (waits up to waitMsec); empty when none.
    std::vector<uint8_t> Receive(int waitMsec = 200) const;
    std::string ReceiveText(int waitMsec = 200) const;   // without the four FF bytes
    // Every datagram waiting now.
    std::vector<std::vector<uint8_t>> ReceiveAll(int waitMsec = 50) const;
    int port() const { return port_; }

private:
    int fd_;
    int port_;
    byte ip_[4];
};

// Huffman-compresses a connect request the way a client sends it (from byte 12).
std::vector<uint8_t> SvTest_ConnectPacket(const std::string &userinfo);
