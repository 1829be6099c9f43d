// Helpers shared by the network tests.
#pragma once

#include "net/net.h"
#include "tests/support/core_harness.h"

#include <vector>

// Core start-up pieces plus the channel's variables.
void NetTest_Init(void);

// The core turns a burst of errors into a fatal one; tests that provoke many drop
// errors on purpose start each from a clean slate.
void NetTest_ForgetErrors(void);

// A bit-stream message over its own buffer.
struct NetTest_Message {
    std::vector<byte> buffer;
    msg_t msg;
    explicit NetTest_Message(int size = MAX_MSGLEN, bool raw = false);
    void Rewind();   // read from the start, same mode
};

// Reads n single bits (first read first) as a string of '0' and '1'.
std::string NetTest_ReadBitString(msg_t *msg, int n);
