// A master server stand-in on 127.0.0.1 that records what servers send it.
//
//   wire::MasterListener master;                        // a free port, or MasterListener(27950)
//   server args: "+set", "sv_master1", "127.0.0.1:" + std::to_string(master.port()), "+set", "dedicated", "2"
//   ASSERT_TRUE(master.waitForHeartbeats(1, 5000));
//   EXPECT_EQ(master.heartbeats()[0], "heartbeat Bromak-1\n");
//
// Only the calls receive: nothing runs in the background.
#pragma once

#include "tests/server/wire/wire_client.h"

#include <string>
#include <vector>

namespace wire {

class MasterListener {
public:
    explicit MasterListener(uint16_t port = 0) : socket_(port) {}
    uint16_t port() const { return socket_.port(); }

    struct Packet {
        uint16_t fromPort;
        std::vector<uint8_t> bytes;
    };
    // Records datagrams for timeoutMs; returns how many arrived.
    int pump(int timeoutMs);
    // Waits until count heartbeats in all have arrived.
    bool waitForHeartbeats(size_t count, int timeoutMs);
    const std::vector<Packet> &packets() const { return packets_; }
    // The texts of the out-of-band packets that start with "heartbeat ".
    std::vector<std::string> heartbeats() const;

private:
    UdpSocket socket_;
    std::vector<Packet> packets_;
};

}   // namespace wire
