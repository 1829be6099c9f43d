/*
 * Brings up the engine's client inside a test process, plays the server's side of its connection,
 * and records what the client hands to the renderer, the socket call, the sound and its modules. A
 * case usually calls the start entry first, then the connect entry, and then builds each server
 * message with Begin, some writes and Send, which feeds the client's packet entry directly. The
 * engine's globals and the recordings kept here are shared by all cases in the process, so a test
 * listener stops the client and clears both when a case ends. Calls to the platform and the sound
 * are caught by link-time wrappers that pass them on.
 */
#include "tests/client/client_harness.h"

#include "botlib/botlib.h"
#include "filesystem/filesystem.h"
#include "map_writer.h"
#include "net/net.h"
#include "platform/platform.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/filesystem_harness.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Failures do not stop the case: mkdir's result is ignored, since the directory may already exist,
// and a failed link is only printed.
void ClientTest_InstallUIModule(const std::string &root) {
    ClientTest_StopAfterEachCase();
    mkdir((root + "/basevz").c_str(), 0777);
    std::string target = root + "/basevz/uix86.so";
    // symlink refuses a name that already exists, so a link or file from an earlier install in the
    // same root goes first.
    unlink(target.c_str());
    if (symlink(UI_FIXTURE_PATH, target.c_str()) != 0) perror("symlink uix86.so");
}

// Lasts for one case: ClientTest_Start reads it and ClientTest_Stop clears it, so each case that
// wants the real renderer has to ask again.
static int g_realRenderer;

render_exports_t *ClientTest_RecordingRenderer(int version, const render_imports_t *imports) {
    return RecordingRenderer::Entry(version, imports);
}

// The entity text goes after the worldspawn because that has to be the first entity of a map. The
// returned string holds binary data with zero bytes in it, so use its size and not a C string
// length.
std::string ClientTest_RoomMap(float half, const std::string &entities) {
    mapwriter::MapBuilder b;
    b.AddClosedRoom(half, 256, b.AddShader("textures/base/wall", 0, 1));
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n" + entities);
    std::vector<uint8_t> bytes = mapwriter::WriteMap(b.Build());
    return std::string(bytes.begin(), bytes.end());
}

void ClientTest_UseRealRenderer(void) {
    // Registered here too, so the choice is cleared at the case's end even if the case never
    // reaches ClientTest_Start.
    ClientTest_StopAfterEachCase();
    g_realRenderer = 1;
}

static void ClientTest_ReleaseBotLibrary(void);
static void ClientTest_ForgetRecordings(void);

// Can be called with no client running or a second time: the client part is then skipped and the
// rest only clears again. The shutdown runs inside ClientTest_Catch, so an engine error raised
// there does not keep the later steps from running.
void ClientTest_Stop(void) {
    if (cls.state != CONN_UNINITIALIZED) {
        ClientTest_Catch([] {
            // A full-screen cinematic is stopped only in the cinematic state; its end
            // puts the client back in the state it had.
            int state = cls.state;
            cls.state = CONN_CINEMATIC;
            CIN_StopAll();
            if (cls.state == CONN_CINEMATIC) cls.state = state;
            CL_Shutdown();
        });
    }
    // Libraries of modules the case made without the client (a recording module, a
    // module a failed start left) are unloaded too.
    VM_ClearAll();
    ClientTest_ReleaseBotLibrary();
    // Kept by the client for the whole process: bindings live in the zone the next
    // case starts afresh.
    memset(keys, 0, sizeof(keys));
    keys_downCount = 0;
    keys_overstrike = 0;
    memset(&con_inputField, 0, sizeof(con_inputField));
    memset(con_history, 0, sizeof(con_history));
    con_historyNext = 0;
    con_historyShown = 0;
    memset(&chat_field, 0, sizeof(chat_field));
    // Not every field rests at zero: no chat target is -1, since 0 is a player number, and the
    // console field gets its line width back below.
    chat_playerNum = -1;
    chat_team = 0;
    memset(&con, 0, sizeof(con));
    con_fieldWidth = CON_LINE_WIDTH;
    g_realRenderer = 0;
    ClientTest_ThawClock();
    // Comes after the shutdown, so packets and prints that the shutdown itself causes are dropped
    // as well.
    ClientTest_ForgetRecordings();
    RecordingRenderer::Reset();
}

namespace {
class StopClientAfterEachCase : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { ClientTest_Stop(); }
};
}   // namespace

