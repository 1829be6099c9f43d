// The mixer: each frame it reads the play position of the output ring, and paints the raw
// samples, the one-shot channels and the loop channels from there to the mix-ahead limit
// into a 32-bit paint buffer, which is clipped into the ring.
#include "sound/snd_local.h"

#include <emmintrin.h>
#include <xmmintrin.h>
#include <math.h>
#include <string.h>

int s_paintedTime;
paint_frame_t s_paintBuffer[PAINT_BUFFER_FRAMES];
int s_mixVolume;
raw_sample_clock_t raw_sample_clock;

namespace {

int wraps;
int previousPosition;
int lastSoundTime;
int lastMixTime;

// The next chunk of a chain, back to the first after the last.
const sound_chunk_t *NextChunk(const sfx_t *sc, const sound_chunk_t *chunk) {
    return chunk->next ? chunk->next : sc->chunks;
}

// A volume of 0 to 65534 as two halves that each fit a signed 16-bit factor.
__m128i VolumeHalves(int left, int right) {
    const short al = (short)(left < 32767 ? left : 32767), bl = (short)(left - al);
    const short ar = (short)(right < 32767 ? right : 32767), br = (short)(right - ar);
    return _mm_setr_epi16(al, bl, ar, br, al, bl, ar, br);
}

// Adds (s x left) >> 8 and (s x right) >> 8 of n samples to n frames. With left = a + b,
// both halves signed 16-bit factors, one multiply-add of SSE2 gives s x a + s x b = s x left
// exactly (below 2^31 for volumes up to 65534), and one shift the frame's value.
void PaintRun(paint_frame_t *out, const int16_t *in, int n, int left, int right) {
    int k = 0;
    if (left >= 0 && left <= 0xFFFE && right >= 0 && right <= 0xFFFE) {
        const __m128i volume = VolumeHalves(left, right);
        for (; k + 8 <= n; k += 8) {
            __m128i s = _mm_loadu_si128((const __m128i *)(in + k));
            __m128i low = _mm_unpacklo_epi16(s, s);    // samples 0, 0, 1, 1, 2, 2, 3, 3
            __m128i high = _mm_unpackhi_epi16(s, s);   // samples 4, 4 ... 7, 7
            // Each sample four times: frames 0, 1 of low, 2, 3 of low, then the same of high.
            __m128i f0 = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(low, 0x50), volume), 8);
            __m128i f1 = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(low, 0xFA), volume), 8);
            __m128i f2 = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(high, 0x50), volume), 8);
            __m128i f3 = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(high, 0xFA), volume), 8);
            __m128i *o = (__m128i *)(out + k);
            _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), f0));
            _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), f1));
            _mm_storeu_si128(o + 2, _mm_add_epi32(_mm_loadu_si128(o + 2), f2));
            _mm_storeu_si128(o + 3, _mm_add_epi32(_mm_loadu_si128(o + 3), f3));
        }
        for (; k + 4 <= n; k += 4) {
            __m128i s = _mm_loadl_epi64((const __m128i *)(in + k));
            __m128i pairs = _mm_unpacklo_epi16(s, s);
            __m128i f0 = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(pairs, 0x50), volume), 8);
            __m128i f1 = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(pairs, 0xFA), volume), 8);
            __m128i *o = (__m128i *)(out + k);
            _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), f0));
            _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), f1));
        }
    }
    for (; k < n; k++) {
        int v = in[k];
        out[k].left += (v * left) >> 8;
        out[k].right += (v * right) >> 8;
    }
}

// What a Doppler step of n samples (0 to 8) needs: 1 in the first n 16-bit places, so one
// multiply-add of eight samples sums the ones the step covers, and 1 / (256 x n) four times.
struct alignas(16) DopplerStep {
    int16_t ones[8];
    float mean[4];
};

constexpr DopplerStep MakeDopplerStep(int n) {
    DopplerStep s{};
    for (int k = 0; k < 8; k++) s.ones[k] = (int16_t)(k < n ? 1 : 0);
    float mean = n ? 1.0f / (256.0f * (float)n) : 0.0f;
    for (float &m : s.mean) m = mean;
    return s;
}

const DopplerStep DOPPLER_STEPS[9] = {MakeDopplerStep(0), MakeDopplerStep(1), MakeDopplerStep(2),
                                      MakeDopplerStep(3), MakeDopplerStep(4), MakeDopplerStep(5),
                                      MakeDopplerStep(6), MakeDopplerStep(7), MakeDopplerStep(8)};

