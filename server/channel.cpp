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

void SV_ClearMessageQueue(sv_client_t *cl) {
    queued_message_t *node = cl->queueHead;
    while (node) {
        queued_message_t *next = node->next;
        Z_Free(node);
        node = next;
    }
    cl->queueHead = nullptr;
    cl->queueTail = &cl->queueHead;
    cl->queueLength = 0;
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
        Z_Free(node);
    }
}

void SV_Netchan_Transmit(sv_client_t *cl, msg_t *msg) {
    MSG_WriteByte(msg, svc_EOF);
    if (cl->channel.fragmentsPending || cl->queueHead) {
        if (cl->queueLength >= MAX_QUEUED_MESSAGES) {
            SV_ClearMessageQueue(cl);
            SV_DropClientWithReason(cl, "Message queue overflow");
            return;
        }
        Com_DeveloperPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
        queued_message_t *node = (queued_message_t *)Z_Malloc(sizeof(queued_message_t));
        MSG_Copy(&node->msg, node->data, sizeof(node->data), msg);
        node->next = nullptr;
        *cl->queueTail = node;
        cl->queueTail = &node->next;
        cl->queueLength++;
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