// Installed at the first use, after the file system's stop (a static one): listeners hear
// a case's end in the reverse order, so the client stops while its files are still open.
void ClientTest_StopAfterEachCase(void) {
    // A second Append would stop the client twice per case. The listener list takes ownership of
    // the object, so nothing here deletes it.
    static bool installed;
    if (installed) return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new StopClientAfterEachCase);
}

// The order matters: the core and hunk come first, then the file system, network and module host,
// and the client's layer on top of them. The renderer entry is set before CL_Startup, and the
// interface module is linked before CL_StartModules loads it. With startModules 0 the module is
// not linked either, so a case that starts modules later calls ClientTest_InstallUIModule itself.
void ClientTest_Start(const std::string &root, int startModules) {
    ClientTest_StopAfterEachCase();
    // Closes script sources still open from an earlier start in the same case, before the core is
    // set up anew. After a normal ClientTest_Stop nothing is bound and this returns at once.
    ClientTest_ReleaseBotLibrary();
    CoreTest_Init();
    CoreTest_InitHunk(24);
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("com_blindlyLoadDLLs", "1");
    CoreTest_StartFileSystem(root.c_str());
    NET_InstallLayer();
    Netchan_Startup(1234);
    VM_InstallLayer();
    VM_InitSystem();
    // Selects the native library, to match the shared object that ClientTest_InstallUIModule
    // links.
    Cvar_ForceSet("vm_ui", "0");
    CL_InstallLayer();
    if (g_realRenderer) {
        // Cvar_Get creates the variable if it is missing; the forced set then settles the value
        // even if it already existed with another one.
        Cvar_Get("r_fullscreen", "0", 0);
        Cvar_ForceSet("r_fullscreen", "0");
        Cvar_Get("r_mode", "3", 0);
        Cvar_ForceSet("r_mode", "3");
        CL_SetRendererEntry(R_GetRendererAPI);
    } else {
        CL_SetRendererEntry(RecordingRenderer::Entry);
    }
    Cvar_Get("sv_running", "0", CVAR_ROM);
    Keys_InitCommands();
    CL_Startup();
    if (startModules) {
        ClientTest_InstallUIModule(root);
        CL_StartModules();
    }
    // Drops the calls made during the start, so a test sees only what follows. Modules started
    // later through ClientTest_StartModules do show up in the list.
    RecordingRenderer::Clear();
}

// Rebuilds one static list from the recorder on each call, so a reference from an earlier call
// changes too; copy the list to compare two moments. Reading does not empty the recorder.
std::vector<std::string> &ClientTest_RendererCalls(void) {
    static std::vector<std::string> names;
    names.clear();
    for (const RenderCall &c : RecordingRenderer::Calls()) {
        bool named = c.name == "RegisterShader" || c.name == "LoadWorldMap";
        names.push_back(named ? c.name + " " + c.text : c.name);
    }
    return names;
}

void ClientTest_StartModules(void) { CL_StartModules(); }

// The newline ends the command. Executing the buffer also runs whatever was queued before this
// line.
void ClientTest_Command(const std::string &line) {
    Cbuf_AddText((line + "\n").c_str());
    Cbuf_ExecuteAll();
}

int ClientTest_OpenNetwork(void) {
    // A port the system hands out, closed again for the engine to take.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, which asks the system for a free one; getsockname then tells which it
    // picked.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &length);
    int port = ntohs(a.sin_port);
    close(fd);
    Cvar_ForceSet("net_ip", "127.0.0.1");
    Cvar_ForceSet("net_port", Com_FormatTemp("%i", port));
    Cvar_ForceSet("net_noipx", "1");
    NET_StartWinsock();
    // Read back after the network start, so the result is the variable's value at that point and
    // not simply the port asked for above.
    return Cvar_IntegerValue("net_port");
}

void ClientTest_PumpEvents(void) { Com_EventLoop(); }

// ---------------------------------------------------------------- a scripted server

namespace {

// The server's per-byte scramble, as a peer applies it.
void ScrambleLikeServer(byte *data, int from, int to, int key, const char *text) {
    byte k = (byte)key;
    int j = 0;
    for (int i = from; i < to; i++) {
        if (!text[j]) j = 0;
        unsigned ch = (unsigned char)text[j];
        // Both sides must replace these characters alike, or the keys part from this byte on.
        if (ch >= 128 || ch == '%') ch = '.';
        k ^= (byte)(ch << (i & 1));
        data[i] ^= k;
        j++;
    }
}

}   // namespace

