// Snapshots and rate control: each due client gets its reliable commands, the world as
// it may see it (player state and visible entities, delta-coded against a frame it
// acknowledged) and download blocks, as often as its rate and snapshot interval allow.
#include "server/server_local.h"

#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

struct snapshot_list_t {
    int count;
    int numbers[MAX_SNAPSHOT_ENTITIES];
};

static void SV_AddToSnapshot(sv_entity_t *svEnt, shared_entity_t *gEnt, snapshot_list_t *list) {
    if (svEnt->snapshotCounter == sv.snapshotSerial) return;
    svEnt->snapshotCounter = sv.snapshotSerial;
    if (list->count == MAX_SNAPSHOT_ENTITIES) return;
    list->numbers[list->count++] = gEnt->s.number;
}

static int SV_EntityClusterVisible(const sv_entity_t *svEnt, const byte *row) {
    int i;
    for (i = 0; i < svEnt->numClusters; i++) {
        int c = svEnt->clusternums[i];
        if (row[c >> 3] & (1 << (c & 7))) return 1;
    }
    if (svEnt->lastCluster) {
        int first = svEnt->numClusters ? svEnt->clusternums[svEnt->numClusters - 1] : 0;
        for (int c = first; c <= svEnt->lastCluster; c++)
            if (row[c >> 3] & (1 << (c & 7))) return 1;
    }
    return 0;
}

static void SV_AddVisibleEntities(const vec3_t eye, client_frame_t *frame, snapshot_list_t *list, int portal) {
    (void)portal;
    if (sv.state == SS_DEAD) return;
    int leaf = CM_LeafAtPoint(eye);
    int area = CM_LeafArea(leaf);
    int cluster = CM_LeafCluster(leaf);
    frame->areaByteCount = CM_ConnectedAreaBits(frame->areaMask, area);
    const byte *row = CM_ClusterVisibility(cluster);
    int clientNum = frame->playerState.clientNum;

    // The registration bounds the walk; records are read in place.
    byte *base = sv.gentities;
    int stride = sv.gentitySize;
    int count = sv.numEntities;
    if (!base) return;
    for (int e = 0; e < count; e++) {
        shared_entity_t *ent = (shared_entity_t *)(base + e * stride);
        if (!ent->r.linked) continue;
        if (ent->s.number != e) {
            Com_DeveloperPrint("FIXING ENT->S.NUMBER!!!\n");
            ent->s.number = e;
        }
        int flags = ent->r.svFlags;
        if (flags & SVF_HIDDEN) continue;
        if ((flags & SVF_ONECLIENT) && ent->r.singleClient != clientNum) continue;
        if ((flags & SVF_ALLBUTONE) && ent->r.singleClient == clientNum) continue;
        if (flags & SVF_CLIENTMASK) {
            // The mask names clients 0 to 31 only; a client above them is not among those
            // it names, and must not end the level for everyone.
            if (clientNum < 0 || clientNum >= 32) continue;
            if (!((unsigned)ent->r.singleClient & (1u << clientNum))) continue;
        }
        sv_entity_t *svEnt = &sv.svEntities[e];
        if (svEnt->snapshotCounter == sv.snapshotSerial) continue;
        if (flags & SVF_ALWAYSSENT) {
            SV_AddToSnapshot(svEnt, ent, list);
            continue;
        }
        if (!CM_AreasLinked(area, svEnt->areanum) && !CM_AreasLinked(area, svEnt->areanum2)) continue;
        if (!svEnt->numClusters) continue;
        if (!row || !SV_EntityClusterVisible(svEnt, row)) continue;
        SV_AddToSnapshot(svEnt, ent, list);
        if (flags & SVF_PORTALVIEW) {
            int range = ent->s.generic1;
            vec3_t d;
            VectorSubtract(ent->s.origin, eye, d);
            if (!range || DotProduct(d, d) <= (float)range * (float)range)
                SV_AddVisibleEntities(ent->s.origin2, frame, list, 1);
        }
    }
}

