// COM and DirectSound of the stand-in: a sound buffer is a ring that an SDL audio device plays.
//
// The device's callback (SDL's audio thread) copies the ring from the play cursor on and
// moves the cursor, looping; Lock hands out the ring itself and holds the device until
// Unlock, so that the mixer's writes and the callback's reads never meet. The buffer
// is created for the format asked and SDL converts to what the output takes. There are no
// hardware buffers (DSBCAPS_LOCHARDWARE is refused) unless a test offers them; a buffer is
// never lost unless a test says so (WinApi_SetSoundFaults).
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"
#include "platform/winapi/winapi_local.h"

#include <SDL.h>

#include <atomic>
#include <set>
#include <vector>

#include <string.h>

// CoCreateInstance makes a DirectSound, which must be initialized and given a cooperative level
// before CreateSoundBuffer makes a SoundBuffer. Each SoundBuffer owns its ring and an SDL device
// of its own, which stays paused until Play. The program's thread and the audio thread meet in the
// ring, guarded by the device lock, and in the atomic play cursor. g_buffers lists the live
// buffers so that WinApi_HoldSoundDevice can freeze them at a chosen cursor, and g_faults makes
// chosen calls fail.
const CLSID CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const CLSID CLSID_DirectSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
const IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};

namespace {

WinApi_SoundFaults g_faults;
int g_comInits;
// Atomic because Callback reads it on the audio thread while the program sets it.
std::atomic<int> g_hold{0};
DWORD g_holdCursor;

class SoundBuffer;
// Holds plain pointers and owns nothing: Create adds a buffer once its device is open, and Release
// takes it out.
std::set<SoundBuffer *> g_buffers;

class SoundBuffer final : public IDirectSoundBuffer {
public:
    // Relies on the checks in CreateSoundBuffer: the format is present and valid, and the size is
    // not 0, which the remainders by the ring's size need.
    static HRESULT Create(const DSBUFFERDESC *d, SoundBuffer **out) {
        const WAVEFORMATEX *f = d->lpwfxFormat;
        SDL_AudioSpec want, have;
        memset(&want, 0, sizeof(want));
        want.freq = (int)f->nSamplesPerSec;
        want.format = f->wBitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
        want.channels = (Uint8)f->nChannels;
        want.samples = 512;
        want.callback = Callback;
        // Eight-bit samples are unsigned, so their silence is the middle value 128; sixteen-bit
        // silence is 0.
        auto *b = new SoundBuffer(d->dwFlags, d->dwBufferBytes, f->wBitsPerSample == 8 ? 128 : 0);
        want.userdata = b;
        // The format asked, whatever the output takes: SDL converts.
        b->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!b->device_) {
            // Plain delete, not Release: there is no device to close and the buffer is not listed
            // yet.
            delete b;
            return DSERR_ALLOCATED;
        }
        // The write cursor runs one device period ahead of the play cursor: 512 frames of 16-bit
        // stereo, 4 bytes each, make 2048 bytes.
        b->lead_ = (DWORD)have.samples * f->nBlockAlign;
        // A buffer made during a hold starts at the held cursor, wrapped to its own size: 5000 in
        // a ring of 4096 becomes 904.
        if (g_hold) b->play_ = g_holdCursor % d->dwBufferBytes;
        g_buffers.insert(b);
        *out = b;
        return DS_OK;
    }

    ULONG Release(void) override {
        g_buffers.erase(this);
        // Closing waits for the audio thread, which may itself be waiting for this lock, so a
        // buffer released between Lock and Unlock gives it back first.
        if (locked_) SDL_UnlockAudioDevice(device_);
        // Must come before the delete, as Callback uses the ring until the device is closed.
        SDL_CloseAudioDevice(device_);
        delete this;
        return 0;
    }

    HRESULT GetCaps(DSBCAPS *caps) override {
        if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
        caps->dwFlags = flags_;
        caps->dwBufferBytes = (DWORD)ring_.size();
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }

    HRESULT GetCurrentPosition(DWORD *playCursor, DWORD *writeCursor) override {
        DWORD play = play_.load();
        if (playCursor) *playCursor = play;
        // With a ring of 4096, play at 3072 and a lead of 2048, the write cursor wraps to 1024.
        // Both cursors come from one load, so they agree.
        if (writeCursor) *writeCursor = (play + lead_) % (DWORD)ring_.size();
        return DS_OK;
    }

