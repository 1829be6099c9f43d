// The server's side of a client channel: a queue of whole messages while a fragmented
// one is still going out, and the scramble of every message's payload in both
// directions (the client does the mirror operations).
#include "server/server_local.h"

void SV_ScrambleOutgoing(sv_client_t *cl, msg_t *msg) {
    if (msg->size < 4) return;
    Netchan_ScrambleBytes(msg->data, 4, msg->size, cl->challenge ^ cl->channel.outgoingSeq, cl->clientCmdText);
}

void SV_UnscrambleIncoming(sv_client_t *cl, msg_t *msg) {
    int rawmode = msg->rawmode, readpos = msg->readpos, bitpos = msg->bitpos;
    msg->rawmode = 0;
    int levelId = MSG_ReadLong(msg);
    int messageAck = MSG_ReadLong(msg);
    int commandAck = MSG_ReadLong(msg);
    msg->rawmode = rawmode;
    msg->readpos = readpos;
    msg->bitpos = bitpos;
    const char *text = cl->commandRing[commandAck & (MAX_RELIABLE_COMMANDS - 1)];
    if (readpos + 12 < msg->size)
        Netchan_ScrambleBytes(msg->data, readpos + 12, msg->size, cl->challenge ^ levelId ^ messageAck, text);
}

static void SV_FreeQueuedMessage(sv_client_t *cl, queued_message_t *node) {
    cl->queueBytes -= node->bytes;
    svs.queuedBytes -= node->bytes;
    Z_Free(node);
}

void SV_ClearMessageQueue(sv_client_t *cl) {
    queued_message_t *node = cl->queueHead;
    while (node) {
        queued_message_t *next = node->next;
        SV_FreeQueuedMessage(cl, node);
        node = next;
    }
    cl->queueHead = nullptr;
    cl->queueTail = &cl->queueHead;
    cl->queueLength = 0;
}

int SV_Netchan_NextSequence(const sv_client_t *cl) {
    // Every message takes one sequence, fragmented or not: the one going out in
    // fragments, then each queued one in turn.
    return cl->channel.outgoingSeq + (cl->channel.fragmentsPending ? 1 : 0) + cl->queueLength;
}

// Room for a node of bytes in the queues' budget and in the zone. When there is none,
// the client holding the most queued bytes is dropped (its queue freed); 0 when that
// is this client, whose message is then not kept.
static int SV_MakeQueueRoom(sv_client_t *cl, int bytes) {
    for (;;) {
        if (svs.queuedBytes + bytes <= MAX_QUEUED_BYTES && Z_FreeMainZoneBytes() - bytes >= QUEUE_ZONE_RESERVE)
            return 1;
        sv_client_t *heaviest = cl;
        for (int i = 0; i < svs.clientCount; i++) {
            sv_client_t *other = &svs.clients[i];
            if (other->queueBytes > heaviest->queueBytes) heaviest = other;
        }
        Com_ConsolePrint("WARNING: message queues full, dropping %s\n", heaviest->name);
        SV_ClearMessageQueue(heaviest);
        SV_DropClientWithReason(heaviest, "Message queue overflow");
        if (heaviest == cl) return 0;
    }
}

static void SV_SendQueuedMessages(sv_client_t *cl) {
    // Whole messages go out in order until one of them is fragmented again; nothing sent
    // later may overtake what waits here.
    while (cl->queueHead && !cl->channel.fragmentsPending) {
        queued_message_t *node = cl->queueHead;
        Com_DeveloperPrint("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
        cl->queueHead = node->next;
        cl->queueLength--;
        if (!cl->queueHead) {
            Com_DeveloperPrint("#462 Netchan_TransmitNextFragment: emptied queue\n");
            cl->queueTail = &cl->queueHead;
        } else {
            Com_DeveloperPrint("#462 Netchan_TransmitNextFragment: remaining queued message\n");
        }
        SV_ScrambleOutgoing(cl, &node->msg);
        Netchan_Transmit(&cl->channel, node->msg.size, node->msg.data);
        SV_FreeQueuedMessage(cl, node);
    }
}

void SV_Netchan_Transmit(sv_client_t *cl, msg_t *msg) {
    // Whatever built it, a message the channel cannot carry with its end byte costs only
    // its own client: it goes out empty.
    if (msg->overflowed || msg->size + 4 > MAX_CHANNEL_MESSAGE) {
        Com_ConsolePrint("WARNING: msg overflowed for %s\n", cl->name);
        MSG_ClearBuffer(msg);
    }
    MSG_WriteByte(msg, svc_EOF);
    if (cl->channel.fragmentsPending || cl->queueHead) {
        if (cl->queueLength >= MAX_QUEUED_MESSAGES) {
            SV_ClearMessageQueue(cl);
            SV_DropClientWithReason(cl, "Message queue overflow");
            return;
        }
        int bytes = (int)sizeof(queued_message_t) + msg->size;
        if (!SV_MakeQueueRoom(cl, bytes)) return;
        Com_DeveloperPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
        queued_message_t *node = (queued_message_t *)Z_Malloc(bytes);
        MSG_Copy(&node->msg, (byte *)(node + 1), msg->size, msg);
        node->next = nullptr;
        node->bytes = bytes;
        *cl->queueTail = node;
        cl->queueTail = &node->next;
        cl->queueLength++;
        cl->queueBytes += bytes;
        svs.queuedBytes += bytes;
        SV_Netchan_TransmitNextFragment(cl);
        return;
    }
    SV_ScrambleOutgoing(cl, msg);
    Netchan_Transmit(&cl->channel, msg->size, msg->data);
}

void SV_Netchan_TransmitNextFragment(sv_client_t *cl) {
    if (cl->channel.fragmentsPending) Netchan_TransmitNextFragment(&cl->channel);
    if (cl->channel.fragmentsPending) return;
    if (!cl->queueTail)
        Com_RaiseError(ERROR_DROP, "netchan queue is not properly initialized in SV_Netchan_TransmitNextFragment\n");
    SV_SendQueuedMessages(cl);
}

int SV_Netchan_Receive(sv_client_t *cl, msg_t *msg) {
    if (!Netchan_Receive(&cl->channel, msg)) return 0;
    SV_UnscrambleIncoming(cl, msg);
    return 1;
}
