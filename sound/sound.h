// Sound system: the entry points the file system and the client call.
#pragma once

void S_Startup(void);
void S_ShutdownSound(void);
void S_StartRegistration(void);
void S_MuteAll(void);
void S_StopAll(void);
void S_SilenceBuffer(void);
void S_RunFrame(void);
void S_StartSound(const float *origin, int entityNum, int channel, int sound);
void S_StartLocalSound(int sound, int channel);
void S_ResetLoopingSounds(int killAll);
void S_AddLoopingSound(int entityNum, const float origin[3], const float velocity[3], int sound);
void S_AddRealLoopingSound(int entityNum, const float origin[3], const float velocity[3], int sound);
void S_StopEntityLoop(int entityNum);
void S_UpdateEntityPosition(int entityNum, const float origin[3]);
void S_SetListener(int listenerEntity, const float origin[3], const float axis[3][3], int inWater);
int S_RegisterSample(const char *name);
void S_StartBackgroundTrack(const char *intro, const char *loop);
void S_StopMusic(void);
void S_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume);

// The mixer's clock that the cinematic player reads and writes.
struct raw_sample_clock_t {
    int soundTime;        // play position in sample frames
    int rawEnd;           // next frame of the raw-sample ring
};
extern raw_sample_clock_t raw_sample_clock;
