// One-shot channels, looping sounds and their placement around the listener.
//
// Entity numbers and positions come from the client game module: every number is checked
// against the 1024 records before it indexes them, and a position that is not a finite
// number, or a loop that sits on the listener's own position, gives no Doppler ratio.
#include "sound/snd_local.h"

#include <math.h>

// Decides which sounds play and how loud they are on each side. One-shot sounds take a channel
// from a free list, which S_ResetChannels must set up first, or take over an old one when the list
// is empty. Loops are kept in a table by entity number and turned into a fresh set of loop
// channels at each mix. S_SetListener drives both: it stores the listener, sets the volumes of the
// one-shots again, then mixes the loops.
sound_channel_t s_channels[MAX_CHANNELS];
sound_channel_t s_loopChannels[MAX_CHANNELS];
// Entries of s_loopChannels from this index on are left over from earlier mixes and do not count.
int s_loopChannelCount;
// Indexed by entity number. The position also places one-shots that follow an entity, so it
// matters even when no loop is active.
loop_sound_t s_loopSounds[MAX_LOOP_SOUNDS];

int s_listenerNumber;
vec3_t s_listenerOrigin;
vec3_t s_listenerAxis[3];

namespace {

const int REPEAT_GUARD_MSEC = 50;
const int LISTENER_COPIES = 8;
const int ENTITY_COPIES = 4;
const int KILLABLE_MASTER = 127;
const int REAL_LOOP_MASTER = 90;
// The painter reads this many samples per output sample at most.
const float MAX_DOPPLER_RATIO = 8.0f;

// Head of a list through nextFree; a channel on it has a null sound.
sound_channel_t *freeChannels;
// Goes up with each mix, so a loop's mergedFrame mark goes out of date by itself and needs no
// clearing.
int mergeFrame;

bool Running(void) { return s_soundStarted && !s_soundMuted; }

bool ValidEntity(int entity) { return entity >= 0 && entity < MAX_LOOP_SOUNDS; }

// The handle's record, or null after the warning "^3<caller>: handle %i out of range\n".
sfx_t *SoundOf(const char *caller, int handle) {
    if (handle < 0 || handle >= s_numSfx) {
        Com_ConsolePrint("^3%s: handle %i out of range\n", caller, handle);
        return nullptr;
    }
    return &s_knownSfx[handle];
}

// Null when no channel is free. The caller must give the channel a sound, or it is neither free
// nor playing.
sound_channel_t *TakeFreeChannel(int now) {
    sound_channel_t *ch = freeChannels;
    if (!ch) return nullptr;
    freeChannels = ch->nextFree;
    ch->startedAt = now;
    return ch;
}

// The oldest channel older than now that may be taken over: of this entity (not the
// listener) when ownEntity, else of any entity but the listener; never entity channel 7.
sound_channel_t *OldestTakeover(int entity, int now, bool ownEntity) {
    sound_channel_t *best = nullptr;
    int oldest = now;
    for (sound_channel_t &ch : s_channels) {
        if (ch.entity == s_listenerNumber || ch.entityChannel == PROTECTED_ENTITY_CHANNEL) continue;
        if (ownEntity && ch.entity != entity) continue;
        // Starting from now and comparing strictly, this passes over channels started in the
        // current millisecond.
        if (ch.startedAt < oldest) {
            oldest = ch.startedAt;
            best = &ch;
        }
    }
    return best;
}

// Callers index the loop table right after this, so it relies on Com_RaiseError not returning.
void CheckEntity(const char *caller, int entity) {
    if (!ValidEntity(entity)) Com_RaiseError(ERROR_DROP, "%s: bad entitynum %i", caller, entity);
}

// The entity's loop record set to play the sound this frame, or null when nothing plays.
loop_sound_t *StoreLoop(const char *caller, int entity, const vec3_t origin, const vec3_t velocity, int handle,
                        int killable) {
    if (!Running()) return nullptr;
    CheckEntity(caller, entity);
    sfx_t *sfx = SoundOf(caller, handle);
    if (!sfx) return nullptr;
    // Loading comes before the length test, because the length is checked as that of the loaded
    // sound.
    if (!sfx->loaded) S_LoadIntoMemory(sfx);
    if (!sfx->length) Com_RaiseError(ERROR_DROP, "%s has length 0", sfx->name);
    // One record per entity: a second loop added for the same entity replaces the first.
    loop_sound_t *loop = &s_loopSounds[entity];
    VectorCopy(origin, loop->position);
    VectorCopy(velocity, loop->velocity);
    loop->sound = sfx;
    loop->active = 1;
    loop->killable = killable;
    // Clears what an earlier loop of this entity left behind; S_AddLoopingSound turns it on again
    // when needed.
    loop->dopplerOn = 0;
    return loop;
}

float DistanceSquared(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(a, b, d);
    return DotProduct(d, d);
}

}   // namespace

