// The server browser's answers as they arrive: the input's first byte chooses what the
// rest is taken as, in the state that makes the client accept it.
//   0  a master's "getserversResponse" packet while that master is asked; then pings
//   1  an "infoResponse" text for a ping slot that waits for its sender
//   2  "infoResponse" texts from the local network while scanning it (senders from the input)
//   3  a "statusResponse" for a status slot, printed and not
//   4  a "motd" reply line from the update server
//   5  a "servercache.dat" file, loaded, then read and pinged as the module does
// No packet leaves: the client's sockets are not open.
#include "fuzz_common.h"
#include "client/client_local.h"
#include "fuzz/headless_renderer.h"
#include "tests/support/filesystem_harness.h"

#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static char g_root[256];
static std::string g_cache;

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
static void RemoveRoot(void) { nftw(g_root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// What an input changes, as it was after start-up: the client's records (the server lists,
// their pings and the browser's clock), the ping and status slots, and the variables.
static client_static_t *g_startClient;
static ping_slot_t g_startPings[MAX_PINGREQUESTS];
static status_slot_t g_startStatus[MAX_SERVERSTATUSREQUESTS];

static void SaveStart(void) {
    g_startClient = new client_static_t(cls);
    memcpy(g_startPings, cl_pinglist, sizeof(g_startPings));
    memcpy(g_startStatus, cl_serverStatusList, sizeof(g_startStatus));
    Cvar_SaveTable();
}

static void RestoreStart(void) {
    cls = *g_startClient;
    memcpy(cl_pinglist, g_startPings, sizeof(g_startPings));
    memcpy(cl_serverStatusList, g_startStatus, sizeof(g_startStatus));
    Cvar_RestoreTable();
    Cbuf_Reset();
    remove(g_cache.c_str());
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(16);
    Cvar_ForceSet("dedicated", "0");
    const char *tmp = getenv("TMPDIR");
    snprintf(g_root, sizeof(g_root), "%s/bromak-browser-fuzz-%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
    mkdir(g_root, 0777);
    atexit(RemoveRoot);
    CoreTest_StartFileSystem(g_root);
    g_cache = std::string(g_root) + "/servercache.dat";
    CL_InstallLayer();
    CL_SetRendererEntry(FuzzHeadlessRenderer);
    Keys_InitCommands();
    CL_Startup();
    CL_StartRendererMedia();
    Cvar_ForceSet("cl_masterServer", "127.0.0.1");
    Cvar_ForceSet("cl_updateServer", "127.0.0.1");
    SaveStart();
    return 0;
}

static byte g_packet[MAX_MSGLEN];
static msg_t g_msg;

// The packet as the out-of-band dispatcher hands it on: read past its first line.
static msg_t *OutOfBand(const char *command, const uint8_t *data, size_t size) {
    size_t head = 4 + strlen(command);
    if (size > sizeof(g_packet) - head) size = sizeof(g_packet) - head;
    memset(g_packet, 0xff, 4);
    memcpy(g_packet + 4, command, head - 4);
    memcpy(g_packet + head, data, size);
    MSG_InitBuffer(&g_msg, g_packet, sizeof(g_packet));
    g_msg.size = (int)(head + size);
    MSG_StartReadingRaw(&g_msg);
    MSG_ReadLong(&g_msg);
    MSG_ReadStringLine(&g_msg);
    return &g_msg;
}

static netaddr_t Address(const char *text) {
    netaddr_t a;
    NET_StringToAddress(text, &a);
    return a;
}

static void ReadLists(void) {
    char text[MAX_INFO_STRING];
    for (int source = 0; source < 4; source++) {
        int *count;
        Browser_List(source, &count, nullptr);
        for (int n = 0; n < *count && n < 300; n++) {
            Browser_ServerInfo(source, n, text, sizeof(text));
            Browser_AddressString(source, n, text, sizeof(text));
            Browser_CompareServers(source, n % 5, n & 1, n, 0);
        }
        Browser_SetVisible(source, -1, 1);
        for (int round = 0; round < 3; round++) {
            cls.realTime += 400;
            Ping_UpdateVisible(source);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!size) return 0;
    RestoreStart();
    static int selector;
    static const uint8_t *payload;
    static size_t length;
    selector = data[0] % 6;
    payload = data + 1;
    length = size - 1;
    Fuzz_Run([] {
        switch (selector) {
        case 0: {
            Cmd_Tokenize("globalservers 0 68");
            CL_GlobalServers_f();
            netaddr_t master = Address("127.0.0.1:27950");
            CL_ServersResponsePacket(master, OutOfBand("getserversResponse", payload, length));
            ReadLists();
            break;
        }
        case 1: {
            Cmd_Tokenize("ping 127.0.0.1:27960");
            CL_Ping_f();
            CL_HandleInfoResponse(Address("127.0.0.1:27960"), OutOfBand("infoResponse\n", payload, length));
            ReadLists();
            break;
        }
        case 2: {
            Cmd_Tokenize("localservers");
            CL_LocalServers_f();
            Fuzz_Reader r(payload, length);
            while (r.left() > 4) {
                char address[32];
                snprintf(address, sizeof(address), "10.%d.%d.%d:%d", r.byte(), r.byte(), r.byte(),
                         27960 + r.byte() % 4);
                size_t piece = r.byte() * 4;
                if (piece > r.left()) piece = r.left();
                CL_HandleInfoResponse(Address(address), OutOfBand("infoResponse\n", r.rest(), piece));
                r.at += piece;
            }
            ReadLists();
            break;
        }
        case 3: {
            char buffer[MAX_SERVERSTATUS_TEXT];
            CL_QueryServerStatus(nullptr, nullptr, 0);
            CL_QueryServerStatus("127.0.0.1:27960", buffer, sizeof(buffer));
            CL_HandleStatusResponse(Address("127.0.0.1:27960"), OutOfBand("statusResponse\n", payload, length));
            CL_QueryServerStatus("127.0.0.1:27960", buffer, sizeof(buffer));
            Cmd_Tokenize("serverstatus 127.0.0.1:27961");
            CL_ServerStatus_f();
            CL_HandleStatusResponse(Address("127.0.0.1:27961"), OutOfBand("statusResponse\n", payload, length));
            break;
        }
        case 4: {
            CL_AskMessageOfTheDay();
            msg_t *m = OutOfBand("", payload, length);
            MSG_StartReadingRaw(m);
            MSG_ReadLong(m);
            Cmd_Tokenize(MSG_ReadStringLine(m));
            CL_HandleMotdReply(cls.updateServer);
            break;
        }
        default: {
            FILE *out = fopen(g_cache.c_str(), "wb");
            if (!out) abort();
            if (length && fwrite(payload, 1, length, out) != length) abort();
            fclose(out);
            Browser_LoadCache();
            ReadLists();
            break;
        }
        }
    });
    return 0;
}
