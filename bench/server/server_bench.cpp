// The server in one run:
// - world: area queries (32 to 512 units wide) and entity traces (32 to 512 units long)
//   among 1024 linked entities in a large map,
//   through the sector tree and by a brute-force pass over every entity, in turns and
//   checked for equal results;
// - snapshots: whole server frames with 64 clients and 1024 entities in view, every
//   client's snapshot built and encoded each frame; the goal is on this thread's processor
//   time (wall time on a busy machine also holds what other processes were given), the
//   best round in wall time printed beside it without a goal;
// - idle: the processor time a dedicated bromak process with a level loaded takes over
//   10 seconds of doing nothing;
// - flood: a full dedicated bromak process (every slot a real player over UDP) while one
//   address sends it 50,000 junk packets a second: how late its frames come out against
//   its own clock, and the players' snapshot rate, with and without the flood.
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "server_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int kEntities = 1024;
constexpr int kStride = 520;

// A closed room of extent x extent, 512 high.
MapData LargeMap(float extent) {
    MapBuilder b;
    b.AddClosedRoom(extent, 512, b.AddShader("textures/base/wall", 0, 1));
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n");
    return b.Build();
}

std::vector<byte> g_entities(kStride *kEntities);
std::vector<byte> g_clients(480 * 64);
shared_entity_t *Ent(int n) { return (shared_entity_t *)(g_entities.data() + kStride * n); }

void PlaceEntities(float extent, std::mt19937 &rng) {
    std::uniform_real_distribution<float> pos(-extent + 64, extent - 64), z(40, 300), size(4, 32);
    for (int i = 0; i < kEntities; i++) {
        shared_entity_t *e = Ent(i);
        memset(e, 0, sizeof(*e));
        e->s.number = i;
        e->r.ownerNum = (i % 7 == 0 && i > 8) ? i - 3 : ENTITYNUM_NONE;
        float h = size(rng);
        VectorSet(e->r.mins, -h, -h, -h);
        VectorSet(e->r.maxs, h, h, h);
        VectorSet(e->r.currentOrigin, pos(rng), pos(rng), z(rng));
        VectorCopy(e->r.currentOrigin, e->s.origin);
        e->r.contents = i % 5 ? 0x2000000 : 1;
        e->s.eType = 1 + i % 4;
        SV_LinkGameEntity(e);
    }
}

// Every linked entity whose bounds touch the box, by looking at each.
int BruteForceInBox(const vec3_t mins, const vec3_t maxs, int *list) {
    int n = 0;
    for (int i = 0; i < sv.numEntities; i++) {
        shared_entity_t *e = SV_GameEntityAt(i);
        if (!e->r.linked) continue;
        if (e->r.absmin[0] > maxs[0] || e->r.absmin[1] > maxs[1] || e->r.absmin[2] > maxs[2] ||
            e->r.absmax[0] < mins[0] || e->r.absmax[1] < mins[1] || e->r.absmax[2] < mins[2])
            continue;
        list[n++] = i;
    }
    return n;
}

// The world, then every entity the move's box touches, found by looking at each, with the
// same pass-entity rules and the nearest hit winning.
trace_result_t BruteForceTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int pass,
                               int mask) {
    trace_result_t best;
    CM_TraceBox(&best, start, end, mins, maxs, 0, mask, 0);
    best.entityNum = best.fraction != 1.0f ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
    if (best.fraction == 0.0f) return best;
    vec3_t bmins, bmaxs;
    for (int i = 0; i < 3; i++) {
        bmins[i] = std::min(start[i], end[i]) + mins[i] - 1;
        bmaxs[i] = std::max(start[i], end[i]) + maxs[i] + 1;
    }
    int passOwner = -1;
    if (pass != ENTITYNUM_NONE) {
        passOwner = SV_GameEntityAt(pass)->r.ownerNum;
        if (passOwner == ENTITYNUM_NONE) passOwner = -1;
    }
    static int list[kEntities];
    int n = BruteForceInBox(bmins, bmaxs, list);
    // the tree lists entities in its own order; ties between equal fractions go to the
    // first listed, so the order is not compared, only the nearest fraction
    static const vec3_t zero = {0, 0, 0};
    for (int k = 0; k < n; k++) {
        shared_entity_t *e = SV_GameEntityAt(list[k]);
        if (pass != ENTITYNUM_NONE && (list[k] == pass || e->r.ownerNum == pass || e->r.ownerNum == passOwner))
            continue;
        if (!(mask & e->r.contents)) continue;
        trace_result_t tr;
        CM_TraceOrientedBox(&tr, start, end, mins, maxs, SV_EntityClipHandle(e), mask, e->r.currentOrigin, zero, 0);
        if (tr.fraction < best.fraction) {
            tr.entityNum = list[k];
            best = tr;
        }
    }
    return best;
}

