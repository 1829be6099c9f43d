// Delta coding of user commands, entity states and player states against an older
// copy both ends hold. The field tables are the wire order.
#include "net/net_local.h"

#include <emmintrin.h>
#include <string.h>

// Packs game records into a bit message by sending only what differs from an older copy, and
// rebuilds them at the other end. The writers compare two records word by word, find the last
// changed row of a field table, send that count and then a flag per row up to it, with the new
// value where the flag is set. The readers start from the same old copy and replay the same flags,
// so both ends must agree on the old copy, the tables and the sequence of bits. User commands use
// no table: their values are XORed with a key that also mixes in the command's time.
#define EWORD(f) (int)(offsetof(entity_state_t, f) / 4)
// Like EWORD, this turns a member into an index of 4-byte words, because the coders view a record
// as an int array and move floats as raw bit patterns. A listed member must therefore be exactly
// one aligned 4-byte word.
#define PWORD(f) (int)(offsetof(player_state_t, f) / 4)

// The third column is the width in bits, and 0 marks a float. Fields ahead of the last changed one
// cost a flag even when unchanged, so those near the top are the cheap ones to change. The number
// is left out because it travels in the header. A word without a row here counts as 0 in
// EntityFieldCounts, so a change to it alone would not be sent.
const delta_field_t msg_entityFields[ENTITY_FIELD_COUNT] = {
    {"pos.trTime", EWORD(pos.trTime), 32},
    {"pos.trBase[0]", EWORD(pos.trBase[0]), 0},
    {"pos.trBase[1]", EWORD(pos.trBase[1]), 0},
    {"pos.trDelta[0]", EWORD(pos.trDelta[0]), 0},
    {"pos.trDelta[1]", EWORD(pos.trDelta[1]), 0},
    {"pos.trBase[2]", EWORD(pos.trBase[2]), 0},
    {"apos.trBase[1]", EWORD(apos.trBase[1]), 0},
    {"pos.trDelta[2]", EWORD(pos.trDelta[2]), 0},
    {"apos.trBase[0]", EWORD(apos.trBase[0]), 0},
    {"event", EWORD(event), 10},
    {"angles2[1]", EWORD(angles2[1]), 0},
    {"eType", EWORD(eType), 8},
    {"torsoAnim", EWORD(torsoAnim), 8},
    {"eventParm", EWORD(eventParm), 8},
    {"legsAnim", EWORD(legsAnim), 8},
    {"groundEntityNum", EWORD(groundEntityNum), 10},
    {"pos.trType", EWORD(pos.trType), 8},
    {"eFlags", EWORD(eFlags), 19},
    {"otherEntityNum", EWORD(otherEntityNum), 10},
    {"weapon", EWORD(weapon), 8},
    {"clientNum", EWORD(clientNum), 8},
    {"angles[1]", EWORD(angles[1]), 0},
    {"pos.trDuration", EWORD(pos.trDuration), 32},
    {"apos.trType", EWORD(apos.trType), 8},
    {"origin[0]", EWORD(origin[0]), 0},
    {"origin[1]", EWORD(origin[1]), 0},
    {"origin[2]", EWORD(origin[2]), 0},
    {"solid", EWORD(solid), 24},
    {"powerups", EWORD(powerups), 16},
    {"modelindex", EWORD(modelindex), 8},
    {"otherEntityNum2", EWORD(otherEntityNum2), 10},
    {"loopSound", EWORD(loopSound), 8},
    {"generic1", EWORD(generic1), 8},
    {"origin2[2]", EWORD(origin2[2]), 0},
    {"origin2[0]", EWORD(origin2[0]), 0},
    {"origin2[1]", EWORD(origin2[1]), 0},
    {"modelindex2", EWORD(modelindex2), 8},
    {"angles[0]", EWORD(angles[0]), 0},
    {"time", EWORD(time), 32},
    {"apos.trTime", EWORD(apos.trTime), 32},
    {"apos.trDuration", EWORD(apos.trDuration), 32},
    {"apos.trBase[2]", EWORD(apos.trBase[2]), 0},
    {"apos.trDelta[0]", EWORD(apos.trDelta[0]), 0},
    {"apos.trDelta[1]", EWORD(apos.trDelta[1]), 0},
    {"apos.trDelta[2]", EWORD(apos.trDelta[2]), 0},
    {"time2", EWORD(time2), 32},
    {"angles[2]", EWORD(angles[2]), 0},
    {"angles2[0]", EWORD(angles2[0]), 0},
    {"angles2[2]", EWORD(angles2[2]), 0},
    {"constantLight", EWORD(constantLight), 32},
    {"frame", EWORD(frame), 16},
};

