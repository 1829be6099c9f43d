// The compact sample forms and their painters: IMA ADPCM (4 bits a sample), a three-level
// Daubechies-4 wavelet transform with mu-law coded coefficients, and mu-law with error
// feedback (8 bits a sample). The loader makes the ADPCM form for sounds marked compressed.
//
// The wavelet transform needs blocks whose three levels all have an even length of at
// least 4: a sound's last block is padded with silence to a multiple of 8 samples.
#include "sound/snd_local.h"

#include <string.h>

namespace {

// Codes 16-bit samples into chains of chunks on a sound record and mixes those chains into
// s_paintBuffer. An encoder returns 0 when it can't get a chunk, leaving those already made linked
// to the record. ADPCM and wavelet chunks are unpacked whole into s_decodeScratch, where
// PaintDecoded reads them; s_decodedSound and s_decodedChunk say what it holds. Mu-law is painted
// straight from its code bytes through muLawTable, which also decodes the wavelet coefficients.
// The painters need a sound with at least one chunk.
const int ADPCM_CHUNK_SAMPLES = 4096;
const int CODED_CHUNK_SAMPLES = 2048;

const int stepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};
// Codes with low bits 0 to 3 make the step one place finer, larger ones 2 to 8 places coarser. The
// second half repeats the first because bit 8 is only the sign.
const int indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Holds zeros until BuildMuLawTable has run, so each function that reads it calls that first.
int16_t muLawTable[256];
bool muLawTableBuilt;

void BuildMuLawTable(void) {
    if (muLawTableBuilt) return;
    for (int c = 0; c < 256; c++) {
        // Codes are stored inverted, so the bits are flipped back here. Code 0x4E has mantissa 1
        // and exponent 3: (17 << 6) - 132 = 956, positive because bit 0x80 is clear.
        int magnitude = ((((~c) & 15) | 16) << ((((c >> 4) & 7) ^ 7) + 3)) - 132;
        muLawTable[c] = (int16_t)((c & 0x80) ? -magnitude : magnitude);
    }
    muLawTableBuilt = true;
}

int Clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The chunk holding sample offset of chunks of perChunk samples, walking the chain (back to
// the first after the last); the offset becomes the one inside that chunk.
const sound_chunk_t *ChunkAt(const sfx_t *sc, int *offset, int perChunk, int *number) {
    // With two chunks of 4096, offset 9000 becomes 4904 in chunk 1, then 808 past the end, which
    // is taken as 808 in chunk 0.
    const sound_chunk_t *chunk = sc->chunks;
    *number = 0;
    while (*offset >= perChunk) {
        *offset -= perChunk;
        chunk = chunk->next;
        (*number)++;
        if (!chunk) {
            chunk = sc->chunks;
            *number = 0;
        }
    }
    return chunk;
}

const sound_chunk_t *Next(const sfx_t *sc, const sound_chunk_t *chunk, int *number) {
    if (chunk->next) {
        (*number)++;
        return chunk->next;
    }
    *number = 0;
    return sc->chunks;
}

// The scratch buffer holds the decoded samples of this chunk of this sound.
void Decoded(const sfx_t *sc, const sound_chunk_t *chunk, int number) {
    // The key is the record's address and the chunk number, not the contents: if a record's chunks
    // are replaced, the key has to be cleared before it is painted again.
    if (s_decodedSound == sc && s_decodedChunk == number) return;
    if (sc->codec == CODEC_ADPCM)
        S_DecodeADPCMChunk(chunk, s_decodeScratch);
    else
        Wavelet_Decode(chunk, s_decodeScratch);
    s_decodedSound = (sfx_t *)sc;
    s_decodedChunk = number;
}

// Paints from the decoded samples of chunks of perChunk samples (ADPCM, wavelet).
void PaintDecoded(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset, int perChunk) {
    int number;
    const sound_chunk_t *chunk = ChunkAt(sc, &sampleOffset, perChunk, &number);
    Decoded(sc, chunk, number);
    // With volumes 127 and 204 the factor is 25908, so a sample of 1000 adds 25908000 >> 8 =
    // 101203. Clip16 later drops 8 more bits, giving 395.
    int left = ch->leftVolume * s_mixVolume;
    int right = ch->rightVolume * s_mixVolume;
    paint_frame_t *out = s_paintBuffer + paintOffset;
    for (int i = 0; i < count; i++) {
        int s = s_decodeScratch[sampleOffset];
        out[i].left += (left * s) >> 8;
        out[i].right += (right * s) >> 8;
        // The next chunk is decoded as soon as this one is used up, even if count ends here, so
        // Next must wrap to the first chunk and not return null.
        if (++sampleOffset == perChunk) {
            chunk = Next(sc, chunk, &number);
            Decoded(sc, chunk, number);
            sampleOffset = 0;
        }
    }
}

// Doesn't set the new chunk's own next, so the end of the chain relies on S_AllocChunk handing it
// out as null.
sound_chunk_t *Append(sfx_t *sfx, sound_chunk_t **last) {
    sound_chunk_t *chunk = S_AllocChunk();
    if (!chunk) return nullptr;
    if (*last)
        (*last)->next = chunk;
    else
        sfx->chunks = chunk;
    *last = chunk;
    return chunk;
}

}   // namespace

