// The server's packet paths on arbitrary bytes. A level runs with the small native test
// game module; before every input the slots are emptied and one loopback client is
// connected and brought into the game. The input is a list of steps, each a kind byte,
// a 16-bit length and that many bytes:
//   0  an out-of-band packet (four 0xFF bytes, then the bytes) from 127.0.0.1
//   1  a connect request with the bytes as its text, compressed as clients send it
//   2  a channel packet of the client: sequence and client port, then the bytes raw
//   3  a client message: true level and acknowledgements, then the bytes as items
//   4  a client message with a reliable command (the first byte gives the length of its
//      text, which follows), then the remaining bytes as items
//   5  a server frame of 50 ms (the length byte counts frames, at most 8)
// Any error while the server handles a step is a finding: the server must answer every
// packet without ending the level for the other clients, and keep running.
// Each input starts on the level loaded afresh (the module's state, entities and
// configstrings as at a spawn), with the variables as after the first spawn, an empty
// command buffer and an empty challenge table; the random numbers start the same way.
#include "fuzz_common.h"
#include "fuzz_server.h"
#include "tests/support/filesystem_harness.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "platform/platform.h"
#include "server/server_local.h"
#include "vm/vm.h"
#include "map_writer.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

static void RunOrAbort(const char *step, void (*body)(void)) {
    CoreTest_Result r = CoreTest_Catch(body);
    Com_ResetErrorState();
    if (r.raised) {
        fprintf(stderr, "fuzz: %s ended in error %d: %s\n", step, r.code, r.message);
        abort();
    }
}

static netaddr_t Loopback() {
    netaddr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ADDR_LOOPBACK;
    return a;
}

static netaddr_t Outside(int port) {
    netaddr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ADDR_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = htons((uint16_t)port);
    return a;
}

static byte g_packet[MAX_MSGLEN + 64];
static msg_t g_msg;
static netaddr_t g_from;

static void Deliver(netaddr_t from, const byte *data, int size) {
    if (size > (int)sizeof(g_packet)) size = sizeof(g_packet);
    MSG_InitBuffer(&g_msg, g_packet, sizeof(g_packet));
    memcpy(g_packet, data, size);
    g_msg.size = size;
    g_from = from;
    RunOrAbort("a packet", [] { SV_PacketEvent(g_from, &g_msg); });
}

static void DrainClientQueue(void) {
    static byte buffer[MAX_LOOPBACK_PACKET];
    msg_t m;
    netaddr_t from;
    for (;;) {
        MSG_InitBuffer(&m, buffer, sizeof(buffer));
        if (!NET_TakeLoopbackPacket(NS_CLIENT, &from, &m)) return;
    }
}

// The loopback client's channel and acknowledgements, as far as the target follows them.
static int g_outgoing = 1;
static const int kPort = 4242;

static void ConnectPacket(const std::string &text, std::vector<byte> *out) {
    out->assign(MAX_OOB_DATA_PACKET, 0);
    byte *b = out->data();
    b[0] = b[1] = b[2] = b[3] = 0xff;
    size_t n = text.size() < MAX_OOB_DATA_PACKET - 16 ? text.size() : MAX_OOB_DATA_PACKET - 16;
    memcpy(b + 4, text.data(), n);
    msg_t m;
    MSG_InitRawBuffer(&m, b, (int)out->size());
    m.size = 4 + (int)n + 1;
    Huffman_CompressMessage(&m, 12);
    out->resize(m.size);
}

static void ChannelPacket(const byte *payload, int n) {
    std::vector<byte> p(6 + n);
    int seq = g_outgoing++;
    memcpy(p.data(), &seq, 4);
    p[4] = (byte)kPort;
    p[5] = (byte)(kPort >> 8);
    if (n) memcpy(p.data() + 6, payload, n);
    Deliver(Loopback(), p.data(), (int)p.size());
}

static sv_client_t *FuzzClient(void) {
    for (int i = 0; i < svs.clientCount; i++)
        if (svs.clients[i].state != CS_FREE && svs.clients[i].channel.remote.type == ADDR_LOOPBACK)
            return &svs.clients[i];
    return nullptr;
}

