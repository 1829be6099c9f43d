// Raw samples (music and cinematic audio) in a ring at the output rate, and the music
// streamer that fills it from a WAV file.
//
// A music file's header is outside input too: a track whose samples have no width, no
// channels or no rate, or that holds no whole sample frame, is refused at its start; and
// the streamer stops filling when less than one input sample still fits the ring, so that
// a track slower than the output can never keep it in its loop.
#include "sound/snd_local.h"
#include "filesystem/filesystem.h"

#include <string.h>

paint_frame_t s_rawSamples[RAW_SAMPLE_FRAMES];

namespace {

const int MUSIC_READ_BYTES = 30000;

struct music_t {
    file_handle_t file;
    char loop[MAX_SOUND_NAME];
    int rate;
    int width;
    int channels;
    int samples;     // frames of the track
    int remaining;   // frames still to read
    float volume;    // smoothed
};
music_t music = {0, "", 0, 0, 0, 0, 0, 0.5f};

byte musicBuffer[MUSIC_READ_BYTES];

bool Running(void) { return s_soundStarted && !s_soundMuted; }

int ReadShort(file_handle_t f) {
    byte b[2] = {0, 0};
    FS_Read(b, 2, f);
    return (int16_t)(b[0] | b[1] << 8);
}

int ReadLong(file_handle_t f) {
    byte b[4] = {0, 0, 0, 0};
    FS_Read(b, 4, f);
    return (int)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

void CloseMusicFile(void) {
    Sys_StreamClose(music.file);
    FS_CloseFile(music.file);
    music.file = 0;
}

int Sample16(const byte *p) { return (int16_t)(p[0] | p[1] << 8); }

}   // namespace

int S_MusicPlaying(void) { return music.file != 0; }
const char *S_MusicLoopName(void) { return music.loop; }
void S_ClearMusicLoopName(void) { music.loop[0] = 0; }

void S_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume) {
    if (!Running() || !data || rate <= 0 || dma.speed <= 0) return;
    if (raw_sample_clock.rawEnd < raw_sample_clock.soundTime) {
        Com_DeveloperPrint("S_RawSamples: resetting minimum: %i < %i\n", raw_sample_clock.rawEnd,
                           raw_sample_clock.soundTime);
        raw_sample_clock.rawEnd = raw_sample_clock.soundTime;
    }
    float scale = (float)rate / (float)dma.speed;
    int v = (int)(volume * 256);
    const byte *in = (const byte *)data;

    for (int n = 0;; n++) {
        int source = (int)(scale * (float)n);
        if (source >= samples) break;
        paint_frame_t *out = &s_rawSamples[raw_sample_clock.rawEnd & (RAW_SAMPLE_FRAMES - 1)];
        if (width == 2 && channels == 2) {
            out->left = Sample16(in + 4 * source) * v;
            out->right = Sample16(in + 4 * source + 2) * v;
        } else if (width == 2 && channels == 1) {
            out->left = out->right = Sample16(in + 2 * source) * v;
        } else if (width == 1 && channels == 2) {
            out->left = ((int)in[2 * source] - 128) * v * 256;
            out->right = ((int)in[2 * source + 1] - 128) * v * 256;
        } else if (width == 1 && channels == 1) {
            out->left = out->right = ((int)in[source] - 128) * v * 256;
        } else {
            return;
        }
        raw_sample_clock.rawEnd++;
    }
    if (raw_sample_clock.rawEnd > raw_sample_clock.soundTime + RAW_SAMPLE_FRAMES)
        Com_DeveloperPrint("S_RawSamples: overflowed %i > %i\n", raw_sample_clock.rawEnd, raw_sample_clock.soundTime);
}

// The length of the chunk at the current position when it is called name (rounded up to
// even), else 0.
static int S_FindWavChunk(file_handle_t f, const char *name) {
    char id[4];
    if (FS_Read(id, 4, f) < 4) return 0;
    int length = ReadLong(f);
    if (length < 0 || length > 0xFFFFFFF) return 0;
    if (memcmp(id, name, 4)) return 0;
    return (length + 1) & ~1;
}

