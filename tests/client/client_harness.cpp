#include "tests/client/client_harness.h"
#include "filesystem/filesystem.h"
#include "map_writer.h"
#include "net/net.h"
#include "vm/vm.h"

#include <string.h>

namespace {

std::vector<std::string> renderer_calls;
render_imports_t renderer_imports;
render_exports_t renderer_table;

#define RECORD(name) renderer_calls.push_back(name)
void Shutdown(int) { RECORD("Shutdown"); }
void StartRegistration(gl_config_t *config) {
    RECORD("StartRegistration");
    memset(config, 0, sizeof(*config));
    config->windowWidth = 640;
    config->windowHeight = 480;
}
int RegisterModel(const char *) { RECORD("RegisterModel"); return 1; }
int RegisterSkin(const char *) { RECORD("RegisterSkin"); return 1; }
int RegisterShader(const char *name) { RECORD(std::string("RegisterShader ") + name); return 2; }
int RegisterShaderNoMip(const char *) { RECORD("RegisterShaderNoMipmaps"); return 3; }
void LoadWorldMap(const char *name) { RECORD(std::string("LoadWorldMap ") + name); }
void SetWorldVisibility(const byte *) { RECORD("SetWorldVisibility"); }
void FinishRegistration(void) { RECORD("FinishRegistration"); }
void ResetScene(void) { RECORD("ResetScene"); }
void AddRefEntity(const scene_entity_t *) { RECORD("AddRefEntityToScene"); }
void AddPoly(int, int, const poly_vertex_t *, int) { RECORD("AddPolyToScene"); }
int LightForPoint(vec3_t, vec3_t, vec3_t, vec3_t) { RECORD("LightForPoint"); return 0; }
void AddLight(const vec3_t, float, float, float, float) { RECORD("AddDynamicLight"); }
void AddAdditiveLight(const vec3_t, float, float, float, float) { RECORD("AddAdditiveDynamicLight"); }
void RenderScene(const scene_view_t *) { RECORD("RenderScene"); }
void SetDrawColor(const float *) { RECORD("SetDrawColor"); }
void DrawStretchPic(float, float, float, float, float, float, float, float, int) { RECORD("DrawStretchPic"); }
void DrawStretchRaw(int, int, int, int, int, int, const byte *, int, int) { RECORD("DrawStretchRaw"); }
void UploadCinematic(int, int, int, int, const byte *, int, int) { RECORD("UploadCinematicFrame"); }
void BeginFrame(int) { RECORD("BeginFrame"); }
void FinishFrame(int *, int *) { RECORD("FinishFrame"); }
int MarkFragments(int, const vec3_t *, const vec3_t, int, vec3_t *, int, mark_fragment_t *) { return 0; }
int LerpTag(tag_orientation_t *, int, int, int, float, const char *) { return 0; }
void ModelBounds(int, vec3_t, vec3_t) {}
void RegisterFont(const char *, int, font_info_t *) {}
void RemapShader(const char *, const char *, const char *) {}
int GetEntityToken(char *, int) { return 0; }
int InPVS(const vec3_t, const vec3_t) { return 1; }

}  // namespace

render_exports_t *ClientTest_RecordingRenderer(int version, const render_imports_t *imports) {
    renderer_imports = *imports;
    if (version != REF_API_VERSION) return nullptr;
    renderer_table = render_exports_t{Shutdown, StartRegistration, RegisterModel, RegisterSkin, RegisterShader,
                                      RegisterShaderNoMip, LoadWorldMap, SetWorldVisibility, FinishRegistration,
                                      ResetScene, AddRefEntity, AddPoly, LightForPoint, AddLight, AddAdditiveLight,
                                      RenderScene, SetDrawColor, DrawStretchPic, DrawStretchRaw, UploadCinematic,
                                      BeginFrame, FinishFrame, MarkFragments, LerpTag, ModelBounds, RegisterFont,
                                      RemapShader, GetEntityToken, InPVS};
    return &renderer_table;
}

namespace {

// The server's per-byte scramble, as a peer applies it.
void ScrambleLikeServer(byte *data, int from, int to, int key, const char *text) {
    byte k = (byte)key;
    int j = 0;
    for (int i = from; i < to; i++) {
        if (!text[j]) j = 0;
        unsigned ch = (unsigned char)text[j];
        if (ch >= 128 || ch == '%') ch = '.';
        k ^= (byte)(ch << (i & 1));
        data[i] ^= k;
        j++;
    }
}

}  // namespace

std::vector<std::string> &ClientTest_RendererCalls(void) { return renderer_calls; }

std::string ClientTest_RoomMap(float half, const std::string &entities) {
    mapwriter::MapBuilder b;
    b.AddClosedRoom(half, 256, b.AddShader("textures/base/wall", 0, 1));
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n" + entities);
    std::vector<uint8_t> bytes = mapwriter::WriteMap(b.Build());
    return std::string(bytes.begin(), bytes.end());
}

void ClientTest_Start(const char *root) {
    CoreTest_Init();
    CoreTest_InitHunk(24);
    Cvar_ForceSet("dedicated", "0");
    CoreTest_StartFileSystem(root);
    NET_InstallLayer();
    Netchan_Startup(1234);
    VM_InstallLayer();
    VM_InitSystem();
    CL_InstallLayer();
    CL_SetRendererEntry(ClientTest_RecordingRenderer);
    Cvar_Get("sv_running", "0", CVAR_ROM);
    CL_Startup();
    CL_StartModules();
    renderer_calls.clear();
}

std::vector<std::vector<byte>> ClientTest_TakeServerPackets(void) {
    std::vector<std::vector<byte>> packets;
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

std::string ClientTest_Connect(void) {
    Cmd_RunLine("connect localhost");
    CL_RunFrame(1);
    std::string request;
    for (auto &p : ClientTest_TakeServerPackets()) {
        if (p.size() < 12) continue;
        static byte data[MAX_LOOPBACK_PACKET];
        memcpy(data, p.data(), p.size());
        msg_t m;
        MSG_InitBuffer(&m, data, sizeof(data));
        m.size = (int)p.size();
        Huffman_DecompressMessage(&m, 12);
        request.assign((const char *)m.data + 4, m.size - 4);
    }
    static byte answer[64];
    memcpy(answer, "\xff\xff\xff\xff" "connectResponse", 19);
    msg_t reply;
    MSG_InitBuffer(&reply, answer, sizeof(answer));
    reply.size = 19;
    CL_HandlePacket(clconn.serverAddress, &reply);
    return request;
}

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
    msg_t readBack;
    MSG_InitBuffer(&readBack, packet + 4, msg.size);
    readBack.size = msg.size;
    MSG_SetBitMode(&readBack);
    int ack = MSG_ReadLong(&readBack);
    ScrambleLikeServer(packet, 8, size, challenge ^ seq, clconn.reliableCommands[ack & 63]);
    msg_t m;
    MSG_InitBuffer(&m, packet, sizeof(packet));
    m.size = size;
    CL_HandlePacket(clconn.netchan.remote, &m);
}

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
        MSG_WriteDeltaEntity(&msg, &zero, &e, 1);
    }
    MSG_WriteBits(&msg, ENTITYNUM_NONE, ENTITYNUM_BITS);
}
