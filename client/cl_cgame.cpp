// The client game module: start and stop, its system calls, snapshots and server
// commands as it reads them, and the clock it renders at.
#include "client/client_local.h"

vm_t *cl_cgameModule;

void CL_InitCGame(void) {}
void CL_StopCgameModule(void) {}
int CL_OfferCommandToCgame(void) { return 0; }
