// The client in one run:
// - demo playback: a demo of 64 players among 1000 entities, written here with the
//   engine's message writer as a server sends it (a full game state, then 20 snapshots a
//   second, each delta-coded on the one before: every player and a fifth of the other
//   entities change), played with timedemo through the parser and the test client game
//   module (which takes every snapshot, predicts with a trace against the map and adds
//   each entity to a scene) with the recording renderer; its speed as a multiple of the
//   demo's own duration;
// - game state: the time to read one full game state message (configstrings and 1000
//   entity baselines, as much as a message holds).
// Each round checks what the client made of the demo against what was written.
#include "bench/bench_timing.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/temp_dir.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kPlayers = 64;
constexpr int kEntities = 1000;
constexpr int kSeconds = 60;
constexpr int kSnapshotMsec = 50;
constexpr int kSnapshots = kSeconds * 1000 / kSnapshotMsec;
constexpr int kFirstTime = 1000;

byte g_message[MAX_MSGLEN];
std::string g_gamestate;   // the first record's message
std::string g_demo;
int g_gamestateChars;   // the pool the configstrings fill, offset 0 included
int g_readChars, g_readLastBaseline;

void Record(std::string &out, int sequence, const msg_t &m) {
    int32_t header[2] = {sequence, m.size};
    out.append((const char *)header, sizeof(header));
    out.append((const char *)m.data, m.size);
}

void Begin(msg_t *m) {
    MSG_InitBuffer(m, g_message, sizeof(g_message));
    MSG_SetBitMode(m);
    MSG_WriteLong(m, 0);   // the client's reliable commands: none acknowledged
}

void Finish(msg_t *m) {
    MSG_WriteByte(m, svc_EOF);
    if (m->overflowed) bench::Fail("a demo message overflowed (%d bytes)", m->size);
}

entity_state_t Baseline(int n) {
    entity_state_t e;
    memset(&e, 0, sizeof(e));
    e.number = n;
    e.eType = n < kPlayers ? 1 : 2 + n % 5;
    e.pos.trBase[0] = (float)(n % 32) * 60 - 960;
    e.pos.trBase[1] = (float)(n / 32) * 60 - 960;
    e.pos.trBase[2] = 40;
    return e;
}

// The state of entity n at snapshot k: players run in circles, every fifth other entity
// flies, the rest stand where their baselines put them.
entity_state_t EntityAt(int n, int k) {
    entity_state_t e = Baseline(n);
    int time = kFirstTime + k * kSnapshotMsec;
    e.modelindex = n < kPlayers ? 0 : 1 + n % 24;
    if (n < kPlayers) {
        e.clientNum = n;
        e.pos.trType = 1;
        float a = (float)(k + n * 7) * 0.05f;
        e.pos.trTime = time;
        e.pos.trBase[0] += 100 * cosf(a);
        e.pos.trBase[1] += 100 * sinf(a);
        e.pos.trDelta[0] = -320 * sinf(a);
        e.pos.trDelta[1] = 320 * cosf(a);
        e.apos.trBase[1] = fmodf(a * 57.3f + 90, 360);
        e.legsAnim = (k / 10) & 1 ? 1 : 129;
        e.torsoAnim = 11;
        e.weapon = 1 + n % 8;
        e.event = (k + n) % 40 == 0 ? 4 : 0;
    } else if (n % 5 == 0) {
        e.pos.trType = 2;
        e.pos.trTime = time;
        e.pos.trBase[2] = 40 + (float)((k * 8 + n) % 200);
        e.pos.trDelta[2] = 160;
    }
    return e;
}

player_state_t PlayerAt(int k) {
    player_state_t ps;
    memset(&ps, 0, sizeof(ps));
    entity_state_t me = EntityAt(0, k);
    ps.commandTime = kFirstTime + k * kSnapshotMsec - 10;
    ps.clientNum = 0;
    ps.pm_type = 0;
    ps.origin[0] = me.pos.trBase[0];
    ps.origin[1] = me.pos.trBase[1];
    ps.origin[2] = me.pos.trBase[2];
    ps.velocity[0] = me.pos.trDelta[0];
    ps.velocity[1] = me.pos.trDelta[1];
    ps.viewangles[1] = me.apos.trBase[1];
    ps.stats[0] = 100;
    ps.weapon = me.weapon;
    return ps;
}