std::vector<std::vector<byte>> ClientTest_TakeServerPackets(void) {
    std::vector<std::vector<byte>> packets;
    // One buffer serves every packet, so each is copied into the result before the next is taken.
    // The message is set up afresh on each pass, because taking a packet changes it.
    static byte data[MAX_LOOPBACK_PACKET];
    for (;;) {
        msg_t m;
        MSG_InitBuffer(&m, data, sizeof(data));
        netaddr_t from;
        if (!NET_TakeLoopbackPacket(NS_SERVER, &from, &m)) break;
        packets.emplace_back(m.data, m.data + m.size);
    }
    return packets;
}

// If several packets qualify, the last one gives the returned text; if none does, the text is
// empty.
std::string ClientTest_Connect(void) {
    Cmd_RunLine("connect localhost");
    CL_RunFrame(1);
    std::string request;
    for (auto &p : ClientTest_TakeServerPackets()) {
        // Bytes 0 to 11 are plain: four marker bytes and the eight of "connect ". Compression
        // starts at 12, so a shorter packet cannot be a connect request.
        if (p.size() < 12) continue;
        // Unpacking happens in place and can make the message longer, so it gets a full-size
        // buffer instead of the packet's own bytes.
        static byte data[MAX_LOOPBACK_PACKET];
        memcpy(data, p.data(), p.size());
        msg_t m;
        MSG_InitBuffer(&m, data, sizeof(data));
        m.size = (int)p.size();
        Huffman_DecompressMessage(&m, 12);
        request.assign((const char *)m.data + 4, m.size - 4);
    }
    static byte answer[64];
    // The literal is split because the hex escape would otherwise take the following 'c' as
    // another digit. The length 19 is 4 marker bytes plus 15 letters, without the terminator.
    memcpy(answer,
           "\xff\xff\xff\xff"
           "connectResponse",
           19);
    msg_t reply;
    MSG_InitBuffer(&reply, answer, sizeof(answer));
    reply.size = 19;
    // Handed in as coming from the address the client is connecting to, so that it counts as that
    // server's answer.
    CL_HandlePacket(clconn.serverAddress, &reply);
    return request;
}

// The message starts at data + 4, and Send puts the sequence number in front of it in a packet of
// its own. A negative reliableAck acknowledges everything the client has issued so far; a test
// passes a number to acknowledge less.
void FakeServer::Begin(int reliableAck) {
    MSG_InitBuffer(&msg, data + 4, sizeof(data) - 4);
    MSG_SetBitMode(&msg);
    MSG_WriteLong(&msg, reliableAck < 0 ? clconn.reliableSequence : reliableAck);
}

void FakeServer::Send() {
    static byte packet[MAX_MSGLEN + 8];
    int seq = sequence++;
    memcpy(packet, &seq, 4);
    memcpy(packet + 4, msg.data, msg.size);
    int size = msg.size + 4;
    // The acknowledgement is read back from the plain bytes, which must happen before the
    // scramble. It picks the client command whose text keys the scramble, and the client looks up
    // the same one when it decodes.
    msg_t readBack;
    MSG_InitBuffer(&readBack, packet + 4, msg.size);
    readBack.size = msg.size;
    MSG_SetBitMode(&readBack);
    int ack = MSG_ReadLong(&readBack);
    // Scrambling starts at byte 8, leaving the sequence number and the first four message bytes
    // plain. The key is the low byte of challenge ^ seq, so the challenge must equal the client's.
    // The & 63 wraps the command number into a ring of 64: 70 uses slot 6.
    ScrambleLikeServer(packet, 8, size, challenge ^ seq, clconn.reliableCommands[ack & 63]);
    msg_t m;
    MSG_InitBuffer(&m, packet, sizeof(packet));
    m.size = size;
    CL_HandlePacket(clconn.netchan.remote, &m);
}

// Only appends to the message, so it belongs between Begin and Send. The end marker closes the
// list of strings, and the client number and checksum feed come after it, in the order the client
// parses them.
void FakeServer::WriteGamestate(const std::vector<std::pair<int, std::string>> &strings, int commandSequence,
                                int clientNum, int checksumFeed) {
    MSG_WriteByte(&msg, svc_gamestate);
    MSG_WriteLong(&msg, commandSequence);
    for (auto &s : strings) {
        MSG_WriteByte(&msg, svc_configstring);
        MSG_WriteShort(&msg, s.first);
        MSG_WriteBigString(&msg, s.second.c_str());
    }
    MSG_WriteByte(&msg, svc_EOF);
    MSG_WriteLong(&msg, clientNum);
    MSG_WriteLong(&msg, checksumFeed);
}

