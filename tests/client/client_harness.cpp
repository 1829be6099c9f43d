#include "tests/client/client_harness.h"

#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "platform/platform.h"
#include "tests/client/recording_renderer.h"
#include "tests/support/filesystem_harness.h"
#include "vm/vm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

void ClientTest_InstallUIModule(const std::string &root) {
    mkdir((root + "/basevz").c_str(), 0777);
    std::string target = root + "/basevz/uix86.so";
    unlink(target.c_str());
    if (symlink(UI_FIXTURE_PATH, target.c_str()) != 0) perror("symlink uix86.so");
}

void ClientTest_Start(const std::string &root) {
    CoreTest_Init();
    CoreTest_InitHunk(24);
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("com_blindlyLoadDLLs", "1");
    CoreTest_StartFileSystem(root.c_str());
    NET_InstallLayer();
    VM_InstallLayer();
    VM_InitSystem();
    Cvar_ForceSet("vm_ui", "0");
    CL_InstallLayer();
    CL_SetRendererEntry(RecordingRenderer::Entry);
    Keys_InitCommands();
    CL_Startup();
}

void ClientTest_StartModules(void) { CL_StartModules(); }

void ClientTest_Command(const std::string &line) {
    Cbuf_AddText((line + "\n").c_str());
    Cbuf_ExecuteAll();
}

int ClientTest_OpenNetwork(void) {
    // A port the system hands out, closed again for the engine to take.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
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
    return Cvar_IntegerValue("net_port");
}

void ClientTest_PumpEvents(void) { Com_EventLoop(); }

// ---------------------------------------------------------------- the platform's send call

static std::vector<SentPacket> g_sentPackets;

std::vector<SentPacket> &ClientTest_SentPackets(void) { return g_sentPackets; }

void RealSendPacket(int length, const void *data, netaddr_t to) __asm__("__real__Z14Sys_SendPacketiPKv9netaddr_t");
void WrappedSendPacket(int length, const void *data, netaddr_t to) __asm__("__wrap__Z14Sys_SendPacketiPKv9netaddr_t");

void WrappedSendPacket(int length, const void *data, netaddr_t to) {
    g_sentPackets.push_back(SentPacket{to, std::string((const char *)data, length)});
    RealSendPacket(length, data, to);
}

// ---------------------------------------------------------------- the platform's clock

static int g_clockFrozen;
static int g_clockValue;

int RealElapsedMsec(void) __asm__("__real__Z15Sys_ElapsedMsecv");
int WrappedElapsedMsec(void) __asm__("__wrap__Z15Sys_ElapsedMsecv");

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

void RealRawSamples(int samples, int rate, int width, int channels, const void *data, float volume)
    __asm__("__real__Z12S_RawSamplesiiiiPKvf");
void WrappedRawSamples(int samples, int rate, int width, int channels, const void *data, float volume)
    __asm__("__wrap__Z12S_RawSamplesiiiiPKvf");

void WrappedRawSamples(int samples, int rate, int width, int channels, const void *data, float volume) {
    RawSamplesCall c{samples, rate, width, channels, volume, {}};
    if (width == 2 && samples > 0) c.data.assign((const int16_t *)data, (const int16_t *)data + samples * channels);
    g_rawSamples.push_back(c);
    RealRawSamples(samples, rate, width, channels, data, volume);
}
