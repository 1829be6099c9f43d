#include "tests/net/net_test_util.h"

#include "platform/platform.h"

void NetTest_Init(void) {
    CoreTest_Init();
    // The core's event loop and the platform's packet reads come back to this layer.
    Sys_InstallLayer();
    NET_InstallLayer();
    Netchan_Startup(12345);
}

void NetTest_ForgetErrors(void) { Com_ResetErrorState(); }

NetTest_Message::NetTest_Message(int size, bool raw) : buffer(size, 0) {
    if (raw)
        MSG_InitRawBuffer(&msg, buffer.data(), size);
    else
        MSG_InitBuffer(&msg, buffer.data(), size);
}

void NetTest_Message::Rewind() {
    msg.readpos = 0;
    msg.bitpos = 0;
}

std::string NetTest_ReadBitString(msg_t *msg, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += MSG_ReadBits(msg, 1) ? '1' : '0';
    return s;
}
