// Sound system: registered sounds, one-shot and looping sounds placed around the listener,
// raw sample streams and streamed music, mixed into the platform's sound output ring.
// Everything runs on the main thread and does nothing harmful while sound is not started.
#pragma once

#include "core/shared/shared.h"

// Fills the core's table with the entries the layers below call (S_InstallLayer before
// Com_Startup, as the program does).
void S_InstallLayer(void);

// lifecycle
void S_Startup(void);
void S_ShutdownSound(void);
void S_StartRegistration(void);
void S_MuteAll(void);
void S_StopAll(void);
void S_SilenceBuffer(void);
void S_RunFrame(void);

// sounds and the listener; entity numbers are 0..1023
int S_RegisterSample(const char *name);
void S_StartSound(const vec3_t origin, int entityNum, int channel, int sound);
void S_StartLocalSound(int sound, int channel);
void S_ResetLoopingSounds(int killAll);
void S_AddLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, int sound);
void S_AddRealLoopingSound(int entityNum, const vec3_t origin, const vec3_t velocity, int sound);
void S_StopEntityLoop(int entityNum);
void S_UpdateEntityPosition(int entityNum, const vec3_t origin);
void S_SetListener(int listenerEntity, const vec3_t origin, const vec3_t axis[3], int inWater);

// music and raw samples
void S_StartBackgroundTrack(const char *intro, const char *loop);
void S_StopMusic(void);
void S_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume);

// The mixer's play position and the raw-sample ring's write end, in output frames: a
// cinematic sets rawEnd to soundTime when its audio starts.
struct raw_sample_clock_t {
    int soundTime;
    int rawEnd;
};
extern raw_sample_clock_t raw_sample_clock;
