// Server messages: game states, snapshots, reliable server commands and downloads.
#include "client/client_local.h"

void CL_ParseServerMessage(msg_t *msg) {}
void CL_SendPureReport(void) {}
