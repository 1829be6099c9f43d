// Records heartbeats sent to the master stand-in.
#include "tests/server/wire/master_listener.h"

#include <chrono>

namespace wire {

namespace {

// A steady clock keeps the deadlines below in place when the system time is changed during a wait.
long long Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}   // namespace

int MasterListener::pump(int timeoutMs) {
    long long deadline = Now() + timeoutMs;
    int count = 0;
    Packet p;
    while (socket_.receive(&p.bytes, &p.fromPort, (int)(deadline - Now()))) {
        packets_.push_back(p);
        count++;
        // Under constant traffic receive() could go on succeeding, so the deadline is also checked
        // after each packet.
        if (Now() >= deadline) break;
    }
    return count;
}

bool MasterListener::waitForHeartbeats(size_t count, int timeoutMs) {
    long long deadline = Now() + timeoutMs;
    // The count is taken over the whole record, so heartbeats already stored by pump() or an
    // earlier wait count too, and a count of 0 returns true without receiving.
    while (heartbeats().size() < count) {
        long long left = deadline - Now();
        if (left <= 0) return false;
        Packet p;
        if (socket_.receive(&p.bytes, &p.fromPort, (int)left)) packets_.push_back(p);
    }
    return true;
}

std::vector<std::string> MasterListener::heartbeats() const {
    std::vector<std::string> out;
    for (const Packet &p : packets_) {
        // The size test comes first, so a packet shorter than the four-byte marker is never
        // indexed.
        if (p.bytes.size() < 4 || p.bytes[0] != 0xff || p.bytes[1] != 0xff || p.bytes[2] != 0xff || p.bytes[3] != 0xff)
            continue;
        std::string text(p.bytes.begin() + 4, p.bytes.end());
        if (text.compare(0, 10, "heartbeat ") == 0) out.push_back(text);
    }
    return out;
}

}   // namespace wire
