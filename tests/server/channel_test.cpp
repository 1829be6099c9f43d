// The channel wrapper: scrambling in both directions, and the queue of whole messages
// kept while a fragmented one goes out.
#include "loopback_client.h"

namespace {

// Each test starts from a running level with one loopback client already accepted, so slot 0 is a
// live connection with a challenge and an open channel. The tests then call the channel functions
// on that slot directly and play the receiving side themselves.
struct Channel : ::testing::Test {
    TempDir dir;
    SvLoopClient client;
    void SetUp() override {
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
        ASSERT_TRUE(client.Connect("\\name\\Piped"));
    }
    sv_client_t *Slot() { return &svs.clients[0]; }
    // A message of n bytes whose byte i is (tag + i) & 0xff, written raw.
    static msg_t Message(byte *buffer, int n, int tag) {
        msg_t m;
        MSG_InitBuffer(&m, buffer, MAX_MSGLEN);
        // The cast wraps at 256, so a long message repeats its pattern. Bytes are stored past the
        // write functions, which is why size and bitpos are set by hand below and must agree:
        // bitpos is eight times size.
        for (int i = 0; i < n; i++) buffer[i] = (byte)(tag + i);
        m.size = n;
        m.bitpos = n * 8;
        return m;
    }
    // Whole messages the loopback queue holds, reassembled, with their sequences.
    static std::vector<std::pair<int, std::vector<byte>>> Received() {
        std::vector<std::pair<int, std::vector<byte>>> out;
        // Lives for one call: fragments taken without their closing piece are dropped when the
        // queue runs empty, so a caller who wants whole messages must let the sender finish first.
        std::vector<byte> pending;
        static byte buffer[MAX_LOOPBACK_PACKET];
        for (;;) {
            msg_t p;
            MSG_InitBuffer(&p, buffer, sizeof(buffer));
            netaddr_t from;
            if (!NET_TakeLoopbackPacket(NS_CLIENT, &from, &p)) return out;
            uint32_t seq;
            memcpy(&seq, buffer, 4);
            // The top bit of the sequence marks a fragment. Its length then sits in bytes 6 and 7,
            // low byte first, and its data starts at byte 8.
            if (seq & 0x80000000u) {
                int length = buffer[6] | buffer[7] << 8;
                pending.insert(pending.end(), buffer + 8, buffer + 8 + length);
                // A full-sized piece means more follow; a shorter one, even of zero length, closes
                // the message. A message that divides evenly by FRAGMENT_SIZE therefore needs an
                // empty last piece.
                if (length == FRAGMENT_SIZE) continue;
                out.push_back({(int)(seq & 0x7fffffff), pending});
                pending.clear();
            } else {
                // An unfragmented packet has the four sequence bytes alone before its data.
                out.push_back({(int)seq, std::vector<byte>(buffer + 4, buffer + p.size)});
            }
        }
    }
};

TEST_F(Channel, ShortMessagesAreSentAsTheyAre) {
    sv_client_t *cl = Slot();
    // Scrambling starts at byte 4, so a message of 4 bytes ends exactly where it would begin and
    // one of 3 ends before it. Neither may change.
    for (int n : {3, 4}) {
        static byte buffer[MAX_MSGLEN];
        msg_t m = Message(buffer, n, 0x40);
        std::vector<byte> before(buffer, buffer + n);
        SV_ScrambleOutgoing(cl, &m);
        EXPECT_EQ(std::vector<byte>(buffer, buffer + n), before) << n;
    }
}

TEST_F(Channel, EmptyCommandTextKeepsTheKeyConstant) {
    sv_client_t *cl = Slot();
    cl->clientCmdText[0] = 0;
    static byte buffer[MAX_MSGLEN];
    msg_t m = Message(buffer, 40, 0);
    SV_ScrambleOutgoing(cl, &m);
    // Without text to mix in, one byte covers the whole message: the low byte of challenge xor
    // sequence. It can be computed after the call because scrambling leaves outgoingSeq as it was.
    byte key = (byte)(cl->challenge ^ cl->channel.outgoingSeq);
    for (int i = 4; i < 40; i++) ASSERT_EQ(buffer[i], (byte)(i ^ key)) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(buffer[i], i) << "the first four bytes stay plain";
}

TEST_F(Channel, BothDirectionsMatchAnIndependentScrambler) {
    sv_client_t *cl = Slot();
    // A percent sign and bytes above 127 are in the text on purpose: both sides must turn them
    // into the same key.
    K_strncpyz(cl->clientCmdText, "say 100% \xe9t\xe9", sizeof(cl->clientCmdText));
    static byte mine[MAX_MSGLEN], theirs[MAX_MSGLEN];
    msg_t m = Message(mine, 300, 9);
    // The returned message is not needed, since the second scrambler works on the bare bytes.
    Message(theirs, 300, 9);
    SV_ScrambleOutgoing(cl, &m);
    SvTest_Scramble(theirs, 4, 300, cl->challenge ^ cl->channel.outgoingSeq, cl->clientCmdText);
    EXPECT_EQ(memcmp(mine, theirs, 300), 0);

    // incoming: the client scrambles from its payload byte 12 after the channel header
    K_strncpyz(cl->commandRing[5], "print \"%% odd \xff\"", MAX_STRING_CHARS);
    static byte packet[MAX_MSGLEN];
    msg_t in;
    MSG_InitBuffer(&in, packet, sizeof(packet));
    MSG_WriteLong(&in, 0);   // channel sequence, written raw below
    int levelId = 777, ack = 12, commandAck = 5;
    // The header is six bytes here, so the payload is forced to begin at byte 6, which is bit 48,
    // wherever the write above left the cursor.
    in.bitpos = 48;
    in.size = 6;
    MSG_WriteLong(&in, levelId);
    MSG_WriteLong(&in, ack);
    MSG_WriteLong(&in, commandAck);
    for (int i = 0; i < 50; i++) MSG_WriteByte(&in, i);
    std::vector<byte> plain(packet, packet + in.size);
    // The three longs fill the first 12 payload bytes and stay plain, because the server needs
    // them to work out the key. Scrambling starts at 6 + 12 = 18.
    SvTest_Scramble(packet, 6 + 12, in.size, cl->challenge ^ levelId ^ ack, cl->commandRing[5]);
    // The message is handed over as if just the channel header had been read. Unscrambling has to
    // look ahead at the three longs and then put both cursors back, which the last two checks hold
    // it to.
    in.readpos = 6;
    in.bitpos = 48;
    SV_UnscrambleIncoming(cl, &in);
    EXPECT_EQ(std::vector<byte>(packet, packet + in.size), plain);
    EXPECT_EQ(in.readpos, 6);
    EXPECT_EQ(in.bitpos, 48);
}

TEST_F(Channel, MessagesQueuedBehindFragmentsKeepTheirOrder) {
    sv_client_t *cl = Slot();
    // With no text the key depends on challenge and sequence alone, so each received message can
    // be decoded from the sequence it arrived with.
    cl->clientCmdText[0] = 0;
    static byte big[MAX_MSGLEN], a[MAX_MSGLEN], b[MAX_MSGLEN], c[MAX_MSGLEN];
    msg_t mbig = Message(big, 5000, 1), ma = Message(a, 100, 2), mb = Message(b, 3000, 3), mc = Message(c, 50, 4);
    SV_Netchan_Transmit(cl, &mbig);
    EXPECT_EQ(cl->channel.fragmentsPending, 1);
    SV_Netchan_Transmit(cl, &ma);   // queued: a fragment of the big one goes
    SV_Netchan_Transmit(cl, &mb);
    while (cl->channel.fragmentsPending) SV_Netchan_TransmitNextFragment(cl);
    // b went out in fragments; c comes after it even though none is pending when it is sent
    SV_Netchan_Transmit(cl, &mc);
    while (cl->channel.fragmentsPending || cl->queueHead) SV_Netchan_TransmitNextFragment(cl);
    auto got = Received();
    ASSERT_EQ(got.size(), 4u);
    int tags[] = {1, 2, 3, 4};
    // Each message arrives one byte longer than it was handed in, as 5000 becoming 5001 shows.
    int sizes[] = {5001, 101, 3001, 51};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ((int)got[i].second.size(), sizes[i]) << i;
        if (i) {
            // A queued message takes its sequence when it leaves the queue, so waiting leaves no
            // gap in the numbers.
            EXPECT_EQ(got[i].first, got[i - 1].first + 1) << "consecutive sequences";
        }
        // each was scrambled with the sequence it went out under
        std::vector<byte> data = got[i].second;
        // Scrambling is an xor, so applying it again with the same key restores the data. Byte 10
        // of the first message is then 1 + 10 = 11.
        SvTest_Scramble(data.data(), 4, (int)data.size(), cl->challenge ^ got[i].first, "");
        EXPECT_EQ(data[10], (byte)(tags[i] + 10)) << i;
    }
}