// Full volume up to SOUND_FULL_VOLUME_RANGE, then a linear fall that reaches silence 1 /
// SOUND_ATTENUATION further out. The results lie between 0 and master as long as the listener's
// axes are unit vectors.
void S_SpatializePoint(const vec3_t origin, int master, int *left, int *right) {
    vec3_t v;
    VectorSubtract(origin, s_listenerOrigin, v);
    float d = VectorNormalize(v);
    d -= SOUND_FULL_VOLUME_RANGE;
    if (d < 0) d = 0;
    d *= SOUND_ATTENUATION;
    float scale = 1.0f - d;
    float leftFactor = 1.0f, rightFactor = 1.0f;
    if (dma.channels != 1) {
        // The cosine between the sound's direction and the listener's left axis. At 0.5 the
        // factors are 0.75 and 0.25, so a near sound with master 127 gives 95 and 31; straight
        // ahead, or at the listener's own place, both sides get 63.
        float r = DotProduct(v, s_listenerAxis[1]);
        leftFactor = 0.5f * (1.0f + r);
        rightFactor = 0.5f * (1.0f - r);
        if (leftFactor < 0) leftFactor = 0;
        if (rightFactor < 0) rightFactor = 0;
    }
    // Written so that a position that is no finite number gives silence.
    float l = (float)master * scale * leftFactor;
    float r = (float)master * scale * rightFactor;
    *left = l > 0 ? (int)l : 0;
    *right = r > 0 ? (int)r : 0;
}

// Must not be called for a channel that is already free: pushing it twice would make the list loop
// back on itself.
void S_FreeChannel(sound_channel_t *ch) {
    ch->sound = nullptr;
    ch->nextFree = freeChannels;
    freeChannels = ch;
}

// One-shots go back to the free list, while loop channels are just emptied, since the next mix
// fills them anew. A null sfx would match the free channels and push them a second time.
void S_StopChannelsOf(const sfx_t *sfx) {
    for (sound_channel_t &ch : s_channels)
        if (ch.sound == sfx) S_FreeChannel(&ch);
    for (sound_channel_t &ch : s_loopChannels)
        if (ch.sound == sfx) ch.sound = nullptr;
}

void S_ResetChannels(void) {
    Com_FillBytes(s_channels, 0, sizeof(s_channels));
    freeChannels = nullptr;
    // Pushing in rising order leaves the last channel at the head, so channels are handed out from
    // the top index down.
    for (int i = 0; i < MAX_CHANNELS; i++) {
        s_channels[i].nextFree = freeChannels;
        freeChannels = &s_channels[i];
    }
    Com_DeveloperPrint("Channel memory manager started\n");
}

