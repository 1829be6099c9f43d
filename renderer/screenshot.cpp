// Screenshots and level shots.
//
// A full-size shot is a render command, so it captures the finished frame. The back end
// only reads the pixels, into a record the front end made when it queued the command;
// turning them into a file (temporary memory, the JPEG coder, the file system) is main-
// thread work, done by the front end the next time it knows the back end idle. A record
// whose list was never run (r_skipBackEnd) is dropped at that point.
#include "renderer/renderer_local.h"

#include <string.h>

const char *R_WorldBaseName(void);

struct pending_screenshot_t {
    pending_screenshot_t *next;
    int x, y, width, height;
    int jpeg;
    int submitted;   // its list went to the back end
    int captured;    // the back end has read the pixels
    char name[256];
    byte *pixels;   // 18 header bytes (TGA) and the pixels, as the file writer wants them
};

namespace {

pending_screenshot_t *r_pendingShots;   // in the order queued
int r_lastShotNumberTGA = -1, r_lastShotNumberJPEG = -1;

void WriteTgaHeader(byte *buffer, int width, int height) {
    memset(buffer, 0, 18);
    buffer[2] = 2;
    buffer[12] = (byte)(width & 255);
    buffer[13] = (byte)(width >> 8);
    buffer[14] = (byte)(height & 255);
    buffer[15] = (byte)(height >> 8);
    buffer[16] = 24;
}

int GammaAppliesToShots(void) { return tr_images.overbrightBits > 0 && glConfig.hasGammaRamp; }

// Rows of the frame are read tightly packed, whatever their width.
void ReadFramePixels(int x, int y, int width, int height, GLenum format, byte *out) {
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(x, y, width, height, format, GL_UNSIGNED_BYTE, out);
}

void ScreenshotCommand(int jpeg) {
    if (!strcmp(ri.Cmd_Argv(1), "levelshot")) {
        R_WriteLevelShot();
        return;
    }
    int silent = !strcmp(ri.Cmd_Argv(1), "silent");
    char name[MAX_OSPATH];

    if (ri.Cmd_Argc() == 2 && !silent) {
        Com_sprintf(name, sizeof(name), jpeg ? "screenshots/%s.jpg" : "screenshots/%s.tga", ri.Cmd_Argv(1));
    } else {
        int &last = jpeg ? r_lastShotNumberJPEG : r_lastShotNumberTGA;
        if (last == -1) last = 0;
        if (last > 9999) {
            ri.Printf(PRINT_ALL, "ScreenShot: Couldn't create a file\n");
            return;
        }
        for (; last <= 9999; last++) {
            if (jpeg)
                R_ScreenshotNameJPEG(last, name);
            else
                R_ScreenshotNameTGA(last, name);
            if (!ri.FS_FileIsPresent(name)) break;
        }
        if (last > 9999) {
            ri.Printf(PRINT_ALL, "ScreenShot: Couldn't create a file\n");
            return;
        }
        last++;
    }

    R_QueueScreenshot(0, 0, glConfig.windowWidth, glConfig.windowHeight, name, jpeg);
    if (!silent) ri.Printf(PRINT_ALL, "Wrote %s\n", name);
}

void ShotName(int number, char *out, const char *extension) {
    if (number < 0 || number > 9999) {
        Com_sprintf(out, MAX_OSPATH, "screenshots/shot9999.%s", extension);
        return;
    }
    Com_sprintf(out, MAX_OSPATH, "screenshots/shot%i%i%i%i.%s", number / 1000, number / 100 % 10, number / 10 % 10,
                number % 10, extension);
}

void WriteShot(pending_screenshot_t *shot) {
    int count = shot->width * shot->height;
    if (shot->jpeg) {
        if (GammaAppliesToShots()) R_GammaCorrectBytes(shot->pixels, count * 4);
        // A one-byte file first makes the directories; the coder's file replaces it.
        ri.FS_WriteFile(shot->name, shot->pixels, 1);
        WriteJPEG(shot->name, 95, shot->width, shot->height, shot->pixels);
        return;
    }
    byte *p = shot->pixels + 18;
    for (int i = 0; i < count; i++, p += 3) {
        byte red = p[0];
        p[0] = p[2];
        p[2] = red;
    }
    if (GammaAppliesToShots()) R_GammaCorrectBytes(shot->pixels + 18, count * 3);
    ri.FS_WriteFile(shot->name, shot->pixels, 18 + count * 3);
}

}   // namespace

void R_ForgetScreenshotNumbers(void) { r_lastShotNumberTGA = r_lastShotNumberJPEG = -1; }

void R_ScreenshotCmd(void) { ScreenshotCommand(0); }
void R_ScreenshotJpegCmd(void) { ScreenshotCommand(1); }
void R_ScreenshotNameTGA(int number, char *out) { ShotName(number, out, "tga"); }
void R_ScreenshotNameJPEG(int number, char *out) { ShotName(number, out, "jpg"); }

