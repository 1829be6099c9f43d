// The system event queue and the message pump.
#include "platform/win32/win_local.h"
#include "core/core.h"

#include <string.h>

#define MAX_QUEUED_EVENTS 256
#define MASK_QUEUED_EVENTS (MAX_QUEUED_EVENTS - 1)

namespace {

sys_event_t eventQueue[MAX_QUEUED_EVENTS];
int queuedCount;
int takenCount;

// Two producers: the main thread and the MIDI callback's system thread.
struct queue_lock_t {
    CRITICAL_SECTION section;
    queue_lock_t() { InitializeCriticalSection(&section); }
};
queue_lock_t queueLock;

// Static initialisation runs on the main thread.
const DWORD mainThreadId = GetCurrentThreadId();

byte packetBuffer[MAX_MSGLEN];

}   // namespace

void Sys_QueEvent(int time, int type, int value, int value2, int payloadLength, void *payload) {
    // Only the main thread may print or touch the zone. Another thread's event cannot push
    // an older one out (that frees its payload), so it is the one dropped.
    int mainThread = GetCurrentThreadId() == mainThreadId;
    if (time == 0) time = Sys_ElapsedMsec();

    EnterCriticalSection(&queueLock.section);
    if (queuedCount - takenCount >= MAX_QUEUED_EVENTS) {
        if (!mainThread) {
            LeaveCriticalSection(&queueLock.section);
            return;
        }
        Com_ConsolePrint("Sys_QueEvent: overflow\n");
        sys_event_t *oldest = &eventQueue[queuedCount & MASK_QUEUED_EVENTS];
        if (oldest->payload) Z_Free(oldest->payload);
        takenCount++;
    }
    sys_event_t *ev = &eventQueue[queuedCount & MASK_QUEUED_EVENTS];
    ev->time = time;
    ev->type = type;
    ev->value = value;
    ev->value2 = value2;
    ev->payloadLength = payloadLength;
    ev->payload = payload;
    queuedCount++;
    LeaveCriticalSection(&queueLock.section);
}

static int Sys_TakeQueuedEvent(sys_event_t *out) {
    int taken = 0;
    EnterCriticalSection(&queueLock.section);
    if (queuedCount > takenCount) {
        *out = eventQueue[takenCount & MASK_QUEUED_EVENTS];
        takenCount++;
        taken = 1;
    }
    LeaveCriticalSection(&queueLock.section);
    return taken;
}

sys_event_t Sys_NextEvent(void) {
    sys_event_t ev;
    if (Sys_TakeQueuedEvent(&ev)) return ev;

    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!GetMessageA(&msg, nullptr, 0, 0)) Com_QuitCommand();
        sys_window.lastMessageTime = (int)msg.time;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    char *line = Sys_TakeConsoleLine();
    if (line) {
        int length = (int)strlen(line);
        char *text = (char *)Z_Malloc(length + 1);
        // Without the line feed the console window put at its end.
        K_strncpyz(text, line, length);
        Sys_QueEvent(0, EVT_CONSOLE, 0, 0, length + 1, text);
    }

    msg_t packet;
    netaddr_t from;
    com_layers.net.MSG_InitBuffer(&packet, packetBuffer, sizeof(packetBuffer));
    if (NET_GetPacket(&from, &packet)) {
        int length = (int)sizeof(netaddr_t) + packet.size - packet.readpos;
        byte *data = (byte *)Z_Malloc(length);
        Com_CopyBytes(data, &from, sizeof(netaddr_t));
        Com_CopyBytes(data + sizeof(netaddr_t), packet.data + packet.readpos, packet.size - packet.readpos);
        Sys_QueEvent(0, EVT_PACKET, 0, 0, length, data);
    }

    if (Sys_TakeQueuedEvent(&ev)) return ev;

    Com_FillBytes(&ev, 0, sizeof(ev));
    ev.time = (int)timeGetTime();
    return ev;
}
