/*
 * Runs a real server inside the test process and takes it down again when a case ends.
 * SvTest_Start stops a server left running, installs the layers, fills the temporary directory and
 * starts the file system, the sockets, the module host and the server in that order; a googletest
 * listener later calls SvTest_Stop, which relies on sv_testStarted. Commands, frames and packets
 * run under CoreTest_Catch, and a raised error is followed by clearing the error state. SvUdpPeer
 * calls the server's packet handler directly on the way in and reads replies from its own socket.
 */
#include "server_harness.h"

#include "filesystem/filesystem.h"
#include "tests/support/filesystem_harness.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

void Com_ResetErrorState(void);
// The socket layer's stop (its header is private to the platform layer).
void NET_StopWinsock(void);
void Com_SetErrorInProgress(void);

void SvTest_ForgetErrors(void) { Com_ResetErrorState(); }

// Set as the last step of SvTest_Start and cleared first in SvTest_Stop, so a second stop returns
// at once.
static bool sv_testStarted;

namespace {
// Stops what SvTest_Start started when each case ends. Installed by the first start, after
// the file system's own listener, so that it runs first (listeners end in reverse order):
// the server shuts down over a file system that is still there.
class StopServerAfterEachCase : public ::testing::EmptyTestEventListener {
    // googletest calls this after the fixture object has been destroyed, so the stop must not
    // reach for a fixture's members, a TempDir among them.
    void OnTestEnd(const ::testing::TestInfo &) override {
        SvTest_Stop();
        sv_botLibEntry = BotLib_GetAPI;   // a case may have put a recording library there
    }
};
}   // namespace

void SvTest_Stop(void) {
    if (!sv_testStarted) return;
    sv_testStarted = false;
    // Shut down as after an error, without the final message to every client: a case may
    // leave slots it filled by hand, with no channel to send on. A case that checks the
    // final message shuts the server down itself.
    Com_SetErrorInProgress();
    SV_ShutdownServer("Server quit\n");
    SvTest_ForgetErrors();
    SV_BotShutdownBotLib();
    // Modules a case created itself, beside the level's.
    VM_ClearAll();
    NET_StopWinsock();
    static byte buffer[MAX_LOOPBACK_PACKET];
    // Packets still queued in either direction would otherwise be read by the next case. The
    // message is set up again before each take because the takes share one buffer.
    for (int side : {NS_CLIENT, NS_SERVER}) {
        msg_t msg;
        netaddr_t from;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        while (NET_TakeLoopbackPacket(side, &from, &msg)) MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    }
}

void SvTest_Start(TempDir &dir, int dedicated) {
    static bool listening = false;
    if (!listening) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new StopServerAfterEachCase);
        listening = true;
    }
    SvTest_Stop();   // a second start in one case begins from a stopped server too
    Sys_InstallLayer();
    FS_InstallLayer();
    NET_InstallLayer();
    VM_InstallLayer();
    SV_InstallLayer();
    CoreTest_Init();
    CoreTest_InitHunk(64);
    if (!dedicated) Cvar_ForceSet("dedicated", "0");
    dir.write("basevz/default.cfg", "// defaults for tests\n");
    for (const char *lib : {"svgamex86.so", "psvgamex86.so"}) {
        std::ifstream in(std::string(SV_FIXTURE_DIR) + "/" + lib, std::ios::binary);
        std::ofstream out(dir.path() + "/basevz/" + lib, std::ios::binary);
        out << in.rdbuf();
    }
    Cvar_Get("fs_basepath", "", 0);
    Cvar_Get("fs_homepath", "", 0);
    Cvar_Get("vm_game", "0", 0);
    CoreTest_StartFileSystem(dir.path().c_str());
    // Cvar_Get registers the variable and its flags; the forced set then replaces a value that an
    // earlier case may have left in this process.
    Cvar_Get("net_ip", "127.0.0.1", CVAR_LATCH);
    Cvar_ForceSet("net_ip", "127.0.0.1");
    Cvar_Get("net_port", "0", CVAR_LATCH);
    Cvar_ForceSet("net_port", "0");
    Cvar_Get("sv_master1", "", 0);
    Cvar_ForceSet("sv_master1", "");
    Cvar_Get("fixture_refuse", "", 0);
    Cvar_Get("com_blindlyLoadDLLs", "1", 0);
    Cvar_ForceSet("com_blindlyLoadDLLs", "1");
    // Bots only where a test asks for them: the AI frame command would fill every log.
    Cvar_Get("bot_enable", "0", 0);
    Cvar_ForceSet("bot_enable", "0");
    Netchan_Startup(1234);
    NET_StartWinsock();
    VM_InitSystem();
    SV_InitServer();
    // Each start begins from the same clock, so times do not depend on earlier cases;
    // SvTest_Frames(3) then adds 3 * 50 = 150.
    com_frameClock = 1000;
    sv_testStarted = true;
}

