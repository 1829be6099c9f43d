// Snapshots: which entities a client gets, delta bases, rate control, and entity 0.
#include "loopback_client.h"

#include <algorithm>

namespace {

// Each case starts with the room map loaded. Player, Extra and At write server and game records by
// hand, and Visible turns that state into one client's entity list. After loading another map,
// call them again for the new level.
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
    // Nothing is sent here, so outgoingSeq stays put and a second call writes over the same frame.
    // The frame holds just a start and a count into the shared ring, hence the modulo when a list
    // runs past the ring's end.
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
        // Linked last, once flags and bounds are set: the box reaches from 46 to 54 on each axis,
        // and linking works out the areas and clusters it touches.
        SV_LinkGameEntity(e);
        return e;
    }
    // A small entity at a point, its networked origin there too.
    shared_entity_t *At(int n, int flags, float x, float y, float z) {
        shared_entity_t *e = SvFixture::Get().Entity(n);
        memset(e, 0, sizeof(*e));
        e->s.number = n;
        e->r.svFlags = flags;
        VectorSet(e->r.currentOrigin, x, y, z);
        VectorCopy(e->r.currentOrigin, e->s.origin);
        VectorSet(e->r.mins, -4, -4, -4);
        VectorSet(e->r.maxs, 4, 4, 4);
        e->r.contents = 1;
        SV_LinkGameEntity(e);
        return e;
    }
};

bool Has(const std::vector<int> &v, int n) { return std::find(v.begin(), v.end(), n) != v.end(); }

// The mask 0x5 has bits 0 and 2 set, so entity 60 goes to clients 0 and 2 and not to client 1.
// Entity 61 is for client 1 alone, 62 for the others, and 63 for nobody.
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

// The mask -1 has its 32 bits set, for clients 0 to 31. Client 33 has none: a shift that wrapped
// round would test bit 33 - 32 = 1 and send the entity. The case also demands that no error is
// raised. Client 31 is the last that can match.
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
    // Distance is outgoing minus base: 129 - 100 = 29 is too old and gives 0, while 128 - 100 = 28
    // is the furthest that still counts. A base of 0 means the client has none, so 0 is written
    // again.
    const Case cases[] = {{129, 100, 29}, {128, 100, 28}, {130, 0, 0}};
    for (const Case &c : cases) {
        cl->channel.outgoingSeq = c.outgoing;
        cl->deltaBase = c.base;
        // Puts the base's entities at the ring's current end, so that they count as still held and
        // age alone decides the outcome.
        cl->frames[c.base & PACKET_MASK].firstEntity = svs.nextSnapshotEntities;
        SV_AssembleSnapshot(cl);
        static byte buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteSnapshot(cl, &msg);
        // A copy with its read position at the start reads back what was just written: the command
        // byte, the server time, then the distance to the delta base, where 0 stands for a full
        // snapshot.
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
    // 140 - 135 = 5 is recent enough, so the ring must turn this base down: the write position
    // moves a whole ring and 10 further, and index 0 is then at least 10 behind the oldest entry
    // held.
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
    // The delays fit (bytes + 48) * 1000 / rate, rounded down: 1448 * 1000 / 25000 = 57 and 248 *
    // 1000 / 25000 = 9. Sizes above 1500 count as 1500, so 9000 gives 61 as well.
    const Case cases[] = {{1400, 57}, {200, 9}, {1500, 61}, {9000, 61}};
    for (const Case &c : cases) EXPECT_EQ(SV_RateDelay(cl, c.bytes), c.delay) << c.bytes;
    // The lower of the two rates applies: the client's 25000 gives way to the server's cap, which
    // is 1000 after the call, and (952 + 48) * 1000 / 1000 = 1000.
    Cvar_ForceSet("sv_maxRate", "500");
    EXPECT_EQ(SV_RateDelay(cl, 952), 1000);
    EXPECT_EQ(sv_maxRate->integer, 1000) << "raised to the least useful rate";
    Cvar_ForceSet("sv_maxRate", "0");

    static byte buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.size = 1400;
    msg.bitpos = 1400 * 8;
    // With a known time the next send is easy to tell: 57 ms for 1400 bytes is longer than
    // snapInterval, so the delay wins and the client is marked as rate limited.
    svs.time = 10000;
    SV_SendToClient(&msg, cl);
    EXPECT_EQ(cl->nextSendTime, 10000 + 57);
    EXPECT_EQ(cl->rateLimited, 1);
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.size = 200;
    msg.bitpos = 200 * 8;
    SV_SendToClient(&msg, cl);
    // 200 bytes take 9 ms, less than the 50 ms interval, so the interval decides and the mark is
    // cleared.
    EXPECT_EQ(cl->nextSendTime, 10000 + 50);
    EXPECT_EQ(cl->rateLimited, 0);
    cl->state = CS_PRIMED;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.size = 200;
    msg.bitpos = 200 * 8;
    SV_SendToClient(&msg, cl);
    EXPECT_EQ(cl->nextSendTime, 10000 + 1000) << "a loading client gets no stream of snapshots";
}