// Widths read as in the entity table, except that some are negative: the writer sends the
// magnitude, while the reader passes the negative width on to MSG_ReadBits. The stats, persistant,
// ammo and powerups arrays have no rows, since they follow the fields as masked groups. A member
// in neither place is not sent and keeps the old copy's value at the reader.
const delta_field_t msg_playerFields[PLAYER_FIELD_COUNT] = {
    {"commandTime", PWORD(commandTime), 32},
    {"origin[0]", PWORD(origin[0]), 0},
    {"origin[1]", PWORD(origin[1]), 0},
    {"bobCycle", PWORD(bobCycle), 8},
    {"velocity[0]", PWORD(velocity[0]), 0},
    {"velocity[1]", PWORD(velocity[1]), 0},
    {"viewangles[1]", PWORD(viewangles[1]), 0},
    {"viewangles[0]", PWORD(viewangles[0]), 0},
    {"weaponTime", PWORD(weaponTime), -16},
    {"origin[2]", PWORD(origin[2]), 0},
    {"velocity[2]", PWORD(velocity[2]), 0},
    {"legsTimer", PWORD(legsTimer), 8},
    {"pm_time", PWORD(pm_time), -16},
    {"eventSequence", PWORD(eventSequence), 16},
    {"torsoAnim", PWORD(torsoAnim), 8},
    {"movementDir", PWORD(movementDir), 4},
    {"events[0]", PWORD(events[0]), 8},
    {"legsAnim", PWORD(legsAnim), 8},
    {"events[1]", PWORD(events[1]), 8},
    {"pm_flags", PWORD(pm_flags), 16},
    {"groundEntityNum", PWORD(groundEntityNum), 10},
    {"weaponstate", PWORD(weaponstate), 4},
    {"eFlags", PWORD(eFlags), 16},
    {"externalEvent", PWORD(externalEvent), 10},
    {"gravity", PWORD(gravity), 16},
    {"speed", PWORD(speed), 16},
    {"delta_angles[1]", PWORD(delta_angles[1]), 16},
    {"externalEventParm", PWORD(externalEventParm), 8},
    {"viewheight", PWORD(viewheight), -8},
    {"damageEvent", PWORD(damageEvent), 8},
    {"damageYaw", PWORD(damageYaw), 8},
    {"damagePitch", PWORD(damagePitch), 8},
    {"damageCount", PWORD(damageCount), 8},
    {"generic1", PWORD(generic1), 8},
    {"pm_type", PWORD(pm_type), 8},
    {"delta_angles[0]", PWORD(delta_angles[0]), 16},
    {"delta_angles[2]", PWORD(delta_angles[2]), 16},
    {"torsoTimer", PWORD(torsoTimer), 12},
    {"eventParms[0]", PWORD(eventParms[0]), 8},
    {"eventParms[1]", PWORD(eventParms[1]), 8},
    {"clientNum", PWORD(clientNum), 8},
    {"weapon", PWORD(weapon), 5},
    {"viewangles[2]", PWORD(viewangles[2]), 0},
    {"grapplePoint[0]", PWORD(grapplePoint[0]), 0},
    {"grapplePoint[1]", PWORD(grapplePoint[1]), 0},
    {"grapplePoint[2]", PWORD(grapplePoint[2]), 0},
    {"jumppad_ent", PWORD(jumppad_ent), 10},
    {"loopSound", PWORD(loopSound), 16},
};