void R_QueueScreenshot(int x, int y, int width, int height, const char *name, int jpeg) {
    auto *cmd = (screenshot_command_t *)R_GetCommandBuffer(sizeof(screenshot_command_t));
    if (!cmd) return;
    int pixelBytes = jpeg ? width * height * 4 : 18 + width * height * 3;
    auto *shot = (pending_screenshot_t *)ri.Malloc((int)sizeof(pending_screenshot_t) + pixelBytes);
    memset(shot, 0, sizeof(*shot));
    shot->x = x;
    shot->y = y;
    shot->width = width;
    shot->height = height;
    shot->jpeg = jpeg;
    K_strncpyz(shot->name, name, sizeof(shot->name));
    shot->pixels = (byte *)(shot + 1);
    if (!jpeg) WriteTgaHeader(shot->pixels, width, height);

    pending_screenshot_t **tail = &r_pendingShots;
    while (*tail) tail = &(*tail)->next;
    *tail = shot;

    cmd->commandId = RC_SCREENSHOT;
    cmd->x = x;
    cmd->y = y;
    cmd->width = width;
    cmd->height = height;
    cmd->fileName = shot->name;
    cmd->jpeg = jpeg;
    cmd->shot = shot;
}

void RB_CmdScreenshot(const screenshot_command_t *cmd) {
    // Pictures still in the batch belong to the frame the shot shows.
    if (tess.numIndexes) RB_EndSurface();
    pending_screenshot_t *shot = cmd->shot;
    if (cmd->jpeg)
        ReadFramePixels(cmd->x, cmd->y, cmd->width, cmd->height, GL_RGBA, shot->pixels);
    else
        ReadFramePixels(cmd->x, cmd->y, cmd->width, cmd->height, GL_RGB, shot->pixels + 18);
    shot->captured = 1;
}

// Called by the front end before a list goes to the back end: every shot queued so far is
// in it.
void R_MarkScreenshotsSubmitted(void) {
    for (pending_screenshot_t *shot = r_pendingShots; shot; shot = shot->next) shot->submitted = 1;
}

void R_WritePendingScreenshots(void) {
    pending_screenshot_t **link = &r_pendingShots;
    while (*link) {
        pending_screenshot_t *shot = *link;
        if (!shot->submitted) {
            link = &shot->next;
            continue;
        }
        *link = shot->next;
        if (shot->captured) WriteShot(shot);
        ri.Free(shot);
    }
}

void R_ForgetPendingScreenshots(void) {
    while (r_pendingShots) {
        pending_screenshot_t *shot = r_pendingShots;
        r_pendingShots = shot->next;
        ri.Free(shot);
    }
}

void R_LevelShotSample(const byte *source, int width, int height, byte *out) {
    float xScale = width / 512.0f, yScale = height / 384.0f;
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            int r = 0, g = 0, b = 0;
            for (int yy = 0; yy < 3; yy++) {
                for (int xx = 0; xx < 4; xx++) {
                    const byte *src = source +
                                      3 * (width * (int)((y * 3 + yy) * yScale) + (int)((x * 4 + xx) * xScale));
                    r += src[0];
                    g += src[1];
                    b += src[2];
                }
            }
            byte *dst = out + 3 * (y * 128 + x);
            dst[0] = (byte)(b / 12);
            dst[1] = (byte)(g / 12);
            dst[2] = (byte)(r / 12);
        }
    }
}

void R_WriteLevelShot(void) {
    char name[MAX_OSPATH];
    const char *baseName = R_WorldBaseName();
    if (!baseName) {
        ri.Printf(PRINT_ALL, "R_WriteLevelShot: no map loaded\n");
        return;
    }
    Com_sprintf(name, sizeof(name), "levelshots/%s.tga", baseName);

    R_WaitForBackEnd();
    int width = glConfig.windowWidth, height = glConfig.windowHeight;
    byte *source = (byte *)ri.Hunk_AllocateTempMemory(width * height * 3);
    ReadFramePixels(0, 0, width, height, GL_RGB, source);

    byte *buffer = (byte *)ri.Hunk_AllocateTempMemory(128 * 128 * 3 + 18);
    WriteTgaHeader(buffer, 128, 128);

    R_LevelShotSample(source, width, height, buffer + 18);
    if (GammaAppliesToShots()) R_GammaCorrectBytes(buffer + 18, 128 * 128 * 3);

    ri.FS_WriteFile(name, buffer, 128 * 128 * 3 + 18);
    ri.Hunk_FreeTempMemory(buffer);
    ri.Hunk_FreeTempMemory(source);
    ri.Printf(PRINT_ALL, "Wrote %s\n", name);
}