// Doppler at a ratio above 0 and at most 8: a step covers 0 to 8 samples, read as one load of
// eight from the step's start. The last eight samples of a chunk are read from a copy that
// runs on into the next chunk, so no load passes a chunk's end. Frames go two at a time
// through the scaling, which is the same per frame as for one.
void PaintDopplerSteps(paint_frame_t *out, const sfx_t *sc, const sound_chunk_t *chunk, int count, float position,
                       float ratio, __m128 volume) {
    const int TAIL = SOUND_CHUNK_SAMPLES - 8;
    int16_t tail[16];
    const sound_chunk_t *tailOf = nullptr;
    int b = (int)position;
    // The next step: its samples' sum in four parts, and how many it covers.
    auto step = [&](int *covered) {
        int a = b;
        position += ratio;
        b = (int)position;
        const int16_t *window;
        if (a <= TAIL) {
            window = chunk->samples + a;
        } else {
            if (tailOf != chunk) {
                memcpy(tail, chunk->samples + TAIL, 8 * sizeof(int16_t));
                memcpy(tail + 8, NextChunk(sc, chunk)->samples, 8 * sizeof(int16_t));
                tailOf = chunk;
            }
            window = tail + (a - TAIL);
        }
        *covered = b - a;
        __m128i parts = _mm_madd_epi16(_mm_loadu_si128((const __m128i *)window),
                                       _mm_load_si128((const __m128i *)DOPPLER_STEPS[b - a].ones));
        if (b > SOUND_CHUNK_SAMPLES) {
            // The step ended in the next chunk: positions go on 1024 less (exact in a float).
            chunk = NextChunk(sc, chunk);
            position -= SOUND_CHUNK_SAMPLES;
            b -= SOUND_CHUNK_SAMPLES;
        }
        return parts;
    };
    // The same products and the same truncation as (int) casts of the scalar sides.
    const __m128 volumes = _mm_movelh_ps(volume, volume);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        int n0, n1;
        __m128i p0 = step(&n0);
        __m128i p1 = step(&n1);
        __m128i sums = _mm_add_epi32(_mm_unpacklo_epi32(p0, p1), _mm_unpackhi_epi32(p0, p1));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));   // the two sums, twice
        __m128 mean = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd((const double *)DOPPLER_STEPS[n0].mean),
                                                 (const double *)DOPPLER_STEPS[n1].mean));
        __m128 scale = _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi32(sums, 0x50)), mean);
        __m128i add = _mm_cvttps_epi32(_mm_mul_ps(volumes, scale));
        __m128i *o = (__m128i *)(out + i);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), add));
    }
    if (i < count) {
        int n;
        __m128i sum = step(&n);
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        __m128 scale = _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_load_ps(DOPPLER_STEPS[n].mean));
        __m128i add = _mm_cvttps_epi32(_mm_mul_ps(volume, scale));
        __m128i *o = (__m128i *)(out + i);
        _mm_storel_epi64(o, _mm_add_epi32(_mm_loadl_epi64(o), add));
    }
}

// Any other ratio: the samples of each step one by one.
void PaintDopplerAnyRatio(paint_frame_t *out, const sfx_t *sc, const sound_chunk_t *chunk, int count, float position,
                          float ratio, __m128 volume) {
    int b = (int)position;
    for (int i = 0; i < count; i++) {
        int a = b;
        position += ratio;
        b = (int)position;
        int summed = b - a;
        int sum = 0;
        for (int j = a; j < b; j++) {
            if (j >= SOUND_CHUNK_SAMPLES) {
                chunk = NextChunk(sc, chunk);
                position -= SOUND_CHUNK_SAMPLES;
                b -= SOUND_CHUNK_SAMPLES;
                j -= SOUND_CHUNK_SAMPLES;
            }
            sum += chunk->samples[j];
        }
        if (summed <= 0) continue;
        float scale = (float)sum * (1.0f / (256.0f * (float)summed));
        __m128i add = _mm_cvttps_epi32(_mm_mul_ps(volume, _mm_set1_ps(scale)));
        __m128i *o = (__m128i *)(out + i);
        _mm_storel_epi64(o, _mm_add_epi32(_mm_loadl_epi64(o), add));
    }
}

void PaintChannel(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset) {
    switch (sc->codec) {
    case CODEC_ADPCM: S_PaintChannelFromADPCM(ch, sc, count, sampleOffset, paintOffset); break;
    case CODEC_WAVELET: S_PaintChannelFromWavelet(ch, sc, count, sampleOffset, paintOffset); break;
    case CODEC_MULAW: S_PaintChannelFromMuLaw(ch, sc, count, sampleOffset, paintOffset); break;
    default: S_PaintChannelFrom16(ch, sc, count, sampleOffset, paintOffset); break;
    }
}

