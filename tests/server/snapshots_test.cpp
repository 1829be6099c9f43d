// Snapshots: which entities a client gets, delta bases, rate control, and entity 0.
#include "loopback_client.h"

#include <algorithm>

namespace {

struct Snapshots : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
        Cvar_ForceSet("sv_pure", "0");
    }
    // Slot n in the game, at a point of the room, without a network peer.
    sv_client_t *Player(int n) {
        sv_client_t *cl = &svs.clients[n];
        cl->state = CS_ACTIVE;
        cl->channel.remote.type = ADDR_BOT;   // sends go nowhere
        cl->channel.outgoingSeq = 1;
        cl->queueTail = &cl->queueHead;
        cl->gameEntity = SV_GameEntityAt(n);
        player_state_t *ps = SV_GameClientAt(n);
        ps->clientNum = n;
        VectorSet(ps->origin, 0, 0, 40);
        return cl;
    }
    std::vector<int> Visible(sv_client_t *cl) {
        SV_AssembleSnapshot(cl);
        const client_frame_t *f = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
        std::vector<int> out;
        for (int i = 0; i < f->entityCount; i++)
            out.push_back(svs.snapshotRing[(f->firstEntity + i) % svs.numSnapshotEntities].number);
        return out;
    }
    shared_entity_t *Extra(int n, int flags, int single = 0) {
        shared_entity_t *e = SvFixture::Get().Entity(n);
        memset(e, 0, sizeof(*e));
        e->s.number = n;
        e->r.svFlags = flags;
        e->r.singleClient = single;
        VectorSet(e->r.currentOrigin, 50, 50, 50);
        VectorSet(e->r.mins, -4, -4, -4);
        VectorSet(e->r.maxs, 4, 4, 4);
        e->r.contents = 1;
        SV_LinkGameEntity(e);
        return e;
    }
};

bool Has(const std::vector<int> &v, int n) { return std::find(v.begin(), v.end(), n) != v.end(); }

TEST_F(Snapshots, ServerFlagsChooseTheReceivers) {
    // the fixture registered 66 entities; these reuse the last numbers
    Extra(60, SVF_CLIENTMASK, 0x5);
    Extra(61, SVF_ONECLIENT, 1);
    Extra(62, SVF_ALLBUTONE, 1);
    Extra(63, SVF_HIDDEN);
    sv_client_t *c0 = Player(0), *c1 = Player(1), *c2 = Player(2);
    std::vector<int> v0 = Visible(c0), v1 = Visible(c1), v2 = Visible(c2);
    EXPECT_TRUE(Has(v0, 60));
    EXPECT_FALSE(Has(v1, 60));
    EXPECT_TRUE(Has(v2, 60));
    EXPECT_FALSE(Has(v0, 61));
    EXPECT_TRUE(Has(v1, 61));
    EXPECT_TRUE(Has(v0, 62));
    EXPECT_FALSE(Has(v1, 62));
    EXPECT_FALSE(Has(v0, 63));
    EXPECT_TRUE(Has(v0, 64) && Has(v0, 65)) << "the map's boxes are in view";
    EXPECT_FALSE(Has(v0, 0)) << "not its own entity";
    EXPECT_TRUE(std::is_sorted(v0.begin(), v0.end()));
}

