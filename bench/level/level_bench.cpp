// The generated level's dedicated server under load: the whole program in this process as
// scripts/run.sh starts it (the test main module's companion build with the real
// psvgamex86), 16 bots and 4 outside wire clients walking over UDP on 127.0.0.1, for 60
// seconds of server time at the real pace. Every server frame is timed: its game frame,
// bot frame and snapshots (the server layer's frame call that runs them; the calls in
// between only wait for the network) and the client packets it took in since the last one
// (its packet call). Figures: the mean and worst frame, and the share of one processor's
// time the server takes (processor time spent in those calls over the wall time).
//
// The goals are on the frame's processor time (this thread's, CLOCK_THREAD_CPUTIME_ID):
// the wall time of a frame also holds the time the operating system gave other processes
// while the frame was under way, which on a busy machine is tens of milliseconds now and
// then and says nothing of the server's own cost. The wall-time figures are printed beside
// them without a goal, and the worst frame of each kind is described (when it came, its
// packets, how often the thread was preempted in it), so a real hitch shows as one.
#include "bench/bench_timing.h"
#include "levelgen.h"
#include "platform/platform.h"
#include "program/layers.h"
#include "server/server_local.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBots = 16;
constexpr int kClients = 4;
constexpr int kServerSeconds = 60;

double ThreadCpu() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

long Preemptions() {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nivcsw;
}

// One server frame: the calls of the server layer since the last frame that ran the game.
struct Frame {
    double wall = 0;   // seconds in the calls that count (see above)
    double cpu = 0;    // this thread's seconds in every server call since the last frame
    int time = 0;               // server time at its end
    int packets = 0;            // client packets taken in
    long preempted = 0;         // times the operating system took the processor away meanwhile
};

Frame g_pending;
std::vector<Frame> g_frames;
void (*g_runFrame)(int msec);
void (*g_packetEvent)(netaddr_t from, msg_t *msg);

void TimedRunFrame(int msec) {
    int before = svs.time;
    long preempted = Preemptions();
    double wall = bench::Now(), cpu = ThreadCpu();
    g_runFrame(msec);
    g_pending.cpu += ThreadCpu() - cpu;
    double spent = bench::Now() - wall;
    // A call that ran no game frame gave the rest of the frame to the network wait.
    if (svs.time != before) {
        g_pending.wall += spent;
        g_pending.preempted += Preemptions() - preempted;
        g_pending.time = svs.time;
        g_frames.push_back(g_pending);
        g_pending = Frame();
    }
}

void TimedPacketEvent(netaddr_t from, msg_t *msg) {
    long preempted = Preemptions();
    double wall = bench::Now(), cpu = ThreadCpu();
    g_packetEvent(from, msg);
    g_pending.wall += bench::Now() - wall;
    g_pending.cpu += ThreadCpu() - cpu;
    g_pending.preempted += Preemptions() - preempted;
    g_pending.packets++;
}

void Describe(const char *what, const Frame &f, int startTime) {
    printf("worst frame by %s: %.3f ms of wall time, %.3f ms of processor time, at %.2f s of %d, %d client "
           "packets, preempted %ld times\n",
           what, f.wall * 1000, f.cpu * 1000, (f.time - startTime) / 1000.0, kServerSeconds, f.packets,
           f.preempted);
}

// Runs program frames as the platform's loop does for a dedicated server.
void Frames(double seconds) {
    double end = bench::Now() + seconds;
    while (bench::Now() < end) {
        usleep(5000);
        Com_RunFrame();
    }
}

}   // namespace