// With an origin the sound stays there; with null it follows the entity's position in
// s_loopSounds, which is why the entity number is checked in that case.
void S_StartSound(const vec3_t origin, int entity, int entityChannel, int handle) {
    if (!Running()) return;
    if (!origin && !ValidEntity(entity)) Com_RaiseError(ERROR_DROP, "S_StartSound: bad entitynum %i", entity);
    sfx_t *sfx = SoundOf("S_StartSound", handle);
    if (!sfx) return;
    if (!sfx->loaded) S_LoadIntoMemory(sfx);
    if (s_show->integer == 1) Com_ConsolePrint("%i : %s\n", s_paintedTime, sfx->name);

    int now = Com_CurrentMsec();
    int playing = 0;
    for (sound_channel_t &ch : s_channels) {
        if (ch.sound != sfx || ch.entity != entity) continue;
        // The same sound from the same entity less than 50 ms after its last start is dropped.
        if (now - ch.startedAt < REPEAT_GUARD_MSEC) return;
        playing++;
    }
    // Counts copies already playing, so for an entity other than the listener a fifth copy still
    // starts and a sixth is dropped.
    if (playing > (entity == s_listenerNumber ? LISTENER_COPIES : ENTITY_COPIES)) return;
    sfx->lastUsed = now;

    sound_channel_t *ch = TakeFreeChannel(now);
    if (!ch) {
        // Prefers to cut off the entity's own oldest sound before that of another. For the
        // listener the first search finds nothing, since its channels are protected.
        ch = OldestTakeover(entity, now, true);
        if (!ch) ch = OldestTakeover(entity, now, false);
        if (!ch) {
            Com_ConsolePrint("dropping sound\n");
            return;
        }
        // TakeFreeChannel sets this for a free channel; a channel taken over needs it here, or it
        // would still look old and be the next one taken.
        ch->startedAt = now;
    }
    if (origin) {
        VectorCopy(origin, ch->position);
        ch->hasPosition = 1;
    } else {
        ch->hasPosition = 0;
    }
    ch->entityChannel = entityChannel;
    ch->sound = sfx;
    ch->entity = entity;
    // Full on both sides until the next S_SetListener works out the real volumes.
    ch->masterVolume = 127;
    ch->leftVolume = 127;
    ch->rightVolume = 127;
    ch->firstSample = 0x7FFFFFFF;
    ch->dopplerOn = 0;
}

void S_StartLocalSound(int handle, int entityChannel) {
    if (!Running()) return;
    // Checked here as well so that the warning names this function.
    if (!SoundOf("S_StartLocalSound", handle)) return;
    S_StartSound(nullptr, s_listenerNumber, entityChannel, handle);
}

// The listener must be stored before the loops below, because S_SpatializePoint reads its origin
// and axes.
void S_SetListener(int listenerEntity, const vec3_t origin, const vec3_t axis[3], int inWater) {
    if (!Running()) return;
    CheckEntity("S_SetListener", listenerEntity);
    s_listenerNumber = listenerEntity;
    VectorCopy(origin, s_listenerOrigin);
    for (int i = 0; i < 3; i++) VectorCopy(axis[i], s_listenerAxis[i]);

    for (sound_channel_t &ch : s_channels) {
        if (!ch.sound) continue;
        if (ch.entity == s_listenerNumber) {
            // The listener's own sounds are neither panned nor weakened by distance.
            ch.leftVolume = ch.rightVolume = ch.masterVolume;
        } else {
            // A channel without a position was started with a valid entity.
            const float *at = ch.hasPosition ? ch.position : s_loopSounds[ch.entity].position;
            S_SpatializePoint(at, ch.masterVolume, &ch.leftVolume, &ch.rightVolume);
        }
    }
    S_MixLoopingSounds();
}

// Moves the one-shots that follow this entity, its loop, and, for the listener's number, the point
// the Doppler ratio is measured from.
void S_UpdateEntityPosition(int entity, const vec3_t origin) {
    if (!Running()) return;
    CheckEntity("S_UpdateEntityPosition", entity);
    VectorCopy(origin, s_loopSounds[entity].position);
}

