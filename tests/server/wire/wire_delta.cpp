// Delta readers of entity and player states, the keyed user-command writer, and the
// server-side writers that tests use to make input. Rows are in wire order.
#include "tests/server/wire/wire_codec.h"

#include <string.h>

namespace wire {

// #f keeps the member path as text, and the tests look rows up by that text.
#define ES(f, b) \
    { #f, (int)offsetof(entity_state_t, f), b }
#define PS(f, b) \
    { #f, (int)offsetof(player_state_t, f), b }

// The row index is part of the protocol: a delta sends a count of rows and then one changed flag
// per row from the front, with no names. Moving a row or altering a width misreads what follows
// it. number has no row, because the reader and writer handle it separately.
const DeltaField kEntityFields[51] = {
    ES(pos.trTime, 32),      ES(pos.trBase[0], 0),    ES(pos.trBase[1], 0),
    ES(pos.trDelta[0], 0),   ES(pos.trDelta[1], 0),   ES(pos.trBase[2], 0),
    ES(apos.trBase[1], 0),   ES(pos.trDelta[2], 0),   ES(apos.trBase[0], 0),
    ES(event, 10),           ES(angles2[1], 0),       ES(eType, 8),
    ES(torsoAnim, 8),        ES(eventParm, 8),        ES(legsAnim, 8),
    ES(groundEntityNum, 10), ES(pos.trType, 8),       ES(eFlags, 19),
    ES(otherEntityNum, 10),  ES(weapon, 8),           ES(clientNum, 8),
    ES(angles[1], 0),        ES(pos.trDuration, 32),  ES(apos.trType, 8),
    ES(origin[0], 0),        ES(origin[1], 0),        ES(origin[2], 0),
    ES(solid, 24),           ES(powerups, 16),        ES(modelindex, 8),
    ES(otherEntityNum2, 10), ES(loopSound, 8),        ES(generic1, 8),
    ES(origin2[2], 0),       ES(origin2[0], 0),       ES(origin2[1], 0),
    ES(modelindex2, 8),      ES(angles[0], 0),        ES(time, 32),
    ES(apos.trTime, 32),     ES(apos.trDuration, 32), ES(apos.trBase[2], 0),
    ES(apos.trDelta[0], 0),  ES(apos.trDelta[1], 0),  ES(apos.trDelta[2], 0),
    ES(time2, 32),           ES(angles[2], 0),        ES(angles2[0], 0),
    ES(angles2[2], 0),       ES(constantLight, 32),   ES(frame, 16),
};

// A negative width makes the reader extend the sign, as weaponTime needs. The arrays stats,
// persistant, ammo and powerups have no rows; they follow the rows behind their own masks.
const DeltaField kPlayerFields[48] = {
    PS(commandTime, 32),     PS(origin[0], 0),       PS(origin[1], 0),        PS(bobCycle, 8),
    PS(velocity[0], 0),      PS(velocity[1], 0),     PS(viewangles[1], 0),    PS(viewangles[0], 0),
    PS(weaponTime, -16),     PS(origin[2], 0),       PS(velocity[2], 0),      PS(legsTimer, 8),
    PS(pm_time, -16),        PS(eventSequence, 16),  PS(torsoAnim, 8),        PS(movementDir, 4),
    PS(events[0], 8),        PS(legsAnim, 8),        PS(events[1], 8),        PS(pm_flags, 16),
    PS(groundEntityNum, 10), PS(weaponstate, 4),     PS(eFlags, 16),          PS(externalEvent, 10),
    PS(gravity, 16),         PS(speed, 16),          PS(delta_angles[1], 16), PS(externalEventParm, 8),
    PS(viewheight, -8),      PS(damageEvent, 8),     PS(damageYaw, 8),        PS(damagePitch, 8),
    PS(damageCount, 8),      PS(generic1, 8),        PS(pm_type, 8),          PS(delta_angles[0], 16),
    PS(delta_angles[2], 16), PS(torsoTimer, 12),     PS(eventParms[0], 8),    PS(eventParms[1], 8),
    PS(clientNum, 8),        PS(weapon, 5),          PS(viewangles[2], 0),    PS(grapplePoint[0], 0),
    PS(grapplePoint[1], 0),  PS(grapplePoint[2], 0), PS(jumppad_ent, 10),     PS(loopSound, 16),
};

#undef ES
#undef PS

namespace {

int32_t &Word(void *record, int offset) { return *(int32_t *)((uint8_t *)record + offset); }
// The writers compare these words, not floats, so +0.0 and -0.0 count as different while two equal
// NaN patterns count as unchanged.
int32_t Word(const void *record, int offset) {
    int32_t v;
    memcpy(&v, (const uint8_t *)record + offset, 4);
    return v;
}

float AsFloat(int32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}

int32_t FromFloat(float f) {
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}

constexpr int kFloatIntBits = 13;
// 4096, added before sending so that the range starts at 0: -4096 travels as 0, 0 as 4096 and 4095
// as 8191.
constexpr int kFloatIntBias = 1 << (kFloatIntBits - 1);

// The 13-bit form carries floats that are whole numbers from -4096 to 4095.
bool SmallIntegral(float f, int *biased) {
    if (!(f > -8192.0f && f < 8192.0f)) return false;   // also keeps NaN out of the cast
    int t = (int)f;
    // The cast drops the fraction, so 0.5 becomes 0 and fails here. -0.0 compares equal to 0 and
    // passes, which loses its sign.
    if ((float)t != f) return false;
    if (t + kFloatIntBias < 0 || t + kFloatIntBias >= (1 << kFloatIntBits)) return false;
    *biased = t + kFloatIntBias;
    return true;
}

// After the changed bit (and, for entities, the non-zero bit): the 13-bit or the 32-bit form.
void WriteFloatBody(Message &msg, int32_t w) {
    int biased;
    if (SmallIntegral(AsFloat(w), &biased)) {
        msg.writeBits(0, 1);
        msg.writeBits(biased, kFloatIntBits);
    } else {
        msg.writeBits(1, 1);
        msg.writeBits(w, 32);
    }
}

// Returns the bit pattern rather than a float so that callers can store it through Word like an
// integer. A 13-bit 4097 becomes 1.0f.
int32_t ReadFloatBody(Message &msg) {
    if (msg.readBits(1) == 0) return FromFloat((float)(msg.readBits(kFloatIntBits) - kFloatIntBias));
    return msg.readBits(32);
}

}   // namespace

// Reads a removal bit, a changes bit, a row count and then the rows. A refused number or count
// leaves to untouched, and from and to may be the same record because the rows are applied to a
// copy.
void ReadDeltaEntity(Message &msg, const entity_state_t *from, entity_state_t *to, int number) {
    static const entity_state_t zero{};
    if (!from) from = &zero;
    if (number < 0 || number >= MAX_ENTITY_NUMBERS)
        throw WireError("Bad delta entity number: " + std::to_string(number));
    if (msg.readBits(1) == 1) {
        memset(to, 0, sizeof(*to));
        to->number = ENTITYNUM_NONE;
        return;
    }
    if (msg.readBits(1) == 0) {
        *to = *from;
        to->number = number;
        return;
    }
    int lc = msg.readByte();
    // readByte gives -1 past the end, so the lower bound catches a message cut short. The upper
    // bound keeps the loop inside the table.
    if (lc < 0 || lc > 51) throw WireError("entity delta with " + std::to_string(lc) + " fields");
    entity_state_t result = *from;
    for (int i = 0; i < lc; i++) {
        const DeltaField &f = kEntityFields[i];
        if (msg.readBits(1) == 0) continue;
        if (f.bits == 0) {
            // A second bit of 0 stands for zero without a body. The word 0 is also +0.0, so the
            // same shortcut serves floats and integers.
            Word(&result, f.offset) = msg.readBits(1) == 0 ? 0 : ReadFloatBody(msg);
        } else {
            Word(&result, f.offset) = msg.readBits(1) == 0 ? 0 : msg.readBits(f.bits);
        }
    }
    result.number = number;
    *to = result;
}

// There is no removal or no-change bit as for entities, so the count byte comes first.
void ReadDeltaPlayerstate(Message &msg, const player_state_t *from, player_state_t *to) {
    static const player_state_t zero{};
    if (!from) from = &zero;
    player_state_t result = *from;
    int lc = msg.readByte();
    if (lc < 0 || lc > 48) throw WireError("player delta with " + std::to_string(lc) + " fields");
    for (int i = 0; i < lc; i++) {
        const DeltaField &f = kPlayerFields[i];
        if (msg.readBits(1) == 0) continue;
        // No zero bit here: a changed row goes straight to its body, so a float 0 arrives in the
        // 13-bit form as 4096.
        Word(&result, f.offset) = f.bits == 0 ? ReadFloatBody(msg) : msg.readBits(f.bits);
    }
    if (msg.readBits(1)) {
        // This is the wire order. The stream carries only a flag and a mask per array, so swapping
        // two would put values in the wrong one without an error.
        int *groups[4] = {result.stats, result.persistant, result.ammo, result.powerups};
        for (int g = 0; g < 4; g++) {
            if (!msg.readBits(1)) continue;
            // Bit i announces entry i, lowest first: mask 0x0008 means one value, for entry 3.
            int mask = msg.readBits(16);
            for (int i = 0; i < 16; i++)
                if (mask & (1 << i)) groups[g][i] = g < 3 ? msg.readShort() : msg.readLong();
        }
    }
    *to = result;
}

// The time goes first and unkeyed, because the receiver needs it to form k for the remaining
// fields.
void WriteDeltaUsercmdKey(Message &msg, int key, const user_cmd_t *from, const user_cmd_t *to) {
    // Unsigned subtraction sends a step back in time to the long form: 999 - 1000 wraps to
    // 4294967295, well above 255.
    unsigned diff = (unsigned)(to->time - from->time);
    if (diff < 256) {
        msg.writeBits(1, 1);
        msg.writeBits((int)diff, 8);
    } else {
        msg.writeBits(0, 1);
        msg.writeBits(to->time, 32);
    }
    // This list must cover the same fields as the calls below; a field missing here would be
    // dropped whenever it alone changed.
    if (from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] && from->angles[2] == to->angles[2] &&
        from->forwardMove == to->forwardMove && from->rightMove == to->rightMove && from->upMove == to->upMove &&
        from->buttons == to->buttons && from->weapon == to->weapon) {
        msg.writeBits(0, 1);
        return;
    }
    msg.writeBits(1, 1);
    int k = key ^ to->time;
    // The changed test uses the plain values; only the sent value is keyed. Just the low bits of
    // the XOR go out, so the receiver undoes it with the same low bits of k.
    auto field = [&](int oldValue, int newValue, int bits) {
        if (oldValue == newValue) {
            msg.writeBits(0, 1);
        } else {
            msg.writeBits(1, 1);
            msg.writeBits(newValue ^ k, bits);
        }
    };
    field(from->angles[0], to->angles[0], 16);
    field(from->angles[1], to->angles[1], 16);
    field(from->angles[2], to->angles[2], 16);
    field(from->forwardMove, to->forwardMove, 8);
    field(from->rightMove, to->rightMove, 8);
    field(from->upMove, to->upMove, 8);
    field(from->buttons, to->buttons, 16);
    field(from->weapon, to->weapon, 8);
}

void WriteDeltaEntity(Message &msg, const entity_state_t *from, const entity_state_t *to, bool force) {
    static const entity_state_t zero{};
    // A null to means removal: from supplies the number and a 1 follows. With both null nothing is
    // written.
    if (!to) {
        if (from) {
            msg.writeBits(from->number, ENTITYNUM_BITS);
            msg.writeBits(1, 1);
        }
        return;
    }
    if (!from) from = &zero;
    // Ends one past the last differing row, so trailing equal rows cost nothing. With just frame
    // changed it is 51.
    int lc = 0;
    for (int i = 0; i < 51; i++)
        if (Word(from, kEntityFields[i].offset) != Word(to, kEntityFields[i].offset)) lc = i + 1;
    if (lc == 0) {
        // A difference in number alone isn't seen, as it has no row. With force the output is the
        // number and two 0 bits, which the reader turns into a copy of the baseline.
        if (!force) return;
        msg.writeBits(to->number, ENTITYNUM_BITS);
        msg.writeBits(0, 1);
        msg.writeBits(0, 1);
        return;
    }
    // The number comes first because ReadDeltaEntity expects its caller to have taken it already.
    msg.writeBits(to->number, ENTITYNUM_BITS);
    msg.writeBits(0, 1);
    msg.writeBits(1, 1);
    msg.writeByte(lc);
    for (int i = 0; i < lc; i++) {
        const DeltaField &f = kEntityFields[i];
        int32_t w = Word(to, f.offset);
        if (Word(from, f.offset) == w) {
            msg.writeBits(0, 1);
            continue;
        }
        msg.writeBits(1, 1);
        if (f.bits != 0) {
            if (w == 0) {
                msg.writeBits(0, 1);
            } else {
                msg.writeBits(1, 1);
                // Bits above the row's width are cut, so a value must fit for the reader to get it
                // back.
                msg.writeBits(w, f.bits);
            }
            continue;
        }
        if (AsFloat(w) == 0.0f) {   // either sign; the receiver stores +0.0
            msg.writeBits(0, 1);
            continue;
        }
        msg.writeBits(1, 1);
        WriteFloatBody(msg, w);
    }
}

// Equal states still produce a count of 0 and a clear array bit, since ReadDeltaPlayerstate reads
// both in every case.
void WriteDeltaPlayerstate(Message &msg, const player_state_t *from, const player_state_t *to) {
    static const player_state_t zero{};
    if (!from) from = &zero;
    int lc = 0;
    for (int i = 0; i < 48; i++)
        if (Word(from, kPlayerFields[i].offset) != Word(to, kPlayerFields[i].offset)) lc = i + 1;
    msg.writeByte(lc);
    for (int i = 0; i < lc; i++) {
        const DeltaField &f = kPlayerFields[i];
        int32_t w = Word(to, f.offset);
        if (Word(from, f.offset) == w) {
            msg.writeBits(0, 1);
            continue;
        }
        msg.writeBits(1, 1);
        if (f.bits != 0)
            msg.writeBits(w, f.bits);
        else
            WriteFloatBody(msg, w);
    }
    const int *fromGroups[4] = {from->stats, from->persistant, from->ammo, from->powerups};
    const int *toGroups[4] = {to->stats, to->persistant, to->ammo, to->powerups};
    int masks[4] = {0, 0, 0, 0};
    for (int g = 0; g < 4; g++)
        for (int i = 0; i < 16; i++)
            if (fromGroups[g][i] != toGroups[g][i]) masks[g] |= 1 << i;
    if (!(masks[0] | masks[1] | masks[2] | masks[3])) {
        msg.writeBits(0, 1);
        return;
    }
    msg.writeBits(1, 1);
    for (int g = 0; g < 4; g++) {
        if (!masks[g]) {
            msg.writeBits(0, 1);
            continue;
        }
        msg.writeBits(1, 1);
        msg.writeBits(masks[g], 16);
        // Values go in rising entry order with no index; the mask alone tells the reader where
        // each belongs.
        for (int i = 0; i < 16; i++)
            if (masks[g] & (1 << i)) msg.writeBits(toGroups[g][i], g < 3 ? 16 : 32);
    }
}

}   // namespace wire
