// Start, stop, mute and the per-frame work of the sound system, its variables and commands.
#include "sound/snd_local.h"

#include <string.h>

// Brings the sound system up and down and holds the two flags that gate it. S_Startup creates the
// settings, opens the output and leaves sound started but muted; S_StartRegistration lifts the
// mute, and from then on S_RunFrame streams and mixes. S_StopAll and S_MuteAll both stop the music
// and then clear channels and output through S_SilenceBuffer, but only S_MuteAll also sets the
// mute, even when sound isn't started.
int s_soundStarted;
int s_soundMuted;

cvar_record_t *s_volume;
cvar_record_t *s_musicVolume;
cvar_record_t *s_separation;
cvar_record_t *s_doppler;
cvar_record_t *s_khz;
cvar_record_t *s_mixahead;
cvar_record_t *s_mixPreStep;
cvar_record_t *s_show;
cvar_record_t *s_testsound;
cvar_record_t *s_initsound;

namespace {

// RemoveCommands works from this list, so a command added in AddCommands must be named here too or
// it stays defined after shutdown.
const char *const COMMANDS[] = {"play", "music", "s_list", "s_info", "s_stop"};
const char *const CODEC_NAMES[] = {"16bit", "adpcm", "daub4", "mulaw"};

void S_StopCommand(void) { S_StopAll(); }

void AddCommands(void) {
    Cmd_AddCommand("play", S_PlayCommand);
    Cmd_AddCommand("music", S_MusicCommand);
    Cmd_AddCommand("s_list", S_SoundListCommand);
    Cmd_AddCommand("s_info", S_SoundInfoCommand);
    Cmd_AddCommand("s_stop", S_StopCommand);
}

void RemoveCommands(void) {
    for (const char *name : COMMANDS) Cmd_DeleteCommand(name);
}

}   // namespace

void S_Startup(void) {
    Com_ConsolePrint("\n------- sound initialization -------\n");
    s_volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    s_musicVolume = Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
    s_separation = Cvar_Get("s_separation", "0.5", CVAR_ARCHIVE);
    s_doppler = Cvar_Get("s_doppler", "1", CVAR_ARCHIVE);
    s_khz = Cvar_Get("s_khz", "22", CVAR_ARCHIVE);
    s_mixahead = Cvar_Get("s_mixahead", "0.2", CVAR_ARCHIVE);
    s_mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVAR_ARCHIVE);
    s_show = Cvar_Get("s_show", "0", CVAR_CHEAT);
    s_testsound = Cvar_Get("s_testsound", "0", CVAR_CHEAT);
    s_initsound = Cvar_Get("s_initsound", "1", 0);

    // The settings are created before this test, so they exist even when sound stays off.
    if (!s_initsound->integer) {
        Com_ConsolePrint("not initializing.\n");
        Com_ConsolePrint("------------------------------------\n");
        return;
    }

    AddCommands();
    int started = SNDDMA_Startup();
    Com_ConsolePrint("------------------------------------\n");
    if (!started) {
        // Sound stays off: its commands go, or the next start would find them defined.
        RemoveCommands();
        return;
    }

    // Has to be set before S_StopAll below, which returns at once while it is 0, as does
    // S_SilenceBuffer.
    s_soundStarted = 1;
    s_soundMuted = 1;
    // The records outlive a restart; the hash must keep leading to them.
    S_RebuildNameHash();
    S_ResetMixer();
    S_StopAll();
    S_SoundInfoCommand();
}

void S_ShutdownSound(void) {
    if (!s_soundStarted) return;
    // The music file is let go with the sound: its handle would outlive a file system
    // restart and the next start would close whatever file took that number.
    S_ForgetMusic();
    SNDDMA_Release();
    s_soundStarted = 0;
    RemoveCommands();
}

void S_StartRegistration(void) {
    s_soundMuted = 0;
    // With no sounds known, the memory and the registry are set up before the first sample is
    // registered. Later calls with sounds present only lift the mute.
    if (s_numSfx == 0) {
        SND_SetupMemory();
        S_ClearRegistry();
        S_RegisterSample("sound/feedback/hit.wav");
    }
}

void S_MuteAll(void) {
    if (s_soundStarted) {
        S_StopMusic();
        S_SilenceBuffer();
    }
    s_soundMuted = 1;
}

void S_StopAll(void) {
    if (!s_soundStarted) return;
    S_StopMusic();
    S_SilenceBuffer();
}