struct Query {
    vec3_t mins, maxs;
};
struct Move {
    vec3_t start, end, mins, maxs;
    int pass;
};

double WorldBench() {
    const float extent = 8192;
    static std::vector<uint8_t> bytes;
    bytes = mapwriter::WriteMap(LargeMap(extent));
    CoreTest_Result r = CoreTest_Catch([] {
        int checksum;
        CM_LoadMapFromImage("maps/large.bsp", bytes.data(), (int)bytes.size(), 0, &checksum);
        SV_ResetWorldSectors();
    });
    if (r.raised) bench::Fail("map: %s", r.message);
    SV_RegisterGameArrays(g_entities.data(), kEntities, kStride, g_clients.data(), 480);
    std::mt19937 rng(7);
    PlaceEntities(extent, rng);

    // Boxes and moves of the sizes games ask about most: a player's surroundings and a
    // frame's movement up to a projectile's reach.
    std::uniform_real_distribution<float> pos(-extent, extent), z(20, 320), reach(32, 512), half(1, 24);
    const int batch = 256;
    std::vector<Query> queries(batch);
    std::vector<Move> moves(batch);
    for (int i = 0; i < batch; i++) {
        float x = pos(rng), y = pos(rng), h = reach(rng) / 2;
        VectorSet(queries[i].mins, x - h, y - h, 0);
        VectorSet(queries[i].maxs, x + h, y + h, 400);
        Move &m = moves[i];
        VectorSet(m.start, pos(rng), pos(rng), z(rng));
        float d = reach(rng);
        float a = (float)(rng() % 360) * 0.0174533f;
        VectorSet(m.end, m.start[0] + d * cosf(a), m.start[1] + d * sinf(a), m.start[2]);
        float s = half(rng);
        VectorSet(m.mins, -s, -s, -s);
        VectorSet(m.maxs, s, s, s);
        m.pass = i % 3 ? (int)(rng() % kEntities) : ENTITYNUM_NONE;
    }

    static int treeList[kEntities], bruteList[kEntities];
    std::vector<std::vector<int>> treeFound(batch), bruteFound(batch);
    std::vector<trace_result_t> treeTraces(batch), bruteTraces(batch);
    int found = 0;
    std::vector<bench::Side> sides = {
        {"sector tree",
         [&] {
             for (int i = 0; i < batch; i++) {
                 int n = SV_EntitiesInBox(queries[i].mins, queries[i].maxs, treeList, kEntities);
                 treeFound[i].assign(treeList, treeList + n);
                 const Move &m = moves[i];
                 SV_TraceMove(&treeTraces[i], m.start, m.mins, m.maxs, m.end, m.pass, -1, 0);
             }
         },
         1},
        {"brute force",
         [&] {
             for (int i = 0; i < batch; i++) {
                 int n = BruteForceInBox(queries[i].mins, queries[i].maxs, bruteList);
                 bruteFound[i].assign(bruteList, bruteList + n);
                 const Move &m = moves[i];
                 bruteTraces[i] = BruteForceTrace(m.start, m.mins, m.maxs, m.end, m.pass, -1);
             }
         },
         1},
    };
    bench::Options options;
    options.rounds = 15;
    // the thread's processor time: what else a busy machine runs is not this code's time
    options.clock = bench::ThreadSeconds;
    options.afterRound = [&] {
        for (int i = 0; i < batch; i++) {
            std::vector<int> a = treeFound[i], b = bruteFound[i];
            std::sort(a.begin(), a.end());
            if (a != b) bench::Fail("query %d: tree found %zu entities, brute force %zu", i, a.size(), b.size());
            found += (int)a.size();
            if (treeTraces[i].fraction != bruteTraces[i].fraction)
                bench::Fail("trace %d: fraction %g against %g", i, treeTraces[i].fraction, bruteTraces[i].fraction);
            if (treeTraces[i].fraction < 1 && treeTraces[i].entityNum != bruteTraces[i].entityNum &&
                treeTraces[i].entityNum != ENTITYNUM_WORLD)
                bench::Fail("trace %d: entity %d against %d", i, treeTraces[i].entityNum, bruteTraces[i].entityNum);
        }
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    printf(
        "world: %d linked entities over %g units square, %d queries and %d traces a batch, %d entities found a round\n",
        kEntities, 2 * extent, batch, batch, found / (options.warmup + options.rounds));
    bench::PrintTimes("area queries and traces", sides, t, "batch", options);
    return t[1].min / t[0].min;
}

double SnapshotBench(TempDir &dir, double *wallFrame) {
    SvTest_WriteMap(dir, "arena", LargeMap(1024));
    Cvar_ForceSet("sv_maxclients", "64");
    CoreTest_Result r = SvTest_Command("map arena");
    if (r.raised) bench::Fail("spawn: %s", r.message);
    // The level's entities are this benchmark's: 64 players and 960 more, all in view.
    SV_RegisterGameArrays(g_entities.data(), kEntities, kStride, g_clients.data(), 480);
    std::mt19937 rng(3);
    PlaceEntities(900, rng);
    SV_BuildBaselines();
    for (int i = 0; i < 64; i++) {
        sv_client_t *cl = &svs.clients[i];
        memset(cl, 0, sizeof(*cl));
        cl->state = CS_ACTIVE;
        cl->channel.remote.type = ADDR_BOT;   // composed and encoded, sent nowhere
        cl->channel.outgoingSeq = 1;
        cl->queueTail = &cl->queueHead;
        cl->rate = 90000;
        cl->snapInterval = 50;
        cl->gameEntity = Ent(i);
        K_strncpyz(cl->name, "bench", sizeof(cl->name));
        player_state_t *ps = (player_state_t *)(g_clients.data() + 480 * i);
        ps->clientNum = i;
        VectorCopy(Ent(i)->r.currentOrigin, ps->origin);
        ps->viewheight = 26;
    }
    int frame = 0;
    long bytes = 0, messages = 0;
    bool measuring = false;
    auto serverFrame = [&] {
        // one entity in fifty moves; every client acknowledged its last message
        for (int i = 0; i < kEntities; i += 50) {
            shared_entity_t *e = Ent((i + frame) % kEntities);
            e->s.origin[0] += 1;
            e->s.pos.trTime = frame;
        }
        for (int i = 0; i < 64; i++) {
            sv_client_t *cl = &svs.clients[i];
            cl->deltaBase = cl->channel.outgoingSeq - 1;
            cl->nextSendTime = 0;
            cl->lastHeard = svs.time;
        }
        com_frameClock += 50;
        SV_RunFrame(50);
        for (int i = 0; i < 64; i++) {
            const sv_client_t *cl = &svs.clients[i];
            if (cl->channel.fragmentsPending) {
                if (measuring) bench::Fail("client %d: a message in fragments, not one snapshot a frame", i);
                continue;   // the first, full snapshot is still going out
            }
            const client_frame_t *f = &cl->frames[(cl->channel.outgoingSeq - 1) & PACKET_MASK];
            bytes += f->messageBytes;
            messages++;
            if (f->entityCount < 900) bench::Fail("client %d saw %d entities", i, f->entityCount);
        }
        frame++;
    };
    for (int i = 0; i < 10; i++) {
        serverFrame();
        const sv_client_t *c0 = &svs.clients[0];
        if (getenv("BENCH_DEBUG"))
            printf("debug frame %d: seq %d pending %d bytes %d base %d\n", i, c0->channel.outgoingSeq,
                   c0->channel.fragmentsPending, c0->frames[(c0->channel.outgoingSeq - 1) & PACKET_MASK].messageBytes,
                   c0->deltaBase);
    }
    bytes = messages = 0;
    measuring = true;
    std::vector<bench::Side> sides = {{"server frame, 64 clients", serverFrame, 1}};
    bench::Options options;
    options.rounds = 31;
    options.sampleSeconds = 0.001;
    options.clock = bench::ThreadSeconds;
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    printf("snapshots: %d clients, %d entities in view, %.0f bytes a message on average\n", 64,
           svs.clients[0].frames[(svs.clients[0].channel.outgoingSeq - 1) & PACKET_MASK].entityCount,
           messages ? (double)bytes / messages : 0.0);
    bench::PrintTimes("server frames, processor time", sides, t, "frame", options);
    options.clock = bench::Now;
    std::vector<bench::Times> wall = bench::TimeInTurns(sides, options);
    bench::PrintTimes("the same in wall time", sides, wall, "frame", options);
    *wallFrame = wall[0].min;
    return t[0].min;
}

// Processor time of a dedicated server process idling for the given seconds.
double IdleBench(TempDir &dir, double seconds) {
    SvTest_WriteMap(dir, "idle", LargeMap(512));
    int input[2];
    if (pipe(input) != 0) bench::Fail("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        close(input[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string root = dir.path();
        execl(BROMAK_PROGRAM, "bromak", "+set", "dedicated", "1", "+set", "vm_game", "0", "+set", "net_ip", "127.0.0.1",
              "+set", "net_port", "0", "+set", "fs_basepath", root.c_str(), "+set", "fs_homepath", root.c_str(), "+set",
              "sv_master1", "", "+map", "idle", (char *)nullptr);
        _exit(127);
    }
    close(input[0]);
    auto cpu = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = s.rfind(')');
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < s.size()) {
            size_t next = s.find(' ', at);
            fields.push_back(s.substr(at, next - at));
            if (next == std::string::npos) break;
            at = next + 1;
        }
        // utime and stime, fields 14 and 15 of the line (11 and 12 after the name)
        return fields.size() > 12 ? (atol(fields[11].c_str()) + atol(fields[12].c_str())) / (double)sysconf(_SC_CLK_TCK)
                                  : -1.0;
    };
    usleep(1500 * 1000);   // start-up and the spawn
    double before = cpu();
    usleep((useconds_t)(seconds * 1e6));
    double after = cpu();
    if (write(input[1], "quit\n", 5) != 5) kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(100 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (before < 0 || after < 0) bench::Fail("no processor times for the server process");
    printf("idle: %.2f s of processor time over %.0f s\n", after - before, seconds);
    return (after - before) / seconds * 100;
}