    HRESULT GetStatus(DWORD *status) override {
        if (!status) return DSERR_INVALIDPARAM;
        *status = (playing_ ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0) | (lost_ ? DSBSTATUS_BUFFERLOST : 0);
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2,
                 DWORD flags) override {
        // One lock at a time, since locked_ stands for a single hold. A length within the ring
        // keeps the two parts from overlapping.
        if (!part1 || !bytes1 || offset >= ring_.size() || bytes > ring_.size() || locked_) return DSERR_INVALIDPARAM;
        if (lost_) return DSERR_BUFFERLOST;
        // Each simulated loss uses up one count and lasts until Restore. With a count of 2, Lock
        // fails, and fails again after a Restore; after a second Restore it succeeds.
        if (g_faults.lostLocks > 0) {
            g_faults.lostLocks--;
            lost_ = true;
            return DSERR_BUFFERLOST;
        }
        if (g_faults.lockError) return g_faults.lockError;
        // Failures return before this point, so only a successful Lock needs an Unlock. The
        // callback waits from here on, so the hold should be short.
        SDL_LockAudioDevice(device_);
        locked_ = true;
        // A range past the ring's end is split: in a ring of 4096, offset 3072 with 2048 bytes
        // gives 1024 at the end and 1024 from the start. A range that fits gives a null second
        // part of 0 bytes.
        DWORD first = (DWORD)ring_.size() - offset;
        if (first > bytes) first = bytes;
        *part1 = ring_.data() + offset;
        *bytes1 = first;
        if (part2) *part2 = bytes > first ? ring_.data() : nullptr;
        if (bytes2) *bytes2 = bytes - first;
        return DS_OK;
    }

    HRESULT Unlock(void *part1, DWORD bytes1, void *part2, DWORD bytes2) override {
        if (!locked_) return DSERR_INVALIDCALL;
        locked_ = false;
        // Nothing is copied back, because the writes went straight into the ring.
        SDL_UnlockAudioDevice(device_);
        return DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
        if (lost_) return DSERR_BUFFERLOST;
        playing_ = true;
        SDL_PauseAudioDevice(device_, 0);
        return DS_OK;
    }

    HRESULT Stop(void) override {
        // The play cursor stays where it is, so a later Play goes on from there.
        playing_ = false;
        SDL_PauseAudioDevice(device_, 1);
        return DS_OK;
    }

    HRESULT Restore(void) override {
        lost_ = false;
        return DS_OK;
    }

    void Hold(DWORD cursor) {
        // The lock lets a running Callback finish first; otherwise it would store its own cursor
        // over this one at its end.
        SDL_LockAudioDevice(device_);
        play_ = cursor % (DWORD)ring_.size();
        SDL_UnlockAudioDevice(device_);
    }

private:
    SoundBuffer(DWORD flags, DWORD bytes, Uint8 silence) : flags_(flags), ring_(bytes, silence), silence_(silence) {}
    ~SoundBuffer() = default;

    // SDL's audio thread, with the device held.
    static void Callback(void *user, Uint8 *stream, int length) {
        auto *b = (SoundBuffer *)user;
        // While held, the output is silence and the cursor stands still.
        if (g_hold) {
            memset(stream, b->silence_, (size_t)length);
            return;
        }
        DWORD size = (DWORD)b->ring_.size();
        DWORD play = b->play_.load();
        DWORD left = (DWORD)length;
        while (left > 0) {
            // Copies up to the ring's end or the end of the request, whichever is nearer. Ring
            // 4096, play 3584, length 2048: 512 bytes, then 1536 from the start, leaving play at
            // 1536. A ring shorter than the request simply repeats.
            DWORD n = size - play < left ? size - play : left;
            memcpy(stream, b->ring_.data() + play, n);
            stream += n;
            left -= n;
            play = (play + n) % size;
        }
        b->play_ = play;
    }

