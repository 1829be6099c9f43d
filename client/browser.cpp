// The server browser. Placeholder until built: answers are ignored.
#include "client/client_local.h"

ping_slot_t cl_pinglist[MAX_PINGREQUESTS];
status_slot_t cl_serverStatusList[MAX_SERVERSTATUSREQUESTS];

void CL_HandleInfoResponse(netaddr_t from, msg_t *msg) {}
void CL_HandleStatusResponse(netaddr_t from, msg_t *msg) {}
void CL_ServersResponsePacket(netaddr_t from, msg_t *msg) {}
void CL_HandleMotdReply(netaddr_t from) {}
void CL_AskMessageOfTheDay(void) {}
void CL_LocalServers_f(void) {}
void CL_GlobalServers_f(void) {}
void CL_Ping_f(void) {}
void CL_ServerStatus_f(void) {}
