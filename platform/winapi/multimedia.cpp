// The multimedia joystick over SDL's joysticks, and MIDI input, which has no devices here.
//
// Joystick numbers are SDL's device indexes; the driver serves 16 of them. Axes X, Y, Z, R, U
// and V are SDL's first six (0 to 65535, centred at 32768), buttons its first 32, the point
// of view its first hat in hundredths of a degree (65535 centred).
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_local.h"

#include <SDL.h>

#include <map>

#include <stdio.h>
#include <string.h>

namespace {

// Answers joystick queries by polling SDL on demand and reports that no MIDI input exists. Both
// joystick queries check their arguments, start SDL's joystick subsystem if needed and then go
// through Joystick, which keeps opened devices in g_open and replaces a handle once its index
// holds another device. Positions are therefore as fresh as the update made during that lookup.
// The MIDI calls keep no state and refuse at once.
const UINT MAX_JOYSTICKS = 16;
const int MAX_AXES = 6;
const int MAX_BUTTONS = 32;

// Handles stay open between calls so that a polled stick is not reopened each time. An index can
// pass to another device, so an entry counts only after Joystick has checked it.
std::map<UINT, SDL_Joystick *> g_open;

bool Started(void) { return WinApi_StartSdl(SDL_INIT_JOYSTICK) != 0; }

// The joystick with that number, opened; null when none is attached there.
SDL_Joystick *Joystick(UINT id) {
    if (id >= MAX_JOYSTICKS || !Started()) return nullptr;
    // Refreshes device state without an event loop; the attachment checks below and the caller's
    // axis and button reads depend on it.
    SDL_JoystickUpdate();
    auto it = g_open.find(id);
    bool attached = (int)id < SDL_NumJoysticks();
    if (it != g_open.end()) {
        // The index alone does not identify a device: when stick 0 is unplugged, stick 1 moves
        // down to index 0. Instance ids differ for each connection, so a mismatch means the cached
        // handle belongs to another device.
        if (attached && SDL_JoystickGetAttached(it->second) &&
            SDL_JoystickInstanceID(it->second) == SDL_JoystickGetDeviceInstanceID((int)id))
            return it->second;
        SDL_JoystickClose(it->second);
        g_open.erase(it);
    }
    if (!attached) return nullptr;
    SDL_Joystick *j = SDL_JoystickOpen((int)id);
    // A failed open is not stored, so the next call tries again.
    if (j) g_open[id] = j;
    return j;
}

DWORD PointOfView(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return JOY_POVCENTERED;
    }
}

// SDL reports a failed count as a negative number; it becomes 0 here, so the loops over axes and
// buttons do not run.
int Clamp(int n, int most) { return n < 0 ? 0 : n > most ? most : n; }

}   // namespace

// This is the number of slots, not of attached sticks; an empty slot shows itself as
// JOYERR_UNPLUGGED.
UINT joyGetNumDevs(void) { return Started() ? MAX_JOYSTICKS : 0; }

MMRESULT joyGetPosEx(UINT id, JOYINFOEX *info) {
    if (!info || info->dwSize != sizeof(JOYINFOEX) || id >= MAX_JOYSTICKS) return JOYERR_PARMS;
    if (!Started()) return MMSYSERR_NODRIVER;
    SDL_Joystick *j = Joystick(id);
    if (!j) return JOYERR_UNPLUGGED;
    int axes = Clamp(SDL_JoystickNumAxes(j), MAX_AXES);
    DWORD *positions[MAX_AXES] = {&info->dwXpos, &info->dwYpos, &info->dwZpos,
                                  &info->dwRpos, &info->dwUpos, &info->dwVpos};
    // SDL's -32768 to 32767 is shifted up: -32768 gives 0 and 32767 gives 65535. Axes the device
    // lacks read as centred.
    for (int i = 0; i < MAX_AXES; i++) *positions[i] = i < axes ? (DWORD)(SDL_JoystickGetAxis(j, i) + 32768) : 32768;
    int buttons = Clamp(SDL_JoystickNumButtons(j), MAX_BUTTONS);
    info->dwButtons = 0;
    info->dwButtonNumber = 0;
    for (int i = 0; i < buttons; i++) {
        if (SDL_JoystickGetButton(j, i)) {
            // With buttons 0 and 2 held, dwButtons is 5 and dwButtonNumber, a count here, is 2.
            info->dwButtons |= 1u << i;
            info->dwButtonNumber++;
        }
    }
    info->dwPOV = SDL_JoystickNumHats(j) > 0 ? PointOfView(SDL_JoystickGetHat(j, 0)) : JOY_POVCENTERED;
    info->dwReserved1 = info->dwReserved2 = 0;
    return JOYERR_NOERROR;
}

MMRESULT joyGetDevCapsA(UINT id, JOYCAPSA *caps, UINT size) {
    if (!caps || size != sizeof(JOYCAPSA)) return MMSYSERR_INVALPARAM;
    if (id >= MAX_JOYSTICKS) return JOYERR_PARMS;
    if (!Started()) return MMSYSERR_NODRIVER;
    SDL_Joystick *j = Joystick(id);
    if (!j) return JOYERR_UNPLUGGED;
    memset(caps, 0, sizeof(*caps));
    caps->wMid = SDL_JoystickGetVendor(j);
    caps->wPid = SDL_JoystickGetProduct(j);
    const char *name = SDL_JoystickName(j);
    snprintf(caps->szPname, sizeof(caps->szPname), "%s", name ? name : "joystick");
    snprintf(caps->szRegKey, sizeof(caps->szRegKey), "SDL");
    snprintf(caps->szOEMVxD, sizeof(caps->szOEMVxD), "SDL joystick %u", id);
    caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
    caps->wNumButtons = (UINT)Clamp(SDL_JoystickNumButtons(j), MAX_BUTTONS);
    caps->wMaxButtons = MAX_BUTTONS;
    caps->wNumAxes = (UINT)Clamp(SDL_JoystickNumAxes(j), MAX_AXES);
    caps->wMaxAxes = MAX_AXES;
    caps->wPeriodMin = 10;
    caps->wPeriodMax = 1000;
    // X and Y have no capability flag, hence the zeros; a stick with four axes gets JOYCAPS_HASZ
    // and JOYCAPS_HASR.
    const UINT axisCaps[MAX_AXES] = {0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
    for (UINT i = 0; i < caps->wNumAxes; i++) caps->wCaps |= axisCaps[i];
    if (SDL_JoystickNumHats(j) > 0) caps->wCaps |= JOYCAPS_HASPOV | JOYCAPS_POV4DIR;
    return JOYERR_NOERROR;
}

// No MIDI devices on this system.
UINT midiInGetNumDevs(void) { return 0; }
MMRESULT midiInGetDevCapsA(UINT device, MIDIINCAPSA *caps, UINT size) { return MMSYSERR_BADDEVICEID; }

MMRESULT midiInOpen(HMIDIIN *handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    return MMSYSERR_BADDEVICEID;
}

MMRESULT midiInStart(HMIDIIN handle) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInStop(HMIDIIN handle) { return MMSYSERR_INVALHANDLE; }
MMRESULT midiInClose(HMIDIIN handle) { return MMSYSERR_INVALHANDLE; }
