// Windows platform layer: the services the rest of the engine calls.
#pragma once

#include "core/shared/shared.h"

struct sys_event_t;
struct netaddr_t;

// Puts the platform's entries into the core's table (com_layers.platform).
void Sys_InstallLayer(void);

// entry and console window
void Sys_InitPlatform(void);
[[noreturn]] void Sys_FatalError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Sys_Exit(void);
void Sys_ConsoleOutput(const char *text);
void Sys_ShowConsole(int level, int quitOnClose);

// clock and events
int Sys_ElapsedMsec(void);
sys_event_t Sys_NextEvent(void);
void Sys_QueEvent(int time, int type, int value, int value2, int payloadLength, void *payload);

// files and paths
const char *Sys_CDPathDefault(void);
const char *Sys_InstallPathDefault(void);
const char *Sys_HomePathDefault(void);
int Sys_MakeDirectory(const char *path);
char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter, int *count,
                         int directoriesOnly);
void Sys_FreeDirectoryList(char **list);
void Sys_StreamOpen(int file, int readAhead);
void Sys_StreamClose(int file);
int Sys_StreamRead(void *buffer, int size, int count, int file);
int Sys_StreamSeek(int file, int offset, int origin);

// native modules
void *Sys_LoadModuleLibrary(const char *name, char *fileNameOut, intptr_t (**entryPoint)(int, ...),
                            intptr_t (*systemCalls)(intptr_t, ...));
void Sys_UnloadDll(void *handle);

// network
void Sys_SendPacket(int length, const void *data, netaddr_t to);
int Sys_ParseAddress(const char *text, netaddr_t *out);
int Sys_AddressIsLocalNetwork(netaddr_t address);
void Sys_NetSleep(int msec);
void Sys_PrintLocalAddresses(void);
void NET_StartWinsock(void);

// sound output: the DirectSound driver's looping ring, which the mixer paints into
struct dma_format_t {
    int channels;           // interleaved
    int samples;            // mono samples in the whole ring (all channels counted), a power of two
    int submission_chunk;   // granularity of the paint start
    int samplebits;
    int speed;      // sample frames per second
    byte *buffer;   // the ring, only between SNDDMA_BeginPainting and SNDDMA_EndPainting
};
extern dma_format_t dma;

int SNDDMA_Startup(void);          // 1 when the ring plays
int SNDDMA_PlayPosition(void);     // the play cursor as a sample index; 0 when not started
void SNDDMA_BeginPainting(void);   // sets dma.buffer (none when the lock failed)
void SNDDMA_EndPainting(void);
void SNDDMA_SetFocus(void);
void SNDDMA_Release(void);
const char *SNDDMA_ErrorName(int code);

// other services
char *Sys_ClipboardText(void);
void Sys_RoundVector(float v[3]);
// Fills the buffer from the system's strong random source; fatal when there is none.
void Sys_StrongRandom(void *buffer, int length);
int Sys_IsLowOnMemory(void);
// Process environment: 1 when set; the getter copies the value, 0 when absent.
int Sys_SetEnvironment(const char *name, const char *value);
int Sys_GetEnvironment(const char *name, char *buffer, int size);
