// The sound output: one looping DirectSound secondary buffer that plays all the time, which
// the mixer paints ahead of the play cursor between SNDDMA_BeginPainting and
// SNDDMA_EndPainting. A lock that fails for good shuts the sound system down.
#include "platform/win32/win_local.h"
#include "core/core.h"

// Startup builds the DirectSound object and buffer, then publishes the format and ring size in
// dma, which the mixer reads. Each paint runs from SNDDMA_BeginPainting, which locks the ring and
// sets dma.buffer, to SNDDMA_EndPainting, which unlocks it and clears the pointer. A null
// dma.buffer therefore means there is nothing to write to. SNDDMA_Release undoes a whole or a
// half-finished start, so the failure paths go through it.
dma_format_t dma;

namespace {

// At 22050 Hz, two channels and 16 bits, one second takes 88200 bytes, so this ring holds about
// 0.74 s.
const DWORD BUFFER_BYTES = 65536;

struct sound_output_t {
    IDirectSound8 *object;
    IDirectSoundBuffer *buffer;
    int initialised;
    int version8;        // the DirectSound 8 object was made
    DWORD bufferBytes;   // from the buffer's capabilities
    DWORD lockedBytes;
    int shift;   // bytes per sample - 1
    int comStarted;
};
sound_output_t snd;

// Returns 0 so that a failing step can clean up and report in one statement. The failed pointer
// must be null by then, as SNDDMA_Release calls through non-null ones.
int StartFailed(void) {
    Com_ConsolePrint("failed\n");
    SNDDMA_Release();
    return 0;
}

}   // namespace

int SNDDMA_Startup(void) {
    Com_FillBytes(&dma, 0, sizeof(dma));
    snd.initialised = 0;
    CoInitialize(nullptr);
    // Remembered so that SNDDMA_Release calls CoUninitialize once for this CoInitialize, even when
    // the start fails later.
    snd.comStarted = 1;
    if (!SNDDMA_CreateBuffer()) return 0;
    // Set only after the buffer plays and dma is filled, as SNDDMA_PlayPosition relies on both.
    snd.initialised = 1;
    Com_DeveloperPrint("Completed successfully\n");
    return 1;
}

int SNDDMA_CreateBuffer(void) {
    Com_ConsolePrint("Initializing DirectSound\n");

    snd.version8 = 1;
    if (FAILED(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                                (void **)&snd.object))) {
        snd.version8 = 0;
        if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound,
                                    (void **)&snd.object))) {
            snd.object = nullptr;
            return StartFailed();
        }
    }
    // An object made by CoCreateInstance has no device until Initialize; null picks the default
    // one.
    snd.object->Initialize(nullptr);
    Com_DeveloperPrint("ok\n");

    Com_DeveloperPrint("...setting DSSCL_PRIORITY coop level: ");
    if (FAILED(snd.object->SetCooperativeLevel(sys_window.window, DSSCL_PRIORITY))) return StartFailed();
    Com_DeveloperPrint("ok\n");

    WAVEFORMATEX format;
    Com_FillBytes(&format, 0, sizeof(format));
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.wBitsPerSample = 16;
    format.nSamplesPerSec = 22050;
    // 2 channels * 16 bits / 8 = 4 bytes for one stereo frame.
    format.nBlockAlign = format.nChannels * format.wBitsPerSample / 8;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    DSBUFFERDESC description;
    Com_FillBytes(&description, 0, sizeof(description));
    description.dwSize = sizeof(description);
    // Hardware mixing is tried first. The finer position flag is asked for only when the
    // DirectSound 8 object was made.
    description.dwFlags = DSBCAPS_LOCHARDWARE | (snd.version8 ? DSBCAPS_GETCURRENTPOSITION2 : 0);
    description.dwBufferBytes = BUFFER_BYTES;
    description.lpwfxFormat = &format;

    Com_DeveloperPrint("...creating secondary buffer: ");
    if (SUCCEEDED(snd.object->CreateSoundBuffer(&description, &snd.buffer, nullptr))) {
        Com_ConsolePrint("locked hardware.  ok\n");
    } else {
        // The flags are built afresh because the hardware and software location flags exclude each
        // other.
        description.dwFlags = DSBCAPS_LOCSOFTWARE | (snd.version8 ? DSBCAPS_GETCURRENTPOSITION2 : 0);
        if (FAILED(snd.object->CreateSoundBuffer(&description, &snd.buffer, nullptr))) {
            snd.buffer = nullptr;
            return StartFailed();
        }
        Com_DeveloperPrint("forced to software.  ok\n");
    }

    if (FAILED(snd.buffer->Play(0, 0, DSBPLAY_LOOPING))) {
        Com_ConsolePrint("*** Looped sound play failed ***\n");
        SNDDMA_Release();
        return 0;
    }

    DSBCAPS caps;
    Com_FillBytes(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    if (FAILED(snd.buffer->GetCaps(&caps))) {
        Com_ConsolePrint("*** GetCaps failed ***\n");
        SNDDMA_Release();
        return 0;
    }

    dma.speed = (int)format.nSamplesPerSec;
    dma.samplebits = format.wBitsPerSample;
    dma.channels = format.nChannels;
    // The size comes from the buffer itself, and both the lock length and dma.samples follow from
    // it.
    snd.bufferBytes = caps.dwBufferBytes;
    dma.submission_chunk = 1;
    dma.buffer = nullptr;
    // For 16 bits this is 2 - 1 = 1, and shifting right by 1 halves a byte offset into a sample
    // index.
    snd.shift = dma.samplebits / 8 - 1;
    // Counts single samples, not stereo frames: 65536 bytes / 2 = 32768.
    dma.samples = (int)(snd.bufferBytes / (DWORD)(dma.samplebits / 8));

    // The ring starts with undefined contents and is already playing, so it is filled with zeros,
    // silence in 16-bit PCM, through the normal lock and unlock pair.
    SNDDMA_BeginPainting();
    if (dma.buffer) Com_FillBytes(dma.buffer, 0, dma.samples * dma.samplebits / 8);
    SNDDMA_EndPainting();
    return 1;
}