void S_StartBackgroundTrack(const char *intro, const char *loop) {
    if (!intro) intro = "";
    if (!loop || !loop[0]) loop = intro;
    Com_DeveloperPrint("S_StartBackgroundTrack( %s, %s )\n", intro, loop);

    char name[MAX_SOUND_NAME];
    K_strncpyz(name, intro, MAX_SOUND_NAME - 4);
    Com_AddDefaultExtension(name, sizeof(name), ".wav");
    if (!intro[0]) return;

    K_strncpyz(music.loop, loop, sizeof(music.loop));
    if (music.file) CloseMusicFile();

    FS_FOpenFileRead(name, &music.file, 1);
    if (!music.file) {
        Com_ConsolePrint("^3WARNING: couldn't open music file %s\n", name);
        return;
    }

    byte header[12];
    FS_Read(header, 12, music.file);
    if (!S_FindWavChunk(music.file, "fmt ")) {
        Com_ConsolePrint("No fmt chunk in %s\n", name);
        CloseMusicFile();
        return;
    }
    int format = ReadShort(music.file);
    music.channels = ReadShort(music.file);
    music.rate = ReadLong(music.file);
    byte skip[6];
    FS_Read(skip, 6, music.file);
    music.width = ReadShort(music.file) / 8;
    if (format != 1) {
        Com_ConsolePrint("Not a microsoft PCM format wav: %s\n", name);
        CloseMusicFile();
        return;
    }
    if ((music.width != 1 && music.width != 2) || music.channels < 1 || music.channels > 2 || music.rate <= 0) {
        Com_ConsolePrint("^3WARNING: music file %s has no usable sample format\n", name);
        CloseMusicFile();
        return;
    }
    if (music.channels != 2 || music.rate != 22050)
        Com_ConsolePrint("^3WARNING: music file %s is not 22k stereo\n", name);
    int length = S_FindWavChunk(music.file, "data");
    music.samples = length / (music.width * music.channels);
    // A track of no whole frame would end, and start its loop again, for ever.
    if (!length || !music.samples) {
        Com_ConsolePrint("No data chunk in %s\n", name);
        CloseMusicFile();
        return;
    }
    music.remaining = music.samples;
    Sys_StreamOpen(music.file, 65536);
}

void S_StopMusic(void) {
    if (!music.file) return;
    CloseMusicFile();
    raw_sample_clock.rawEnd = 0;
}

void S_ForgetMusic(void) {
    S_StopMusic();
    music.loop[0] = 0;
    music.volume = 0.5f;
}

void S_StreamMusic(void) {
    if (!music.file) return;
    music.volume = (2.0f * s_musicVolume->value + music.volume) / 4.0f;
    if (music.volume <= 0) return;
    if (raw_sample_clock.rawEnd < raw_sample_clock.soundTime) raw_sample_clock.rawEnd = raw_sample_clock.soundTime;

    while (raw_sample_clock.rawEnd < raw_sample_clock.soundTime + RAW_SAMPLE_FRAMES) {
        int room = RAW_SAMPLE_FRAMES - (raw_sample_clock.rawEnd - raw_sample_clock.soundTime);
        int64_t fileSamples = (int64_t)room * music.rate / dma.speed;
        // Less than one input sample still fits: the ring is as full as this rate lets it be.
        if (fileSamples <= 0) break;
        if (fileSamples > music.remaining) fileSamples = music.remaining;
        int frameBytes = music.width * music.channels;
        int64_t fileBytes = fileSamples * frameBytes;
        if (fileBytes > MUSIC_READ_BYTES) {
            fileBytes = MUSIC_READ_BYTES;
            fileSamples = fileBytes / frameBytes;
        }
        int bytes = (int)fileBytes;
        if (Sys_StreamRead(musicBuffer, 1, bytes, music.file) != bytes) {
            Com_ConsolePrint("StreamedRead failure on music track\n");
            S_StopMusic();
            return;
        }
        S_RawSamples((int)fileSamples, music.rate, music.width, music.channels, musicBuffer, music.volume);
        music.remaining -= (int)fileSamples;
        if (music.remaining == 0) {
            CloseMusicFile();
            if (!music.loop[0]) return;
            char loop[MAX_SOUND_NAME];
            K_strncpyz(loop, music.loop, sizeof(loop));
            S_StartBackgroundTrack(loop, loop);
            if (!music.file) return;
        }
    }
}