// ---------------------------------------------------------------- IMA ADPCM

void S_EncodeADPCMBlock(const int16_t *in, uint8_t *out, int count, int16_t *predicted, int8_t *index) {
    int value = *predicted;
    int at = *index;
    for (int i = 0; i < count; i++) {
        int diff = in[i] - value;
        int sign = 0;
        if (diff < 0) {
            sign = 8;
            diff = -diff;
        }
        // From value 0 and index 0 the step is 7. A sample of 10 sets bit 4 (3 left) and bit 2 (0
        // left), so the code is 6 and the change 7 + 3 = 10. The index rises by 6, making the next
        // step 13.
        int step = stepTable[at];
        int code = 0;
        int change = step >> 3;
        if (diff >= step) {
            code = 4;
            diff -= step;
            change += step;
        }
        if (diff >= step >> 1) {
            code |= 2;
            diff -= step >> 1;
            change += step >> 1;
        }
        if (diff >= step >> 2) {
            code |= 1;
            change += step >> 2;
        }
        // The running value follows what the decoder will rebuild, not the input, so coding errors
        // don't pile up from sample to sample.
        value = Clamp16(sign ? value - change : value + change);
        code |= sign;
        at += indexTable[code];
        at = at < 0 ? 0 : at > 88 ? 88 : at;
        // The even sample takes the high half and overwrites the byte, and the odd one is ORed in
        // after it, so out needs no clearing.
        if (i & 1)
            out[i >> 1] |= (uint8_t)code;
        else
            out[i >> 1] = (uint8_t)(code << 4);
    }
    *predicted = (int16_t)value;
    *index = (int8_t)at;
}

void S_DecodeADPCM(const uint8_t *in, int16_t *out, int count, int16_t *predicted, int8_t *index) {
    int value = *predicted;
    int at = *index;
    for (int i = 0; i < count; i++) {
        int code = (i & 1) ? in[i >> 1] & 15 : in[i >> 1] >> 4;
        // The step is read before the index moves, because the encoder coded this sample with the
        // old step.
        int step = stepTable[at];
        at += indexTable[code];
        at = at < 0 ? 0 : at > 88 ? 88 : at;
        int change = step >> 3;
        if (code & 4) change += step;
        if (code & 2) change += step >> 1;
        if (code & 1) change += step >> 2;
        value = Clamp16((code & 8) ? value - change : value + change);
        out[i] = (int16_t)value;
    }
    *predicted = (int16_t)value;
    *index = (int8_t)at;
}

// The chunk carries its own starting state, so it decodes without those before it. A short last
// chunk still writes 4096 samples, and out needs room for them.
void S_DecodeADPCMChunk(const sound_chunk_t *chunk, int16_t *out) {
    int16_t predicted = chunk->adpcmSample;
    int8_t index = chunk->adpcmIndex;
    S_DecodeADPCM(chunk->codes, out, ADPCM_CHUNK_SAMPLES, &predicted, &index);
}

int S_EncodeADPCM(sfx_t *sfx, const int16_t *samples) {
    // An empty sound has to leave here, before samples[0] is read.
    if (sfx->length <= 0) return 1;
    int16_t predicted = samples[0];
    int8_t index = 0;
    sound_chunk_t *last = nullptr;
    for (int done = 0; done < sfx->length; done += ADPCM_CHUNK_SAMPLES) {
        int count = sfx->length - done < ADPCM_CHUNK_SAMPLES ? sfx->length - done : ADPCM_CHUNK_SAMPLES;
        sound_chunk_t *chunk = Append(sfx, &last);
        if (!chunk) return 0;
        // The state is saved before coding, because S_EncodeADPCMBlock moves both values on to
        // where the next chunk starts.
        chunk->adpcmSample = predicted;
        chunk->adpcmIndex = index;
        chunk->size = count;
        S_EncodeADPCMBlock(samples + done, chunk->codes, count, &predicted, &index);
    }
    return 1;
}

