// Private declarations of the sound system.
#pragma once

#ifndef BROMAK_INSIDE_SOUND
#error "sound/snd_local.h is private to sound/"
#endif

#include "sound/sound.h"
#include "core/core.h"
#include "platform/platform.h"

#include <stdint.h>

#define MAX_SFX 4096
#define SFX_HASH_SIZE 128
#define MAX_SOUND_NAME 64
#define SOUND_CHUNK_SAMPLES 1024
#define SOUND_CHUNK_BYTES 2048
#define MAX_CHANNELS 96
#define MAX_LOOP_SOUNDS 1024   // one per entity
#define PAINT_BUFFER_FRAMES 4096
#define RAW_SAMPLE_FRAMES 16384
#define SOUND_FULL_VOLUME_RANGE 80
#define SOUND_ATTENUATION 0.0008f
#define PROTECTED_ENTITY_CHANNEL 7
#define LOCAL_SOUND_CHANNEL 6

enum sound_codec {
    CODEC_PLAIN = 0,
    CODEC_ADPCM = 1,
    CODEC_WAVELET = 2,
    CODEC_MULAW = 3,
};

// One piece of a sound's sample chain. The plain form holds 1024 samples; the compressed
// forms 2048 bytes of codes.
struct sound_chunk_t {
    union {
        int16_t samples[SOUND_CHUNK_SAMPLES];
        uint8_t codes[SOUND_CHUNK_BYTES];
    };
    sound_chunk_t *next;
    int size;              // samples held, for the compressed forms
    int16_t adpcmSample;   // ADPCM state at the chunk's start
    int8_t adpcmIndex;
};
static_assert(sizeof(sound_chunk_t) == 2060, "a sound chunk is 2060 bytes");

struct sfx_t {
    sound_chunk_t *chunks;   // none while not loaded
    int isDefault;           // the load failed: the handle plays nothing of its own
    int loaded;              // a load was tried; 0 again when paged out
    int compressed;          // asks the loader for the ADPCM form
    int codec;               // sound_codec of the chunks
    int length;              // samples at the output rate
    char name[MAX_SOUND_NAME];
    int lastUsed;   // Com_CurrentMsec of the last start or loop use
    sfx_t *hashNext;
};

// What the RIFF reader found; format 0 when the image is no usable PCM WAV.
struct wav_info_t {
    int format;
    int rate;
    int width;   // bytes per sample
    int channels;
    int samples;      // samples in the data chunk (all channels counted)
    int dataOffset;   // of the samples in the image
};

struct sound_channel_t {
    union {
        int startedAt;               // Com_CurrentMsec when taken
        sound_channel_t *nextFree;   // while free
    };
    int firstSample;   // paint time of the first sample; 0x7FFFFFFF until fixed
    int entity;
    int entityChannel;
    int leftVolume, rightVolume;   // 0 to 255
    int masterVolume;
    float dopplerRatio, prevDopplerRatio;
    vec3_t position;
    int hasPosition;   // 0: follows the entity
    sfx_t *sound;      // none while free
    int dopplerOn;
};

struct loop_sound_t {
    vec3_t position;   // also the entity's position for one-shot sounds that follow it
    vec3_t velocity;
    sfx_t *sound;
    int mergedFrame;
    int active;
    int killable;   // added by S_AddLoopingSound: ends at S_ResetLoopingSounds(0)
    int dopplerOn;
    float dopplerRatio, prevDopplerRatio;
};

struct paint_frame_t {
    int left, right;   // 16-bit sample x 256
};

// ---------------------------------------------------------------- state

extern int s_soundStarted;
extern int s_soundMuted;

extern sfx_t s_knownSfx[MAX_SFX];
extern int s_numSfx;

extern sound_channel_t s_channels[MAX_CHANNELS];
extern sound_channel_t s_loopChannels[MAX_CHANNELS];
extern int s_loopChannelCount;
extern loop_sound_t s_loopSounds[MAX_LOOP_SOUNDS];

extern int s_listenerNumber;
extern vec3_t s_listenerOrigin;
extern vec3_t s_listenerAxis[3];

