// The sound registry: names to handles, WAV reading and resampling into the sample pool.
//
// WAV files are outside input (archives may come from a server): the reader walks chunks
// only inside the image, takes the data no further than the image holds, and answers
// format 0 for anything but mono or stereo 8- or 16-bit PCM at a rate above 0, so that
// such a file stays a default sound.
#include "sound/snd_local.h"
#include "filesystem/filesystem.h"

#include <string.h>

sfx_t s_knownSfx[MAX_SFX];
int s_numSfx;

namespace {

sfx_t *sfxHash[SFX_HASH_SIZE];

int HashName(const char *name) {
    unsigned hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++) {
        int c = K_ToLower((unsigned char)name[i]);
        if (c == '\\') c = '/';
        hash += (unsigned)c * (unsigned)(i + 119);
    }
    return (int)(hash & (SFX_HASH_SIZE - 1));
}

int ReadLong(const byte *p) {
    return (int)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
int ReadShort(const byte *p) { return (int16_t)(p[0] | p[1] << 8); }

// The chunk called name at or after from, or null; its data length goes to length (never
// beyond the image).
const byte *FindChunk(const byte *from, const byte *end, const char *name, int *length) {
    const byte *p = from;
    while (end - p >= 8) {
        int declared = ReadLong(p + 4);
        if (declared < 0) return nullptr;
        int available = (int)(end - p - 8);
        if (!memcmp(p, name, 4)) {
            *length = declared < available ? declared : available;
            return p;
        }
        int skip = declared + (declared & 1);
        if (skip < 0 || skip > available) return nullptr;
        p += 8 + skip;
    }
    return nullptr;
}

}   // namespace

wav_info_t WAV_ReadInfo(const byte *image, int length) {
    wav_info_t info;
    Com_FillBytes(&info, 0, sizeof(info));
    if (!image || length <= 0) return info;
    const byte *end = image + length;

    int riffLength;
    const byte *riff = FindChunk(image, end, "RIFF", &riffLength);
    if (!riff || end - riff < 12 || memcmp(riff + 8, "WAVE", 4)) {
        Com_ConsolePrint("Missing RIFF/WAVE chunks\n");
        return info;
    }
    int fmtLength;
    const byte *fmt = FindChunk(riff + 12, end, "fmt ", &fmtLength);
    if (!fmt || fmtLength < 16) {
        Com_ConsolePrint("Missing fmt chunk\n");
        return info;
    }
    int format = ReadShort(fmt + 8);
    int channels = ReadShort(fmt + 10);
    int rate = ReadLong(fmt + 12);
    int width = ReadShort(fmt + 22) / 8;
    if (format != 1) {
        Com_ConsolePrint("Microsoft PCM format only\n");
        return info;
    }
    int dataLength;
    const byte *data = FindChunk(riff + 12, end, "data", &dataLength);
    if (!data) {
        Com_ConsolePrint("Missing data chunk\n");
        return info;
    }
    if ((width != 1 && width != 2) || channels < 1 || channels > 2 || rate <= 0) {
        Com_ConsolePrint("Unsupported wav format: %i channels, %i Hz, %i bits\n", channels, rate, ReadShort(fmt + 22));
        return info;
    }
    info.format = format;
    info.channels = channels;
    info.rate = rate;
    info.width = width;
    info.samples = dataLength / width;
    info.dataOffset = (int)(data + 8 - image);
    return info;
}

void S_ClearRegistry(void) {
    Com_FillBytes(s_knownSfx, 0, sizeof(s_knownSfx));
    Com_FillBytes(sfxHash, 0, sizeof(sfxHash));
    s_numSfx = 0;
}

// The hash always leads to every named record: a restart must find the sounds it has.
void S_RebuildNameHash(void) {
    Com_FillBytes(sfxHash, 0, sizeof(sfxHash));
    for (int i = s_numSfx - 1; i >= 0; i--) {
        sfx_t *sfx = &s_knownSfx[i];
        if (!sfx->name[0]) continue;
        int hash = HashName(sfx->name);
        sfx->hashNext = sfxHash[hash];
        sfxHash[hash] = sfx;
    }
}

sfx_t *S_FindName(const char *name) {
    if (!name) Com_RaiseError(ERROR_FATAL, "S_FindName: NULL\n");
    if (!name[0]) Com_RaiseError(ERROR_FATAL, "S_FindName: empty name\n");
    if (strlen(name) >= MAX_SOUND_NAME) Com_RaiseError(ERROR_FATAL, "Sound name too long: %s", name);

    int hash = HashName(name);
    for (sfx_t *sfx = sfxHash[hash]; sfx; sfx = sfx->hashNext)
        if (!K_stricmp(sfx->name, name)) return sfx;

    int i;
    for (i = 0; i < s_numSfx; i++)
        if (!s_knownSfx[i].name[0]) break;
    if (i == s_numSfx) {
        if (s_numSfx == MAX_SFX) Com_RaiseError(ERROR_FATAL, "S_FindName: out of sfx_t");
        s_numSfx++;
    }
    sfx_t *sfx = &s_knownSfx[i];
    Com_FillBytes(sfx, 0, sizeof(*sfx));
    K_strncpyz(sfx->name, name, sizeof(sfx->name));
    sfx->hashNext = sfxHash[hash];
    sfxHash[hash] = sfx;
    return sfx;
}

