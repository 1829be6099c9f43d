// Events: fetched from the platform or a replayed journal, recorded when
// journaling, held in a push ring when fetched early, and dispatched.
#include "core/core_local.h"

#include <string.h>

// Moves input, console lines and packets from the platform, or from a recorded journal, to the
// client, server and command buffer. Com_FetchRealEvent is the one source and does the recording
// or replaying; Com_CurrentMsec may fetch ahead and parks what it finds in a ring, which
// Com_TakeEvent empties before fetching more. Com_EventLoop dispatches until an EVT_NONE event
// says nothing is waiting, then delivers loopback packets and returns that event's time. A payload
// is a zone block that belongs to the event and is freed after dispatch.
#define EVENT_RING_SIZE 1024
// Six 32-bit words; the payload bytes, if there are any, follow directly.
#define JOURNAL_RECORD_BYTES 24
// The largest payload the platform makes: a packet with its sender address.
#define MAX_EVENT_PAYLOAD (MAX_MSGLEN + (int)sizeof(netaddr_t))

static sys_event_t com_eventRing[EVENT_RING_SIZE];
// Both counters keep rising and are masked only to find a slot, so head - tail is the number of
// waiting events. A head of 1030 writes slot 1030 & 1023 = 6. The ring size must stay a power of
// two.
static int com_eventHead, com_eventTail;
// Limits the overflow warning to one per run of overflowing pushes; the next push that finds room
// arms it again.
static int com_pushOverflowWarned;

file_handle_t com_journalFile;
file_handle_t com_journalDataFile;
cvar_record_t *com_journal;

// Shared by platform and loopback packets, so a message's bytes last only until the next packet is
// taken.
static byte com_packetData[MAX_MSGLEN];
static int com_dropSeed;

void Com_ClearEventRing(void) {
    memset(com_eventRing, 0, sizeof(com_eventRing));
    com_eventHead = 0;
    com_eventTail = 0;
    com_pushOverflowWarned = 0;
}

int Com_JournalMode(void) { return com_journal ? com_journal->integer : 0; }

void Com_OpenJournal(void) {
    // Has to come before the registration: Cvar_Get keeps a value already present, while CVAR_INIT
    // refuses unforced changes later on.
    Com_ApplyStartupVariable("journal");
    com_journal = Cvar_Get("journal", "0", CVAR_INIT);
    if (!com_journal->integer) return;
    if (com_journal->integer == 1) {
        Com_ConsolePrint("Journaling events\n");
        com_journalFile = com_layers.filesystem.FS_FOpenFileWrite("journal.dat");
        com_journalDataFile = com_layers.filesystem.FS_FOpenFileWrite("journaldata.dat");
    } else if (com_journal->integer == 2) {
        Com_ConsolePrint("Replaying journaled events\n");
        com_layers.filesystem.FS_FOpenFileRead("journal.dat", &com_journalFile, 1);
        com_layers.filesystem.FS_FOpenFileRead("journaldata.dat", &com_journalDataFile, 1);
    }
    // Journaling needs both files, so one failure closes the other as well. An unknown mode such
    // as 3 opened neither and ends here too. The variable is forced back to 0 because it is write
    // protected, and Com_JournalMode then reports no journal.
    if (!com_journalFile || !com_journalDataFile) {
        if (com_journalFile) com_layers.filesystem.FS_CloseFile(com_journalFile);
        if (com_journalDataFile) com_layers.filesystem.FS_CloseFile(com_journalDataFile);
        Cvar_ForceSet("journal", "0");
        com_journalFile = 0;
        com_journalDataFile = 0;
        Com_ConsolePrint("Couldn't open journal files\n");
    }
}

// Writes the words byte by byte, lowest first, so the header does not depend on the host's byte
// order: 0x01020304 becomes 04 03 02 01.
static void Com_WriteJournalRecord(const sys_event_t *ev) {
    int32_t words[6] = {ev->time, ev->type, ev->value, ev->value2, ev->payloadLength, (int32_t)(uintptr_t)ev->payload};
    byte record[JOURNAL_RECORD_BYTES];
    for (int i = 0; i < 6; i++) {
        uint32_t w = (uint32_t)words[i];
        record[i * 4 + 0] = (byte)w;
        record[i * 4 + 1] = (byte)(w >> 8);
        record[i * 4 + 2] = (byte)(w >> 16);
        record[i * 4 + 3] = (byte)(w >> 24);
    }
    if (com_layers.filesystem.FS_Write(record, JOURNAL_RECORD_BYTES, com_journalFile) != JOURNAL_RECORD_BYTES) {
        Com_RaiseError(ERROR_FATAL, "Error writing to journal file");
    }
    if (ev->payloadLength > 0) {
        if (com_layers.filesystem.FS_Write(ev->payload, ev->payloadLength, com_journalFile) != ev->payloadLength) {
            Com_RaiseError(ERROR_FATAL, "Error writing to journal file");
        }
    }
}