    SDL_AudioDeviceID device_ = 0;
    DWORD flags_;
    std::vector<Uint8> ring_;
    Uint8 silence_;
    std::atomic<DWORD> play_{0};
    DWORD lead_ = 0;
    bool playing_ = false;
    bool lost_ = false;
    bool locked_ = false;
};

class DirectSound final : public IDirectSound {
public:
    ULONG Release(void) override {
        delete this;
        return 0;
    }

    HRESULT Initialize(const GUID *device) override {
        // SDL's audio starts here, not at creation, so a missing driver shows as a failed
        // Initialize.
        if (!WinApi_StartSdl(SDL_INIT_AUDIO)) return DSERR_NODRIVER;
        initialized_ = true;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (!initialized_) return DSERR_UNINITIALIZED;
        if (g_faults.focusFails) return DSERR_PRIOLEVELNEEDED;
        if (!IsWindow(window) || (level != DSSCL_NORMAL && level != DSSCL_PRIORITY)) return DSERR_INVALIDPARAM;
        // Also serves as the mark that a level was set: 0 is neither accepted level, and
        // CreateSoundBuffer refuses while it is 0.
        level_ = level;
        return DS_OK;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC *d, IDirectSoundBuffer **out, void *outer) override {
        if (!out) return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (!initialized_) return DSERR_UNINITIALIZED;
        if (!level_) return DSERR_PRIOLEVELNEEDED;
        if (!d || d->dwSize != sizeof(DSBUFFERDESC) || !d->lpwfxFormat) return DSERR_INVALIDPARAM;
        const WAVEFORMATEX *f = d->lpwfxFormat;
        // The block size must agree with the other fields: 2 channels of 16 bits need 4 bytes.
        if (f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1 || f->nChannels > 2 ||
            (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nSamplesPerSec < 100 ||
            f->nSamplesPerSec > 200000 || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8)
            return DSERR_INVALIDPARAM;
        // Only whole frames are taken, so wrapping at the ring's end never splits one.
        if (d->dwBufferBytes < 4 || d->dwBufferBytes > 0x0FFFFFFF || d->dwBufferBytes % f->nBlockAlign)
            return DSERR_INVALIDPARAM;
        if ((d->dwFlags & DSBCAPS_LOCHARDWARE) && !g_faults.hardware) return DSERR_INVALIDCALL;
        SoundBuffer *b = nullptr;
        HRESULT r = SoundBuffer::Create(d, &b);
        if (FAILED(r)) return r;
        *out = b;
        return DS_OK;
    }

private:
    ~DirectSound() = default;
    bool initialized_ = false;
    DWORD level_ = 0;
};

}   // namespace

HRESULT CoInitialize(void *reserved) {
    g_comInits++;
    return S_OK;
}

void CoUninitialize(void) {
    // Stops at 0, so an extra call cannot make the count negative.
    if (g_comInits > 0) g_comInits--;
}

HRESULT CoCreateInstance(const CLSID &clsid, void *outer, DWORD context, const IID &iid, void **object) {
    if (!object) return E_FAIL;
    *object = nullptr;
    // Class and interface must be of the same generation; a mixed pair is refused. Both pairs get
    // the same object.
    bool version8 = clsid == CLSID_DirectSound8 && iid == IID_IDirectSound8;
    bool older = clsid == CLSID_DirectSound && iid == IID_IDirectSound;
    if (!version8 && !older) return REGDB_E_CLASSNOTREG;
    // Each generation has its own fault, so the newer can be refused while the older still works.
    if ((version8 && g_faults.no8) || (older && g_faults.noObject)) return REGDB_E_CLASSNOTREG;
    *object = static_cast<IDirectSound *>(new DirectSound);
    return S_OK;
}

void WinApi_SetSoundFaults(const WinApi_SoundFaults &faults) { g_faults = faults; }

// To hold, the flag goes up before the cursors are set, so callbacks starting later leave them
// alone. To let go, the cursors are set first and the flag falls last, so playing resumes from the
// given position.
void WinApi_HoldSoundDevice(int hold, DWORD playCursor) {
    g_holdCursor = playCursor;
    if (hold) g_hold = 1;
    for (SoundBuffer *b : g_buffers) b->Hold(playCursor);
    if (!hold) g_hold = 0;
}

int WinApi_ComInitCount(void) { return g_comInits; }
