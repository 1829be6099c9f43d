// The network channel over the loopback queues: packet shapes, sequencing, fragment
// reassembly, the message size limit and connectionless packets.
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>

// Drives a client and a server channel against each other in one process, with the loopback queues
// as the wire. A test sends on one channel, takes the raw packets out with Drain, checks or
// reorders them, and hands them to the other channel with Deliver. Since nothing moves between the
// two by itself, loss, duplicates and reordering are just a matter of which packets are delivered.
// Deliver leaves its result in rx and rxMsg, which hold the last packet or message until the next
// call.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetTest_Init();
        memset(&loop, 0, sizeof(loop));
        loop.type = ADDR_LOOPBACK;
        // Both ends get the same number, 12345; only the client's packets carry it.
        Netchan_Open(NS_CLIENT, &client, loop, 12345);
        Netchan_Open(NS_SERVER, &server, loop, 12345);
    }
    // Packets the given side has waiting, in order.
    std::vector<std::vector<byte>> Drain(int side) {
        std::vector<std::vector<byte>> out;
        // As large as the largest loopback packet, because a packet that doesn't fit its reader's
        // buffer is lost.
        std::vector<byte> buf(MAX_LOOPBACK_PACKET);
        msg_t m;
        MSG_InitBuffer(&m, buf.data(), (int)buf.size());
        netaddr_t from;
        while (NET_TakeLoopbackPacket(side, &from, &m)) out.emplace_back(buf.begin(), buf.begin() + m.size);
        return out;
    }
    // Feeds one packet to a channel; returns the message it completes, if any.
    bool Deliver(net_channel_t *chan, const std::vector<byte> &packet, std::vector<byte> *message) {
        // Works on a copy: a finished message is written back over rx, and the caller's packet
        // must stay intact for a second delivery.
        std::copy(packet.begin(), packet.end(), rx.begin());
        MSG_InitBuffer(&rxMsg, rx.data(), MAX_MSGLEN);
        // Set after MSG_InitBuffer, which prepares an empty message; the size tells the channel
        // how many bytes of rx are the packet.
        rxMsg.size = (int)packet.size();
        if (!Netchan_Receive(chan, &rxMsg)) return false;
        // Starting at readpos leaves out the header that the channel has already read.
        if (message) message->assign(rx.begin() + rxMsg.readpos, rx.begin() + rxMsg.size);
        return true;
    }
    // The same length and seed give the same bytes, so a test can build the expected message again
    // instead of keeping it.
    static std::vector<byte> Pattern(int n, int seed) {
        std::vector<byte> v(n);
        std::mt19937 rng(seed);
        for (byte &b : v) b = (byte)rng();
        return v;
    }
    static int Le16(const std::vector<byte> &p, int at) { return (short)(p[at] | p[at + 1] << 8); }
    static unsigned Le32(const std::vector<byte> &p, int at) {
        // The top byte is made unsigned before the shift, as it may have its high bit set: that
        // bit marks a fragment.
        return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | (unsigned)p[at + 3] << 24;
    }
    // A message of 1300 bytes or more goes out in pieces, and its sequence number is used up only
    // once the last one is sent, so the loop must run until nothing is pending.
    void SendWhole(net_channel_t *chan, const std::vector<byte> &m) {
        Netchan_Transmit(chan, (int)m.size(), m.data());
        while (chan->fragmentsPending) Netchan_TransmitNextFragment(chan);
    }

    netaddr_t loop;
    net_channel_t client, server;
    std::vector<byte> rx = std::vector<byte>(MAX_LOOPBACK_PACKET);
    msg_t rxMsg;
};