#define FLOAT_INT_BITS 13
// Half of the 13-bit range, 4096, is added before sending so that negative values fit an unsigned
// field: -100 goes out as 3996, and the reader subtracts 4096 again.
#define FLOAT_INT_BIAS (1 << (FLOAT_INT_BITS - 1))

static int msg_changeCounters[256];

void MSG_ChangeVectorsCommand(void) {
    for (int i = 0; i < 256; i++) {
        if (msg_changeCounters[i]) Com_ConsolePrint("%d used %d\n", i, msg_changeCounters[i]);
    }
}

// The client registers cl_shownet; the coder only reads it when it exists.
static int MSG_ShowNet(void) {
    // The lookup repeats on each call until the variable exists; after that the pointer is kept,
    // and only its current integer is read.
    static cvar_record_t *shownet;
    if (!shownet) shownet = Cvar_Find("cl_shownet");
    return shownet ? shownet->integer : 0;
}

// Read position in bits, less a constant. Callers subtract two of these measures to print a
// record's size, so the 10 cancels out.
static int MSG_BitMeasure(const msg_t *msg) {
    return msg->bitpos == 0 ? msg->readpos * 8 - 10 : (msg->readpos - 1) * 8 + msg->bitpos - 10;
}

// Integral values with t + 4096 in 0..8191 have a 13-bit form.
static int MSG_SmallIntegral(float f, int *t) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // It has to come before the cast, since converting an out-of-range float to int is undefined.
    if (!(f >= -(float)FLOAT_INT_BIAS && f < (float)FLOAT_INT_BIAS)) return 0;
    int i = (int)f;
    // A fraction is lost in the cast, so 2.5 becomes 2, compares unequal and takes the 32-bit
    // form. Negative zero passes with t = 0 and arrives as plain zero.
    if ((float)i != f) return 0;
    *t = i;
    return 1;
}

// ---------------------------------------------------------------- user commands

static void MSG_WriteDeltaKey(msg_t *msg, int key, int oldValue, int newValue, int bits) {
    // An unchanged value costs one flag bit and is not mixed with the key; the reader takes it
    // from its own old command.
    if (oldValue == newValue) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, newValue ^ key, bits);
}