// With the overhead seen in the rate case, a message of 10 bytes at rate 1000 would take 58 ms,
// longer than the 50 ms frame. Five messages in five frames therefore show that a local client is
// not held back.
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
    // One round: a user command stamped just past the server time, some frames, then the messages
    // they made. A failed ASSERT leaves the lambda and not the test around it.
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
    // The last pass saw 120 and the next one sees 120 again, so comparing passes finds no change,
    // while the client holds 130. The value has to be sent all the same.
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
    // The middle of the leaf picks the area: -256 to 0 has its middle at -128 and gets area 0,
    // while 0 to 256 gets area 1. With cluster 0 throughout, the areas alone decide what is
    // hidden.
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
    // Both points lie in cluster 0, so the shut portal is the one thing between them: counting it
    // gives 0, leaving it out gives 1.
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
    // The client has no baseline for 0. Fields the server leaves out as unchanged are filled in
    // from the client's own starting state, so the server must not start from the altered baseline
    // above.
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

TEST_F(Snapshots, PortalViewsShowTheirOtherSideWithinTheirRange) {
    SvTest_WriteMap(dir, "doors", TwoAreasWithADoor());
    ASSERT_FALSE(SvTest_Command("map doors").raised);
    sv_client_t *cl = Player(0);
    VectorSet(SV_GameClientAt(0)->origin, -150, 0, 40);   // west, the door shut
    ASSERT_FALSE(Has(Visible(cl), 65)) << "the east box is out of sight";
    struct Case {
        float y;     // the portal stands this far from the eye
        int range;   // its generic1
        bool shows;
    };
    // The portal stands straight along y from the eye, so y is the distance. A range of 0 sets no
    // limit; otherwise the far side shows up to and including the range: a distance of 150 passes
    // with range 150 and fails with 149.
    const Case cases[] = {{150, 0, true}, {150, 100, false}, {100, 100, true}, {150, 149, false}, {150, 150, true}};
    for (const Case &c : cases) {
        shared_entity_t *portal = At(60, SVF_PORTALVIEW, -150, c.y, 40);
        portal->s.generic1 = c.range;
        VectorSet(portal->s.origin2, 150, 0, 40);   // looks into the east area
        std::vector<int> seen = Visible(cl);
        EXPECT_TRUE(Has(seen, 60)) << "the portal itself is in view";
        EXPECT_EQ(Has(seen, 65), c.shows) << "portal " << c.y << " away, range " << c.range;
        SV_UnlinkEntity(portal);
    }

    // Two portals that look into each other's area: everything once, in order.
    shared_entity_t *west = At(60, SVF_PORTALVIEW, -150, 100, 40);
    // This portal looks from the spot where the second one will stand, and that one looks back.
    // Following them without noting what is already in the list would never end.
    VectorSet(west->s.origin2, 150, -100, 40);
    shared_entity_t *east = At(61, SVF_PORTALVIEW, 150, -100, 40);
    VectorSet(east->s.origin2, -150, 100, 40);
    At(62, 0, -100, -100, 40);   // west
    // From the west this box can be seen only through a portal, yet 59 has to come before portal
    // 60 in the list.
    At(59, 0, 100, -50, 40);     // east, below the first portal's number
    static std::vector<int> seen;
    static Snapshots *self;
    static sv_client_t *client;
    self = this;
    client = cl;
    CoreTest_Result r = CoreTest_Catch([] { seen = self->Visible(client); });
    ASSERT_FALSE(r.raised) << r.message;
    for (int n : {59, 60, 61, 62, 65}) EXPECT_TRUE(Has(seen, n)) << n;
    // Looks for neighbours whose left number is greater or equal, so 61, 60 and 60, 60 would both
    // be caught.
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<int>()) == seen.end())
        << "ascending, no number twice";
    const client_frame_t *f = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    EXPECT_EQ(f->areaMask[0] & 3, 0) << "the portals' areas count as visible";
}