// Reads back what Com_WriteJournalRecord wrote. The sixth word is a pointer value from the
// recording run and is ignored; a payload gets a new block here. Any short read or impossible
// length is fatal.
static sys_event_t Com_ReadJournalRecord(void) {
    byte record[JOURNAL_RECORD_BYTES];
    if (com_layers.filesystem.FS_Read(record, JOURNAL_RECORD_BYTES, com_journalFile) != JOURNAL_RECORD_BYTES) {
        Com_RaiseError(ERROR_FATAL, "Error reading from journal file");
    }
    int32_t words[6];
    for (int i = 0; i < 6; i++) {
        words[i] = (int32_t)((uint32_t)record[i * 4] | ((uint32_t)record[i * 4 + 1] << 8) |
                             ((uint32_t)record[i * 4 + 2] << 16) | ((uint32_t)record[i * 4 + 3] << 24));
    }
    sys_event_t ev;
    ev.time = words[0];
    ev.type = words[1];
    ev.value = words[2];
    ev.value2 = words[3];
    ev.payloadLength = words[4];
    ev.payload = nullptr;

    // The record's length decides an allocation and a read: check it against what
    // the event type can carry before trusting it.
    int length = ev.payloadLength;
    int valid = length >= 0 && length <= MAX_EVENT_PAYLOAD;
    // A packet must at least hold its sender address, and a console line at least one byte.
    if (ev.type == EVT_PACKET && length < (int)sizeof(netaddr_t)) valid = 0;
    if (ev.type == EVT_CONSOLE && length < 1) valid = 0;
    if ((ev.type == EVT_NONE || ev.type == EVT_KEY || ev.type == EVT_CHAR || ev.type == EVT_MOUSE ||
         ev.type == EVT_JOYSTICK_AXIS) &&
        length != 0) {
        valid = 0;
    }
    if (!valid) Com_RaiseError(ERROR_FATAL, "Error reading from journal file");

    if (length) {
        // One byte more than the record, so a console line always ends.
        byte *payload = (byte *)Z_Malloc(length + 1);
        if (com_layers.filesystem.FS_Read(payload, length, com_journalFile) != length) {
            // Freed first, because raising the error does not return.
            Z_Free(payload);
            Com_RaiseError(ERROR_FATAL, "Error reading from journal file");
        }
        payload[length] = 0;
        ev.payload = payload;
    }
    return ev;
}

// EVT_NONE events are recorded too, with their times, so a replay also repeats the clock that
// Com_CurrentMsec reads.
sys_event_t Com_FetchRealEvent(void) {
    if (Com_JournalMode() == 2 && com_journalFile) return Com_ReadJournalRecord();
    sys_event_t ev = com_layers.platform.Sys_NextEvent();
    if (Com_JournalMode() == 1 && com_journalFile) Com_WriteJournalRecord(&ev);
    return ev;
}

// The ring takes over the payload. When all 1024 slots are in use the oldest event is discarded
// and its payload freed, so the newest input is kept.
void Com_PushEvent(const sys_event_t *ev) {
    if (com_eventHead - com_eventTail >= EVENT_RING_SIZE) {
        if (!com_pushOverflowWarned) {
            com_pushOverflowWarned = 1;
            Com_ConsolePrint("WARNING: Com_PushEvent overflow\n");
        }
        sys_event_t *oldest = &com_eventRing[com_eventTail & (EVENT_RING_SIZE - 1)];
        if (oldest->payload) Z_Free(oldest->payload);
        com_eventTail++;
    } else {
        com_pushOverflowWarned = 0;
    }
    com_eventRing[com_eventHead & (EVENT_RING_SIZE - 1)] = *ev;
    com_eventHead++;
}

// Parked events were fetched earlier and go first to keep the order. They were recorded when
// fetched, so they are not written to the journal again.
sys_event_t Com_TakeEvent(void) {
    if (com_eventTail < com_eventHead) {
        sys_event_t ev = com_eventRing[com_eventTail & (EVENT_RING_SIZE - 1)];
        com_eventTail++;
        return ev;
    }
    return Com_FetchRealEvent();
}

// The time comes from the EVT_NONE event that ends the queue, so everything ahead of it must be
// fetched; it is parked for Com_EventLoop, not lost.
int Com_CurrentMsec(void) {
    for (;;) {
        sys_event_t ev = Com_FetchRealEvent();
        if (ev.type == EVT_NONE) return ev.time;
        Com_PushEvent(&ev);
    }
}