// ---------------------------------------------------------------- flood

long long SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One snapshot as a player saw it: when it arrived and the server time it carries.
struct Arrival {
    long long wall;
    int serverTime;
    bool flooded;
};

struct FloodResult {
    double worstQuiet = 0, worstFlooded = 0;   // ms a frame's snapshot came late, worst
    double rateQuiet = 0, rateFlooded = 0;     // snapshots a second, the slowest player
    double packetsPerSecond = 0;
};

// Junk as an attacker sends it: channel packets of every size and connectionless noise.
std::vector<std::vector<uint8_t>> JunkPackets() {
    std::vector<std::vector<uint8_t>> junk;
    std::mt19937 rng(11);
    for (int i = 0; i < 256; i++) {
        std::vector<uint8_t> p(6 + rng() % 120);
        for (uint8_t &b : p) b = (uint8_t)rng();
        if (p[0] == 0xff) p[0] = 0;
        if (i % 4 == 0) {
            p[0] = p[1] = p[2] = p[3] = 0xff;   // out of band, no request word
            for (size_t k = 4; k < p.size(); k++) p[k] = (uint8_t)('a' + rng() % 26);
        }
        junk.push_back(p);
    }
    junk.push_back(wire::OutOfBandPacket("getstatus"));
    junk.push_back(wire::OutOfBandPacket("getchallenge"));
    junk.push_back(wire::CompressedOutOfBandPacket("connect \"\\name\\x\\protocol\\68\""));
    return junk;
}

