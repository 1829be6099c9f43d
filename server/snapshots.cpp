// Snapshots and rate control: each due client gets its reliable commands, the world as
// it may see it (player state and visible entities, delta-coded against a frame it
// acknowledged) and download blocks, as often as its rate and snapshot interval allow.
#include "server/server_local.h"

#include "platform/platform.h"

#include <emmintrin.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct snapshot_list_t {
    int count;
    int viaPortal;   // a portal view added numbers: they may be out of order
    int numbers[MAX_SNAPSHOT_ENTITIES];
};

// What the visibility walk reads of one entity, gathered from the game's and the server's
// records so that every client's walk runs over a few cache lines. In a snapshot pass that
// runs no module code they are gathered once for all clients; otherwise once per snapshot.
enum {
    CANDIDATE_HIDDEN = 1 << 0,
    CANDIDATE_ONECLIENT = 1 << 1,
    CANDIDATE_ALLBUTONE = 1 << 2,
    CANDIDATE_CLIENTMASK = 1 << 3,
    CANDIDATE_BADNUMBER = 1 << 4,   // its `number` is not its index yet
    CANDIDATE_ALWAYSSENT = 1 << 5,
    CANDIDATE_PORTALVIEW = 1 << 6,
    CANDIDATE_OWNPLACE = 1 << 7,    // many clusters (or odd areas): tested from its server record
    // what needs the game record or the client's number before anything else
    CANDIDATE_RARE = CANDIDATE_HIDDEN | CANDIDATE_ONECLIENT | CANDIDATE_ALLBUTONE | CANDIDATE_CLIENTMASK |
                     CANDIDATE_BADNUMBER,
};

struct snapshot_candidate_t {
    int counter;        // the entity's snapshot counter: equal to the serial once added
    short kind;         // CANDIDATE_* bits
    byte placeByte;     // its place (unless CANDIDATE_OWNPLACE), as byte and bit of a view's set
    byte placeBit;
};

// A place: two areas and up to two clusters that entities share. Each view decides once per
// place whether it sees it, instead of once per entity.
struct snapshot_place_t {
    short area, area2;       // -1 for none
    int cluster, cluster2;   // the distinct clusters touched, -1 for none
};

// Indexed by entity number; `sv_walkOrder` lists, in ascending order, the entities a walk
// visits: the linked ones that are not hidden (or whose number must still be fixed).
static snapshot_candidate_t sv_candidates[MAX_GENTITIES];
static short sv_walkOrder[MAX_GENTITIES];
static int sv_walkCount;
static snapshot_place_t sv_places[MAX_GENTITIES];
static int sv_placeCount;

// A clean pass: no module code has run since it began, so the game's records still hold
// what the pass saw of them.
static int SV_PassIsClean(void) { return svs.inSnapshotPass && !svs.passDirty; }

static int SV_RowAreaCount(void) {
    int n = CM_AreaCount();
    return n < MAX_AREA_BYTES * 8 ? n : MAX_AREA_BYTES * 8;
}

