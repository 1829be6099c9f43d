// Placeholder until the sound system is built: every entry is silent and registers no
// sound.
#include "sound/sound.h"

// Lets callers link and run without audio: each entry ignores its arguments and only hands its own
// name to an empty function. The clock starts at zero as a global and nothing here advances it, so
// its two ends stay equal unless a caller writes one.
raw_sample_clock_t raw_sample_clock;

static void Trace(const char *) {}

void S_Startup(void) { Trace("S_Startup"); }
void S_ShutdownSound(void) { Trace("S_ShutdownSound"); }
void S_StartRegistration(void) { Trace("S_StartRegistration"); }
void S_MuteAll(void) { Trace("S_MuteAll"); }
void S_StopAll(void) { Trace("S_StopAll"); }
void S_SilenceBuffer(void) { Trace("S_SilenceBuffer"); }
void S_RunFrame(void) { Trace("S_RunFrame"); }
void S_StartSound(const float *, int, int, int) { Trace("S_StartSound"); }
void S_StartLocalSound(int, int) { Trace("S_StartLocalSound"); }
void S_ResetLoopingSounds(int) { Trace("S_ResetLoopingSounds"); }
void S_AddLoopingSound(int, const float *, const float *, int) { Trace("S_AddLoopingSound"); }
void S_AddRealLoopingSound(int, const float *, const float *, int) { Trace("S_AddRealLoopingSound"); }
void S_StopEntityLoop(int) { Trace("S_StopEntityLoop"); }
void S_UpdateEntityPosition(int, const float *) { Trace("S_UpdateEntityPosition"); }
// Array parameters decay, so the header's const vec3_t axis[3] is this same pointer to rows of
// three floats.
void S_SetListener(int, const float *, const float (*)[3], int) { Trace("S_SetListener"); }
int S_RegisterSample(const char *) {
    Trace("S_RegisterSample");
    // Every name gets the same number, so callers can't tell two sounds apart by it.
    return 0;
}
void S_StartBackgroundTrack(const char *, const char *) { Trace("S_StartBackgroundTrack"); }
void S_StopMusic(void) { Trace("S_StopMusic"); }
void S_RawSamples(int, int, int, int, const void *, float) { Trace("S_RawSamples"); }