TEST_F(Channel, AClientThatNeverCatchesUpIsDroppedBeforeTheZoneFills) {
    sv_client_t *cl = Slot();
    int freeBefore = Z_FreeMainZoneBytes();
    static byte buffer[MAX_MSGLEN];
    // The 200 is a bound for the loop; the drop is expected to end it sooner.
    for (int i = 0; i < 200 && cl->state != CS_ZOMBIE; i++) {
        msg_t m = Message(buffer, 16000, i);
        SV_Netchan_Transmit(cl, &m);
        ASSERT_LE(cl->queueLength, MAX_QUEUED_MESSAGES);
        // Takes the delivered packets off the loopback queue and ignores them, so what piles up is
        // the server's own queue.
        Received();
    }
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_EQ(cl->queueLength, 0);
    // The drop must give the queue's memory back: at most two message records may still be missing
    // from the zone.
    EXPECT_GT(Z_FreeMainZoneBytes(), freeBefore - 2 * (int)sizeof(queued_message_t));
}

TEST_F(Channel, QueuesOfAllClientsTogetherStayWithinTheirBudget) {
    // every slot a client whose fragments never finish, each sent the largest messages
    netaddr_t loopback = {};
    loopback.type = ADDR_LOOPBACK;
    for (int i = 1; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        // The slot is built by hand without a connect. An empty queue is one whose tail points at
        // its own head, so that has to be set again after the zero fill.
        Com_FillBytes(cl, 0, sizeof(*cl));
        cl->state = CS_ACTIVE;
        Netchan_Open(NS_SERVER, &cl->channel, loopback, 1000 + i);
        cl->queueTail = &cl->queueHead;
        K_strncpyz(cl->name, Com_FormatTemp("Hog%d", i), sizeof(cl->name));
    }
    ASSERT_GE(svs.clientCount * MAX_QUEUED_MESSAGES * (MAX_CHANNEL_MESSAGE - 4), MAX_QUEUED_BYTES)
        << "the slots could not reach the budget";
    CoreTest_PrintLog log;
    static byte buffer[MAX_MSGLEN];
    int peak = 0;
    // One message per client and round, stopping one short of the limit for a single queue. A drop
    // in this loop therefore comes from the shared byte budget.
    for (int round = 0; round < MAX_QUEUED_MESSAGES - 1; round++) {
        for (int i = 0; i < svs.clientCount; i++) {
            sv_client_t *cl = &svs.clients[i];
            if (cl->state != CS_ACTIVE) continue;
            msg_t m = Message(buffer, MAX_CHANNEL_MESSAGE - 4, round + i);
            SV_Netchan_Transmit(cl, &m);
            ASSERT_LE(svs.queuedBytes, MAX_QUEUED_BYTES);
            ASSERT_GE(Z_FreeMainZoneBytes(), QUEUE_ZONE_RESERVE);
            if (svs.queuedBytes > peak) peak = svs.queuedBytes;
        }
        Received();
    }
    // the heaviest queues paid, one client at a time; the rest still hold theirs
    int dropped = 0, total = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        dropped += svs.clients[i].state == CS_ZOMBIE;
        total += svs.clients[i].queueBytes;
        if (svs.clients[i].state == CS_ZOMBIE) {
            EXPECT_EQ(svs.clients[i].queueLength, 0);
        }
    }
    EXPECT_GE(dropped, 1);
    EXPECT_LT(dropped, svs.clientCount);
    // The peak must come within two maximum messages of the budget, or the drops would have had
    // another cause.
    EXPECT_GT(peak, MAX_QUEUED_BYTES - 2 * MAX_MSGLEN) << "the budget, not a single queue's limit, was reached";
    // The shared counter must equal the sum over the slots, dropped ones included, or later sends
    // would be judged against a wrong total.
    EXPECT_EQ(total, svs.queuedBytes);
    EXPECT_TRUE(log.contains("WARNING: message queues full, dropping ")) << log.text();
    for (int i = 0; i < svs.clientCount; i++) SV_ClearMessageQueue(&svs.clients[i]);
    EXPECT_EQ(svs.queuedBytes, 0);
}

}   // namespace