void S_SilenceBuffer(void) {
    if (!s_soundStarted) return;
    Com_FillBytes(s_loopSounds, 0, sizeof(s_loopSounds));
    Com_FillBytes(s_loopChannels, 0, sizeof(s_loopChannels));
    s_loopChannelCount = 0;
    S_ResetChannels();
    // With the end at 0, the mixer finds no raw samples at or after the painted time and fills
    // with silence instead.
    raw_sample_clock.rawEnd = 0;

    SNDDMA_BeginPainting();
    // Silence is 128 in 8-bit output, where values are unsigned, and 0 in 16-bit. dma.samples
    // counts the values of all channels: 16384 at 16 bits are 32768 bytes.
    if (dma.buffer) Com_FillBytes(dma.buffer, dma.samplebits == 8 ? 128 : 0, dma.samples * dma.samplebits / 8);
    SNDDMA_EndPainting();
}

void S_RunFrame(void) {
    if (!s_soundStarted || s_soundMuted) {
        Com_DeveloperPrint("not started or muted\n");
        return;
    }
    if (s_show->integer == 2) {
        int total = 0;
        for (sound_channel_t &ch : s_channels) {
            if (!ch.sound || (!ch.leftVolume && !ch.rightVolume)) continue;
            Com_ConsolePrint("%f %f %s\n", (float)ch.leftVolume, (float)ch.rightVolume, ch.sound->name);
            total++;
        }
        Com_ConsolePrint("----(%i)---- painted: %i\n", total, s_paintedTime);
    }
    S_StreamMusic();
    // Mixing comes last because it paints whatever raw samples are ready when it runs.
    S_MixAhead();
}

void S_SoundInfoCommand(void) {
    Com_ConsolePrint("----- Sound Info -----\n");
    if (!s_soundStarted) {
        Com_ConsolePrint("sound system not started\n");
    } else {
        if (s_soundMuted) Com_ConsolePrint("sound system is muted\n");
        // Prints 1 for two channels and 0 for one.
        Com_ConsolePrint("%5d stereo\n", dma.channels - 1);
        Com_ConsolePrint("%5d samples\n", dma.samples);
        Com_ConsolePrint("%5d samplebits\n", dma.samplebits);
        Com_ConsolePrint("%5d submission_chunk\n", dma.submission_chunk);
        Com_ConsolePrint("%5d speed\n", dma.speed);
        Com_ConsolePrint("0x%x dma buffer\n", (unsigned)(uintptr_t)dma.buffer);
        if (S_MusicPlaying())
            Com_ConsolePrint("Background file: %s\n", S_MusicLoopName());
        else
            Com_ConsolePrint("No background file.\n");
    }
    Com_ConsolePrint("----------------------\n");
}

void S_SoundListCommand(void) {
    int total = 0;
    for (int i = 0; i < s_numSfx; i++) {
        const sfx_t *sfx = &s_knownSfx[i];
        // A codec number outside the name table is listed as 16bit, which is also how PaintChannel
        // treats an unknown one.
        int codec = sfx->codec >= 0 && sfx->codec <= 3 ? sfx->codec : 0;
        Com_ConsolePrint("%6i[%s] : %s[%s]\n", sfx->length, CODEC_NAMES[codec], sfx->name,
                         sfx->loaded ? "resident " : "paged out");
        total += sfx->length;
    }
    Com_ConsolePrint("Total resident: %i\n", total);
    S_DisplayFreeMemory();
}

void S_PlayCommand(void) {
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        char name[MAX_SOUND_NAME];
        // A dot anywhere in the argument means the name is taken as it stands; otherwise "hit"
        // becomes "hit.wav". Names too long for the buffer are cut.
        if (strchr(Cmd_ArgAt(i), '.'))
            K_strncpyz(name, Cmd_ArgAt(i), sizeof(name));
        else
            Com_sprintf(name, sizeof(name), "%s.wav", Cmd_ArgAt(i));
        int handle = S_RegisterSample(name);
        // The sample is registered even while sound is muted or off; only the playing is held
        // back. A handle of 0 is not played.
        if (handle && s_soundStarted && !s_soundMuted) S_StartLocalSound(handle, LOCAL_SOUND_CHANNEL);
    }
}

void S_MusicCommand(void) {
    int c = Cmd_ArgCount();
    if (c == 2) {
        // The count includes the command itself, so 2 means one file. It is passed as the loop
        // file too, and the loop name is cleared only after the start call that was given it.
        S_StartBackgroundTrack(Cmd_ArgAt(1), Cmd_ArgAt(1));
        S_ClearMusicLoopName();
    } else if (c == 3) {
        S_StartBackgroundTrack(Cmd_ArgAt(1), Cmd_ArgAt(2));
    } else {
        Com_ConsolePrint("music <musicfile> [loopfile]\n");
    }
}