std::string MakeDemo() {
    msg_t m;
    std::string demo;

    // The game state: server and system info, models and sounds, every player's info.
    Begin(&m);
    MSG_WriteByte(&m, svc_gamestate);
    MSG_WriteLong(&m, 0);
    char text[BIG_INFO_STRING];
    g_gamestateChars = 1;
    auto configstring = [&](int index, const char *s) {
        MSG_WriteByte(&m, svc_configstring);
        MSG_WriteShort(&m, index);
        MSG_WriteBigString(&m, s);
        g_gamestateChars += (int)strlen(s) + 1;
    };
    configstring(0, "\\mapname\\bench\\sv_hostname\\client benchmark\\g_gametype\\0\\sv_maxclients\\64"
                    "\\timelimit\\0\\fraglimit\\20\\protocol\\68");
    configstring(1, "\\sv_serverid\\4242\\sv_cheats\\0\\sv_pure\\0\\timescale\\1");
    for (int i = 0; i < 24; i++) {
        snprintf(text, sizeof(text), "models/things/t%02d.md3", i);
        configstring(32 + i, text);
        snprintf(text, sizeof(text), "sound/world/s%02d.wav", i);
        configstring(288 + i, text);
    }
    for (int i = 0; i < kPlayers; i++) {
        snprintf(text, sizeof(text), "\\n\\Player%02d\\t\\0\\model\\dorvo\\hc\\100", i);
        configstring(544 + i, text);
    }
    entity_state_t zero;
    memset(&zero, 0, sizeof(zero));
    for (int n = 0; n < kEntities; n++) {
        entity_state_t b = Baseline(n);
        MSG_WriteByte(&m, svc_baseline);
        MSG_WriteDeltaEntity(&m, &zero, &b, 1);
    }
    MSG_WriteByte(&m, svc_EOF);
    MSG_WriteLong(&m, 0);   // client number
    MSG_WriteLong(&m, 0);   // checksum feed
    Finish(&m);
    g_gamestate.assign((const char *)m.data, m.size);
    Record(demo, 1, m);

    // Snapshots: the first from the baselines, each later one on the one before.
    for (int k = 0; k < kSnapshots; k++) {
        Begin(&m);
        MSG_WriteByte(&m, svc_snapshot);
        MSG_WriteLong(&m, kFirstTime + k * kSnapshotMsec);
        MSG_WriteByte(&m, k ? 1 : 0);
        MSG_WriteByte(&m, 0);   // flags
        MSG_WriteByte(&m, 4);   // area mask
        MSG_WriteLong(&m, -1);
        player_state_t ps = PlayerAt(k);
        if (k) {
            player_state_t old = PlayerAt(k - 1);
            MSG_WriteDeltaPlayerstate(&m, &old, &ps);
        } else {
            MSG_WriteDeltaPlayerstate(&m, nullptr, &ps);
        }
        for (int n = 0; n < kEntities; n++) {
            entity_state_t now = EntityAt(n, k);
            if (k) {
                entity_state_t before = EntityAt(n, k - 1);
                MSG_WriteDeltaEntity(&m, &before, &now, 0);
            } else {
                entity_state_t b = Baseline(n);
                MSG_WriteDeltaEntity(&m, &b, &now, 1);
            }
        }
        MSG_WriteBits(&m, ENTITYNUM_NONE, ENTITYNUM_BITS);
        Finish(&m);
        Record(demo, 2 + k, m);
    }
    int32_t end[2] = {-1, -1};
    demo.append((const char *)end, sizeof(end));
    return demo;
}


// The snapshot in the middle of the demo as the parser left it, against the writer's.
constexpr int kCheckedSnapshot = kSnapshots / 2;
int g_checkedMismatches = -1;
void CheckMiddleSnapshot() {
    int k = cl.snap.messageNum - 2;
    if (k != kCheckedSnapshot || g_checkedMismatches >= 0) return;
    g_checkedMismatches = cl.snap.numEntities == kEntities ? 0 : kEntities;
    for (int i = 0; i < cl.snap.numEntities && i < kEntities; i++) {
        entity_state_t want = EntityAt(i, k);
        const entity_state_t *got = &cl.parseEntities[(cl.snap.parseEntitiesNum + i) & PARSE_ENTITIES_MASK];
        g_checkedMismatches += memcmp(got, &want, sizeof(want)) != 0;
    }
    player_state_t ps = PlayerAt(k);
    g_checkedMismatches += memcmp(&cl.snap.ps, &ps, sizeof(ps)) != 0;
}