// The map file must exist before the command that loads it. The returned result covers that
// command alone, not an error raised during SvTest_Start.
CoreTest_Result SvTest_StartLevel(TempDir &dir) {
    SvTest_Start(dir);
    SvTest_WriteMap(dir, "room", SvTest_RoomMap());
    return SvTest_Command("map room");
}

void SvTest_WriteMap(TempDir &dir, const std::string &name, const MapData &map) {
    std::vector<uint8_t> bytes = mapwriter::WriteMap(map);
    dir.write("basevz/maps/" + name + ".bsp", std::string(bytes.begin(), bytes.end()));
}

// The snapshot tests find the two boxes at numbers 64 and 65, so the unknown class between them
// takes up no number. Extra entities follow the boxes and leave those numbers alone.
MapData SvTest_RoomMap(const std::string &extraEntities) {
    MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"misc_box\"\n\"origin\" \"100 100 40\"\n}\n"
                  "{\n\"classname\" \"unknown_thing\"\n\"origin\" \"0 0 0\"\n}\n"
                  "{\n\"classname\" \"misc_box\"\n\"origin\" \"-100 100 40\"\n}\n" +
                  extraEntities);
    return b.Build();
}

CoreTest_Result SvTest_Command(const std::string &text) {
    static std::string line;
    line = text;
    CoreTest_Result r = CoreTest_Catch([] { Cmd_RunLine(line.c_str()); });
    if (r.raised) SvTest_ForgetErrors();
    return r;
}

CoreTest_Result SvTest_Frames(int count, int msec) {
    static int n, ms;
    n = count;
    ms = msec;
    CoreTest_Result r = CoreTest_Catch([] {
        // The clock moves before the frame that uses it. A raised error leaves the loop, so later
        // frames of the same call do not run.
        for (int i = 0; i < n; i++) {
            com_frameClock += ms;
            SV_RunFrame(ms);
        }
    });
    if (r.raised) SvTest_ForgetErrors();
    return r;
}

SvFixture SvFixture::Get() {
    SvFixture f = {};
    // Without a native module the pointers stay null: Commands then returns an empty list, while
    // Entity and Client need a loaded module. The addresses lie inside the library, so call Get
    // again after a map command that may have loaded it anew.
    if (!sv_gameModule || !sv_gameModule->libraryHandle) return f;
    void *h = sv_gameModule->libraryHandle;
    f.log = (int(*)[4])dlsym(h, "fixture_log");
    f.logCount = (int *)dlsym(h, "fixture_logCount");
    f.lastResult = (intptr_t *)dlsym(h, "fixture_lastResult");
    f.lastCommand = (char *)dlsym(h, "fixture_lastCommand");
    f.entities = (byte *)dlsym(h, "fixture_entities");
    f.clients = (byte *)dlsym(h, "fixture_clients");
    f.numEntities = (int *)dlsym(h, "fixture_numEntities");
    return f;
}

std::vector<int> SvFixture::Commands() const {
    std::vector<int> out;
    for (int i = 0; logCount && i < *logCount && i < 4096; i++) out.push_back(log[i][0]);
    return out;
}