// Adds a loop that the next S_ResetLoopingSounds drops, so it has to be added again after each
// reset to go on.
void S_AddLoopingSound(int entity, const vec3_t origin, const vec3_t velocity, int handle) {
    loop_sound_t *loop = StoreLoop("S_AddLoopingSound", entity, origin, velocity, handle, 1);
    if (!loop) return;
    loop->dopplerRatio = 1.0f;
    loop->prevDopplerRatio = 1.0f;

    if (s_doppler->integer && DotProduct(velocity, velocity) > 0) {
        vec3_t ahead;
        for (int i = 0; i < 3; i++) ahead[i] = loop->position[i] + loop->velocity[i];
        const float *listener = s_loopSounds[s_listenerNumber].position;
        float here = DistanceSquared(loop->position, listener);
        // At the listener's own place the ratio has no value: no pitch change then.
        if (here > 0) {
            // Compares squared distances after and before one step of velocity, divided by 100.
            // From 10 units to 110 it is 12100 / 10000 = 1.21 and Doppler turns on; the distance
            // has to grow more than tenfold for that.
            float ratio = DistanceSquared(ahead, listener) / (here * 100.0f);
            if (isfinite(ratio) && ratio > 1.0f) {
                loop->dopplerOn = 1;
                loop->dopplerRatio = ratio < MAX_DOPPLER_RATIO ? ratio : MAX_DOPPLER_RATIO;
            } else if (isfinite(ratio)) {
                loop->dopplerRatio = ratio;
            }
        }
    }
}

// This loop outlasts a reset without killAll, mixes at the lower master volume and gets no
// Doppler.
void S_AddRealLoopingSound(int entity, const vec3_t origin, const vec3_t velocity, int handle) {
    StoreLoop("S_AddRealLoopingSound", entity, origin, velocity, handle, 0);
}

void S_StopEntityLoop(int entity) {
    if (!Running()) return;
    CheckEntity("S_StopEntityLoop", entity);
    // The position stays, as one-shots of this entity may still be following it.
    s_loopSounds[entity].active = 0;
    s_loopSounds[entity].killable = 0;
}

void S_ResetLoopingSounds(int killAll) {
    if (!Running()) return;
    for (loop_sound_t &loop : s_loopSounds) {
        if (killAll || loop.killable || (loop.sound && loop.sound->length == 0)) {
            loop.active = 0;
            loop.killable = 0;
        }
    }
    // Silences the loop channels until the next mix builds them again from the records still
    // active.
    s_loopChannelCount = 0;
}

// Loops of one sound merge into one channel whose volumes are their sums.
void S_MixLoopingSounds(void) {
    s_loopChannelCount = 0;
    int now = Com_CurrentMsec();
    mergeFrame++;
    for (int i = 0; i < MAX_LOOP_SOUNDS; i++) {
        loop_sound_t *loop = &s_loopSounds[i];
        // A loop already added to an earlier one's channel in this mix must not be heard twice.
        if (!loop->active || loop->mergedFrame == mergeFrame || !loop->sound) continue;
        int leftTotal, rightTotal;
        S_SpatializePoint(loop->position, loop->killable ? KILLABLE_MASTER : REAL_LOOP_MASTER, &leftTotal, &rightTotal);
        loop->sound->lastUsed = now;
        for (int j = i + 1; j < MAX_LOOP_SOUNDS; j++) {
            loop_sound_t *other = &s_loopSounds[j];
            // A channel has a single ratio, so a loop with its own Doppler is not added to
            // another's channel; it gets its own turn as i.
            if (!other->active || other->dopplerOn || other->sound != loop->sound) continue;
            other->mergedFrame = mergeFrame;
            int left, right;
            S_SpatializePoint(other->position, other->killable ? KILLABLE_MASTER : REAL_LOOP_MASTER, &left, &right);
            leftTotal += left;
            rightTotal += right;
            other->sound->lastUsed = now;
        }
        // An inaudible group takes no channel, though its sound still counts as used.
        if (leftTotal == 0 && rightTotal == 0) continue;

        sound_channel_t *ch = &s_loopChannels[s_loopChannelCount];
        // The sums can pass the limit: five near loops straight ahead at 63 a side make 315, cut
        // to 255.
        ch->leftVolume = leftTotal > 255 ? 255 : leftTotal;
        ch->rightVolume = rightTotal > 255 ? 255 : rightTotal;
        ch->masterVolume = 127;
        ch->sound = loop->sound;
        ch->dopplerOn = loop->dopplerOn;
        ch->dopplerRatio = loop->dopplerRatio;
        ch->prevDopplerRatio = loop->prevDopplerRatio;
        // When the channels run out, the loops of higher entity numbers are not heard in this mix.
        if (++s_loopChannelCount == MAX_CHANNELS) break;
    }
}
