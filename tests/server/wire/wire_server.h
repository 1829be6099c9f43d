// An outside game server for tests of the client: it answers a real bromak client's
// handshake on 127.0.0.1 and then sends over the channel whatever the test has it send
// (game states, server commands, download blocks), with the same independent coding of
// the protocol as the outside client (wire_codec.h). It says only what it is told to, so
// a test can play a hostile server.
//
//   wire::ServerPeer server;                           // binds 127.0.0.1, a free port
//   ... start the client with "+connect", "127.0.0.1:" + std::to_string(server.port())
//   ASSERT_TRUE(server.acceptClient(20000));           // challenge, connect, first packet
//   server.sendGamestate({{0, "\\mapname\\nomap"}, {1, "\\sv_serverid\\1"}});
//   std::string text;
//   ASSERT_TRUE(server.waitForCommand("download ", 5000, &text));   // "download NAME"
//   wire::Message m = server.beginMessage();
//   server.writeDownloadBlock(m, 0, data, (int)data.size());
//   server.writeDownloadBlock(m, 1, "");                // the end block
//   server.transmit(m);
//
// Every waiting call takes the client's packets: reliable commands are acknowledged in
// every later message, repeated handshake requests are answered again.
#pragma once

#include "tests/server/wire/wire_client.h"

#include <map>
#include <string>
#include <vector>

namespace wire {

class ServerPeer {
public:
    ServerPeer();
    uint16_t port() const { return socket_.port(); }

    // Answers "getchallenge" and "connect" until the client's first channel packet
    // arrives (true), or the time runs out. Ends a connection taken before.
    bool acceptClient(int timeoutMs);
    bool connected() const { return clientPort_ != 0; }
    const std::string &userinfo() const { return userinfo_; }

    // A message that starts with the acknowledgement of the client's reliable commands.
    Message beginMessage();
    // Ends the message, scrambles it as a server does and sends it (in fragments when long).
    void transmit(Message &m);

    void writeGamestate(Message &m, const std::map<int, std::string> &configstrings, int clientNum = 0,
                        int checksumFeed = 0);
    void sendGamestate(const std::map<int, std::string> &configstrings, int clientNum = 0, int checksumFeed = 0);
    void writeServerCommand(Message &m, const std::string &text);
    // Block 0 also states the size (by default the data's).
    void writeDownloadBlock(Message &m, int block, const std::string &data, int declaredSize = -1);

    // Takes packets for timeoutMs.
    void pump(int timeoutMs);
    // Waits for a reliable command starting with prefix, from index from of commands() on.
    bool waitForCommand(const std::string &prefix, int timeoutMs, std::string *text = nullptr, size_t from = 0);
    const std::vector<std::string> &commands() const { return commands_; }

private:
    void handle(const std::vector<uint8_t> &packet, uint16_t from);
    void handleOutOfBand(const std::vector<uint8_t> &packet, uint16_t from);
    void handleChannel(const std::vector<uint8_t> &packet);

    UdpSocket socket_;
    int challenge_ = 0x1b2c3d4;
    uint16_t clientPort_ = 0;
    uint16_t connectingPort_ = 0;
    std::string userinfo_;
    int outgoingSeq_ = 1;
    int incomingSeq_ = 0;
    std::string serverCommands_[64];
    int serverCommandSeq_ = 0;
    std::string clientCommands_[64];
    int clientCommandSeq_ = 0;   // highest taken: the acknowledgement
    std::vector<std::string> commands_;
};

}   // namespace wire