TEST_F(ChannelTest, PacketShapesBySize) {
    // A fragment shorter than 1300 bytes ends the message. When the length is an exact multiple,
    // as with 1300 or 2600, an empty fragment has to follow, or the receiver would go on waiting.
    struct Case {
        int length;
        std::vector<int> fragments;
    } cases[] = {
        {1299, {}}, {1300, {1300, 0}}, {2000, {1300, 700}}, {2600, {1300, 1300, 0}}, {0, {}},
    };
    for (const Case &c : cases) {
        for (int side : {NS_SERVER, NS_CLIENT}) {
            net_channel_t *chan = side == NS_SERVER ? &server : &client;
            // Four bytes of sequence number; the client adds two for its port number.
            int header = side == NS_CLIENT ? 6 : 4;
            int seqBefore = chan->outgoingSeq;
            std::vector<byte> m = Pattern(c.length, c.length);
            Netchan_Transmit(chan, c.length, m.data());
            if (!c.fragments.empty()) {
                EXPECT_EQ(chan->outgoingSeq, seqBefore);   // advances after the last fragment only
                while (chan->fragmentsPending) Netchan_TransmitNextFragment(chan);
            }
            EXPECT_EQ(chan->outgoingSeq, seqBefore + 1);
            // The packets wait in the queue of the other side, whose number differs in the lowest
            // bit.
            auto packets = Drain(side ^ 1);
            if (c.fragments.empty()) {
                ASSERT_EQ(packets.size(), 1u);
                EXPECT_EQ((int)packets[0].size(), c.length + header);
                EXPECT_EQ(Le32(packets[0], 0), (unsigned)seqBefore);
                continue;
            }
            ASSERT_EQ(packets.size(), c.fragments.size()) << c.length;
            int start = 0;
            for (size_t i = 0; i < packets.size(); i++) {
                // Every fragment of a message carries the same sequence number, with the top bit
                // set.
                EXPECT_EQ(Le32(packets[i], 0), (unsigned)seqBefore | 0x80000000u);
                if (side == NS_CLIENT) {
                    EXPECT_EQ(Le16(packets[i], 4), 12345);
                }
                // After the header come the fragment's start and length, two bytes each, and then
                // its data. For 2000 bytes the pairs are 0,1300 and 1300,700.
                EXPECT_EQ(Le16(packets[i], header), start);
                EXPECT_EQ(Le16(packets[i], header + 2), c.fragments[i]);
                EXPECT_EQ((int)packets[i].size(), header + 4 + c.fragments[i]);
                start += c.fragments[i];
            }
        }
    }
}

TEST_F(ChannelTest, SequencesDropsAndDuplicates) {
    std::vector<std::vector<byte>> packets;
    for (int i = 0; i < 5; i++) {
        std::vector<byte> m = Pattern(10, i);
        Netchan_Transmit(&server, 10, m.data());
        // Sequence numbers start at 1, so packets[i] carries i + 1.
        packets.push_back(Drain(NS_CLIENT)[0]);
    }
    std::vector<byte> got;
    EXPECT_TRUE(Deliver(&client, packets[2], &got));   // sequence 3
    EXPECT_EQ(got, Pattern(10, 2));
    // The channel had received nothing, so sequence 3 means that 1 and 2 are missing: 3 - (0 + 1)
    // = 2.
    EXPECT_EQ(client.dropped, 2);
    EXPECT_TRUE(Deliver(&client, packets[4], &got));   // 5 after 3
    EXPECT_EQ(client.dropped, 1);
    CoreTest_PrintLog log;
    Cvar_Set2("showdrop", "1", 1);
    // A repeat of the current sequence is refused just like an older one, and neither moves the
    // channel back from 5.
    EXPECT_FALSE(Deliver(&client, packets[4], nullptr));
    EXPECT_FALSE(Deliver(&client, packets[3], nullptr));
    EXPECT_TRUE(log.contains("loopback:Out of order packet 5 at 5"));
    EXPECT_TRUE(log.contains("loopback:Out of order packet 4 at 5"));
}

TEST_F(ChannelTest, ReassemblyAndMissingFragments) {
    Cvar_Set2("showdrop", "1", 1);
    // 3000 bytes make three fragments of 1300, 1300 and 400.
    std::vector<byte> m = Pattern(3000, 9);
    SendWhole(&server, m);
    auto first = Drain(NS_CLIENT);
    ASSERT_EQ(first.size(), 3u);
    CoreTest_PrintLog log;
    // This fragment starts at 1300 while the channel has collected 0 bytes, so it can't be joined
    // on.
    EXPECT_FALSE(Deliver(&client, first[1], nullptr));   // its predecessor was lost
    EXPECT_TRUE(log.contains("Dropped a message fragment"));
    EXPECT_FALSE(Deliver(&client, first[2], nullptr));

    // The layer above resends under a new sequence: collection starts again.
    SendWhole(&server, m);
    auto again = Drain(NS_CLIENT);
    std::vector<byte> got;
    EXPECT_FALSE(Deliver(&client, again[0], nullptr));
    EXPECT_FALSE(Deliver(&client, again[1], nullptr));
    ASSERT_TRUE(Deliver(&client, again[2], &got));
    EXPECT_EQ(got, m);
    // The rebuilt message is led by its sequence number, four bytes or 32 bits, and reading goes
    // on behind it. The number is 2, without the fragment bit, as this was the second send.
    EXPECT_EQ(rxMsg.readpos, 4);
    EXPECT_EQ(rxMsg.bitpos, 32);
    EXPECT_EQ(Le32(std::vector<byte>(rx.begin(), rx.begin() + 4), 0), 2u);
    EXPECT_EQ(client.incomingSeq, 2);
}