FloodResult FloodBench(double quietSeconds, double floodSeconds) {
    const int players = 4;
    TempDir root;
    wire::PrepareGameDirectory(root.path(),
                               {wire::TestModulePath(), std::string(SV_FIXTURE_DIR) + "/psvgamex86.so"});
    MapBuilder b;
    b.AddClosedRoom(1024, 512, b.AddShader("textures/base/wall", 0, 1));
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 40\"\n}\n");
    std::vector<uint8_t> map = mapwriter::WriteMap(b.Build());
    root.write("basevz/maps/flood.bsp", std::string(map.begin(), map.end()));
    std::vector<std::string> args = wire::DedicatedArgs(root.path(), wire::FreeUdpPort(), "flood");
    std::vector<std::string> settings = {"+set", "sv_pure", "0", "+set", "sv_master1", "", "+set", "sv_maxclients",
                                         std::to_string(players)};
    args.insert(args.begin(), settings.begin(), settings.end());
    wire::ServerProcess server;
    if (!server.start(root.path(), args)) bench::Fail("flood: the server did not start");
    uint16_t port = server.boundPort(10000);
    if (!port || !server.waitForOutput("fixture: spawn point", 10000))
        bench::Fail("flood: no level\n%s", server.output().c_str());

    // Every slot a real player from this host, each pumped by its own thread.
    std::vector<std::unique_ptr<wire::Client>> clients;
    for (int i = 0; i < players; i++) {
        clients.push_back(std::make_unique<wire::Client>(port, 9000 + i));
        wire::Client &c = *clients.back();
        if (!c.handshake(wire::Client::DefaultUserinfo("player" + std::to_string(i))).accepted || !c.enterGame(8000))
            bench::Fail("flood: player %d did not enter the game\n%s", i, server.output().c_str());
    }
    std::atomic<bool> flooding{false}, done{false};
    std::vector<std::vector<Arrival>> seen(players);
    std::vector<std::thread> pumps;
    for (int i = 0; i < players; i++) {
        pumps.emplace_back([&, i] {
            wire::Client &c = *clients[i];
            c.setMove(60, 0, 0, 30.0f * i);
            int count = c.snapshotCount();
            c.run(
                [&] {
                    if (c.snapshotCount() != count) {
                        count = c.snapshotCount();
                        seen[i].push_back({SteadyMs(), c.snapshot()->serverTime, flooding.load()});
                    }
                    return done.load();
                },
                (int)((quietSeconds + floodSeconds) * 1000) + 20000);
        });
    }

    std::this_thread::sleep_for(std::chrono::milliseconds((int)(quietSeconds * 1000)));
    // One address, 50,000 packets a second, in bursts of 50 a millisecond.
    std::vector<std::vector<uint8_t>> junk = JunkPackets();
    wire::UdpSocket attacker(0, "127.0.0.2");
    flooding = true;
    long long start = SteadyMs(), end = start + (long long)(floodSeconds * 1000);
    long sent = 0;
    while (SteadyMs() < end) {
        long due = (SteadyMs() - start) * 50;
        for (; sent < due; sent++) attacker.sendTo(port, junk[sent % junk.size()]);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    double spent = (SteadyMs() - start) / 1000.0;
    flooding = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    for (std::thread &t : pumps) t.join();
    if (!server.running()) bench::Fail("flood: the server ended\n%s", server.output().c_str());
    server.stop();

    FloodResult r;
    r.packetsPerSecond = sent / spent;
    r.rateQuiet = r.rateFlooded = 1e9;
    for (int i = 0; i < players; i++) {
        const std::vector<Arrival> &a = seen[i];
        if (a.size() < 10) bench::Fail("flood: player %d saw %zu snapshots", i, a.size());
        // Lateness against the server's own clock; the earliest snapshot of the run is on time.
        long long early = a[0].wall - a[0].serverTime;
        for (const Arrival &x : a) early = std::min(early, x.wall - x.serverTime);
        int quiet = 0, flooded = 0;
        for (const Arrival &x : a) {
            double late = (double)(x.wall - x.serverTime - early);
            if (x.flooded) {
                r.worstFlooded = std::max(r.worstFlooded, late);
                flooded++;
            } else if (x.wall < start) {
                r.worstQuiet = std::max(r.worstQuiet, late);
                quiet++;
            }
        }
        r.rateQuiet = std::min(r.rateQuiet, quiet / (double)(start - a[0].wall) * 1000);
        r.rateFlooded = std::min(r.rateFlooded, flooded / spent);
    }
    printf("flood: %d players, %.0f junk packets a second from one address for %.1f s\n", players,
           r.packetsPerSecond, spent);
    printf("  without flood: worst frame %.0f ms late, slowest player %.1f snapshots a second\n", r.worstQuiet,
           r.rateQuiet);
    printf("  flooded:       worst frame %.0f ms late, slowest player %.1f snapshots a second\n", r.worstFlooded,
           r.rateFlooded);
    return r;
}

}   // namespace

int main(int argc, char **argv) {
    double idleSeconds = argc > 1 ? atof(argv[1]) : 10;
    TempDir dir;
    SvTest_Start(dir);
    double speedup = WorldBench();
    bench::Goal("server: area queries and entity traces, sector tree / brute force speed at 1024 entities", speedup,
                ">=", 10);
    double wallFrame = 0;
    double frame = SnapshotBench(dir, &wallFrame);
    bench::Goal("server: frame with 64 clients and 1024 entities in view, ms", frame * 1e3, "<=", 5);
    bench::Info("server: frame with 64 clients and 1024 entities in view, wall time", wallFrame * 1e3, "ms");
    double idle = IdleBench(dir, idleSeconds);
    bench::Goal("server: idle dedicated server, percent of one core", idle, "<=", 1);
    FloodResult flood = FloodBench(3, 4);
    bench::Goal("server: worst frame of a full server flooded with 50,000 junk packets a second, ms",
                flood.worstFlooded, "<=", 50);
    bench::Goal("server: real players' snapshot rate while flooded / without the flood",
                flood.rateFlooded / flood.rateQuiet, ">=", 0.95);
    bench::Info("server: worst frame of a full server without the flood", flood.worstQuiet, "ms");
    return 0;
}