int Clip16(int v) {
    if (v > 0x7FFFFF) return 32767;
    if (v < -0x800000) return -32768;
    return v >> 8;
}

int Clip8(int v) {
    if (v > 0x7FFFFF) return 127;
    if (v < -0x800000) return -128;
    return v >> 16;
}

}   // namespace

void S_ResetMixer(void) {
    wraps = 0;
    previousPosition = 0;
    lastSoundTime = -1;
    lastMixTime = 0;
    s_paintedTime = 0;
    raw_sample_clock.soundTime = 0;
}

void S_ReadSoundTime(void) {
    int full = dma.samples / dma.channels;
    int position = SNDDMA_PlayPosition();
    if (position < previousPosition) {
        wraps++;
        // After some 13 hours the counts start again, before they could overflow.
        if (s_paintedTime > 0x40000000) {
            wraps = 0;
            s_paintedTime = full;
            S_StopAll();
        }
    }
    previousPosition = position;
    raw_sample_clock.soundTime = wraps * full + position / dma.channels;
    if (dma.submission_chunk < 256)
        s_paintedTime = (int)((float)raw_sample_clock.soundTime + s_mixPreStep->value * (float)dma.speed);
    else
        s_paintedTime = raw_sample_clock.soundTime + dma.submission_chunk;
}

void S_RetireChannels(void) {
    for (sound_channel_t &ch : s_channels) {
        if (!ch.sound) continue;
        if (ch.firstSample == 0x7FFFFFFF)
            ch.firstSample = s_paintedTime;
        else if (s_paintedTime >= ch.firstSample + ch.sound->length)
            S_FreeChannel(&ch);
    }
}

void S_MixAhead(void) {
    if (!s_soundStarted || s_soundMuted || dma.samples <= 0 || dma.channels <= 0) return;
    int now = Com_CurrentMsec();
    S_ReadSoundTime();
    if (raw_sample_clock.soundTime == lastSoundTime) return;
    lastSoundTime = raw_sample_clock.soundTime;
    S_RetireChannels();

    int since = now - lastMixTime;
    if (since < 11) since = 11;
    float ahead = s_mixahead->value * (float)dma.speed;
    float byFrame = s_mixPreStep->value + (float)since * (float)dma.speed * 0.01f;
    if (byFrame < ahead) ahead = byFrame;
    int end = (int)((float)raw_sample_clock.soundTime + ahead);
    int chunk = dma.submission_chunk > 0 ? dma.submission_chunk : 1;
    end = (end + chunk - 1) / chunk * chunk;
    int most = raw_sample_clock.soundTime + (dma.samples >> (dma.channels - 1));
    if (end > most) end = most;

    SNDDMA_BeginPainting();
    // A lock that failed for good shut sound down; one lost three times paints nothing.
    if (s_soundStarted && dma.buffer) S_PaintAllChannels(end);
    SNDDMA_EndPainting();
    lastMixTime = now;
}

void S_PaintAllChannels(int endTime) {
    s_mixVolume = (int)(s_volume->value * 255);
    while (s_paintedTime < endTime) {
        int stop = endTime < s_paintedTime + PAINT_BUFFER_FRAMES ? endTime : s_paintedTime + PAINT_BUFFER_FRAMES;
        int span = stop - s_paintedTime;

        int rawEnd = raw_sample_clock.rawEnd;
        int copied = 0;
        if (rawEnd >= s_paintedTime) {
            int last = stop < rawEnd ? stop : rawEnd;
            for (int t = s_paintedTime; t < last; t++)
                s_paintBuffer[t - s_paintedTime] = s_rawSamples[t & (RAW_SAMPLE_FRAMES - 1)];
            copied = last - s_paintedTime;
        }
        Com_FillBytes(s_paintBuffer + copied, 0, (span - copied) * (int)sizeof(paint_frame_t));

        for (sound_channel_t &ch : s_channels) {
            const sfx_t *sc = ch.sound;
            // A paged-out sound has no chunks to paint from.
            if (!sc || !sc->chunks || (!ch.leftVolume && !ch.rightVolume) || ch.firstSample == 0x7FFFFFFF) continue;
            int offset = s_paintedTime - ch.firstSample;
            int paintOffset = 0;
            if (offset < 0) {
                // Painting starts before the channel's first sample (a smaller mix pre-step).
                paintOffset = -offset;
                offset = 0;
                if (paintOffset >= span) continue;
            }
            int count = span - paintOffset;
            if (sc->length - offset < count) count = sc->length - offset;
            if (count > 0) PaintChannel(&ch, sc, count, offset, paintOffset);
        }

        for (int i = 0; i < s_loopChannelCount; i++) {
            sound_channel_t *ch = &s_loopChannels[i];
            const sfx_t *sc = ch->sound;
            if (!sc || (!ch->leftVolume && !ch->rightVolume) || !sc->chunks || sc->length <= 0) continue;
            int t = s_paintedTime;
            do {
                int offset = t % sc->length;
                int count = stop - t;
                if (sc->length - offset < count) count = sc->length - offset;
                PaintChannel(ch, sc, count, offset, t - s_paintedTime);
                t += count;
            } while (t < stop);
        }

        S_CopyPaintToDMA(stop);
        s_paintedTime = stop;
    }
}