static int SV_CompareNumbers(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

void SV_AssembleSnapshot(sv_client_t *cl) {
    sv.snapshotSerial++;
    client_frame_t *frame = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    frame->pass = svs.inSnapshotPass && !svs.passDirty ? svs.snapshotPass : -1;
    memset(frame->areaMask, 0, sizeof(frame->areaMask));
    frame->areaByteCount = 0;
    frame->entityCount = 0;
    frame->firstEntity = svs.nextSnapshotEntities;
    static snapshot_list_t list;
    list.count = 0;
    if (!cl->gameEntity || cl->state == CS_ZOMBIE) return;

    frame->playerState = *SV_GameClientAt(SV_ClientNumber(cl));
    int own = frame->playerState.clientNum;
    if (own < 0 || own >= MAX_GENTITIES) Com_RaiseError(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    sv.svEntities[own].snapshotCounter = sv.snapshotSerial;

    vec3_t eye;
    VectorCopy(frame->playerState.origin, eye);
    eye[2] += frame->playerState.viewheight;
    SV_AddVisibleEntities(eye, frame, &list, 0);

    // The walk lists numbers in order unless a portal view added more: sort only then.
    int sorted = 1;
    for (int i = 1; i < list.count && sorted; i++) sorted = list.numbers[i] > list.numbers[i - 1];
    if (!sorted) qsort(list.numbers, list.count, sizeof(int), SV_CompareNumbers);
    for (int i = 1; i < list.count; i++)
        if (list.numbers[i] == list.numbers[i - 1])
            Com_RaiseError(ERROR_DROP, "SV_QsortEntityStates: duplicated entity");

    for (int i = 0; i < MAX_AREA_BYTES; i++) frame->areaMask[i] ^= 0xff;

    frame->firstEntity = svs.nextSnapshotEntities;
    if (svs.nextSnapshotEntities + list.count >= 0x7FFFFFFE)
        Com_RaiseError(ERROR_FATAL, "svs.nextSnapshotEntities wrapped");
    int slot = svs.nextSnapshotEntities % svs.numSnapshotEntities;
    for (int i = 0; i < list.count; i++) {
        const shared_entity_t *ent = (const shared_entity_t *)(sv.gentities + list.numbers[i] * sv.gentitySize);
        svs.snapshotRing[slot] = ent->s;
        svs.snapshotNumbers[slot] = ent->s.number;
        if (++slot == svs.numSnapshotEntities) slot = 0;
    }
    svs.nextSnapshotEntities += list.count;
    frame->entityCount = list.count;
}

// ---------------------------------------------------------------- writing

// The oldest pending command the ring still holds: whatever the acknowledgement says, a
// walk over pending commands never covers more than the ring.
int SV_FirstPendingCommand(const sv_client_t *cl) {
    long long first = (long long)cl->commandAck + 1;
    long long oldest = (long long)cl->commandSeq - MAX_RELIABLE_COMMANDS + 1;
    if (first < oldest) first = oldest;
    if (first > cl->commandSeq) first = (long long)cl->commandSeq + 1;
    return (int)first;
}

void SV_WriteServerCommands(sv_client_t *cl, msg_t *msg) {
    for (int i = SV_FirstPendingCommand(cl); i <= cl->commandSeq; i++) {
        MSG_WriteByte(msg, svc_serverCommand);
        MSG_WriteLong(msg, i);
        MSG_WriteString(msg, cl->commandRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    cl->commandSent = cl->commandSeq;
}

static void SV_WriteEntityDeltas(const client_frame_t *from, const client_frame_t *to, msg_t *msg) {
    static const entity_state_t zero = {};
    const int ringSize = svs.numSnapshotEntities;
    int oldIndex = 0, newIndex = 0;
    int fromCount = from ? from->entityCount : 0;
    int oldSlot = from ? from->firstEntity % ringSize : 0;
    int newSlot = to->firstEntity % ringSize;
    // Both frames from clean passes: an entity that no pass saw change since the old one
    // has an empty delta.
    int since = from && from->pass >= 0 && to->pass >= 0 && svs.passChanged ? from->pass : -1;
    while (oldIndex < fromCount || newIndex < to->entityCount) {
        const entity_state_t *oldent = nullptr, *newent = nullptr;
        int oldnum = 9999, newnum = 9999;
        if (newIndex < to->entityCount) {
            newent = &svs.snapshotRing[newSlot];
            newnum = svs.snapshotNumbers[newSlot];
        }
        if (oldIndex < fromCount) {
            oldent = &svs.snapshotRing[oldSlot];
            oldnum = svs.snapshotNumbers[oldSlot];
        }
        if (newnum <= oldnum) {
            if (newnum == oldnum) {
                if (since < 0 || svs.passChanged[newnum] > since) MSG_WriteDeltaEntity(msg, oldent, newent, 0);
                oldIndex++;
                if (++oldSlot == ringSize) oldSlot = 0;
            } else {
                // Entity 0 never travels in the game state, so both sides start it from zero.
                const entity_state_t *base = newnum == 0 ? &zero : &sv.svEntities[newnum].baseline;
                MSG_WriteDeltaEntity(msg, base, newent, 1);
            }
            newIndex++;
            if (++newSlot == ringSize) newSlot = 0;
            continue;
        }
        MSG_WriteDeltaEntity(msg, oldent, nullptr, 1);
        oldIndex++;
        if (++oldSlot == ringSize) oldSlot = 0;
    }
    MSG_WriteBits(msg, MAX_GENTITIES - 1, ENTITYNUM_BITS);
}

void SV_WriteSnapshot(sv_client_t *cl, msg_t *msg) {
    client_frame_t *frame = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    client_frame_t *oldframe = nullptr;
    int lastframe = 0;
    if (cl->deltaBase <= 0 || cl->state != CS_ACTIVE) {
        oldframe = nullptr;
    } else if (cl->channel.outgoingSeq - cl->deltaBase >= PACKET_BACKUP - 3) {
        Com_DeveloperPrint("%s: Delta request from out of date packet.\n", cl->name);
    } else {
        oldframe = &cl->frames[cl->deltaBase & PACKET_MASK];
        lastframe = cl->channel.outgoingSeq - cl->deltaBase;
        if (oldframe->firstEntity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
            Com_DeveloperPrint("%s: Delta request from out of date entities.\n", cl->name);
            oldframe = nullptr;
            lastframe = 0;
        }
    }
    MSG_WriteByte(msg, svc_snapshot);
    MSG_WriteLong(msg, svs.time);
    MSG_WriteByte(msg, lastframe);
    int flags = svs.snapFlagBit;
    if (cl->rateLimited) flags |= 1;
    if (cl->state != CS_ACTIVE) flags |= 2;
    MSG_WriteByte(msg, flags);
    MSG_WriteByte(msg, frame->areaByteCount);
    MSG_WriteData(msg, frame->areaMask, frame->areaByteCount);
    MSG_WriteDeltaPlayerstate(msg, oldframe ? &oldframe->playerState : nullptr, &frame->playerState);
    SV_WriteEntityDeltas(oldframe, frame, msg);
    for (int i = 0; i < sv_padPackets->integer; i++) MSG_WriteByte(msg, svc_nop);
}

// ---------------------------------------------------------------- rate

int SV_RateDelay(const sv_client_t *cl, int bytes) {
    if (bytes > 1500) bytes = 1500;
    int rate = SV_EffectiveRate(cl);
    if (rate <= 0) rate = 1;
    return (bytes + 48) * 1000 / rate;
}

void SV_SendToClient(msg_t *msg, sv_client_t *cl) {
    client_frame_t *frame = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    frame->messageBytes = msg->size;
    frame->sentTime = svs.time;
    frame->ackTime = -1;
    SV_Netchan_Transmit(cl, msg);

    if (cl->channel.remote.type == ADDR_LOOPBACK ||
        (sv_lanForceRate->integer && Sys_AddressIsLocalNetwork(cl->channel.remote))) {
        cl->nextSendTime = svs.time - 1;
        return;
    }
    int delay = SV_RateDelay(cl, msg->size);
    if (delay < cl->snapInterval) {
        delay = cl->snapInterval;
        cl->rateLimited = 0;
    } else {
        cl->rateLimited = 1;
    }
    cl->nextSendTime = svs.time + delay;
    if (cl->state != CS_ACTIVE && !cl->dlName[0] && cl->nextSendTime < svs.time + 1000)
        cl->nextSendTime = svs.time + 1000;
}

void SV_ComposeClientMessage(sv_client_t *cl) {
    SV_AssembleSnapshot(cl);
    if (cl->gameEntity && (cl->gameEntity->r.svFlags & SVF_BOTCLIENT)) return;
    static byte buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    msg.overflowok = 1;
    MSG_WriteLong(&msg, cl->clientCmdSeq);
    SV_WriteServerCommands(cl, &msg);
    SV_WriteSnapshot(cl, &msg);
    SV_WriteDownloadBlocks(cl, &msg);
    // The channel adds its end byte: keep room for it.
    if (msg.overflowed || msg.size > MAX_CHANNEL_MESSAGE - 1) {
        Com_ConsolePrint("WARNING: msg overflowed for %s\n", cl->name);
        MSG_ClearBuffer(&msg);
    }
    SV_SendToClient(&msg, cl);
}

// Starts a pass: notes which entities changed since the previous one.
static void SV_BeginSnapshotPass(void) {
    svs.snapshotPass++;
    svs.passDirty = 0;
    svs.inSnapshotPass = 1;
    if (!svs.passStates || !sv.gentities) return;
    for (int e = 0; e < sv.numEntities; e++) {
        const entity_state_t *s = &((const shared_entity_t *)(sv.gentities + e * sv.gentitySize))->s;
        if (svs.passChanged[e] != 0x7fffffff && !memcmp(s, &svs.passStates[e], sizeof(*s))) continue;
        svs.passStates[e] = *s;
        svs.passChanged[e] = svs.snapshotPass;
    }
    // numbers past the count are not walked, so they count as changed
    for (int e = sv.numEntities; e < MAX_GENTITIES; e++) svs.passChanged[e] = 0x7fffffff;
}

void SV_SendAllSnapshots(void) {
    if (!svs.clients) return;
    SV_BeginSnapshotPass();
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) continue;
        if (cl->gamestateDue && cl->state >= CS_CONNECTED && SV_GamestateMayGo(cl)) {
            SV_SendClientGameState(cl);
            continue;
        }
        // A download is paced by the client's rate like everything else it is sent.
        if (svs.time < cl->nextSendTime) continue;
        if (cl->channel.fragmentsPending) {
            cl->nextSendTime = svs.time + SV_RateDelay(cl, cl->channel.pendingLength - cl->channel.pendingStart);
            SV_Netchan_TransmitNextFragment(cl);
            continue;
        }
        SV_ComposeClientMessage(cl);
    }
    svs.inSnapshotPass = 0;
}