extern int s_paintedTime;
extern paint_frame_t s_paintBuffer[PAINT_BUFFER_FRAMES];
extern paint_frame_t s_rawSamples[RAW_SAMPLE_FRAMES];
extern int s_mixVolume;

extern int16_t *s_decodeScratch;   // 4096 decoded samples of a compressed chunk
extern sfx_t *s_decodedSound;      // whose chunk s_decodeScratch holds
extern int s_decodedChunk;

extern cvar_record_t *s_volume;
extern cvar_record_t *s_musicVolume;
extern cvar_record_t *s_separation;
extern cvar_record_t *s_doppler;
extern cvar_record_t *s_khz;
extern cvar_record_t *s_mixahead;
extern cvar_record_t *s_mixPreStep;
extern cvar_record_t *s_show;
extern cvar_record_t *s_testsound;
extern cvar_record_t *s_initsound;

// ---------------------------------------------------------------- registry and sample memory

sfx_t *S_FindName(const char *name);
void S_RebuildNameHash(void);
void S_ClearRegistry(void);
void S_LoadIntoMemory(sfx_t *sfx);
int S_LoadSample(sfx_t *sfx);
wav_info_t WAV_ReadInfo(const byte *image, int length);
int S_ResampleIntoChunks(sfx_t *sfx, int rate, int width, const byte *data);
int S_ResampleToBuffer(int16_t *out, int rate, int width, int inputSamples, const byte *data);

void SND_SetupMemory(void);
sound_chunk_t *S_AllocChunk(void);   // null when the pool is full and nothing can be paged out
void S_FreeChunk(sound_chunk_t *chunk);
int S_FreeOldestSound(void);   // 1 when a sound was paged out
void S_FreeSoundChunks(sfx_t *sfx);
void S_DisplayFreeMemory(void);
int S_PoolChunks(void);   // chunks of the pool, 0 before it exists

// ---------------------------------------------------------------- channels

void S_SpatializePoint(const vec3_t origin, int master, int *left, int *right);
void S_MixLoopingSounds(void);
void S_ResetChannels(void);
void S_FreeChannel(sound_channel_t *ch);
void S_StopChannelsOf(const sfx_t *sfx);

// ---------------------------------------------------------------- mixer, raw samples, music

void S_MixAhead(void);
void S_ReadSoundTime(void);
void S_RetireChannels(void);
void S_PaintAllChannels(int endTime);
void S_PaintChannelFrom16(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset);
void S_CopyPaintToDMA(int endTime);
void S_ResetMixer(void);
void S_StreamMusic(void);
// Stops the music and forgets its loop name and smoothed volume (the sound is shut down).
void S_ForgetMusic(void);
int S_MusicPlaying(void);
const char *S_MusicLoopName(void);
void S_ClearMusicLoopName(void);

// ---------------------------------------------------------------- codecs

void S_EncodeADPCMBlock(const int16_t *in, uint8_t *out, int count, int16_t *predicted, int8_t *index);
void S_DecodeADPCM(const uint8_t *in, int16_t *out, int count, int16_t *predicted, int8_t *index);
void S_DecodeADPCMChunk(const sound_chunk_t *chunk, int16_t *out);
int S_EncodeADPCM(sfx_t *sfx, const int16_t *samples);
int S_ADPCMMemoryNeeded(const wav_info_t *info);
void daub4(float *values, int n, int sign);
void Wavelet_Transform(float *values, int n, int sign);
int Wavelet_Encode(sfx_t *sfx, const int16_t *samples);
void Wavelet_Decode(const sound_chunk_t *chunk, int16_t *out);
int MuLaw_Encode(sfx_t *sfx, const int16_t *samples);
int MuLaw_Decode(const sound_chunk_t *chunk, int16_t *out);
uint8_t MuLaw_EncodeSample(int sample);
int MuLaw_DecodeSample(uint8_t code);
void S_PaintChannelFromADPCM(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset);
void S_PaintChannelFromWavelet(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset);
void S_PaintChannelFromMuLaw(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset);

// ---------------------------------------------------------------- commands

void S_SoundInfoCommand(void);
void S_SoundListCommand(void);
void S_PlayCommand(void);
void S_MusicCommand(void);