// A bit-stream client message with the true level identifier and acknowledgements, then
// the items, scrambled as the client does, so that the server reads the items as written.
static void ClientMessage(const byte *items, int n, const char *command, int commandSeq, bool move = false,
                          bool firstPacket = false) {
    sv_client_t *cl = FuzzClient();
    static byte payload[MAX_MSGLEN];
    msg_t m;
    MSG_InitBuffer(&m, payload, sizeof(payload));
    // The first packet knows no level yet: the server answers it with the game state.
    int levelId = firstPacket ? 0 : sv.levelId;
    int messageAck = cl && !firstPacket ? cl->channel.outgoingSeq - 1 : 0;
    int commandAck = cl ? cl->commandSeq : 0;
    MSG_WriteLong(&m, levelId);
    MSG_WriteLong(&m, messageAck);
    MSG_WriteLong(&m, commandAck);
    if (command) {
        MSG_WriteByte(&m, clc_clientCommand);
        MSG_WriteLong(&m, commandSeq);
        MSG_WriteString(&m, command);
    }
    for (int i = 0; i < n && m.size < MAX_MSGLEN - 256; i++) MSG_WriteByte(&m, items[i]);
    if (move && cl) {
        MSG_WriteByte(&m, clc_move);
        MSG_WriteByte(&m, 1);
        user_cmd_t zero = {}, cmd = {};
        cmd.time = svs.time + 1;
        cmd.forwardMove = 10;
        int key = sv.pureFeed ^ messageAck ^ Com_StringHash(cl->commandRing[commandAck & 63], 32);
        MSG_WriteDeltaUsercmdKey(&m, key, &zero, &cmd);
        MSG_WriteByte(&m, clc_EOF);
    }
    if (cl)
        Netchan_ScrambleBytes(payload, 12, m.size, cl->challenge ^ levelId ^ messageAck,
                              cl->commandRing[commandAck & 63]);
    ChannelPacket(payload, m.size);
}

static void ResetClients(void) {
    RunOrAbort("emptying the slots", [] {
        for (int i = 0; i < svs.clientCount; i++) {
            sv_client_t *cl = &svs.clients[i];
            if (cl->state == CS_FREE) continue;
            SV_DropClientWithReason(cl, "reset");
            SV_EndDownload(cl);
            SV_ClearMessageQueue(cl);
            cl->state = CS_FREE;
        }
    });
    DrainClientQueue();
    g_outgoing = 1;
    std::vector<byte> connect;
    ConnectPacket(std::string("connect \"\\name\\fuzz\\protocol\\68\\kport\\") + std::to_string(kPort) + "\"",
                  &connect);
    Deliver(Loopback(), connect.data(), (int)connect.size());
    ClientMessage(nullptr, 0, nullptr, 0, false, true);   // the first packet: the game state
    ClientMessage(nullptr, 0, nullptr, 0, true);          // the first move: in the game
    DrainClientQueue();
    if (!FuzzClient() || FuzzClient()->state != CS_ACTIVE) {
        fprintf(stderr, "fuzz: the client did not enter the game\n");
        abort();
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::string base = Fuzz_ServerRoot("server", FUZZ_MODULE_DIR);
    mapwriter::MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"misc_box\"\n\"origin\" \"100 100 40\"\n}\n");
    Fuzz_SetupCheck(mapwriter::SaveFile(base + "/maps/room.bsp", mapwriter::WriteMap(b.Build())), "map");
    std::ofstream(base + "/extra.pkx") << std::string(5000, 'z');

    Fuzz_StartServer(4242, "0");
    Cvar_ForceSet("sv_pure", "0");
    Cvar_ForceSet("sv_floodProtect", "0");
    RunOrAbort("the first spawn", [] { Cmd_RunLine("map room"); });
    Fuzz_SetupCheck(Cvar_IntegerValue("sv_running") == 1, "spawn");
    Cvar_SaveTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Cbuf_Reset();
    Cvar_RestoreTable();
    memset(svs.challengeTable, 0, sizeof(svs.challengeTable));
    RunOrAbort("the spawn", [] { Cmd_RunLine("map room"); });
    srand(1);
    ResetClients();
    Fuzz_Reader in(data, size);
    int commandSeq = 1;
    for (int steps = 0; steps < 64 && in.left() > 0; steps++) {
        int kind = in.byte() % 6;
        int length = in.word16() % (MAX_MSGLEN + 1);
        if ((size_t)length > in.left()) length = (int)in.left();
        const byte *bytes = in.rest();
        in.at += length;
        switch (kind) {
        case 0: {
            std::vector<byte> p(4 + length);
            p[0] = p[1] = p[2] = p[3] = 0xff;
            memcpy(p.data() + 4, bytes, length);
            Deliver(Outside(27999 - (steps & 3)), p.data(), (int)p.size());
            break;
        }
        case 1: {
            std::vector<byte> p;
            ConnectPacket(std::string("connect ") + std::string((const char *)bytes, length), &p);
            Deliver(steps & 1 ? Loopback() : Outside(27990), p.data(), (int)p.size());
            break;
        }
        case 2: ChannelPacket(bytes, length); break;
        case 3: ClientMessage(bytes, length, nullptr, 0); break;
        case 4: {
            // the first byte says how many of the others are the command's text
            int cut = length ? bytes[0] % length : 0;
            std::string text(length ? (const char *)bytes + 1 : "", cut);
            int rest = length ? length - 1 - cut : 0;
            ClientMessage(bytes + 1 + cut, rest, text.c_str(), commandSeq++);
            break;
        }
        case 5: {
            static int frames;
            frames = 1 + (length & 7);
            RunOrAbort("a frame", [] {
                for (int i = 0; i < frames; i++) {
                    com_frameClock += 50;
                    SV_RunFrame(50);
                }
            });
            break;
        }
        }
        DrainClientQueue();
        if (!Cvar_IntegerValue("sv_running")) {
            fprintf(stderr, "fuzz: the server stopped\n");
            abort();
        }
    }
    return 0;
}