TEST_F(ChannelTest, LargestMessageIsDeliveredAndLargerRefused) {
    std::vector<byte> m = Pattern(MAX_CHANNEL_MESSAGE, 4);
    SendWhole(&client, m);
    std::vector<byte> got;
    bool delivered = false;
    // Deliver stands first so that it runs for every packet; the other way round, || would skip it
    // once delivered is true.
    for (auto &p : Drain(NS_SERVER)) delivered = Deliver(&server, p, &got) || delivered;
    ASSERT_TRUE(delivered);
    EXPECT_EQ(got, m);

    for (int length : {16381, 16384, 16385}) {
        NetTest_ForgetErrors();
        int seq = client.outgoingSeq;
        std::vector<byte> big = Pattern(length, 1);
        CoreTest_Result r = CoreTest_Catch([&] { Netchan_Transmit(&client, length, big.data()); });
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, ("Netchan_Transmit: length = " + std::to_string(length)).c_str());
        // A refused message must leave the channel as it was: no sequence number used, nothing
        // pending and nothing queued.
        EXPECT_EQ(client.outgoingSeq, seq);
        EXPECT_FALSE(client.fragmentsPending);
        EXPECT_TRUE(Drain(NS_SERVER).empty());
    }
}

TEST_F(ChannelTest, SendWhileFragmentsPendingKeepsBothMessages) {
    std::vector<byte> a = Pattern(4000, 1), b = Pattern(200, 2), c = Pattern(2600, 3);
    Netchan_Transmit(&server, (int)a.size(), a.data());
    ASSERT_TRUE(server.fragmentsPending);
    // Both are handed over while a is still being sent, so they have to wait their turn. The loop
    // below ends only when the channel has nothing left, and the order of sending is kept.
    Netchan_Transmit(&server, (int)b.size(), b.data());
    Netchan_Transmit(&server, (int)c.size(), c.data());
    while (server.fragmentsPending) Netchan_TransmitNextFragment(&server);
    std::vector<std::vector<byte>> messages;
    std::vector<byte> got;
    for (auto &p : Drain(NS_CLIENT)) {
        if (Deliver(&client, p, &got)) messages.push_back(got);
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], a);
    EXPECT_EQ(messages[1], b);
    EXPECT_EQ(messages[2], c);
}

TEST_F(ChannelTest, IllegalFragmentLengthsAreRefused) {
    Cvar_Set2("showdrop", "1", 1);
    struct Case {
        // A negative length and one larger than the data present are illegal. The last case is
        // well formed: it returns false only because a full fragment of 1300 doesn't finish a
        // message, so no complaint is expected.
        int start, length, payload;
    } cases[] = {
        {0, -5, 10},
        {0, 500, 100},
        {0, 1300, 1300},
    };
    for (const Case &c : cases) {
        // Opened afresh for each case, as all of them use sequence 1 and must not meet what an
        // earlier one left.
        Netchan_Open(NS_CLIENT, &client, loop, 0);
        std::vector<byte> p(8 + c.payload, 0);
        // Sequence 1 with the fragment bit, low byte first. A server's packet has no port number,
        // so the start follows at byte 4.
        p[0] = 1;
        p[3] = 0x80;
        p[4] = (byte)c.start;
        p[5] = (byte)(c.start >> 8);
        p[6] = (byte)c.length;
        p[7] = (byte)(c.length >> 8);
        CoreTest_PrintLog log;
        EXPECT_FALSE(Deliver(&client, p, nullptr));
        if (c.length != 1300) {
            EXPECT_TRUE(log.contains("loopback:illegal fragment length")) << c.length;
        }
    }
    // Collections never grow past the reassembly store.
    Netchan_Open(NS_CLIENT, &client, loop, 0);
    // Pretends that all but 100 bytes of the store are filled by sequence 1. The fragment
    // continues exactly there, so only its 1300 bytes, 1200 too many, can be the reason for
    // refusal.
    client.fragmentSeq = 1;
    client.fragmentLength = MAX_MSGLEN - 100;
    std::vector<byte> p(8 + 1300, 0);
    p[0] = 1;
    p[3] = 0x80;
    p[4] = (byte)client.fragmentLength;
    p[5] = (byte)(client.fragmentLength >> 8);
    p[6] = 1300 & 255;
    p[7] = 1300 >> 8;
    CoreTest_PrintLog log;
    EXPECT_FALSE(Deliver(&client, p, nullptr));
    EXPECT_TRUE(log.contains("illegal fragment length"));
}

