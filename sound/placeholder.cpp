// Stands in for the sound system until it is built; every call is harmless with sound off.
#include "sound/sound.h"

void S_Startup(void) {}
void S_ShutdownSound(void) {}
void S_StartRegistration(void) {}
void S_MuteAll(void) {}
void S_StopAll(void) {}
void S_SilenceBuffer(void) {}
void S_RunFrame(void) {}
