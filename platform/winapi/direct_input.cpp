// "dinput.dll" of the stand-in: the system mouse as a buffered DirectInput device over SDL's
// relative mouse.
//
// Acquiring the device (exclusive, foreground) needs its window to hold the keyboard focus;
// it turns SDL's relative mode on, and from then on every mouse event goes to the device
// instead of the window, as with the system's exclusive mode: buttons (0 to 3, data 0x80
// while down) and wheel notches (120 each) as records of a buffer of the set size, stamped
// with timeGetTime() like window messages; motion summed for the next state read. Losing the
// focus loses the device (DIERR_INPUTLOST once, then DIERR_NOTACQUIRED) until acquired again.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_local.h"
#include "platform/winapi/sdl_window.h"

#include <SDL.h>

#include <deque>

#include <string.h>
#include <strings.h>

// The program gets DirectInputCreateA from WinApi_BuiltinExport, then a DirectInput, and from its
// CreateDevice a MouseDevice. The device needs a data format and a window before Acquire can
// succeed; Acquire then installs TakeMouseEvent as winapi_mouseFilter. Events reach Take by two
// ways: through that filter, or from Ready, which empties SDL's queue of mouse events at the start
// of GetDeviceState and GetDeviceData. Take sums motion, keeps button states and adds records for
// buttons and wheel, which the two read calls then hand out.
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const DIDATAFORMAT c_dfDIMouse = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 2, sizeof(DIMOUSESTATE), 0, nullptr};

namespace {

class MouseDevice;
// The one device holding the mouse, or null. Acquire and Unacquire set it together with
// winapi_mouseFilter.
MouseDevice *g_acquired;
int TakeMouseEvent(const SDL_Event *e);

class MouseDevice final : public IDirectInputDeviceA {
public:
    ULONG Release(void) override {
        if (--refs_ > 0) return (ULONG)refs_;
        // Giving up the mouse first clears g_acquired and the filter, which would otherwise lead
        // to the deleted device.
        Unacquire();
        delete this;
        return 0;
    }

    HRESULT SetDataFormat(const DIDATAFORMAT *format) override {
        if (acquired_) return DIERR_INVALIDPARAM;
        // Only the size is compared, since GetDeviceState writes a DIMOUSESTATE and no other
        // layout.
        if (!format || format->dwDataSize != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
        formatSet_ = true;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        // Without a display there is no mouse to hold.
        if (!WinApi_SdlWindow(window)) return DIERR_INVALIDPARAM;
        // One flag of each pair must be present. The flags are checked but not kept.
        if (!(flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE)) || !(flags & (DISCL_FOREGROUND | DISCL_BACKGROUND)))
            return DIERR_INVALIDPARAM;
        window_ = window;
        return DI_OK;
    }

    HRESULT SetProperty(const GUID *property, const DIPROPHEADER *header) override {
        // The property is told by the pointer's own value; the GUID behind it is not read.
        if (property != DIPROP_BUFFERSIZE || !header || header->dwSize != sizeof(DIPROPDWORD) ||
            header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        // The size counts records, not bytes. Until it is set it is 0, so a button or wheel event
        // is not stored and counts as an overflow.
        bufferSize_ = ((const DIPROPDWORD *)header)->dwData;
        return DI_OK;
    }

    HRESULT Acquire(void) override {
        if (!formatSet_ || !window_) return DIERR_INVALIDPARAM;
        // S_FALSE passes a FAILED test, so acquiring twice is no error and leaves the summed
        // motion alone.
        if (acquired_) return S_FALSE;
        SDL_Window *w = WinApi_SdlWindow(window_);
        if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS)) return DIERR_OTHERAPPHASPRIO;
        // The former holder must let go before the steps below: its Unacquire turns relative mode
        // off and clears the filter, which would undo them if it came later.
        if (g_acquired) g_acquired->Unacquire();
        if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) return DIERR_OTHERAPPHASPRIO;
        acquired_ = true;
        lost_ = false;
        // Motion left unread from an earlier hold is dropped, so that the first state read does
        // not jump.
        dx_ = dy_ = dz_ = 0;
        g_acquired = this;
        winapi_mouseFilter = TakeMouseEvent;
        return DI_OK;
    }

    HRESULT Unacquire(void) override {
        if (!acquired_) return S_FALSE;
        acquired_ = false;
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (g_acquired == this) {
            g_acquired = nullptr;
            winapi_mouseFilter = nullptr;
        }
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void *data) override {
        if (size != sizeof(DIMOUSESTATE) || !data) return DIERR_INVALIDPARAM;
        HRESULT r = Ready();
        if (FAILED(r)) return r;
        DIMOUSESTATE *s = (DIMOUSESTATE *)data;
        s->lX = dx_;
        s->lY = dy_;
        s->lZ = dz_;
        // The copy takes its length from buttons_, whose four bytes match the four buttons of
        // DIMOUSESTATE.
        memcpy(s->rgbButtons, buttons_, sizeof(buttons_));
        // Axes are relative to the last read: motions of 3 and -1 read as 2, and a second read
        // with no motion between gives 0. Buttons keep their state.
        dx_ = dy_ = dz_ = 0;
        return DI_OK;
    }

    HRESULT GetDeviceData(DWORD objectSize, DIDEVICEOBJECTDATA *data, DWORD *count, DWORD flags) override {
        if (objectSize != sizeof(DIDEVICEOBJECTDATA) || !count) return DIERR_INVALIDPARAM;
        HRESULT r = Ready();
        if (FAILED(r)) return r;
        DWORD n = 0;
        // On entry the count is the room in the caller's array, on return the number of records
        // removed, oldest first. With 5 held and a count of 3, three go out and two stay. A null
        // array discards them instead of copying.
        while (n < *count && !records_.empty()) {
            if (data) data[n] = records_.front();
            records_.pop_front();
            n++;
        }
        *count = n;
        // The loss is reported once, with a success code, since the records handed out are still
        // valid.
        if (overflowed_) {
            overflowed_ = false;
            return DI_BUFFEROVERFLOW;
        }
        return DI_OK;
    }

    void Take(const SDL_Event *e) {
        switch (e->type) {
        case SDL_MOUSEMOTION:
            dx_ += e->motion.xrel;
            dy_ += e->motion.yrel;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int i = ButtonIndex(e->button.button);
            // Buttons beyond the four known ones leave neither state nor record.
            if (i < 0) break;
            BYTE data = e->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
            buttons_[i] = data;
            Record(DIMOFS_BUTTON0 + i, data);
            break;
        }
        case SDL_MOUSEWHEEL: {
            // A flipped wheel reports its notches with the sign turned round; negating restores
            // the usual direction.
            int notches = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
            if (notches == 0) break;
            dz_ += notches * WHEEL_DELTA;
            // The record's data is unsigned, so a notch down, -120, is stored as 0xFFFFFF88 and
            // the reader must cast it back to a signed value.
            Record(DIMOFS_Z, (DWORD)(notches * WHEEL_DELTA));
            break;
        }
        default: break;
        }
    }