static void SV_GatherCandidates(int counter) {
    sv_walkCount = 0;
    sv_placeCount = 0;
    byte *base = sv.gentities;
    if (!base) return;
    int stride = sv.gentitySize;
    int count = sv.numEntities < MAX_GENTITIES ? sv.numEntities : MAX_GENTITIES;
    int rowAreas = SV_RowAreaCount();
    enum { HASH_SIZE = 2 * MAX_GENTITIES };
    short hash[HASH_SIZE];
    memset(hash, 0xff, sizeof(hash));
    for (int e = 0; e < count; e++) {
        const shared_entity_t *ent = (const shared_entity_t *)(base + e * stride);
        if (!ent->r.linked) continue;
        int flags = ent->r.svFlags;
        int badNumber = ent->s.number != e;
        if ((flags & SVF_HIDDEN) && !badNumber) continue;
        const sv_entity_t *svEnt = &sv.svEntities[e];
        int kind = badNumber ? CANDIDATE_BADNUMBER : 0;
        if (flags & SVF_HIDDEN) kind |= CANDIDATE_HIDDEN;
        if (flags & SVF_ONECLIENT) kind |= CANDIDATE_ONECLIENT;
        if (flags & SVF_ALLBUTONE) kind |= CANDIDATE_ALLBUTONE;
        if (flags & SVF_CLIENTMASK) kind |= CANDIDATE_CLIENTMASK;
        if (flags & SVF_ALWAYSSENT) kind |= CANDIDATE_ALWAYSSENT;
        if (flags & SVF_PORTALVIEW) kind |= CANDIDATE_PORTALVIEW;
        snapshot_candidate_t *c = &sv_candidates[e];
        c->placeByte = 0;
        c->placeBit = 0;
        // The stored clusters often repeat one or two (the leaves of one cluster).
        int c1 = -1, c2 = -1, distinct = 0;
        for (int i = 0; i < svEnt->numClusters && distinct <= 2; i++) {
            int n = svEnt->clusternums[i];
            if (n == c1 || n == c2) continue;
            if (++distinct == 1) c1 = n;
            else c2 = n;
        }
        if (svEnt->areanum < -1 || svEnt->areanum >= rowAreas || svEnt->areanum2 < -1 ||
            svEnt->areanum2 >= rowAreas || distinct > 2 || (svEnt->numClusters && svEnt->lastCluster)) {
            kind |= CANDIDATE_OWNPLACE;
        } else {
            snapshot_place_t place = {(short)svEnt->areanum, (short)svEnt->areanum2, c1, c2};
            unsigned h = ((unsigned)(place.area + 1) * 2654435761u) ^ ((unsigned)(place.area2 + 1) * 40503u) ^
                         ((unsigned)place.cluster * 2246822519u) ^ ((unsigned)place.cluster2 * 3266489917u);
            h = (h ^ (h >> 15)) & (HASH_SIZE - 1);
            for (;;) {
                int p = hash[h];
                if (p < 0) {
                    p = sv_placeCount++;
                    sv_places[p] = place;
                    hash[h] = (short)p;
                    c->placeByte = (byte)(p >> 3);
                    c->placeBit = (byte)(1 << (p & 7));
                    break;
                }
                const snapshot_place_t *q = &sv_places[p];
                if (q->area == place.area && q->area2 == place.area2 && q->cluster == place.cluster &&
                    q->cluster2 == place.cluster2) {
                    c->placeByte = (byte)(p >> 3);
                    c->placeBit = (byte)(1 << (p & 7));
                    break;
                }
                h = (h + 1) & (HASH_SIZE - 1);
            }
        }
        c->kind = (short)kind;
        c->counter = counter;
        sv_walkOrder[sv_walkCount++] = (short)e;
    }
}