// The words {34} become the line "fixture_syscall 34", which the server passes to the game module
// as a console command. After a raised error *result keeps the caller's value.
CoreTest_Result SvTest_Syscall(const std::vector<long long> &words, intptr_t *result) {
    std::string line = "fixture_syscall";
    for (long long w : words) line += " " + std::to_string(w);
    static std::string text;
    text = line;
    CoreTest_Result r = CoreTest_Catch([] {
        Cmd_Tokenize(text.c_str());
        SV_GameConsoleCommand();
    });
    if (r.raised)
        SvTest_ForgetErrors();
    else if (result)
        *result = *SvFixture::Get().lastResult;
    return r;
}

// ---------------------------------------------------------------- UDP peer

SvUdpPeer::SvUdpPeer(const char *ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    // Port 0 lets the system pick a free port, which getsockname then reads back; port_ is kept in
    // host order and ip_ in network order.
    a.sin_port = 0;
    bind(fd_, (sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, (sockaddr *)&a, &len);
    port_ = ntohs(a.sin_port);
    memcpy(ip_, &a.sin_addr, 4);
}

SvUdpPeer::~SvUdpPeer() { close(fd_); }

netaddr_t SvUdpPeer::address() const {
    netaddr_t a = {};
    a.type = ADDR_IP;
    memcpy(a.ip, ip_, 4);
    a.port = htons((uint16_t)port_);
    return a;
}

void SvUdpPeer::Deliver(const std::vector<uint8_t> &bytes) const {
    static byte buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    memcpy(buffer, bytes.data(), bytes.size());
    msg.size = (int)bytes.size();
    static msg_t *m;
    static netaddr_t from;
    m = &msg;
    from = address();
    CoreTest_Result r = CoreTest_Catch([] { SV_PacketEvent(from, m); });
    if (r.raised) SvTest_ForgetErrors();
}

void SvUdpPeer::DeliverText(const std::string &text) const {
    std::vector<uint8_t> b = {0xff, 0xff, 0xff, 0xff};
    b.insert(b.end(), text.begin(), text.end());
    Deliver(b);
}

std::vector<uint8_t> SvUdpPeer::Receive(int waitMsec) const {
    pollfd p = {fd_, POLLIN, 0};
    // A timeout and a poll error both give an empty vector, and so does a datagram of no bytes,
    // which also ends ReceiveAll. The 65536 bytes below hold the largest UDP datagram.
    if (poll(&p, 1, waitMsec) <= 0) return {};
    std::vector<uint8_t> out(65536);
    ssize_t n = recv(fd_, out.data(), out.size(), 0);
    out.resize(n > 0 ? n : 0);
    return out;
}

std::string SvUdpPeer::ReceiveText(int waitMsec) const {
    std::vector<uint8_t> b = Receive(waitMsec);
    if (b.size() < 4) return "";
    return std::string(b.begin() + 4, b.end());
}

std::vector<std::vector<uint8_t>> SvUdpPeer::ReceiveAll(int waitMsec) const {
    std::vector<std::vector<uint8_t>> all;
    for (;;) {
        std::vector<uint8_t> b = Receive(waitMsec);
        if (b.empty()) return all;
        all.push_back(b);
    }
}

std::vector<uint8_t> SvTest_ConnectPacket(const std::string &userinfo) {
    std::string text = "connect \"" + userinfo + "\"";
    std::vector<uint8_t> buffer(MAX_OOB_DATA_PACKET);
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0xff;
    memcpy(buffer.data() + 4, text.data(), text.size());
    buffer[4 + text.size()] = 0;
    msg_t msg;
    MSG_InitRawBuffer(&msg, buffer.data(), (int)buffer.size());
    msg.size = 4 + (int)text.size() + 1;
    // The four FF bytes and "connect " make 4 + 8 = 12, so the command word stays readable and
    // compression begins at the opening quote. The call sets msg.size to the packed length, and
    // the resize trims the buffer to it.
    Huffman_CompressMessage(&msg, 12);
    buffer.resize(msg.size);
    return buffer;
}