void S_PaintChannelFrom16(sound_channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int paintOffset) {
    int left = ch->leftVolume * s_mixVolume;
    int right = ch->rightVolume * s_mixVolume;
    paint_frame_t *out = s_paintBuffer + paintOffset;
    if (ch->dopplerOn) sampleOffset = (int)((float)sampleOffset * ch->prevDopplerRatio);
    const sound_chunk_t *chunk = sc->chunks;
    while (sampleOffset >= SOUND_CHUNK_SAMPLES) {
        sampleOffset -= SOUND_CHUNK_SAMPLES;
        chunk = NextChunk(sc, chunk);
    }

    if (ch->dopplerOn && ch->dopplerRatio != 1.0f) {
        // Each output sample is the mean of the input samples its step covers.
        const float ratio = ch->dopplerRatio;
        const __m128 volume = _mm_setr_ps((float)left, (float)right, 0, 0);
        if (ratio > 0.0f && ratio <= 8.0f)
            PaintDopplerSteps(out, sc, chunk, count, (float)sampleOffset, ratio, volume);
        else
            PaintDopplerAnyRatio(out, sc, chunk, count, (float)sampleOffset, ratio, volume);
        return;
    }

    // In runs to the end of each chunk.
    for (int i = 0; i < count;) {
        int n = SOUND_CHUNK_SAMPLES - sampleOffset;
        if (n > count - i) n = count - i;
        PaintRun(out + i, chunk->samples + sampleOffset, n, left, right);
        i += n;
        sampleOffset += n;
        if (sampleOffset == SOUND_CHUNK_SAMPLES) {
            sampleOffset = 0;
            chunk = NextChunk(sc, chunk);
        }
    }
}

void S_CopyPaintToDMA(int endTime) {
    int frames = endTime - s_paintedTime;
    if (s_testsound->integer) {
        for (int i = 0; i < frames; i++) {
            int v = (int)(sin((double)(s_paintedTime + i) * 0.1) * 20000 * 256);
            s_paintBuffer[i].left = s_paintBuffer[i].right = v;
        }
    }
    if (!dma.buffer) return;

    if (dma.samplebits == 16 && dma.channels == 2) {
        int16_t *out = (int16_t *)dma.buffer;
        int ringFrames = dma.samples / 2;
        for (int t = s_paintedTime; t < endTime;) {
            int p = t & (ringFrames - 1);
            int n = ringFrames - p < endTime - t ? ringFrames - p : endTime - t;
            const paint_frame_t *in = s_paintBuffer + (t - s_paintedTime);
            for (int i = 0; i < n; i++) {
                out[2 * (p + i)] = (int16_t)Clip16(in[i].left);
                out[2 * (p + i) + 1] = (int16_t)Clip16(in[i].right);
            }
            t += n;
        }
        return;
    }

    // Other layouts: every value of the frames (stereo) or every left value (mono).
    const int *in = (const int *)s_paintBuffer;
    int step = 3 - dma.channels;
    unsigned mask = (unsigned)dma.samples - 1;
    unsigned index = ((unsigned)s_paintedTime * (unsigned)dma.channels) & mask;
    int count = frames * dma.channels;
    for (int i = 0; i < count; i++, in += step, index = (index + 1) & mask) {
        if (dma.samplebits == 16)
            ((int16_t *)dma.buffer)[index] = (int16_t)Clip16(*in);
        else
            dma.buffer[index] = (byte)(Clip8(*in) + 128);
    }
}