TEST_F(ChannelTest, OutOfBandText) {
    NET_SendOutOfBandText(NS_SERVER, loop, "print\n%s %i", "hello", 5);
    auto packets = Drain(NS_CLIENT);
    ASSERT_EQ(packets.size(), 1u);
    // The text may touch the last \xff only because p is not a hex digit; a letter from a to f
    // would become part of the escape.
    std::string expect = "\xff\xff\xff\xffprint\nhello 5";
    EXPECT_EQ(std::string(packets[0].begin(), packets[0].end()), expect);

    std::string huge(20000, 'x');
    NET_SendOutOfBandText(NS_SERVER, loop, "%s", huge.c_str());
    packets = Drain(NS_CLIENT);
    ASSERT_EQ(packets.size(), 1u);
    // The text is cut to MAX_MSGLEN - 1 characters, and the four marker bytes come on top.
    EXPECT_EQ(packets[0].size(), 4u + MAX_MSGLEN - 1);
}

TEST_F(ChannelTest, OutOfBandDataIsCompressedFromByteTwelve) {
    std::string request = "connect \"\\challenge\\123\\qport\\4567\\protocol\\68\\name\\player\"";
    NET_SendOutOfBandData(NS_CLIENT, loop, (const byte *)request.data(), (int)request.size());
    auto packets = Drain(NS_SERVER);
    ASSERT_EQ(packets.size(), 1u);
    std::vector<byte> &p = packets[0];
    // The four marker bytes and the first eight of the request, "connect ", stay readable;
    // compression starts behind them.
    EXPECT_EQ(std::string(p.begin(), p.begin() + 12), "\xff\xff\xff\xff" + request.substr(0, 8));
    std::vector<byte> buf(MAX_OOB_DATA_PACKET);
    std::copy(p.begin(), p.end(), buf.begin());
    msg_t m;
    MSG_InitBuffer(&m, buf.data(), (int)buf.size());
    m.size = (int)p.size();
    // Decompresses in place and updates m.size, which is why buf is larger than the packet.
    Huffman_DecompressMessage(&m, 12);
    EXPECT_EQ(std::string(buf.begin() + 4, buf.begin() + m.size), request);
}

TEST_F(ChannelTest, OutOfBandDataTooLargeIsRefused) {
    std::vector<byte> big = Pattern(MAX_OOB_DATA_PACKET, 3);
    CoreTest_PrintLog log;
    NET_SendOutOfBandData(NS_CLIENT, loop, big.data(), (int)big.size());
    EXPECT_TRUE(log.contains("WARNING: NET_SendOutOfBandData"));
    EXPECT_TRUE(Drain(NS_SERVER).empty());
    // Random data close to the buffer's size grows past it when compressed.
    std::vector<byte> almost = Pattern(MAX_OOB_DATA_PACKET - 8, 4);
    // Cleared so that the first refusal's warning can't satisfy the next check.
    log.clear();
    NET_SendOutOfBandData(NS_CLIENT, loop, almost.data(), (int)almost.size());
    EXPECT_TRUE(log.contains("compressed packet too large"));
    EXPECT_TRUE(Drain(NS_SERVER).empty());
}