private:
    ~MouseDevice() = default;

    static int ButtonIndex(Uint8 button) {
        switch (button) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_X1: return 3;
        default: return -1;
        }
    }

    void Record(DWORD offset, DWORD data) {
        // A full buffer keeps what it holds and reports the loss.
        if (records_.size() >= bufferSize_) {
            overflowed_ = true;
            return;
        }
        // Numbers start at 1 and rise through the device's life; a dropped event takes none.
        records_.push_back({offset, data, timeGetTime(), ++sequence_});
    }

    // Takes the mouse events SDL holds; the device is lost with its window's focus.
    HRESULT Ready(void) {
        if (acquired_) {
            SDL_Window *w = WinApi_SdlWindow(window_);
            if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS)) {
                Unacquire();
                // Set only here, so a device the program unacquired itself answers
                // DIERR_NOTACQUIRED at once, without DIERR_INPUTLOST before it.
                lost_ = true;
            }
        }
        if (!acquired_) {
            if (lost_) {
                lost_ = false;
                return DIERR_INPUTLOST;
            }
            return DIERR_NOTACQUIRED;
        }
        SDL_PumpEvents();
        // The range runs from motion over the buttons to the wheel; other events stay queued for
        // their own readers.
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL) > 0) Take(&e);
        return DI_OK;
    }

    int refs_ = 1;
    bool formatSet_ = false;
    HWND window_ = nullptr;
    DWORD bufferSize_ = 0;
    bool acquired_ = false;
    bool lost_ = false;
    bool overflowed_ = false;
    std::deque<DIDEVICEOBJECTDATA> records_;
    LONG dx_ = 0, dy_ = 0, dz_ = 0;
    BYTE buttons_[4] = {0, 0, 0, 0};
    DWORD sequence_ = 0;
};

// Answers 1 when the device took the event and 0 when no device holds the mouse.
int TakeMouseEvent(const SDL_Event *e) {
    if (!g_acquired) return 0;
    g_acquired->Take(e);
    return 1;
}

class DirectInput final : public IDirectInputA {
public:
    ULONG Release(void) override {
        if (--refs_ > 0) return (ULONG)refs_;
        delete this;
        return 0;
    }

    HRESULT CreateDevice(const GUID &device, IDirectInputDeviceA **out, void *outer) override {
        if (!out) return DIERR_INVALIDPARAM;
        *out = nullptr;
        // The result is already null here, so a refused GUID leaves the caller no stale pointer.
        if (!(device == GUID_SysMouse)) return DIERR_DEVICENOTREG;
        *out = new MouseDevice;
        return DI_OK;
    }

private:
    ~DirectInput() = default;
    int refs_ = 1;
};

HRESULT DirectInputCreateA(HINSTANCE instance, DWORD version, IDirectInputA **out, void *outer) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = new DirectInput;
    return DI_OK;
}

}   // namespace

FARPROC WinApi_BuiltinExport(const char *library, const char *name) {
    // The library is matched without regard to case, like a file name; the export must match
    // exactly.
    if (library && name && !strcasecmp(library, "dinput.dll") && !strcmp(name, "DirectInputCreateA"))
        return (FARPROC)DirectInputCreateA;
    return nullptr;
}