// Undoes MSG_WriteDeltaKey. Only the low bits of the XORed value were sent, so the key is cut to
// the same width first; otherwise its upper bits would end up in the result. The shift needs a
// width below 32, and the callers use 8 and 16.
static int MSG_ReadDeltaKey(msg_t *msg, int key, int oldValue, int bits) {
    if (!MSG_ReadBits(msg, 1)) return oldValue;
    return MSG_ReadBits(msg, bits) ^ (key & (int)((1u << bits) - 1));
}

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, const user_cmd_t *to) {
    int delta = to->time - from->time;
    // A step of 0 to 255 goes as one byte: from 1000 to 1016 sends 16. A step backwards or a
    // longer one sends the full time instead, so the reader needs no range check.
    if (delta >= 0 && delta < 256) {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, delta, 8);
    } else {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to->time, 32);
    }
    // Time is left out of this comparison because it has already been sent. A command that repeats
    // the last one with a short step takes 10 bits: the time flag, 8 bits of step and this zero
    // flag.
    if (from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] && from->angles[2] == to->angles[2] &&
        from->forwardMove == to->forwardMove && from->rightMove == to->rightMove && from->upMove == to->upMove &&
        from->buttons == to->buttons && from->weapon == to->weapon) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    // Mixing in the new time makes equal values look different from one command to the next. The
    // reader can form the same key only because the time goes first and unmasked.
    key ^= to->time;
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteDeltaKey(msg, key, from->angles[0], to->angles[0], 16);
    MSG_WriteDeltaKey(msg, key, from->angles[1], to->angles[1], 16);
    MSG_WriteDeltaKey(msg, key, from->angles[2], to->angles[2], 16);
    MSG_WriteDeltaKey(msg, key, from->forwardMove, to->forwardMove, 8);
    MSG_WriteDeltaKey(msg, key, from->rightMove, to->rightMove, 8);
    MSG_WriteDeltaKey(msg, key, from->upMove, to->upMove, 8);
    MSG_WriteDeltaKey(msg, key, from->buttons, to->buttons, 16);
    MSG_WriteDeltaKey(msg, key, from->weapon, to->weapon, 8);
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const user_cmd_t *from, user_cmd_t *to) {
    if (MSG_ReadBits(msg, 1))
        to->time = from->time + MSG_ReadBits(msg, 8);
    else
        to->time = MSG_ReadBits(msg, 32);
    // The time must be complete by now, as it is part of the key. The reads below follow the
    // writer's order and widths exactly; a mismatch would shift everything after it in the
    // message.
    if (MSG_ReadBits(msg, 1)) {
        key ^= to->time;
        to->angles[0] = MSG_ReadDeltaKey(msg, key, from->angles[0], 16);
        to->angles[1] = MSG_ReadDeltaKey(msg, key, from->angles[1], 16);
        to->angles[2] = MSG_ReadDeltaKey(msg, key, from->angles[2], 16);
        // The 8 bits come back without a sign, so the cast restores it: 0x81 is 129 as read and
        // -127 as a move.
        to->forwardMove = (signed char)MSG_ReadDeltaKey(msg, key, from->forwardMove, 8);
        to->rightMove = (signed char)MSG_ReadDeltaKey(msg, key, from->rightMove, 8);
        to->upMove = (signed char)MSG_ReadDeltaKey(msg, key, from->upMove, 8);
        to->buttons = MSG_ReadDeltaKey(msg, key, from->buttons, 16);
        to->weapon = (unsigned char)MSG_ReadDeltaKey(msg, key, from->weapon, 8);
    } else {
        to->angles[0] = from->angles[0];
        to->angles[1] = from->angles[1];
        to->angles[2] = from->angles[2];
        to->forwardMove = from->forwardMove;
        to->rightMove = from->rightMove;
        to->upMove = from->upMove;
        to->buttons = from->buttons;
        to->weapon = from->weapon;
    }
}

// ---------------------------------------------------------------- entities

