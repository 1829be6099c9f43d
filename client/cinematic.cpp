// The RoQ cinematic player. Placeholder until built: nothing opens.
#include "client/client_local.h"

int SCR_PlayCinematic(const char *name, int x, int y, int w, int h, int flags) { return -1; }
int CIN_Run(int handle) { return CIN_STATUS_STOPPED; }
void CIN_Upload(int handle) {}
int CIN_Stop(int handle) { return CIN_STATUS_STOPPED; }
void CIN_StopAll(void) {}
void CIN_Draw(int handle) {}
void CIN_SetScreenRect(int handle, int x, int y, int w, int h) {}
void SCR_RunFullScreenCinematic(void) {}
void SCR_StopFullScreenCinematic(void) {}
void CL_PlayCinematic_f(void) {}