int S_ADPCMMemoryNeeded(const wav_info_t *info) {
    // The count is converted to the output rate first: 44100 samples at 44100 Hz for a speed of
    // 22050 become 22050 in 6 chunks, so 11025 + 24 = 11049 bytes.
    float scale = (float)info->rate / (float)dma.speed;
    int samples = (int)((float)info->samples / scale);
    int blocks = (samples + ADPCM_CHUNK_SAMPLES - 1) / ADPCM_CHUNK_SAMPLES;
    return samples / 2 + 4 * blocks;
}

void S_PaintChannelFromADPCM(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset) {
    if (ch->dopplerOn) sampleOffset = (int)((float)sampleOffset * ch->prevDopplerRatio);
    PaintDecoded(ch, sc, count, sampleOffset, paintOffset, ADPCM_CHUNK_SAMPLES);
}

// ---------------------------------------------------------------- wavelet

void daub4(float *a, int n, int sign) {
    const float C0 = 0.4829629131445341f, C1 = 0.8365163037378079f, C2 = 0.2241438680420134f, C3 = -0.1294095225512604f;
    if (n < 4) return;
    // The result is built aside because the last forward pair wraps round and still reads a[0] and
    // a[1]. n must be even and at most 2048.
    float w[CODED_CHUNK_SAMPLES];
    int h = n >> 1;
    memcpy(w, a, sizeof(float) * (size_t)n);
    if (sign >= 0) {
        for (int i = 0; i < h; i++) {
            int j = 2 * i;
            float a0 = a[j % n], a1 = a[(j + 1) % n], a2 = a[(j + 2) % n], a3 = a[(j + 3) % n];
            // The low half gets the smoothed signal, the high half the detail. A steady 100 gives
            // about 141.4 and 0.
            w[i] = C0 * a0 + C1 * a1 + C2 * a2 + C3 * a3;
            w[i + h] = C3 * a0 - C2 * a1 + C1 * a2 - C0 * a3;
        }
    } else {
        // The first two outputs were also covered by the wrapped last pair, so they need the last
        // smooth and detail values, a[h - 1] and a[n - 1].
        w[0] = C2 * a[h - 1] + C1 * a[n - 1] + C0 * a[0] + C3 * a[h];
        w[1] = C3 * a[h - 1] - C0 * a[n - 1] + C1 * a[0] - C2 * a[h];
        for (int i = 0; i < h - 1; i++) {
            w[2 * i + 2] = C2 * a[i] + C1 * a[i + h] + C0 * a[i + 1] + C3 * a[i + h + 1];
            w[2 * i + 3] = C3 * a[i] - C0 * a[i + h] + C1 * a[i + 1] - C2 * a[i + h + 1];
        }
    }
    memcpy(a, w, sizeof(float) * (size_t)n);
}

void Wavelet_Transform(float *a, int n, int sign) {
    // Each forward level works on the smooth half left by the one before, so the way back starts
    // with the shortest. For 8 samples the third level has length 2, which daub4 leaves alone in
    // both directions.
    if (sign >= 0) {
        daub4(a, n, sign);
        daub4(a, n / 2, sign);
        daub4(a, n / 4, sign);
    } else {
        daub4(a, n / 4, sign);
        daub4(a, n / 2, sign);
        daub4(a, n, sign);
    }
}

int Wavelet_Encode(sfx_t *sfx, const int16_t *samples) {
    BuildMuLawTable();
    sound_chunk_t *last = nullptr;
    for (int done = 0; done < sfx->length; done += CODED_CHUNK_SAMPLES) {
        int count = sfx->length - done < CODED_CHUNK_SAMPLES ? sfx->length - done : CODED_CHUNK_SAMPLES;
        int padded = (count + 7) & ~7;
        sound_chunk_t *chunk = Append(sfx, &last);
        if (!chunk) return 0;
        float values[CODED_CHUNK_SAMPLES];
        for (int i = 0; i < padded; i++) values[i] = i < count ? (float)samples[done + i] : 0.0f;
        Wavelet_Transform(values, padded, 1);
        for (int i = 0; i < padded; i++) {
            // Three levels can raise a steady signal about 2.83 times: 20000 becomes some 56569,
            // beyond 16 bits.
            float v = values[i] < -32768.0f ? -32768.0f : values[i] > 32767.0f ? 32767.0f : values[i];
            chunk->codes[i] = MuLaw_EncodeSample((int)v);
        }
        // The padded length is stored because the inverse must run over the same length: 905
        // samples are kept as 912.
        chunk->size = padded;
    }
    return 1;
}

