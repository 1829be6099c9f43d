// Sound system: the entry points the file system and the client call.
#pragma once

void S_Startup(void);
void S_ShutdownSound(void);
void S_StartRegistration(void);
void S_MuteAll(void);
void S_StopAll(void);
void S_SilenceBuffer(void);
void S_RunFrame(void);
