// The hardware gamma ramp: probed and saved at start-up, loaded from the renderer's gamma
// table, and put back at shutdown.
#include "renderer/win32/glw_local.h"

#include <string.h>

// Saves the display's present ramp, decides whether the device can take another, builds new ramps
// from three 256-entry byte tables and restores the saved one. The probe fills
// glConfig.hasGammaRamp and glw_state.savedRamp, and the other two functions do nothing while that
// flag is 0. It has to run after the extension lookup, because a non-null
// kwglSetDeviceGammaRamp3DFX selects the driver's own calls over GDI's, and before the first ramp
// is applied, or the altered ramp would be the one saved.
void GLW_ProbeGamma(void) {
    glConfig.hasGammaRamp = 0;
    if (kwglSetDeviceGammaRamp3DFX) {
        HDC hDC = GetDC(GetDesktopWindow());
        glConfig.hasGammaRamp = kwglGetDeviceGammaRamp3DFX(hDC, glw_state.savedRamp) ? 1 : 0;
        ReleaseDC(GetDesktopWindow(), hDC);
        return;
    }
    if (glConfig.driverType == GLDRV_STANDALONE || r_ignorehwgamma->integer) return;

    HDC hDC = GetDC(GetDesktopWindow());
    glConfig.hasGammaRamp = GetDeviceGammaRamp(hDC, glw_state.savedRamp) ? 1 : 0;
    ReleaseDC(GetDesktopWindow(), hDC);
    if (!glConfig.hasGammaRamp) return;

    for (int channel = 0; channel < 3; channel++) {
        // The ramp must rise from first to last entry, compared by high byte: 0x0000 to 0xFF00
        // passes as 255 > 0, a flat ramp fails.
        if ((glw_state.savedRamp[channel][255] >> 8) <= (glw_state.savedRamp[channel][0] >> 8)) {
            glConfig.hasGammaRamp = 0;
            ri.Printf(PRINT_WARNING, "WARNING: device has broken gamma support, generated gamma.dat\n");
            break;
        }
    }
    // A linear ramp has 181 in this high byte. 255 means the ramp is already saturated there, so i
    // << 8 is stored for the restore instead.
    if ((glw_state.savedRamp[0][181] >> 8) == 255) {
        ri.Printf(PRINT_WARNING, "WARNING: suspicious gamma tables, using linear ramp for restoration\n");
        for (int channel = 0; channel < 3; channel++)
            for (int i = 0; i < 256; i++) glw_state.savedRamp[channel][i] = (WORD)(i << 8);
    }
}

void GLimp_ApplyGamma(const byte *red, const byte *green, const byte *blue) {
    if (!glConfig.hasGammaRamp || r_ignorehwgamma->integer || !glw_state.hDC) return;

    WORD table[3][256];
    for (int i = 0; i < 256; i++) {
        // Repeating the byte spreads 0..255 over the full 16 bits: 128 gives 0x8080 and 255 gives
        // 0xFFFF.
        table[0][i] = (WORD)((red[i] << 8) | red[i]);
        table[1][i] = (WORD)((green[i] << 8) | green[i]);
        table[2][i] = (WORD)((blue[i] << 8) | blue[i]);
    }

    OSVERSIONINFOA vinfo;
    vinfo.dwOSVersionInfoSize = sizeof(vinfo);
    if (GetVersionExA(&vinfo) && vinfo.dwMajorVersion == 5 && vinfo.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        Com_DeveloperPrint("performing W2K gamma clamp.\n");
        for (int channel = 0; channel < 3; channel++) {
            // The ceiling runs from 128 << 8 at entry 0 to 255 << 8 at entry 127, which the line
            // after the loop lowers to 254 << 8.
            for (int i = 0; i < 128; i++)
                if (table[channel][i] > (128 + i) << 8) table[channel][i] = (WORD)((128 + i) << 8);
            if (table[channel][127] > 254 << 8) table[channel][127] = 254 << 8;
        }
    } else {
        Com_DeveloperPrint("skipping W2K gamma clamp.\n");
    }

    // Entries that fall below their predecessor are raised to it, so the ramp handed over never
    // decreases, even where the clamp lowered its first half.
    for (int channel = 0; channel < 3; channel++)
        for (int i = 1; i < 256; i++)
            if (table[channel][i] < table[channel][i - 1]) table[channel][i] = table[channel][i - 1];

    if (kwglSetDeviceGammaRamp3DFX)
        kwglSetDeviceGammaRamp3DFX(glw_state.hDC, table);
    else if (!SetDeviceGammaRamp(glw_state.hDC, table))
        Com_ConsolePrint("SetDeviceGammaRamp failed.\n");
}

void GLW_ResetGamma(void) {
    if (!glConfig.hasGammaRamp) return;
    if (kwglSetDeviceGammaRamp3DFX) {
        kwglSetDeviceGammaRamp3DFX(glw_state.hDC, glw_state.savedRamp);
        return;
    }
    HDC hDC = GetDC(GetDesktopWindow());
    SetDeviceGammaRamp(hDC, glw_state.savedRamp);
    ReleaseDC(GetDesktopWindow(), hDC);
}