void Wavelet_Decode(const sound_chunk_t *chunk, int16_t *out) {
    BuildMuLawTable();
    float values[CODED_CHUNK_SAMPLES];
    int n = chunk->size < CODED_CHUNK_SAMPLES ? chunk->size : CODED_CHUNK_SAMPLES;
    for (int i = 0; i < n; i++) values[i] = (float)muLawTable[chunk->codes[i]];
    Wavelet_Transform(values, n, -1);
    if (!out) return;
    for (int i = 0; i < n; i++) {
        float v = values[i] < -32768.0f ? -32768.0f : values[i] > 32767.0f ? 32767.0f : values[i];
        out[i] = (int16_t)(int)v;
    }
}

void S_PaintChannelFromWavelet(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset) {
    PaintDecoded(ch, sc, count, sampleOffset, paintOffset, CODED_CHUNK_SAMPLES);
}

// ---------------------------------------------------------------- mu-law

uint8_t MuLaw_EncodeSample(int sample) {
    int magnitude = sample < 0 ? -sample : sample;
    // The bias makes biased >> 7 at least 1, even for 0. A sample of 1000 gives 1132, exponent 3
    // and mantissa 1, so the inverted code is 0x4E, which reads back as 956.
    int biased = magnitude + 132;
    if (biased > 32767) biased = 32767;
    int exponent = 0;
    for (int top = biased >> 7; top > 1; top >>= 1) exponent++;
    int mantissa = (biased >> (exponent + 3)) & 15;
    return (uint8_t) ~(mantissa | exponent << 4 | (sample >= 0 ? 0x80 : 0));
}

int MuLaw_DecodeSample(uint8_t code) {
    BuildMuLawTable();
    return muLawTable[code];
}

int MuLaw_Encode(sfx_t *sfx, const int16_t *samples) {
    BuildMuLawTable();
    int error = 0;   // the quantisation error, carried into the next sample
    sound_chunk_t *last = nullptr;
    for (int done = 0; done < sfx->length; done += CODED_CHUNK_SAMPLES) {
        int count = sfx->length - done < CODED_CHUNK_SAMPLES ? sfx->length - done : CODED_CHUNK_SAMPLES;
        sound_chunk_t *chunk = Append(sfx, &last);
        if (!chunk) return 0;
        for (int i = 0; i < count; i++) {
            // In silence, 0 is coded as -4 and leaves 4; the next sample is then coded as exactly
            // 4 and leaves 0. The carry runs on across chunks.
            error = Clamp16(error + samples[done + i]);
            uint8_t code = MuLaw_EncodeSample(error);
            chunk->codes[i] = code;
            error -= muLawTable[code];
        }
        chunk->size = count;
    }
    return 1;
}

int MuLaw_Decode(const sound_chunk_t *chunk, int16_t *out) {
    BuildMuLawTable();
    int n = chunk->size < CODED_CHUNK_SAMPLES ? chunk->size : CODED_CHUNK_SAMPLES;
    for (int i = 0; i < n; i++) out[i] = muLawTable[chunk->codes[i]];
    return n;
}

void S_PaintChannelFromMuLaw(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset) {
    BuildMuLawTable();
    int number;
    const sound_chunk_t *chunk = ChunkAt(sc, &sampleOffset, CODED_CHUNK_SAMPLES, &number);
    int left = ch->leftVolume * s_mixVolume;
    int right = ch->rightVolume * s_mixVolume;
    paint_frame_t *out = s_paintBuffer + paintOffset;
    if (ch->dopplerOn) {
        // The whole part of the position picks the code: from 0 at ratio 1.5 the reads are 0, 1,
        // 3, 4. Samples in between are skipped, not averaged.
        float position = (float)sampleOffset;
        for (int i = 0; i < count; i++) {
            int s = muLawTable[chunk->codes[(int)position]];
            out[i].left += (s * left) >> 8;
            out[i].right += (s * right) >> 8;
            position += ch->dopplerRatio;
            if (position >= CODED_CHUNK_SAMPLES) {
                chunk = Next(sc, chunk, &number);
                position = 0;
            }
        }
        return;
    }
    for (int i = 0; i < count; i++) {
        int s = muLawTable[chunk->codes[sampleOffset]];
        out[i].left += (s * left) >> 8;
        out[i].right += (s * right) >> 8;
        if (++sampleOffset == CODED_CHUNK_SAMPLES) {
            chunk = Next(sc, chunk, &number);
            sampleOffset = 0;
        }
    }
}