TEST_F(ChannelTest, LoopbackQueues) {
    // A queue holds 16 packets, so the 17th takes the place of the oldest and the reader gets 1 to
    // 16.
    for (int i = 0; i < 17; i++) {
        byte b = (byte)i;
        NET_SendToAddress(NS_CLIENT, 1, &b, loop);
    }
    auto packets = Drain(NS_SERVER);
    ASSERT_EQ(packets.size(), 16u);
    EXPECT_EQ(packets[0][0], 1);   // the first one was overwritten
    EXPECT_EQ(packets[15][0], 16);
    EXPECT_TRUE(Drain(NS_CLIENT).empty());

    // A large compressed connectionless packet fits a slot whole.
    std::vector<byte> big = Pattern(MAX_LOOPBACK_PACKET, 8);
    NET_SendToAddress(NS_SERVER, (int)big.size(), big.data(), loop);
    packets = Drain(NS_CLIENT);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], big);

    // A reader whose buffer is too small loses the packet rather than overflowing.
    NET_SendToAddress(NS_SERVER, 3000, big.data(), loop);
    // The 16 bytes behind the 1400 that the reader is told about are guards: any write past the
    // end would change their 0xAB.
    std::vector<byte> small(1400 + 16, 0xAB);
    msg_t m;
    MSG_InitBuffer(&m, small.data(), 1400);
    netaddr_t from;
    CoreTest_PrintLog log;
    EXPECT_FALSE(NET_TakeLoopbackPacket(NS_CLIENT, &from, &m));
    EXPECT_TRUE(log.contains("WARNING"));
    for (int i = 1400; i < 1416; i++) EXPECT_EQ(small[i], 0xAB);
}

TEST_F(ChannelTest, TheEventLoopDrainsBothLoopbackQueuesWithOrWithoutAServer) {
    netaddr_t loopback;
    memset(&loopback, 0, sizeof(loopback));
    loopback.type = ADDR_LOOPBACK;
    byte data[64] = {1, 2, 3};
    for (const char *running : {"0", "1"}) {
        Cvar_ForceSet("sv_running", running);
        NET_SendToAddress(NS_CLIENT, sizeof(data), data, loopback);   // to the server side
        NET_SendToAddress(NS_SERVER, sizeof(data), data, loopback);   // to the client side
        Com_EventLoop();
        // Delivered, or discarded when no server runs: nothing is left for later.
        static byte buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        netaddr_t from;
        EXPECT_EQ(NET_TakeLoopbackPacket(NS_SERVER, &from, &msg), 0) << running;
        EXPECT_EQ(NET_TakeLoopbackPacket(NS_CLIENT, &from, &msg), 0) << running;
    }
    // Cvars belong to the whole process, so the value is put back for the tests that follow.
    Cvar_ForceSet("sv_running", "0");
}

TEST_F(ChannelTest, ShowPacketsLines) {
    // The log must exist before the first send, since the send lines are printed while
    // transmitting.
    CoreTest_PrintLog log;
    Cvar_Set2("showpackets", "1", 1);
    std::vector<byte> small = Pattern(20, 1), big = Pattern(1400, 2);
    Netchan_Transmit(&server, 20, small.data());
    Netchan_Transmit(&client, 20, small.data());
    SendWhole(&server, big);
    NET_SendOutOfBandText(NS_SERVER, loop, "print\nhello");
    std::vector<std::vector<byte>> toClient = Drain(NS_CLIENT);
    std::vector<std::vector<byte>> toServer = Drain(NS_SERVER);
    // One small packet, two fragments of the 1400-byte message (1300 and 100) and the
    // connectionless text.
    ASSERT_EQ(toClient.size(), 4u);
    ASSERT_EQ(toServer.size(), 1u);
    EXPECT_TRUE(Deliver(&client, toClient[0], nullptr));
    EXPECT_FALSE(Deliver(&client, toClient[1], nullptr));
    EXPECT_TRUE(Deliver(&server, toServer[0], nullptr));

    // The sizes printed include the headers: 20 + 4 from the server, 20 + 6 from the client, 1300
    // + 8 for a server fragment, and 4 + 11 for the text.
    EXPECT_TRUE(log.contains("server send   24 : s=1 ack=0\n")) << log.text();
    EXPECT_TRUE(log.contains("client send   26 : s=1 ack=0\n"));
    EXPECT_TRUE(log.contains("server send 1308 : s=2 fragment=0,1300\n"));
    EXPECT_TRUE(log.contains("server send  108 : s=2 fragment=1300,100\n"));
    EXPECT_TRUE(log.contains("send packet   15\n"));
    EXPECT_TRUE(log.contains("client recv   24 : s=1\n"));
    EXPECT_TRUE(log.contains("client recv 1308 : s=2 fragment=0,1300\n"));
    EXPECT_TRUE(log.contains("server recv   26 : s=1\n"));
    // Channel packets print their own lines only.
    EXPECT_EQ(log.text().find("send packet   24"), std::string::npos);
}