TEST_F(Snapshots, AreasDecideUnlessTheEntityIsAlwaysSentOrAreasAreIgnored) {
    SvTest_WriteMap(dir, "doors", TwoAreasWithADoor());
    ASSERT_FALSE(SvTest_Command("map doors").raised);
    sv_client_t *cl = Player(0);
    VectorSet(SV_GameClientAt(0)->origin, -150, 0, 40);
    shared_entity_t *box = SvFixture::Get().Entity(65);
    EXPECT_FALSE(Has(Visible(cl), 65));
    box->r.svFlags = SVF_ALWAYSSENT;
    EXPECT_TRUE(Has(Visible(cl), 65)) << "always sent, whatever the areas";
    box->r.svFlags = SVF_ALWAYSSENT | SVF_HIDDEN;
    EXPECT_FALSE(Has(Visible(cl), 65)) << "hidden comes first";
    box->r.svFlags = 0;
    Cvar_ForceSet("cm_noAreas", "1");
    EXPECT_TRUE(Has(Visible(cl), 65)) << "areas ignored";
    Cvar_ForceSet("cm_noAreas", "0");
    EXPECT_FALSE(Has(Visible(cl), 65));
}

// A room split into 24 clusters along x; from every cluster only itself and cluster 20 are
// visible.
MapData ClusterRoom() {
    MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    // The leaves are put in cluster 0, so the eye is there too. Clusters 1 to 23 have rows in the
    // visibility table, and the case below ties the entity to them by storing their numbers.
    b.SetClassifier([](const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area) {
        *cluster = 0;
        *area = 0;
    });
    std::vector<std::vector<int>> rows(24);
    for (int m = 0; m < 24; m++) rows[m] = {m, 20};
    b.SetVisibility(mapwriter::MakeVisibility(24, rows));
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"misc_box\"\n\"origin\" \"100 100 40\"\n}\n");
    return b.Build();
}

TEST_F(Snapshots, AnyTouchedClusterInViewSendsTheEntity) {
    SvTest_WriteMap(dir, "clusters", ClusterRoom());
    ASSERT_FALSE(SvTest_Command("map clusters").raised);
    sv_client_t *cl = Player(0);
    vec3_t eye = {-150, 0, 40};
    VectorCopy(eye, SV_GameClientAt(0)->origin);
    ASSERT_EQ(CM_LeafCluster(CM_LeafAtPoint(eye)), 0) << "the eye sees clusters 0 and 20";
    struct Case {
        std::vector<int> clusters;   // as linking stored them
        int last;                    // the last cluster of one touching more than it stores
        bool sent;
    };
    std::vector<int> many;   // 16 clusters, none in view, the last stored 19
    for (int c = 4; c < 20; c++) many.push_back(c);
    // A last cluster other than 0 adds a range that runs from the last stored number up to it: 19
    // to 18 is empty, 19 to 23 contains 20, and so does 3 to 20. With no stored number the range
    // has no start, and nothing is sent.
    const Case cases[] = {
        {{}, 0, false},
        {{20}, 0, true},
        {{3}, 0, false},
        {{3, 3, 3}, 0, false},
        {{3, 3, 20}, 0, true},
        {{20, 3, 3}, 0, true},
        {{3, 5, 7}, 0, false},
        {{3, 5, 20}, 0, true},
        {many, 0, false},
        {many, 18, false},   // the range from the last stored one is empty
        {many, 20, true},    // only the last one is in view
        {many, 23, true},    // 20 lies in the range up to it
        {{}, 20, false},     // no stored cluster at all
        {{3}, 20, true},     // the range runs from its one stored cluster
    };
    for (const Case &c : cases) {
        // Writes over what linking worked out; a new link would replace these values, so the box
        // is not linked again.
        sv_entity_t *svEnt = &sv.svEntities[64];
        svEnt->numClusters = (int)c.clusters.size();
        for (size_t i = 0; i < c.clusters.size(); i++) svEnt->clusternums[i] = c.clusters[i];
        svEnt->lastCluster = c.last;
        std::string what;
        for (int n : c.clusters) what += std::to_string(n) + " ";
        EXPECT_EQ(Has(Visible(cl), 64), c.sent) << "clusters " << what << "last " << c.last;
    }
}