// One whole playback as fast as it goes; the frames the timedemo report counted.
int g_frames;
std::string g_summary;
void PlayDemo() {
    CoreTest_PrintLog log;
    g_checkedMismatches = -1;
    Cmd_RunLine("demo bench");
    for (int i = 0; i < 4 * kSnapshots && cls.state != CONN_DISCONNECTED; i++) {
        com_frameClock += 1;
        CL_RunFrame(1);
        if (cls.state >= CONN_LOADING && cls.state <= CONN_ACTIVE) CL_DrawCGameFrame(0);   // as the screen does
        CheckMiddleSnapshot();
        RecordingRenderer::Clear();   // the calls of one frame are not kept
    }
    CL_StopCgameModule();   // its summary; the next load would stop it anyway
    const std::string &out = log.text();
    size_t at = out.rfind(" frames, ");
    size_t start = at == std::string::npos ? at : out.rfind('\n', at);
    g_frames = at == std::string::npos ? -1 : atoi(out.c_str() + (start == std::string::npos ? 0 : start + 1));
    size_t cgame = out.rfind("cgame: frames ");
    g_summary = cgame == std::string::npos ? "" : out.substr(cgame, out.find('\n', cgame) - cgame);
}

msg_t g_readMsg;
byte g_readData[MAX_MSGLEN];
void ReadGamestate() {
    MSG_InitBuffer(&g_readMsg, g_readData, sizeof(g_readData));
    memcpy(g_readData, g_gamestate.data(), g_gamestate.size());
    g_readMsg.size = (int)g_gamestate.size();
    MSG_SetBitMode(&g_readMsg);
    MSG_ReadLong(&g_readMsg);
    if (MSG_ReadByte(&g_readMsg) != svc_gamestate) bench::Fail("the game state message does not start the game state");
    CL_ReadGamestate(&g_readMsg);
    g_readChars = cl.gameState.dataCount;
    g_readLastBaseline = cl.entityBaselines[kEntities - 1].number;
}

std::string FileBytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}   // namespace

int main() {
    TempDir dir;
    dir.write("basevz/cgamex86.so", FileBytes(CGAME_FIXTURE));
    dir.write("basevz/maps/bench.bsp", ClientTest_RoomMap(1024));
    ClientTest_Start(dir.path().c_str());
    Cvar_ForceSet("vm_cgame", "0");
    Cvar_Get("com_blindlyLoadDLLs", "1", 0);
    Cvar_ForceSet("timedemo", "1");
    g_demo = MakeDemo();
    dir.write("basevz/demos/bench.dm_68", g_demo);
    printf("demo: %d s, %d snapshots of %d entities (%d players), %zu bytes; game state %zu bytes\n", kSeconds,
           kSnapshots, kEntities, kPlayers, g_demo.size(), g_gamestate.size());

    std::vector<bench::Side> sides = {{"demo playback (timedemo)", PlayDemo, 1},
                                      {"one full game state read", ReadGamestate}};
    bench::Options o;
    o.rounds = 9;
    o.warmup = 1;
    // the thread's processor time: what else a busy machine runs is not this code's time
    o.clock = bench::ThreadSeconds;
    o.afterRound = [] {
        // Every snapshot reached the module, whole, and the last game state was read whole.
        if (g_frames < kSnapshots - 2 || g_frames > kSnapshots + 2)
            bench::Fail("timedemo counted %d frames for %d snapshots", g_frames, kSnapshots);
        if (g_checkedMismatches != 0)
            bench::Fail("snapshot %d parsed with %d records unlike the written ones", kCheckedSnapshot,
                        g_checkedMismatches);
        int frames = 0, snapshots = 0, entities = 0;
        if (sscanf(g_summary.c_str(), "cgame: frames %d snapshots %d entities %d", &frames, &snapshots, &entities) != 3)
            bench::Fail("no summary from the client game module");
        if (snapshots < kSnapshots - 2 || entities < (snapshots - 1) * MAX_SNAPSHOT_ENTITIES)
            bench::Fail("the module saw %d snapshots and %d entities (%s)", snapshots, entities, g_summary.c_str());
        if (g_readChars != g_gamestateChars || g_readLastBaseline != kEntities - 1)
            bench::Fail("the game state read filled %d characters for %d written", g_readChars, g_gamestateChars);
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, o);
    bench::PrintTimes("client", sides, t, "unit", o);
    double speed = kSeconds / t[0].min;
    bench::Goal("demo playback speed (times real time)", speed, ">=", 200);
    bench::Info("demo playback frame", t[0].min / kSnapshots * 1e6, "us");
    bench::Info("full game state read", t[1].min * 1e6, "us");
    return 0;
}