// Player and entities are written from nothing whatever deltaCount is; that value only tells the
// client which earlier snapshot to start from, and 0 means none.
void FakeServer::WriteSnapshot(int serverTime, int deltaCount, const std::vector<int> &entityNumbers) {
    MSG_WriteByte(&msg, svc_snapshot);
    MSG_WriteLong(&msg, serverTime);
    MSG_WriteByte(&msg, deltaCount);
    MSG_WriteByte(&msg, 0);
    MSG_WriteByte(&msg, 0);   // no area mask bytes
    player_state_t ps;
    memset(&ps, 0, sizeof(ps));
    ps.commandTime = serverTime;
    MSG_WriteDeltaPlayerstate(&msg, nullptr, &ps);
    entity_state_t zero;
    memset(&zero, 0, sizeof(zero));
    for (int n : entityNumbers) {
        entity_state_t e;
        memset(&e, 0, sizeof(e));
        e.number = n;
        e.origin[0] = (float)n;
        // The last argument forces the entity out even if it equals the zero state, as number 0 at
        // origin 0 does; without it that entity would be missing.
        MSG_WriteDeltaEntity(&msg, &zero, &e, 1);
    }
    // This number ends the entity list, so it cannot be used for an entity.
    MSG_WriteBits(&msg, ENTITYNUM_NONE, ENTITYNUM_BITS);
}


// ---------------------------------------------------------------- the platform's send call

static std::vector<SentPacket> g_sentPackets;

std::vector<SentPacket> &ClientTest_SentPackets(void) { return g_sentPackets; }

// With the linker's wrap option, calls to Sys_SendPacket land in the __wrap_ symbol, and __real_
// names the platform's function. The labels spell the mangled C++ name, so a change to the
// parameter types has to be made here and in the link options too. The clock and sound wrappers
// below work the same way.
void RealSendPacket(int length, const void *data, netaddr_t to) __asm__("__real__Z14Sys_SendPacketiPKv9netaddr_t");
void WrappedSendPacket(int length, const void *data, netaddr_t to) __asm__("__wrap__Z14Sys_SendPacketiPKv9netaddr_t");

void WrappedSendPacket(int length, const void *data, netaddr_t to) {
    // Built with an explicit length, so zero bytes inside the packet are kept.
    g_sentPackets.push_back(SentPacket{to, std::string((const char *)data, length)});
    RealSendPacket(length, data, to);
}

// ---------------------------------------------------------------- the platform's clock

static int g_clockFrozen;
static int g_clockValue;

int RealElapsedMsec(void) __asm__("__real__Z15Sys_ElapsedMsecv");
int WrappedElapsedMsec(void) __asm__("__wrap__Z15Sys_ElapsedMsecv");

// The stored value is seen only while frozen: after a freeze at 1000 and an advance of 50 the
// engine reads 1050. Thawing returns to real time, which may be lower or higher than the last
// frozen value.
int WrappedElapsedMsec(void) { return g_clockFrozen ? g_clockValue : RealElapsedMsec(); }

void ClientTest_FreezeClock(int msec) {
    g_clockFrozen = 1;
    g_clockValue = msec;
}

void ClientTest_AdvanceClock(int msec) { g_clockValue += msec; }

void ClientTest_ThawClock(void) { g_clockFrozen = 0; }

// ---------------------------------------------------------------- the sound's raw samples

static std::vector<RawSamplesCall> g_rawSamples;

std::vector<RawSamplesCall> &ClientTest_RawSamples(void) { return g_rawSamples; }

void RealRawSamples(int samples, int rate, int width, int channels, const void *data,
                    float volume) __asm__("__real__Z12S_RawSamplesiiiiPKvf");
void WrappedRawSamples(int samples, int rate, int width, int channels, const void *data,
                       float volume) __asm__("__wrap__Z12S_RawSamplesiiiiPKvf");

void WrappedRawSamples(int samples, int rate, int width, int channels, const void *data, float volume) {
    RawSamplesCall c{samples, rate, width, channels, volume, {}};
    // Copied because the buffer belongs to the caller. 100 samples in 2 channels give 200 values;
    // for other widths the call is recorded with empty data.
    if (width == 2 && samples > 0) c.data.assign((const int16_t *)data, (const int16_t *)data + samples * channels);
    g_rawSamples.push_back(c);
    RealRawSamples(samples, rate, width, channels, data, volume);
}