TEST_F(Snapshots, ClientMaskSkipsClientsAboveThirtyOne) {
    SvTest_Command("killserver");
    Cvar_ForceSet("sv_maxclients", "40");
    ASSERT_FALSE(SvTest_Command("map room").raised);
    Extra(60, SVF_CLIENTMASK, -1);
    sv_client_t *high = Player(33);
    static std::vector<int> seen;
    static sv_client_t *cl;
    static Snapshots *self;
    cl = high;
    self = this;
    CoreTest_Result r = CoreTest_Catch([] { seen = self->Visible(cl); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_FALSE(Has(seen, 60));
    EXPECT_TRUE(Has(seen, 64));
    EXPECT_TRUE(Has(Visible(Player(31)), 60));
}

TEST_F(Snapshots, DeltaBaseMustBeRecentAndItsEntitiesStillInTheRing) {
    sv_client_t *cl = Player(0);
    struct Case {
        int outgoing, base;
        int distance;
    };
    const Case cases[] = {{129, 100, 29}, {128, 100, 28}, {130, 0, 0}};
    for (const Case &c : cases) {
        cl->channel.outgoingSeq = c.outgoing;
        cl->deltaBase = c.base;
        cl->frames[c.base & PACKET_MASK].firstEntity = svs.nextSnapshotEntities;
        SV_AssembleSnapshot(cl);
        static byte buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteSnapshot(cl, &msg);
        msg_t in = msg;
        in.readpos = 0;
        in.bitpos = 0;
        ASSERT_EQ(MSG_ReadByte(&in), svc_snapshot);
        EXPECT_EQ(MSG_ReadLong(&in), svs.time);
        int expected = c.distance >= 29 ? 0 : c.distance;
        EXPECT_EQ(MSG_ReadByte(&in), expected) << c.outgoing << " from " << c.base;
    }
    // a base whose entities were overwritten in the ring
    cl->channel.outgoingSeq = 140;
    cl->deltaBase = 135;
    svs.nextSnapshotEntities += svs.numSnapshotEntities + 10;
    cl->frames[135 & PACKET_MASK].firstEntity = 0;
    SV_AssembleSnapshot(cl);
    static byte buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    SV_WriteSnapshot(cl, &msg);
    msg.readpos = msg.bitpos = 0;
    MSG_ReadByte(&msg);
    MSG_ReadLong(&msg);
    EXPECT_EQ(MSG_ReadByte(&msg), 0);
}

TEST_F(Snapshots, RateDelaysFollowTheMessageSize) {
    sv_client_t *cl = Player(0);
    cl->rate = 25000;
    cl->snapInterval = 50;
    struct Case {
        int bytes, delay;
    };
    const Case cases[] = {{1400, 57}, {200, 9}, {1500, 61}, {9000, 61}};
    for (const Case &c : cases) EXPECT_EQ(SV_RateDelay(cl, c.bytes), c.delay) << c.bytes;
    Cvar_ForceSet("sv_maxRate", "500");
    EXPECT_EQ(SV_RateDelay(cl, 952), 1000);
    EXPECT_EQ(sv_maxRate->integer, 1000) << "raised to the least useful rate";
    Cvar_ForceSet("sv_maxRate", "0");

    static byte buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.size = 1400;
    msg.bitpos = 1400 * 8;
    svs.time = 10000;
    SV_SendToClient(&msg, cl);
    EXPECT_EQ(cl->nextSendTime, 10000 + 57);
    EXPECT_EQ(cl->rateLimited, 1);
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.size = 200;
    msg.bitpos = 200 * 8;
    SV_SendToClient(&msg, cl);
    EXPECT_EQ(cl->nextSendTime, 10000 + 50);
    EXPECT_EQ(cl->rateLimited, 0);
    cl->state = CS_PRIMED;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.size = 200;
    msg.bitpos = 200 * 8;
    SV_SendToClient(&msg, cl);
    EXPECT_EQ(cl->nextSendTime, 10000 + 1000) << "a loading client gets no stream of snapshots";
}

TEST_F(Snapshots, LoopbackClientGetsAMessageEveryFrame) {
    SvLoopClient client;
    ASSERT_TRUE(client.Connect("\\name\\Local\\rate\\1000"));
    client.Send({}, {});
    user_cmd_t m = {};
    m.time = svs.time + 1;
    client.Send({}, {m});
    client.Pump();
    int before = client.messages;
    SvTest_Frames(5);
    EXPECT_EQ(client.Pump(), 5);
    EXPECT_GT(client.messages, before);
}

TEST_F(Snapshots, EntityChangesReachTheClientWhateverTheirHistory) {
    SvLoopClient client;
    ASSERT_TRUE(client.Connect("\\name\\Watcher"));
    client.Send({}, {});
    client.Pump();
    user_cmd_t m = {};
    auto step = [&](int frames) {
        m.time = svs.time + 1;
        client.Send({}, {m});
        SvTest_Frames(frames);
        client.Pump();
        ASSERT_TRUE(client.snapshot.valid);
        ASSERT_EQ(client.snapshot.entities.count(64), 1u);
    };
    shared_entity_t *box = SvFixture::Get().Entity(64);
    step(2);
    EXPECT_FLOAT_EQ(client.snapshot.entities[64].origin[0], 100);
    box->s.origin[0] = 120;
    step(1);
    EXPECT_FLOAT_EQ(client.snapshot.entities[64].origin[0], 120);
    // a message composed outside the frame's pass sees a change the pass never does
    box->s.origin[0] = 130;
    SV_ComposeClientMessage(&svs.clients[0]);
    client.Pump();
    EXPECT_FLOAT_EQ(client.snapshot.entities[64].origin[0], 130);
    box->s.origin[0] = 120;
    step(1);
    EXPECT_FLOAT_EQ(client.snapshot.entities[64].origin[0], 120) << "back to what the last pass saw";
    step(3);
    EXPECT_FLOAT_EQ(client.snapshot.entities[64].origin[0], 120);
}

// Two areas, split at x = 0, joined by a door (inline model 1) that stands across the split.
MapData TwoAreasWithADoor() {
    MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    b.SetMaxPerLeaf(1);
    b.SetClassifier([](const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area) {
        *cluster = 0;
        *area = 0.5f * (mins.x + maxs.x) < 0 ? 0 : 1;
    });
    b.BeginModel();
    b.AddBoxBrush({-8, -64, 0}, {8, 64, 128}, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n"
                  "{\n\"classname\" \"misc_box\"\n\"origin\" \"150 100 40\"\n}\n");
    return b.Build();
}

TEST_F(Snapshots, ADoorPortalShowsTheOtherAreaWhileOpen) {
    SvTest_WriteMap(dir, "doors", TwoAreasWithADoor());
    ASSERT_FALSE(SvTest_Command("map doors").raised);
    vec3_t west = {-150, 0, 40}, east = {150, 0, 40};
    ASSERT_EQ(CM_LeafArea(CM_LeafAtPoint(west)), 0);
    ASSERT_EQ(CM_LeafArea(CM_LeafAtPoint(east)), 1);
    shared_entity_t *door = SvFixture::Get().Entity(64), *box = SvFixture::Get().Entity(65);
    ASSERT_EQ(door->r.bmodel, 1);
    ASSERT_EQ(sv.svEntities[64].areanum2 != -1, true) << "the door touches both areas";
    ASSERT_EQ(box->r.linked, 1);

    sv_client_t *cl = Player(0);
    VectorSet(SV_GameClientAt(0)->origin, -150, 0, 40);
    EXPECT_FALSE(Has(Visible(cl), 65)) << "the other area is shut";
    EXPECT_TRUE(Has(Visible(cl), 64)) << "the door itself touches this area";
    SV_SetEntityAreaPortalState(door, 1);
    std::vector<int> open = Visible(cl);
    EXPECT_TRUE(Has(open, 65));
    const client_frame_t *f = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    EXPECT_EQ(f->areaByteCount, 1);
    EXPECT_EQ(f->areaMask[0] & 3, 0) << "both areas visible (the mask marks the hidden ones)";
    SV_SetEntityAreaPortalState(door, 0);
    EXPECT_FALSE(Has(Visible(cl), 65));
    vec3_t a = {-150, 0, 40}, b = {150, 100, 40};
    EXPECT_EQ(SV_PointsInPVS(a, b), 0);
    EXPECT_EQ(SV_PointsInPVSIgnoringPortals(a, b), 1);
}

TEST_F(Snapshots, EntityZeroStartsFromTheSameBaselineOnBothSides) {
    // slot 0 is a bot, so the loopback client is slot 1 and sees entity 0
    intptr_t bot = -1;
    ASSERT_FALSE(SvTest_Syscall({34}, &bot).raised);
    ASSERT_EQ(bot, 0);
    shared_entity_t *zero = SvFixture::Get().Entity(0);
    memset(zero, 0, sizeof(*zero));
    VectorSet(zero->s.origin, 30, 20, 40);
    VectorSet(zero->r.currentOrigin, 30, 20, 40);
    VectorSet(zero->r.mins, -4, -4, -4);
    VectorSet(zero->r.maxs, 4, 4, 4);
    zero->s.eType = 3;
    SV_LinkGameEntity(zero);
    // whatever the server holds for entity 0, the client never got it
    sv.svEntities[0].baseline.eType = 7;
    sv.svEntities[0].baseline.origin[0] = 999;

    SvLoopClient client;
    ASSERT_TRUE(client.Connect("\\name\\Watcher"));
    client.Send({}, {});
    client.Pump();
    ASSERT_EQ(client.clientNum, 1);
    EXPECT_EQ(client.baselines.count(0), 0u);
    user_cmd_t m = {};
    m.time = svs.time + 1;
    client.Send({}, {m});
    SvTest_Frames(1);
    client.Pump();
    ASSERT_TRUE(client.snapshot.valid);
    ASSERT_EQ(client.snapshot.entities.count(0), 1u);
    EXPECT_EQ(client.snapshot.entities[0].eType, 3);
    EXPECT_FLOAT_EQ(client.snapshot.entities[0].origin[0], 30);
}

}   // namespace
