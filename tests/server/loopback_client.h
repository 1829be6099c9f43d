// A client of the server in the test process, over the loopback queues: it connects,
// sends client commands and user commands in scrambled, keyed messages and reads the
// game state, server commands, snapshots and download blocks the server sends. Its
// scrambling and command keys are written here from the protocol, not taken from the
// server; bit coding and delta coding are the network layer's.
//
//   SvLoopClient c;
//   ASSERT_TRUE(c.Connect("\\name\\Kel"));
//   c.Send({}, {});                 // the first packet: the server answers with the game state
//   c.Pump();                       // reads everything the server sent
//   c.Send({"say hi"}, {cmd});      // one reliable command and one move
#pragma once

#include "server_harness.h"

#include <map>
#include <string>
#include <vector>

struct SvSnapshot {
    int messageNum = 0;
    int serverTime = 0;
    int deltaNum = 0;
    int flags = 0;
    std::vector<byte> areaMask;
    player_state_t ps = {};
    std::map<int, entity_state_t> entities;
    bool valid = false;
};

struct SvDownloadBlock {
    int block;
    int size;           // block 0 only: the file size (-1 refusal)
    std::string data;   // the bytes, or the refusal text
};

class SvLoopClient {
public:
    SvLoopClient() = default;
    bool Connect(const std::string &userinfo, int kport = 7777);
    // One client message: the reliable commands not yet acknowledged (new ones are added
    // to them), then the moves (none: clc_EOF).
    void Send(const std::vector<std::string> &commands, const std::vector<user_cmd_t> &moves, bool delta = true);
    // A message with these header values instead of the true ones.
    void SendRaw(int levelId, int messageAck, int commandAck, const std::vector<uint8_t> &items);
    // Reads every packet the server sent; returns how many whole messages arrived.
    int Pump();

    // what arrived
    int challenge = 0;
    int clientNum = -1;
    int checksumFeed = 0;
    int levelId = 0;
    bool gotGamestate = false;
    int gamestates = 0;
    std::map<int, std::string> configstrings;
    std::map<int, entity_state_t> baselines;
    std::map<int, std::string> serverCommands;   // by sequence
    int serverCommandSeq = 0;                    // last one received
    SvSnapshot snapshot;                         // the latest
    std::map<int, SvSnapshot> snapshots;         // by message number
    std::vector<SvDownloadBlock> downloads;
    int messages = 0;
    int lastMessageSize = 0;

    // channel state
    int outgoingSeq = 1;
    int incomingSeq = 0;
    int kport = 7777;
    int reliableSeq = 0;
    std::vector<std::string> reliable;   // reliable[i] has sequence i + 1
    int firstReliable = 0;               // commands below this index are not sent

private:
    void Transmit(byte *payload, int size, int level, int messageAck, int commandAck);
    void ParseMessage(msg_t *msg, int sequence);
    void ParseGamestate(msg_t *msg);
    void ParseSnapshot(msg_t *msg, int sequence);
    std::vector<uint8_t> fragments_;
    int fragmentSeq_ = -1;
};

// The scramble step both sides share, written from the protocol.
void SvTest_Scramble(byte *data, int from, int to, int key, const std::string &text);