// ---------------------------------------------------------------- a recording client game module

static std::vector<std::vector<int>> g_cgameCalls;

std::vector<std::vector<int>> &ClientTest_CgameCalls(void) { return g_cgameCalls; }

// The recorder reports each command through system call 900 (module, command, a0, a1).
static int32_t ClientTest_RecordingCgameSyscall(int32_t *args) {
    if (args[0] == 900) {
        g_cgameCalls.push_back({args[2], args[3], args[4]});
        Com_ConsolePrint("cgamerecorder: %d %d %d\n", args[2], args[3], args[4]);
    }
    return 0;
}

// Empties the lists in place, so references that a test took from the accessors stay valid.
static void ClientTest_ForgetRecordings(void) {
    g_sentPackets.clear();
    g_rawSamples.clear();
    g_cgameCalls.clear();
    ClientTest_BotLibraryPrints().clear();
}

// Loads the module straight into the client's slot through the module host, so ClientTest_Start
// has to come first.
void ClientTest_StartRecordingCgame(const std::string &root) {
    ClientTest_StopAfterEachCase();
    mkdir((root + "/basevz").c_str(), 0777);
    std::string target = root + "/basevz/cgamex86.so";
    unlink(target.c_str());
    if (symlink(CGAME_RECORDER_PATH, target.c_str()) != 0) perror("symlink cgamex86.so");
    // Cleared before the load, so that commands reported from then on are kept.
    g_cgameCalls.clear();
    cl_cgameModule = VM_Create("cgame", ClientTest_RecordingCgameSyscall, 0);
}

// ---------------------------------------------------------------- the bot library

std::string &ClientTest_BotLibraryPrints(void) {
    static std::string text;
    return text;
}

// The message type is ignored, and a single print is cut at 1023 characters.
static void BotLibraryPrint(int, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    ClientTest_BotLibraryPrints() += text;
}
// Outside the zone, which every start clears: the library's global defines outlive it.
static void *BotLibraryMemory(int size) { return malloc(size); }
// A fixed 64 MB (67108864 bytes) that does not shrink as BotLibraryMemory hands memory out.
static int BotLibraryAvailable(void) { return 64 << 20; }
static void *BotLibraryHunk(int size) { return Hunk_Alloc(size, 1); }

// Set from ClientTest_BindBotLibrary until the release. The server layer's hook reads it on each
// call, so after the release the hook returns null.
static bot_export_table_t *g_boundBotLibrary;
static void *BoundBotLibrary(void) { return g_boundBotLibrary; }

// Sources the last test left open are closed, so that each test has every handle.
static void ClientTest_ReleaseBotLibrary(void) {
    if (!g_boundBotLibrary) return;
    // Open handles are not tracked, so each number from 1 to 63 is tried.
    for (int handle = 1; handle <= 63; handle++) g_boundBotLibrary->Precomp_FreeSourceHandle(handle);
    g_boundBotLibrary = nullptr;
}

const bot_export_table_t *ClientTest_BindBotLibrary(void) {
    bot_import_table_t imports;
    // Imports not set below stay null, so tests must keep to library functions that do not need
    // them.
    memset(&imports, 0, sizeof(imports));
    imports.BotImport_Print = BotLibraryPrint;
    imports.BotImport_GetMemory = BotLibraryMemory;
    // Pairs with the malloc in BotLibraryMemory; the two have to change together.
    imports.BotImport_FreeMemory = free;
    imports.BotImport_AvailableMemory = BotLibraryAvailable;
    imports.BotImport_HunkAlloc = BotLibraryHunk;
    imports.BotImport_FileOpen = FSH_FOpenFile;
    imports.BotImport_FileRead = FS_ModuleRead;
    imports.BotImport_FileClose = FS_CloseFile;
    imports.BotImport_FileSeek = FS_Seek;
    // Cleared before the library is fetched, so anything it prints while being set up is kept.
    ClientTest_BotLibraryPrints().clear();
    g_boundBotLibrary = BotLib_GetAPI(BOTLIB_API_VERSION, &imports);
    // If the library gives no table, for example for a version it does not accept, the hook stays
    // as it was and the caller gets null.
    if (g_boundBotLibrary) com_layers.server.SV_BotLibraryExports = BoundBotLibrary;
    return g_boundBotLibrary;
}