// The walk has already seen that the counter differs from the serial; it keeps the list's
// count in *count while it runs.
static inline void SV_AddToSnapshot(snapshot_candidate_t *c, int number, int serial, snapshot_list_t *list,
                                    int *count) {
    c->counter = serial;
    if (*count == MAX_SNAPSHOT_ENTITIES) return;
    list->numbers[(*count)++] = number;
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

static inline int SV_Bit(const byte *bits, int i) { return bits[i >> 3] & (1 << (i & 7)); }

// The area and cluster rules for an entity tested from its own server record.
static int SV_OwnPlaceVisible(const sv_entity_t *svEnt, int area, const byte *linked, int rowAreas, const byte *row) {
    int a1 = svEnt->areanum, a2 = svEnt->areanum2;
    if (a1 >= -1 && a1 < rowAreas && a2 >= -1 && a2 < rowAreas) {
        if (!SV_Bit(linked, a1 + 1) && !SV_Bit(linked, a2 + 1)) return 0;
    } else if (!CM_AreasLinked(area, a1) && !CM_AreasLinked(area, a2)) {
        return 0;
    }
    if (!svEnt->numClusters) return 0;
    return row && SV_EntityClusterVisible(svEnt, row);
}

// From order[k] on, the candidates without any CANDIDATE_* bit (their rules come down to the
// counter and their place); returns the index of the first other one, or the end.
static int SV_AddPlainCandidates(const short *order, int k, int end, int serial, const byte *seen, int *numbers,
                                 int *count) {
    snapshot_candidate_t *const candidates = sv_candidates;
    int n = *count;
    for (; k < end; k++) {
        const int e = order[k];
        snapshot_candidate_t *c = &candidates[e];
        if (c->kind) break;
        if (c->counter == serial || !(seen[c->placeByte] & c->placeBit)) continue;
        c->counter = serial;
        if (n < MAX_SNAPSHOT_ENTITIES) numbers[n++] = e;
    }
    *count = n;
    return k;
}

// Walks the candidates in entity order with the rules in their order. Whether the view
// sees an entity's areas and clusters comes from its place, decided once per view.
static void SV_AddVisibleEntities(const vec3_t eye, client_frame_t *frame, snapshot_list_t *list, int portal) {
    (void)portal;
    if (sv.state == SS_DEAD) return;
    int leaf = CM_LeafAtPoint(eye);
    int area = CM_LeafArea(leaf);
    int cluster = CM_LeafCluster(leaf);
    frame->areaByteCount = CM_ConnectedAreaBits(frame->areaMask, area);
    const byte *row = CM_ClusterVisibility(cluster);
    int clientNum = frame->playerState.clientNum;

    byte *base = sv.gentities;
    int stride = sv.gentitySize;
    if (!base) return;
    // Bits, so that portal views recurse on small frames. Bit a + 1 of linked: area a is
    // connected to the eye's area (bit 0 stands for no area); bit p of seen: place p is seen.
    byte linked[MAX_AREA_BYTES + 1] = {};
    const int rowAreas = SV_RowAreaCount();
    for (int a = -1; a < rowAreas; a++)
        if (CM_AreasLinked(area, a)) linked[(a + 1) >> 3] |= (byte)(1 << ((a + 1) & 7));
    byte seen[MAX_GENTITIES / 8] = {};
    for (int p = 0; p < sv_placeCount; p++) {
        const snapshot_place_t *q = &sv_places[p];
        if (!SV_Bit(linked, q->area + 1) && !SV_Bit(linked, q->area2 + 1)) continue;
        if (q->cluster < 0 || !row) continue;
        if (SV_Bit(row, q->cluster) || (q->cluster2 >= 0 && SV_Bit(row, q->cluster2)))
            seen[p >> 3] |= (byte)(1 << (p & 7));
    }

    const int serial = sv.snapshotSerial;
    const int clean = SV_PassIsClean();
    // Locals throughout: the list's stores would otherwise make the compiler reload them.
    snapshot_candidate_t *const candidates = sv_candidates;
    const short *const order = sv_walkOrder;
    const int walkCount = sv_walkCount;
    int count = list->count;
    for (int k = 0; k < walkCount; k++) {
        // the usual entities, without flags and in one place, in a loop of their own
        k = SV_AddPlainCandidates(order, k, walkCount, serial, seen, list->numbers, &count);
        if (k == walkCount) break;
        const int e = order[k];
        snapshot_candidate_t *c = &candidates[e];
        int kind = c->kind;
        if (kind & CANDIDATE_RARE) {
            shared_entity_t *ent = (shared_entity_t *)(base + e * stride);
            if (kind & CANDIDATE_BADNUMBER) {
                if (ent->s.number != e) {
                    Com_DeveloperPrint("FIXING ENT->S.NUMBER!!!\n");
                    ent->s.number = e;
                    if (clean && svs.passStates) svs.passStates[e].number = e;
                }
                kind &= ~CANDIDATE_BADNUMBER;
                c->kind = (short)kind;
            }
            if (kind & CANDIDATE_HIDDEN) continue;
            if ((kind & CANDIDATE_ONECLIENT) && ent->r.singleClient != clientNum) continue;
            if ((kind & CANDIDATE_ALLBUTONE) && ent->r.singleClient == clientNum) continue;
            if (kind & CANDIDATE_CLIENTMASK) {
                // The mask names clients 0 to 31 only; a client above them is not among those
                // it names, and must not end the level for everyone.
                if (clientNum < 0 || clientNum >= 32) continue;
                if (!((unsigned)ent->r.singleClient & (1u << clientNum))) continue;
            }
        }
        if (c->counter == serial) continue;
        // (every listed number is its entity's `number`: the walk fixed any that was not)
        if (kind & CANDIDATE_ALWAYSSENT) {
            SV_AddToSnapshot(c, e, serial, list, &count);
            continue;
        }
        if (kind & CANDIDATE_OWNPLACE) {
            if (!SV_OwnPlaceVisible(&sv.svEntities[e], area, linked, rowAreas, row)) continue;
        } else if (!(seen[c->placeByte] & c->placeBit)) {
            continue;
        }
        SV_AddToSnapshot(c, e, serial, list, &count);
        if (kind & CANDIDATE_PORTALVIEW) {
            const shared_entity_t *ent = (const shared_entity_t *)(base + e * stride);
            int range = ent->s.generic1;
            vec3_t d;
            VectorSubtract(ent->s.origin, eye, d);
            if (!range || DotProduct(d, d) <= (float)range * (float)range) {
                list->viaPortal = 1;
                list->count = count;
                SV_AddVisibleEntities(ent->s.origin2, frame, list, 1);
                count = list->count;
            }
        }
    }
    list->count = count;
}

static int SV_CompareNumbers(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The ring is far larger than the caches and written once per snapshot: stream the
// states past the caches (the writer reads back only the few that changed).
static void SV_CopyToRing(entity_state_t *dst, const entity_state_t *src) {
    static_assert(sizeof(entity_state_t) == 13 * 16, "the blocks below");
    __m128i *d = (__m128i *)dst;
    const __m128i *s = (const __m128i *)src;
#define SV_STREAM_BLOCK(i) _mm_stream_si128(d + (i), _mm_loadu_si128(s + (i)))
    SV_STREAM_BLOCK(0), SV_STREAM_BLOCK(1), SV_STREAM_BLOCK(2), SV_STREAM_BLOCK(3), SV_STREAM_BLOCK(4);
    SV_STREAM_BLOCK(5), SV_STREAM_BLOCK(6), SV_STREAM_BLOCK(7), SV_STREAM_BLOCK(8), SV_STREAM_BLOCK(9);
    SV_STREAM_BLOCK(10), SV_STREAM_BLOCK(11), SV_STREAM_BLOCK(12);
#undef SV_STREAM_BLOCK
}

void SV_AssembleSnapshot(sv_client_t *cl) {
    sv.snapshotSerial++;
    client_frame_t *frame = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    const int clean = SV_PassIsClean();
    frame->pass = clean ? svs.snapshotPass : -1;
    memset(frame->areaMask, 0, sizeof(frame->areaMask));
    frame->areaByteCount = 0;
    frame->entityCount = 0;
    frame->firstEntity = svs.nextSnapshotEntities;
    static snapshot_list_t list;
    list.count = 0;
    list.viaPortal = 0;
    if (!cl->gameEntity || cl->state == CS_ZOMBIE) return;

    frame->playerState = *SV_GameClientAt(SV_ClientNumber(cl));
    int own = frame->playerState.clientNum;
    if (own < 0 || own >= MAX_GENTITIES) Com_RaiseError(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    // Outside a clean pass the game's records may have changed since the last gathering.
    if (!clean || svs.candidatePass != svs.snapshotPass) {
        SV_GatherCandidates(sv.snapshotSerial - 1);
        svs.candidatePass = -1;
    }
    sv_candidates[own].counter = sv.snapshotSerial;

    vec3_t eye;
    VectorCopy(frame->playerState.origin, eye);
    eye[2] += frame->playerState.viewheight;
    SV_AddVisibleEntities(eye, frame, &list, 0);

    // The walk lists numbers in order unless a portal view added more: sort only then.
    int sorted = 1;
    if (list.viaPortal)
        for (int i = 1; i < list.count && sorted; i++) sorted = list.numbers[i] > list.numbers[i - 1];
    if (!sorted) {
        qsort(list.numbers, list.count, sizeof(int), SV_CompareNumbers);
        for (int i = 1; i < list.count; i++)
            if (list.numbers[i] == list.numbers[i - 1])
                Com_RaiseError(ERROR_DROP, "SV_QsortEntityStates: duplicated entity");
    }

    for (int i = 0; i < MAX_AREA_BYTES; i++) frame->areaMask[i] ^= 0xff;

    frame->firstEntity = svs.nextSnapshotEntities;
    if (svs.nextSnapshotEntities + list.count >= 0x7FFFFFFE)
        Com_RaiseError(ERROR_FATAL, "svs.nextSnapshotEntities wrapped");
    // In a clean pass the pass's copies are the game's states, side by side.
    const entity_state_t *passStates = clean ? svs.passStates : nullptr;
    entity_state_t *const ring = svs.snapshotRing;
    int *const ringNumbers = svs.snapshotNumbers;
    const int ringSize = svs.numSnapshotEntities;
    const int stream = ((uintptr_t)ring & 15) == 0;
    int slot = svs.nextSnapshotEntities % ringSize;
    // in runs that end where the ring wraps
    for (int i = 0; i < list.count;) {
        int run = list.count - i < ringSize - slot ? list.count - i : ringSize - slot;
        const int *numbers = list.numbers + i;
        entity_state_t *dst = ring + slot;
        int *dstNumbers = ringNumbers + slot;
        if (passStates && stream) {
            for (int j = 0; j < run; j++) {
                SV_CopyToRing(dst + j, passStates + numbers[j]);
                dstNumbers[j] = numbers[j];
            }
        } else {
            for (int j = 0; j < run; j++) {
                int n = numbers[j];
                const entity_state_t *s =
                    passStates ? passStates + n : &((const shared_entity_t *)(sv.gentities + n * sv.gentitySize))->s;
                if (stream)
                    SV_CopyToRing(dst + j, s);
                else
                    dst[j] = *s;
                dstNumbers[j] = n;
            }
        }
        i += run;
        slot += run;
        if (slot == ringSize) slot = 0;
    }
    if (stream) _mm_sfence();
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
    const int *numbers = svs.snapshotNumbers;
    while (oldIndex < fromCount || newIndex < to->entityCount) {
        if (since >= 0) {
            // Most entities are in both frames and unchanged since the old one: step over
            // them in runs that stop at either list's end or where the ring wraps.
            int run = fromCount - oldIndex;
            if (to->entityCount - newIndex < run) run = to->entityCount - newIndex;
            if (ringSize - oldSlot < run) run = ringSize - oldSlot;
            if (ringSize - newSlot < run) run = ringSize - newSlot;
            const int *o = numbers + oldSlot, *n = numbers + newSlot;
            int k = 0;
            while (k < run && o[k] == n[k] && svs.passChanged[n[k]] <= since) k++;
            if (k) {
                oldIndex += k;
                newIndex += k;
                if ((oldSlot += k) == ringSize) oldSlot = 0;
                if ((newSlot += k) == ringSize) newSlot = 0;
                continue;
            }
        }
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
    svs.candidatePass = -1;
    if (!svs.passStates || !sv.gentities) return;
    for (int e = 0; e < sv.numEntities; e++) {
        const entity_state_t *s = &((const shared_entity_t *)(sv.gentities + e * sv.gentitySize))->s;
        if (svs.passChanged[e] != 0x7fffffff && !memcmp(s, &svs.passStates[e], sizeof(*s))) continue;
        svs.passStates[e] = *s;
        svs.passChanged[e] = svs.snapshotPass;
    }
    // numbers past the count are not walked, so they count as changed
    for (int e = sv.numEntities; e < MAX_GENTITIES; e++) svs.passChanged[e] = 0x7fffffff;
    SV_GatherCandidates(sv.snapshotSerial);
    svs.candidatePass = svs.snapshotPass;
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