int SNDDMA_PlayPosition(void) {
    if (!snd.initialised || !snd.buffer) return 0;
    DWORD play = 0, write = 0;
    snd.buffer->GetCurrentPosition(&play, &write);
    // Turns the byte cursor into a sample index: byte 40000 gives 20000. The mask wraps by bits,
    // so it needs dma.samples to be a power of two, as 32768 is.
    return (int)(play >> snd.shift) & (dma.samples - 1);
}

void SNDDMA_BeginPainting(void) {
    if (!snd.buffer) return;

    DWORD status = 0;
    if (FAILED(snd.buffer->GetStatus(&status))) {
        Com_ConsolePrint("Couldn't get sound buffer status\n");
        // With no status known, zero reads as not lost and not playing, so Play is called again
        // below.
        status = 0;
    }
    if (status & DSBSTATUS_BUFFERLOST) snd.buffer->Restore();
    // A buffer that was lost has stopped, so it needs Play as well as Restore.
    if (!(status & DSBSTATUS_PLAYING)) snd.buffer->Play(0, 0, DSBPLAY_LOOPING);

    // Cleared before locking, so that a return without a lock leaves SNDDMA_EndPainting nothing to
    // unlock.
    dma.buffer = nullptr;
    void *part1 = nullptr, *part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    for (int attempt = 1;; attempt++) {
        // Locking the whole ring from offset 0 never wraps, so the first part covers it all and
        // the second stays empty.
        HRESULT r = snd.buffer->Lock(0, snd.bufferBytes, &part1, &bytes1, &part2, &bytes2, 0);
        if (SUCCEEDED(r)) break;
        // Only a lost buffer is worth another try; other errors end the sound system.
        if (r != DSERR_BUFFERLOST) {
            Com_ConsolePrint("SNDDMA_BeginPainting: Lock failed with error '%s'\n", SNDDMA_ErrorName(r));
            com_layers.sound.S_ShutdownSound();
            return;
        }
        snd.buffer->Restore();
        // A buffer lost three times running skips this paint.
        if (attempt == 3) return;
    }
    dma.buffer = (byte *)part1;
    snd.lockedBytes = bytes1;
}

void SNDDMA_EndPainting(void) {
    if (!snd.buffer || !dma.buffer) return;
    // Unlock must be given the same pointer and length that Lock handed out.
    snd.buffer->Unlock(dma.buffer, snd.lockedBytes, nullptr, 0);
    dma.buffer = nullptr;
}

void SNDDMA_SetFocus(void) {
    if (!snd.object) return;
    // Called on each window activation message; does nothing while no sound object exists.
    if (FAILED(snd.object->SetCooperativeLevel(sys_window.window, DSSCL_PRIORITY))) {
        Com_ConsolePrint("sound SetCooperativeLevel failed\n");
        SNDDMA_Release();
        // The mixer must not go on painting into a ring that is gone.
        com_layers.sound.S_ShutdownSound();
    }
}

void SNDDMA_Release(void) {
    Com_DeveloperPrint("Shutting down sound system\n");
    if (snd.object) {
        Com_DeveloperPrint("Destroying DS buffers\n");
        Com_DeveloperPrint("...setting NORMAL coop level\n");
        snd.object->SetCooperativeLevel(sys_window.window, DSSCL_NORMAL);
        if (snd.buffer) {
            Com_DeveloperPrint("...stopping and releasing sound buffer\n");
            // Still set if the release comes in the middle of a paint, so the lock is given back
            // before the buffer goes.
            if (dma.buffer) snd.buffer->Unlock(dma.buffer, snd.lockedBytes, nullptr, 0);
            snd.buffer->Stop();
            snd.buffer->Release();
        }
        snd.buffer = nullptr;
        dma.buffer = nullptr;
        Com_DeveloperPrint("...releasing DS object\n");
        snd.object->Release();
    }
    snd.object = nullptr;
    snd.buffer = nullptr;
    snd.initialised = 0;
    // Also zeroes the sample count and format, so no stale ring size outlives the buffer.
    Com_FillBytes(&dma, 0, sizeof(dma));
    // Comes last, since the COM objects must be released before COM is closed down.
    if (snd.comStarted) CoUninitialize();
    snd.comStarted = 0;
}

const char *SNDDMA_ErrorName(int code) {
    switch ((HRESULT)code) {
    case DSERR_INVALIDPARAM: return "DSERR_INVALIDPARAM";
    case DSERR_INVALIDCALL: return "DSERR_INVALIDCALL";
    case DSERR_PRIOLEVELNEEDED: return "DSERR_PRIOLEVELNEEDED";
    case DSERR_BUFFERLOST: return "DSERR_BUFFERLOST";
    default: return "unknown";
    }
}