int main() {
    char dirTemplate[] = "/tmp/bromak-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) bench::Fail("no temporary directory");
    const std::string root = dirTemplate;
    wire::PrepareGameDirectory(root, {LEVEL_MAIN_MODULE, LEVEL_COMPANION_MODULE});
    std::string error;
    if (!levelgen::WriteGameDirectory(root + "/basevz", &error)) bench::Fail("%s", error.c_str());
    uint16_t port = wire::FreeUdpPort();

    Program_InstallLayers();
    static char line[1024];
    snprintf(line, sizeof(line),
             "+set dedicated 1 +set fs_basepath %s +set fs_homepath %s +set vm_game 0 +set net_ip 127.0.0.1 "
             "+set net_port %d +exec server.cfg",
             root.c_str(), root.c_str(), port);
    Com_Startup(line);
    NET_StartWinsock();   // as the platform's entry does after the start-up
    Frames(1.0);
    for (int i = (int)levelgen::LevelLayout().bots.size(); i < kBots; i++)
        Cbuf_AddText((levelgen::AddBotCommand("Bot" + std::to_string(i)) + "\n").c_str());
    Frames(1.0);
    int bots = 0;
    for (int i = 0; i < svs.clientCount; i++) bots += svs.clients[i].state == CS_ACTIVE;
    if (bots != kBots) bench::Fail("%d of %d bots in the game", bots, kBots);

    // The clients walk in circles of their own until told to stop.
    std::atomic<bool> stop{false};
    std::atomic<int> active{0}, failed{0};
    std::vector<std::thread> clients;
    // One after the other: the server refuses a burst of connections from one address.
    for (int i = 0; i < kClients; i++) {
        double joinEnd = bench::Now() + 20;
        while (active + failed < i && bench::Now() < joinEnd) Frames(0.05);
        clients.emplace_back([&, i] {
            try {
                wire::Client c(port);
                wire::ConnectResult r = c.handshake(wire::Client::DefaultUserinfo("walker" + std::to_string(i)), 10000);
                if (!r.accepted || !c.enterGame(10000)) {
                    fprintf(stderr, "client %d: not in the game (%s)\n", i, r.reply.c_str());
                    failed++;
                    return;
                }
                active++;
                float yaw = 90.0f * (float)i;
                while (!stop) {
                    yaw += 7;
                    c.setMove(127, 0, 0, yaw);
                    c.run([] { return false; }, 200);
                }
                c.disconnect();
            } catch (const std::exception &e) {
                fprintf(stderr, "client %d: %s\n", i, e.what());
                failed++;
            }
        });
    }
    double waitEnd = bench::Now() + 20;
    while (active + failed < kClients && bench::Now() < waitEnd) Frames(0.1);
    if (active != kClients) {
        stop = true;
        for (auto &t : clients) t.join();
        bench::Fail("%d of %d clients in the game", (int)active, kClients);
    }

    g_runFrame = com_layers.server.SV_RunFrame;
    g_packetEvent = com_layers.server.SV_PacketEvent;
    com_layers.server.SV_RunFrame = TimedRunFrame;
    com_layers.server.SV_PacketEvent = TimedPacketEvent;
    int startTime = svs.time;
    double wallStart = bench::Now();
    while (svs.time - startTime < kServerSeconds * 1000) {
        usleep(5000);
        Com_RunFrame();
    }
    double wall = bench::Now() - wallStart;
    com_layers.server.SV_RunFrame = g_runFrame;
    com_layers.server.SV_PacketEvent = g_packetEvent;

    int players = 0;
    for (int i = 0; i < svs.clientCount; i++) players += svs.clients[i].state == CS_ACTIVE;
    stop = true;
    for (auto &t : clients) t.join();
    if (players != kBots + kClients) bench::Fail("%d of %d players still in the game", players, kBots + kClients);

    if (g_frames.empty()) bench::Fail("no server frame ran");
    double wallSum = 0, cpuSum = 0;
    Frame worstWall, worstCpu;
    for (const Frame &f : g_frames) {
        wallSum += f.wall;
        cpuSum += f.cpu;
        if (f.wall > worstWall.wall) worstWall = f;
        if (f.cpu > worstCpu.cpu) worstCpu = f;
    }
    std::vector<double> sorted;
    for (const Frame &f : g_frames) sorted.push_back(f.cpu);
    std::sort(sorted.begin(), sorted.end());
    double n = (double)g_frames.size();
    printf("%zu server frames over %.1f s of wall time, %d bots and %d clients on %s\n", g_frames.size(), wall, kBots,
           kClients, levelgen::kMapName);
    printf("processor time: median frame %.3f ms, 99th percentile %.3f ms\n", sorted[sorted.size() / 2] * 1000,
           sorted[sorted.size() * 99 / 100] * 1000);
    Describe("processor time", worstCpu, startTime);
    Describe("wall time", worstWall, startTime);
    bench::Goal("level_worst_frame_ms", worstCpu.cpu * 1000, "<=", 10);
    bench::Goal("level_mean_frame_ms", cpuSum / n * 1000, "<=", 2);
    bench::Info("level_worst_frame_wall_ms", worstWall.wall * 1000, "ms");
    bench::Info("level_mean_frame_wall_ms", wallSum / n * 1000, "ms");
    bench::Info("level_server_cpu_share", 100.0 * cpuSum / wall, "% of one core");
    std::filesystem::remove_all(root);
    Cbuf_AddText("quit\n");
    Com_RunFrame();
    return 0;
}
