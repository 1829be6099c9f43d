// The network layer's entries in the core's table.
#include "net/net_local.h"

void NET_InstallLayer(void) {
    core_net_layer_t &net = com_layers.net;
    net.Netchan_Startup = Netchan_Startup;
    net.MSG_InitBuffer = MSG_InitBuffer;
    net.NET_TakeLoopbackPacket = NET_TakeLoopbackPacket;
    net.NET_AddressToString = NET_AddressToString;
    net.MSG_ChangeVectorsCommand = MSG_ChangeVectorsCommand;
}