namespace {

// Where the array may run out: every field through MSG_WriteBits, which stops at its end.
struct MessageFieldWriter {
    msg_t *msg;
    void bits(int value, int n) { MSG_WriteBits(msg, value, n); }
};

// Where the array has room for a whole record's worst case.
struct WordFieldWriter {
    // Holds the position while the writing is under way, so the message is up to date only after
    // MSG_EndWordWriter has taken it back.
    msg_word_writer_t w;
    void bits(int value, int n) { MSG_WordWriteBits(&w, value, n); }
};

// An entity's header and changed fields, the first lc of the table.
template <class Writer>
inline void MSG_WriteEntityFields(Writer &out, const int *fw, const int *tw, int number, int lc) {
    // The caller of MSG_ReadDeltaEntity has already taken the number; that function starts at the
    // next two flags, 0 for not removed and 1 for fields following.
    out.bits(number, ENTITYNUM_BITS);
    out.bits(0, 1);
    out.bits(1, 1);
    out.bits(lc, 8);
    for (int i = 0; i < lc; i++) {
        const delta_field_t *field = &msg_entityFields[i];
        int value = tw[field->word];
        // Words are compared as integers, even for floats, so a NaN with the same bits counts as
        // unchanged.
        if (fw[field->word] == value) {
            out.bits(0, 1);
            continue;
        }
        out.bits(1, 1);
        // A float has three forms after its changed flag: 0 for zero, 1 0 and 13 bits for a small
        // whole number, 1 1 and the raw 32 bits for the rest. With the changed flag they take 2,
        // 16 and 35 bits.
        if (field->bits == 0) {
            float f = Com_BitsFloat(value);
            int t;
            if (f == 0.0f) {
                out.bits(0, 1);
            } else if (MSG_SmallIntegral(f, &t)) {
                out.bits(1, 1);
                out.bits(0, 1);
                out.bits(t + FLOAT_INT_BIAS, FLOAT_INT_BITS);
            } else {
                out.bits(1, 1);
                out.bits(1, 1);
                out.bits(value, 32);
            }
        } else if (value == 0) {
            // Integers have a short form for zero as well, so a field that falls back to 0 costs
            // two bits whatever its width.
            out.bits(0, 1);
        } else {
            out.bits(1, 1);
            out.bits(value, field->bits);
        }
    }
}

// The most an entity's header and fields can cover: 20 header bits, and per field a flag,
// two float bits and 32 bits through the code.
constexpr int kEntityFieldsBytes = (20 + ENTITY_FIELD_COUNT * (3 + 8 * MSG_WORD_FIELD_BYTES) + 7) / 8;

// The number of fields up to each word's own (0 for the number, which is sent apart).
struct EntityFieldCounts {
    // Indexed by word, not by table row. For example, event is the tenth row, so its word holds
    // 10: a change there means ten rows must be sent.
    uint8_t throughWord[sizeof(entity_state_t) / 4] = {};
    EntityFieldCounts() {
        for (int i = 0; i < ENTITY_FIELD_COUNT; i++) throughWord[msg_entityFields[i].word] = (uint8_t)(i + 1);
    }
};
// Filled from msg_entityFields during static initialisation, so a reordered table needs no edit
// here.
const EntityFieldCounts s_entityFieldCounts;

// A bit for each of the two records' 52 words that differs: words 0-31 in low, the rest
// in high.
inline void MSG_DifferingWords(const entity_state_t *a, const entity_state_t *b, unsigned *low, unsigned *high) {
    static_assert(sizeof(entity_state_t) == 13 * 16, "entity records are read 16 bytes at a time");
    const __m128i *pa = (const __m128i *)a, *pb = (const __m128i *)b;
    unsigned same[2] = {0, 0};
    for (int k = 0; k < 13; k++) {
        // Unaligned loads, as the records need not start on a 16-byte boundary. Equal words become
        // all ones, and the movemask reduces them to four bits; block 9, words 36 to 39, lands in
        // bits 4 to 7 of the second mask.
        __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(pa + k), _mm_loadu_si128(pb + k));
        same[k >> 3] |= (unsigned)_mm_movemask_ps(_mm_castsi128_ps(eq)) << (4 * (k & 7));
    }
    *low = ~same[0];
    *high = ~same[1] & 0xfffffu;
}

}   // namespace