static void Com_DeliverServerPacket(netaddr_t from, msg_t *msg) {
    cvar_record_t *speeds = com_speeds;
    if (speeds && speeds->integer) {
        int start = com_layers.platform.Sys_ElapsedMsec();
        com_layers.server.SV_PacketEvent(from, msg);
        int end = com_layers.platform.Sys_ElapsedMsec();
        if (speeds->integer == 3) Com_ConsolePrint("SV_PacketEvent time: %i\n", end - start);
    } else {
        com_layers.server.SV_PacketEvent(from, msg);
    }
}

static void Com_DispatchPacket(const sys_event_t *ev) {
    if (com_dropsim && com_dropsim->value > 0) {
        if (K_RandomFloat(&com_dropSeed) < com_dropsim->value) return;
    }
    // The payload is the sender address followed by the packet bytes. The two checks below keep
    // the copy within com_packetData; a packet with an address and no data passes with length 0.
    int length = ev->payloadLength - (int)sizeof(netaddr_t);
    if (length > MAX_MSGLEN) {
        Com_ConsolePrint("Com_EventLoop: oversize packet\n");
        return;
    }
    if (length < 0 || !ev->payload) {
        Com_ConsolePrint("Com_EventLoop: undersize packet\n");
        return;
    }
    netaddr_t from;
    memcpy(&from, ev->payload, sizeof(from));
    msg_t msg;
    com_layers.net.MSG_InitBuffer(&msg, com_packetData, sizeof(com_packetData));
    msg.size = length;
    memcpy(com_packetData, (const byte *)ev->payload + sizeof(netaddr_t), length);
    // While a server runs here, packets from the platform go to it; the client's own traffic with
    // that server arrives through the loopback queues.
    if (sv_running && sv_running->integer) {
        Com_DeliverServerPacket(from, &msg);
    } else {
        com_layers.client.CL_HandlePacket(from, &msg);
    }
}

// The payload of the event being dispatched: a handler that raises an error
// jumps past its free, so the error reset frees it. A handler may run the event
// loop itself (the client finishing a connection); the outer payload is put back
// when the inner loop returns.
static void *com_dispatchPayload;

static void Com_FreeDispatchPayload(void) {
    if (com_dispatchPayload) Z_Free(com_dispatchPayload);
    // Cleared so that a later call, from the loop or the error reset, cannot free the block twice.
    com_dispatchPayload = nullptr;
}

int Com_EventLoop(void) {
    // Repeating this on each call is harmless, since a hook that is already listed is not added
    // again.
    Com_AddErrorResetHook(Com_FreeDispatchPayload);
    void *outerPayload = com_dispatchPayload;
    for (;;) {
        sys_event_t ev = Com_TakeEvent();
        com_dispatchPayload = ev.payload;
        if (ev.type == EVT_NONE) {
            Com_FreeDispatchPayload();
            netaddr_t from;
            msg_t msg;
            com_layers.net.MSG_InitBuffer(&msg, com_packetData, sizeof(com_packetData));
            while (com_layers.net.NET_TakeLoopbackPacket(NS_CLIENT, &from, &msg)) {
                com_layers.client.CL_HandlePacket(from, &msg);
                // The handler has used the message, so its state is set up afresh before the next
                // packet is taken.
                com_layers.net.MSG_InitBuffer(&msg, com_packetData, sizeof(com_packetData));
            }
            while (com_layers.net.NET_TakeLoopbackPacket(NS_SERVER, &from, &msg)) {
                // Packets are taken even when no server runs, which empties the queue instead of
                // leaving them for a later server.
                if (sv_running && sv_running->integer) Com_DeliverServerPacket(from, &msg);
                com_layers.net.MSG_InitBuffer(&msg, com_packetData, sizeof(com_packetData));
            }
            com_dispatchPayload = outerPayload;
            return ev.time;
        }
        switch (ev.type) {
        case EVT_KEY: com_layers.client.Keys_Event(ev.value, ev.value2, (unsigned)ev.time); break;
        case EVT_CHAR: com_layers.client.Keys_CharEvent(ev.value); break;
        case EVT_MOUSE: com_layers.client.CL_MouseMoveEvent(ev.value, ev.value2, ev.time); break;
        case EVT_JOYSTICK_AXIS: com_layers.client.CL_JoystickEvent(ev.value, ev.value2, ev.time); break;
        case EVT_CONSOLE:
            if (ev.payload) {
                Cbuf_AddText((const char *)ev.payload);
                // Ends the line, so text added later starts a new command.
                Cbuf_AddText("\n");
            }
            break;
        case EVT_PACKET: Com_DispatchPacket(&ev); break;
        // A fatal error does not run the reset hooks, so the payload is freed before raising it.
        default: Com_FreeDispatchPayload(); Com_RaiseError(ERROR_FATAL, "Com_EventLoop: bad event type %i", ev.type);
        }
        Com_FreeDispatchPayload();
    }
}
