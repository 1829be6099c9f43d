// Demo recording and playback.
#include "client/client_local.h"

void CL_Record_f(void) {}
void CL_StopRecord_f(void) {}
void CL_PlayDemo_f(void) {}