int S_RegisterSample(const char *name) {
    if (!s_soundStarted) return 0;
    if (name && strlen(name) >= MAX_SOUND_NAME) {
        Com_ConsolePrint("Sound name exceeds MAX_KPATH\n");
        return 0;
    }
    sfx_t *sfx = S_FindName(name);
    if (!sfx->chunks) {
        sfx->loaded = 0;
        sfx->compressed = 0;
        S_LoadIntoMemory(sfx);
    }
    if (sfx->isDefault) {
        Com_ConsolePrint("^3WARNING: could not find %s - using default\n", sfx->name);
        return 0;
    }
    return (int)(sfx - s_knownSfx);
}

// A load that works clears the default mark: the file may have come since (a download).
void S_LoadIntoMemory(sfx_t *sfx) {
    sfx->isDefault = S_LoadSample(sfx) ? 0 : 1;
    sfx->loaded = 1;
}

int S_LoadSample(sfx_t *sfx) {
    if (sfx->name[0] == '*') return 0;
    void *file = nullptr;
    int size = FS_ReadFile(sfx->name, &file);
    if (!file) return 0;

    wav_info_t info = WAV_ReadInfo((const byte *)file, size);
    if (!info.format) {
        FS_FreeFile(file);
        return 0;
    }
    if (info.channels != 1) {
        Com_ConsolePrint("%s is a stereo wav file\n", sfx->name);
        FS_FreeFile(file);
        return 0;
    }
    if (info.width == 1) Com_DeveloperPrint("^3WARNING: %s is a 8 bit wav file\n", sfx->name);
    if (info.rate != 22050) Com_DeveloperPrint("^3WARNING: %s is not a 22kHz wav file\n", sfx->name);

    // The samples at the output rate must fit the pool, or paging could never make room.
    double output = (double)info.samples * dma.speed / info.rate;
    if (output >= (double)S_PoolChunks() * SOUND_CHUNK_SAMPLES) {
        Com_ConsolePrint("^3WARNING: %s does not fit into the sound memory\n", sfx->name);
        FS_FreeFile(file);
        return 0;
    }

    sfx->lastUsed = Com_CurrentMsec() + 1;
    sfx->chunks = nullptr;
    const byte *data = (const byte *)file + info.dataOffset;
    int ok;
    if (sfx->compressed) {
        sfx->codec = CODEC_ADPCM;
        int16_t *resampled = (int16_t *)Hunk_AllocateTempMemory(((int)output + 1) * (int)sizeof(int16_t));
        sfx->length = S_ResampleToBuffer(resampled, info.rate, info.width, info.samples, data);
        ok = S_EncodeADPCM(sfx, resampled);
        Hunk_FreeTempMemory(resampled);
    } else {
        sfx->codec = CODEC_PLAIN;
        sfx->length = info.samples;
        ok = S_ResampleIntoChunks(sfx, info.rate, info.width, data);
    }
    FS_FreeFile(file);
    if (!ok) {
        // Nothing could be paged out to make room.
        S_FreeSoundChunks(sfx);
        sfx->length = 0;
        Com_ConsolePrint("^3WARNING: %s does not fit into the sound memory\n", sfx->name);
        return 0;
    }
    return 1;
}

namespace {

// Input sample n of a 16-bit or 8-bit data block as a 16-bit value.
int InputSample(const byte *data, int width, int64_t n) {
    if (width == 1) return ((int)data[n] - 128) * 256;
    return (int16_t)(data[2 * n] | data[2 * n + 1] << 8);
}

// The input sample at a position in 1/256 samples, never past the last (float rounding).
int64_t Source(int64_t position, int inputSamples) {
    int64_t n = position >> 8;
    return n < inputSamples ? n : inputSamples - 1;
}

}   // namespace

int S_ResampleIntoChunks(sfx_t *sfx, int rate, int width, const byte *data) {
    int inputSamples = sfx->length;
    float step = (float)rate / (float)dma.speed;
    int outcount = (int)((float)sfx->length / step);
    sfx->length = outcount;
    if (outcount <= 0) return 1;
    // 1/256 sample steps; 64 bits so that a long sound cannot wrap the position.
    int64_t position = 0;
    int64_t fracstep = (int64_t)(step * 256.0f);
    sound_chunk_t *chunk = nullptr;
    for (int i = 0; i < outcount; i++) {
        if (i % SOUND_CHUNK_SAMPLES == 0) {
            sound_chunk_t *next = S_AllocChunk();
            if (!next) return 0;
            if (chunk)
                chunk->next = next;
            else
                sfx->chunks = next;
            chunk = next;
        }
        chunk->samples[i % SOUND_CHUNK_SAMPLES] = (int16_t)InputSample(data, width, Source(position, inputSamples));
        position += fracstep;
    }
    return 1;
}

int S_ResampleToBuffer(int16_t *out, int rate, int width, int inputSamples, const byte *data) {
    float step = (float)rate / (float)dma.speed;
    int outcount = (int)((float)inputSamples / step);
    int64_t position = 0;
    int64_t fracstep = (int64_t)(step * 256.0f);
    for (int i = 0; i < outcount; i++) {
        out[i] = (int16_t)InputSample(data, width, Source(position, inputSamples));
        position += fracstep;
    }
    return outcount > 0 ? outcount : 0;
}
