// Connection state machine, handshake, packet entry and the client frame.
#include "client/client_local.h"

#include <string.h>

cvar_record_t *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_shownet, *cl_showSend, *cl_timeNudge,
    *cl_showTimeDelta, *cl_freezeDemo, *cl_nodelta, *cl_debugMove, *cl_noprint, *cl_motd, *cl_avidemo,
    *cl_forceavidemo, *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey, *cl_run, *cl_sensitivity,
    *cl_mouseAccel, *cl_freelook, *cl_showmouserate, *cl_allowDownload, *cl_conXOffset, *cl_inGameVideo,
    *cl_serverStatusResendTime, *cl_maxPing, *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter, *cl_timedemo;

void CL_RunFrame(int msec) {}
void CL_HandlePacket(netaddr_t from, msg_t *msg) {}
void CL_OutOfBandPacket(netaddr_t from, msg_t *msg) {}
void CL_CheckForResend(void) {}
void CL_HandleDisconnectPacket(netaddr_t from) {}
void CL_TestConnectionTimeout(void) {}
void CL_ResendChangedUserinfo(void) {}
void CL_ResetClientState(void) { memset(&cl, 0, sizeof(cl)); }
void CL_DropConnection(int closeMenu) {}
void CL_LocalMapLoading(void) {}
void CL_SendCommandToServer(const char *text) {
    const char *name = Cmd_ArgAt(0);
    if (name[0] == '-') return;
    if (clconn.demoPlaying || cls.state < CONN_CONNECTED || name[0] == '+') {
        Com_ConsolePrint("Unknown command \"%s\"\n", name);
        return;
    }
    CL_QueueReliableCommand(Cmd_ArgCount() > 1 ? text : name);
}
void CL_Connect_f(void) {}
void CL_Reconnect_f(void) {}
void CL_Disconnect_f(void) {}
void CL_ForwardToServer_f(void) {}
void CL_Rcon_f(void) {}