// Writes one of four results: nothing, a removal, a bare header for a forced but unchanged entity,
// or a header with fields. A null to means removal, and a null from means a comparison against an
// all-zero record.
void MSG_WriteDeltaEntity(msg_t *msg, const entity_state_t *from, const entity_state_t *to, int force) {
    static const entity_state_t zero = {};
    if (!to) {
        if (!from) return;
        MSG_WriteBits(msg, from->number, ENTITYNUM_BITS);
        MSG_WriteBits(msg, 1, 1);
        return;
    }
    if (!from) from = &zero;
    if (to->number < 0 || to->number >= MAX_ENTITY_NUMBERS) {
        Com_RaiseError(ERROR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    }
    // Most entities of a snapshot did not change: one pass over the words says so, and
    // otherwise names the few that did, whose last field in the table ends the run.
    unsigned low, high;
    MSG_DifferingWords(from, to, &low, &high);
    // Nothing at all is written here, not even the number, so an unchanged entity takes no space
    // in the message.
    if (!force && !low && !high) return;
    const int *fw = (const int *)from;
    const int *tw = (const int *)to;
    int lc = 0;
    // Clearing the lowest set bit on each turn visits just the changed words. The loop condition
    // also keeps zero away from __builtin_ctz, whose result is undefined for it. The words come in
    // memory order, not table order, hence the running maximum.
    for (; low; low &= low - 1) {
        int count = s_entityFieldCounts.throughWord[__builtin_ctz(low)];
        if (count > lc) lc = count;
    }
    for (; high; high &= high - 1) {
        int count = s_entityFieldCounts.throughWord[32 + __builtin_ctz(high)];
        if (count > lc) lc = count;
    }
    // Reached with no difference under force, or when only the number differs, as its count is 0.
    if (lc == 0) {
        if (!force) return;
        MSG_WriteBits(msg, to->number, ENTITYNUM_BITS);
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    // The word writer is used only if the worst case fits, a check made once for the whole record.
    // Both branches run the same template, so they pass the same values and widths.
    if (MSG_HasWordRoom(msg, kEntityFieldsBytes)) {
        WordFieldWriter out{MSG_BeginWordWriter(msg)};
        MSG_WriteEntityFields(out, fw, tw, to->number, lc);
        MSG_EndWordWriter(msg, &out.w);
    } else {
        MessageFieldWriter out{msg};
        MSG_WriteEntityFields(out, fw, tw, to->number, lc);
    }
}

// The number comes from the caller, which has already read it from the message. On a removal, to
// is cleared and marked with ENTITYNUM_NONE, so it no longer carries its old number.
void MSG_ReadDeltaEntity(msg_t *msg, const entity_state_t *from, entity_state_t *to, int number) {
    static const entity_state_t zero = {};
    if (!from) from = &zero;
    if (number < 0 || number >= MAX_ENTITY_NUMBERS) {
        Com_RaiseError(ERROR_DROP, "Bad delta entity number: %i", number);
    }
    int shownet = MSG_ShowNet();
    // -1 prints entities only and -2 player states only; 2 and above print both.
    int print = shownet >= 2 || shownet == -1;
    int startBits = MSG_BitMeasure(msg);

    if (MSG_ReadBits(msg, 1) == 1) {
        memset(to, 0, sizeof(*to));
        to->number = ENTITYNUM_NONE;
        if (print) Com_ConsolePrint("%3i: #%-3i remove\n", msg->readpos, number);
        return;
    }
    if (MSG_ReadBits(msg, 1) == 0) {
        *to = *from;
        to->number = number;
        return;
    }
    int lc = MSG_ReadByte(msg);
    // Eight bits can announce up to 255 fields, far beyond the table, so the count is refused
    // before it limits the loop that indexes msg_entityFields.
    if (lc < 0 || lc > ENTITY_FIELD_COUNT) {
        Com_RaiseError(ERROR_DROP, "MSG_ReadDeltaEntity: invalid field count %i", lc);
    }
    if (print) Com_ConsolePrint("%3i: #%-3i ", msg->readpos, number);

    // Fill a local copy first: from and to may be the same record.
    entity_state_t result = *from;
    // Set by hand because the table has no row for it; the copied record still carries the number
    // of from, which may be 0 for the empty baseline.
    result.number = number;
    const int *fw = (const int *)from;
    int *rw = (int *)&result;
    for (int i = 0; i < lc; i++) {
        const delta_field_t *field = &msg_entityFields[i];
        if (!MSG_ReadBits(msg, 1)) {
            rw[field->word] = fw[field->word];
            continue;
        }
        if (field->bits == 0) {
            if (MSG_ReadBits(msg, 1) == 0) {
                rw[field->word] = 0;
            } else if (MSG_ReadBits(msg, 1) == 0) {
                int t = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
                // The record is filled as int words, so the float's bit pattern is stored;
                // assigning t itself would leave an integer where a float is expected.
                rw[field->word] = Com_FloatBits((float)t);
                if (print) Com_ConsolePrint("%s:%i ", field->name, t);
            } else {
                rw[field->word] = MSG_ReadBits(msg, 32);
                if (print) Com_ConsolePrint("%s:%f ", field->name, Com_BitsFloat(rw[field->word]));
            }
        } else if (MSG_ReadBits(msg, 1) == 0) {
            rw[field->word] = 0;
        } else {
            rw[field->word] = MSG_ReadBits(msg, field->bits);
            if (print) Com_ConsolePrint("%s:%i ", field->name, rw[field->word]);
        }
    }
    *to = result;
    if (print) Com_ConsolePrint(" (%i bits)\n", MSG_BitMeasure(msg) - startBits);
}

// ---------------------------------------------------------------- player states

static void MSG_ArrayMasks(const player_state_t *from, const player_state_t *to, int masks[4]) {
    // The group order here, stats, persistant, ammo, powerups, is the order on the wire and must
    // match the lists in MSG_WritePlayerFields and MSG_ReadDeltaPlayerstate.
    const int *groups[4][2] = {{from->stats, to->stats},
                               {from->persistant, to->persistant},
                               {from->ammo, to->ammo},
                               {from->powerups, to->powerups}};
    for (int g = 0; g < 4; g++) {
        masks[g] = 0;
        for (int i = 0; i < 16; i++) {
            // Bit i stands for element i: changes in elements 0 and 3 give the mask 9.
            if (groups[g][0][i] != groups[g][1][i]) masks[g] |= 1 << i;
        }
    }
}

namespace {

// A player state's count, changed fields and array groups.
template <class Writer>
inline void MSG_WritePlayerFields(Writer &out, const player_state_t *from, const player_state_t *to, int lc,
                                  const int masks[4]) {
    const int *fw = (const int *)from;
    const int *tw = (const int *)to;
    out.bits(lc, 8);
    for (int i = 0; i < lc; i++) {
        const delta_field_t *field = &msg_playerFields[i];
        int value = tw[field->word];
        if (fw[field->word] == value) {
            out.bits(0, 1);
            continue;
        }
        out.bits(1, 1);
        if (field->bits == 0) {
            int t;
            // Unlike entities, player floats have no separate form for zero, which goes as the
            // small whole number 0, sent as 4096. Integers below have no zero flag either, so the
            // two readers cannot share their field loops.
            if (MSG_SmallIntegral(Com_BitsFloat(value), &t)) {
                out.bits(0, 1);
                out.bits(t + FLOAT_INT_BIAS, FLOAT_INT_BITS);
            } else {
                out.bits(1, 1);
                out.bits(value, 32);
            }
        } else {
            // For a width of -16 the writer sends 16 bits.
            out.bits(value, field->bits < 0 ? -field->bits : field->bits);
        }
    }

    // One bit covers the usual case of four unchanged arrays. Otherwise each group has its own
    // flag, then a 16-bit mask, then the changed elements from the lowest index up.
    if (!masks[0] && !masks[1] && !masks[2] && !masks[3]) {
        out.bits(0, 1);
        return;
    }
    out.bits(1, 1);
    const int *values[4] = {to->stats, to->persistant, to->ammo, to->powerups};
    for (int g = 0; g < 4; g++) {
        if (!masks[g]) {
            out.bits(0, 1);
            continue;
        }
        out.bits(1, 1);
        out.bits(masks[g], 16);
        for (int i = 0; i < 16; i++) {
            if (!(masks[g] & (1 << i))) continue;
            // The first three groups send the low 16 bits of an element, so larger values do not
            // survive; powerups go in full. The reader matches this with MSG_ReadShort and
            // MSG_ReadLong.
            out.bits(values[g][i], g < 3 ? 16 : 32);
        }
    }
}

// The most a player state can cover: the count, per field a flag, a float bit and 32 bits
// through the code, and four groups of a flag, a mask and sixteen 32-bit values.
constexpr int kPlayerFieldsBytes =
    (8 * (1 + MSG_WORD_FIELD_BYTES) + PLAYER_FIELD_COUNT * (2 + 8 * MSG_WORD_FIELD_BYTES) + 1 +
     4 * (1 + 8 * MSG_WORD_FIELD_BYTES + 16 * 8 * MSG_WORD_FIELD_BYTES) + 7) /
    8;

}   // namespace

// Something is written even when nothing changed: a count of 0 and a zero flag for the arrays, 9
// bits in all. There is no number and no removal flag, and to must not be null.
void MSG_WriteDeltaPlayerstate(msg_t *msg, const player_state_t *from, const player_state_t *to) {
    static const player_state_t zero = {};
    if (!from) from = &zero;
    const int *fw = (const int *)from;
    const int *tw = (const int *)to;
    int lc = 0;
    for (int i = 0; i < PLAYER_FIELD_COUNT; i++) {
        int w = msg_playerFields[i].word;
        // The last hit wins: if only velocity[2] changed, the eleventh row, lc is 11 and ten zero
        // flags go ahead of it.
        if (fw[w] != tw[w]) lc = i + 1;
    }
    int masks[4];
    MSG_ArrayMasks(from, to, masks);
    if (MSG_HasWordRoom(msg, kPlayerFieldsBytes)) {
        WordFieldWriter out{MSG_BeginWordWriter(msg)};
        MSG_WritePlayerFields(out, from, to, lc, masks);
        MSG_EndWordWriter(msg, &out.w);
    } else {
        MessageFieldWriter out{msg};
        MSG_WritePlayerFields(out, from, to, lc, masks);
    }
}

void MSG_ReadDeltaPlayerstate(msg_t *msg, const player_state_t *from, player_state_t *to) {
    static const player_state_t zero = {};
    if (!from) from = &zero;
    int shownet = MSG_ShowNet();
    int print = shownet >= 2 || shownet == -2;
    int startBits = MSG_BitMeasure(msg);
    if (print) Com_ConsolePrint("%3i: playerstate ", msg->readpos);

    // Starting from the old copy gives unchanged fields, rows past the count and unmasked array
    // elements their values without further work. It also lets from and to be the same record.
    player_state_t result = *from;
    int lc = MSG_ReadByte(msg);
    if (lc < 0 || lc > PLAYER_FIELD_COUNT) {
        Com_RaiseError(ERROR_DROP, "MSG_ReadDeltaPlayerstate: invalid field count %i", lc);
    }
    int *rw = (int *)&result;
    for (int i = 0; i < lc; i++) {
        const delta_field_t *field = &msg_playerFields[i];
        if (!MSG_ReadBits(msg, 1)) continue;
        if (field->bits == 0) {
            if (MSG_ReadBits(msg, 1) == 0) {
                int t = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
                rw[field->word] = Com_FloatBits((float)t);
                if (print) Com_ConsolePrint("%s:%i ", field->name, t);
            } else {
                rw[field->word] = MSG_ReadBits(msg, 32);
                if (print) Com_ConsolePrint("%s:%f ", field->name, Com_BitsFloat(rw[field->word]));
            }
        } else {
            // The width is passed with its sign, unlike in the writer, so MSG_ReadBits can tell
            // the negative widths apart.
            rw[field->word] = MSG_ReadBits(msg, field->bits);
            if (print) Com_ConsolePrint("%s:%i ", field->name, rw[field->word]);
        }
    }

    if (MSG_ReadBits(msg, 1)) {
        static const char *names[4] = {"PS_STATS", "PS_PERSISTANT", "PS_AMMO", "PS_POWERUPS"};
        int *values[4] = {result.stats, result.persistant, result.ammo, result.powerups};
        for (int g = 0; g < 4; g++) {
            if (!MSG_ReadBits(msg, 1)) continue;
            if (shownet == 4) Com_ConsolePrint("%s ", names[g]);
            int mask = MSG_ReadBits(msg, 16);
            for (int i = 0; i < 16; i++) {
                // Elements without a mask bit have no data in the message, so reading one for them
                // would misplace all that follows.
                if (!(mask & (1 << i))) continue;
                values[g][i] = g < 3 ? MSG_ReadShort(msg) : MSG_ReadLong(msg);
            }
        }
    }
    *to = result;
    if (print) Com_ConsolePrint(" (%i bits)\n", MSG_BitMeasure(msg) - startBits);
}