TEST_F(Snapshots, AnEntityWithAWrongNumberIsSentUnderItsIndex) {
    SvLoopClient client;
    ASSERT_TRUE(client.Connect("\\name\\Watcher"));
    client.Send({}, {});
    client.Pump();
    shared_entity_t *box = SvFixture::Get().Entity(64);
    // Wrong on purpose: the record sits at index 64. The server must write the right number back
    // and not take the entity for number 3.
    box->s.number = 3;
    box->s.origin[0] = 111;
    user_cmd_t m = {};
    m.time = svs.time + 1;
    client.Send({}, {m});
    SvTest_Frames(2);
    client.Pump();
    ASSERT_TRUE(client.snapshot.valid);
    ASSERT_EQ(client.snapshot.entities.count(64), 1u);
    EXPECT_FLOAT_EQ(client.snapshot.entities[64].origin[0], 111);
    EXPECT_EQ(box->s.number, 64) << "fixed in the game's record";
    // outside a frame's pass the same; a hidden one is fixed too, and stays unsent
    box->s.number = 9;
    shared_entity_t *hidden = SvFixture::Get().Entity(65);
    hidden->r.svFlags = SVF_HIDDEN;
    hidden->s.number = 10;
    std::vector<int> seen = Visible(Player(2));
    EXPECT_TRUE(Has(seen, 64));
    EXPECT_EQ(box->s.number, 64);
    EXPECT_FALSE(Has(seen, 65));
    EXPECT_FALSE(Has(seen, 10));
    EXPECT_EQ(hidden->s.number, 65);
    const client_frame_t *f = &svs.clients[2].frames[svs.clients[2].channel.outgoingSeq & PACKET_MASK];
    for (int i = 0; i < f->entityCount; i++) {
        const entity_state_t *s = &svs.snapshotRing[(f->firstEntity + i) % svs.numSnapshotEntities];
        EXPECT_EQ(s->number, svs.snapshotNumbers[(f->firstEntity + i) % svs.numSnapshotEntities]);
    }
}

TEST_F(Snapshots, ClientsAfterADropInThePassSeeWhatTheModuleChanged) {
    // Slot 0 cannot keep up (its queue is full), so its message drops it and the module
    // unlinks its entity in the middle of the frame's pass; slot 1 comes after it.
    sv_client_t *slow = Player(0), *next = Player(1);
    shared_entity_t *gone = SvFixture::Get().Entity(0);
    gone->s.number = 0;
    VectorSet(gone->r.currentOrigin, 10, 10, 40);
    VectorSet(gone->r.mins, -4, -4, -4);
    VectorSet(gone->r.maxs, 4, 4, 4);
    SV_LinkGameEntity(gone);
    // Shows first that slot 1 sees entity 0 while it is linked, which gives the later absence its
    // meaning.
    ASSERT_TRUE(Has(Visible(next), 0));
    queued_message_t *node = (queued_message_t *)Z_Malloc(sizeof(queued_message_t));
    memset(node, 0, sizeof(*node));
    node->bytes = (int)sizeof(queued_message_t);
    slow->queueHead = node;
    slow->queueTail = &node->next;
    // The count alone says the queue is full; a single node is linked.
    slow->queueLength = MAX_QUEUED_MESSAGES;
    slow->queueBytes = node->bytes;
    svs.queuedBytes += node->bytes;
    slow->nextSendTime = next->nextSendTime = 0;
    slow->channel.outgoingSeq = next->channel.outgoingSeq = 5;
    CoreTest_PrintLog log;
    ASSERT_FALSE(SvTest_Frames(1).raised);
    ASSERT_TRUE(log.contains("Message queue overflow")) << log.text();
    EXPECT_EQ(gone->r.linked, 0) << "the module unlinked the dropped client's entity";
    // Sending moved outgoingSeq on by one, from 5 to 6, so the frame just built is number 5.
    const client_frame_t *f = &next->frames[(next->channel.outgoingSeq - 1) & PACKET_MASK];
    bool listed = false;
    for (int i = 0; i < f->entityCount; i++)
        if (svs.snapshotNumbers[(f->firstEntity + i) % svs.numSnapshotEntities] == 0) listed = true;
    EXPECT_FALSE(listed) << "slot 1's snapshot, built after the drop, leaves the unlinked entity out";
    // An empty snapshot would leave entity 0 out as well, so the list must hold something.
    EXPECT_TRUE(f->entityCount > 0);
}

}   // namespace
