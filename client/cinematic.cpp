// The RoQ cinematic player: 16 player slots over one shared decode work area, the
// full-screen cinematic of the connection state 9, and the "cinematic" command.
//
// A RoQ file is outside input (archives may be downloaded): every chunk is read into a
// buffer of 65,536 + 8 bytes and handled only as far as the bytes actually read reach;
// chunk and sub-chunk sizes, codebook counts, VQ codes and argument bytes are checked
// against those bytes, the video geometry against the work area's two 512 x 512 images,
// and every motion source against the two images. A file that breaks any of these ends
// its cinematic (status 2), as an unknown chunk does; nothing is read or written outside
// the work area. A video may have up to 640 x 512 pixels.
//
// The renderer's back end may run CIN_Run and CIN_Upload on its own thread: every entry
// point takes the player's lock (recursive, so entries may call each other), and no
// error is raised while it is held (an error leaving through the recovery point releases
// it first).
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "platform/winapi/winapi.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Expected once, at the very start of a file. Met later as a chunk type, it is treated like an
// oversized chunk and stops the playback.
#define ROQ_SIGNATURE 0x1084
#define ROQ_INFO 0x1001
#define ROQ_CODEBOOK 0x1002
#define ROQ_VQ 0x1011
#define ROQ_IGNORED 0x1012
#define ROQ_EMPTY 0x1013
#define ROQ_AUDIO_MONO 0x1020
#define ROQ_AUDIO_STEREO 0x1021
#define ROQ_GROUP 0x1030

// One image of the work area: 640 x 512 pixels rather than the format's 512 x 512, so that
// 640 x 480 videos play too (the block lists of 32,768 entries hold them).
#define CIN_MAX_PIXELS (640 * 512)
#define CIN_BLOCK_ENTRIES 32768
// For 640 x 512 pixels this is 20,480 blocks of 4 x 4, 5,120 blocks of 8 x 8 and 64 zero entries:
// 25,664 of 32,768. A larger CIN_MAX_PIXELS needs longer lists.
static_assert(CIN_MAX_PIXELS / 16 + CIN_MAX_PIXELS / 64 + 64 <= CIN_BLOCK_ENTRIES,
              "the block lists hold every block of the largest picture and their end mark");
#define CIN_CHUNK_MAX 65536
#define CIN_READ_AHEAD 65536
#define CIN_AUDIO_FRAMES 16384   // stereo frames handed to the sound at a time
#define CIN_AUDIO_RATE 22050

// A slot is free when its name is empty. frameNumber is -1 until an info chunk has been handled,
// image is null until the first picture, and file is 0 when nothing is open; the functions below
// rely on these marks.
struct cinematic_t {
    char name[MAX_OSPATH];
    int videoWidth, videoHeight;
    int x, y, w, h;
    int looping;
    int holdAtEnd;
    int dirty;
    int fullScreen;
    int silent;
    int shader;
    file_handle_t file;
    int status;
    int startTime, lastTime;
    int frameDue;
    int bytesPlayed;
    int roqSize;
    int chunkSize, chunkType, chunkArg;
    int argHigh, argLow;   // signed bytes 7 and 6 of the chunk header
    int blockCount;
    int frameNumber;
    int bytesPerLine;
    int bytesPerPixel;
    // The bytes of one picture, which is also the offset of the second picture in the work area. 0
    // means that no info chunk has set the geometry yet.
    int screenDelta;
    int motionBase;
    int groupCounter;
    int fps;
    // 1 plays normally. With in-game video switched off, CIN_Upload steps it through 0 and -1 to
    // -2, and below -1 CIN_Run decodes no more.
    int inGameVideoState;
    byte *image;
    int drawWidth, drawHeight;
};

// One decode work area for all slots. Block list entries are image offsets + 1, so that
// the cleared area (0) ends a list, as the null entries of the format do.
struct cinematic_work_t {
    // Holds two pictures back to back, the second starting at screenDelta and not at the middle of
    // the array. Frames are decoded into them in turn, and each refers to the one before.
    byte images[2 * CIN_MAX_PIXELS * 4];
    // The 8 extra bytes take the header of the following chunk, which is read together with the
    // data.
    byte chunk[CIN_CHUNK_MAX + 8];
    int16_t squares[256];
    int motion[256];
    // The entries come in groups of five: one 8 x 8 block, then the four 4 x 4 blocks inside it.
    // list1 points into the first picture and list2 to the same blocks in the second.
    int list1[CIN_BLOCK_ENTRIES];
    int list2[CIN_BLOCK_ENTRIES];
    // The geometry the lists were built for. It lies in the same structure as the lists, so
    // clearing the work area also voids it and the lists are built again.
    int cachedX, cachedY, cachedHeight, cachedWidth;
    // The slot whose pictures the work area holds. CIN_Run compares it with its own handle to
    // learn that another cinematic has used the area since.
    int lastRunHandle;
};

static cinematic_work_t cin_work;
static byte cin_codebook2[256][2 * 2 * 4];
static byte cin_codebook4[256][4 * 4 * 4];
// The 4 x 4 cells drawn at double size, prepared once for each codebook so that decoding an 8 x 8
// block is a plain copy.
static byte cin_codebook8[256][8 * 8 * 4];
static int cin_blueFromU[256], cin_redFromV[256], cin_greenFromU[256], cin_greenFromV[256], cin_luma[256];
static int16_t cin_audio[CIN_AUDIO_FRAMES * 2];

static cinematic_t cin_slots[MAX_CINEMATICS];
static int cin_currentHandle = -1;
static int cin_fullScreenHandle = -1;

static int CIN_HandleIsValid(int handle) { return handle >= 0 && handle < MAX_CINEMATICS; }

// ---------------------------------------------------------------- the lock

static CRITICAL_SECTION cin_lock;
static int cin_lockReady;
static int cin_lockDepth;
static DWORD cin_lockOwner;

// Runs when an error leaves through the recovery point. It acts only on the thread that holds the
// lock, and leaves the section as often as it was entered; one leave too few would block the other
// thread for good.
static void CIN_ReleaseLockAfterError(void) {
    if (!cin_lockReady || !cin_lockDepth || cin_lockOwner != GetCurrentThreadId()) return;
    int depth = cin_lockDepth;
    cin_lockDepth = 0;
    while (depth--) LeaveCriticalSection(&cin_lock);
}

static void CIN_Lock(void) {
    if (!cin_lockReady) {
        InitializeCriticalSection(&cin_lock);
        Com_AddErrorResetHook(CIN_ReleaseLockAfterError);
        cin_lockReady = 1;
    }
    EnterCriticalSection(&cin_lock);
    cin_lockOwner = GetCurrentThreadId();
    cin_lockDepth++;
}

static void CIN_Unlock(void) {
    // The depth is lowered while the lock is still held; after the last leave another thread may
    // already be counting with it.
    cin_lockDepth--;
    LeaveCriticalSection(&cin_lock);
}

// Raises an error after letting the lock go.
[[noreturn]] static void CIN_Error(int code, const char *text) {
    while (cin_lockDepth > 0) CIN_Unlock();
    Com_RaiseError(code, "%s", text);
}

// ---------------------------------------------------------------- tables

static void CIN_BuildColourTables(void) {
    // Single-precision constants, double products, truncation toward zero.
    const double blueU = 57.204f, redV = 45.364f, greenU = -11.51248f, greenV = -23.35248f;
    // The tables are fixed-point numbers with 6 fraction bits, which CIN_Channel shifts out. The
    // 32 is half a unit, for rounding; green has two parts and gets it only once, in the V part.
    // For i = 255 the blue part is 14619, or 228 after the shift, and the luma is 16383, which
    // gives 255.
    for (int i = 0; i < 256; i++) {
        double x = 2 * i - 255;
        cin_blueFromU[i] = (int)(blueU * x + 32);
        cin_redFromV[i] = (int)(redV * x + 32);
        cin_greenFromU[i] = (int)(greenU * x);
        cin_greenFromV[i] = (int)(greenV * x + 32);
        cin_luma[i] = (i << 6) | (i >> 2);
    }
}

static void CIN_InitTables(cinematic_t *c) {
    c->bytesPerPixel = 4;
    CIN_BuildColourTables();
    for (int i = 0; i < 128; i++) {
        // Sound bytes are differences stored as square roots: 0 to 127 add the square and 128 to
        // 255 subtract it. Byte 3 adds 9 and byte 131 takes 9 away; the largest, 127, gives 16,129
        // and fits 16 bits.
        cin_work.squares[i] = (int16_t)(i * i);
        cin_work.squares[128 + i] = (int16_t)(-(i * i));
    }
}

static int CIN_Channel(int sum) {
    // Sums may leave the range on both sides, as luma and colour parts are simply added: 20,000
    // shifts down to 312 and is held at 255.
    if (sum < 0) return 0;
    sum >>= 6;
    return sum > 255 ? 255 : sum;
}

// Writes red, green, blue and an opaque alpha. With y, u and v all 128 the sums are 8301, 8221 and
// 8313, which give 129, 128 and 129, nearly neutral grey.
static void CIN_Pixel(byte *out, int y, int u, int v) {
    int luma = cin_luma[y];
    out[0] = (byte)CIN_Channel(luma + cin_redFromV[v]);
    out[1] = (byte)CIN_Channel(luma + cin_greenFromU[u] + cin_greenFromV[v]);
    out[2] = (byte)CIN_Channel(luma + cin_blueFromU[u]);
    out[3] = 255;
}

// ---------------------------------------------------------------- slots and clock

static int CIN_Clock(void) { return (int)((double)CL_ScaledMsec() * Cvar_FloatValue("timescale")); }

// Three frames per 100 ms, so 30 a second: 1000 ms after the start 30 frames are due. The product
// is formed in double, where a long clock time does not overflow.
static int CIN_FramesDue(const cinematic_t *c) {
    double now = (double)CL_ScaledMsec() * Cvar_FloatValue("timescale");
    return (int)((now - c->startTime) * 3 / 100);
}

static void CIN_CloseFile(cinematic_t *c) {
    if (!c->file) return;
    // The stream reads from this handle, so it is ended before the file is closed. Setting file to
    // 0 makes a second call do nothing.
    Sys_StreamClose(c->file);
    FS_CloseFile(c->file);
    c->file = 0;
}

static void CIN_FreeSlot(int handle) {
    cinematic_t *c = &cin_slots[handle];
    CIN_CloseFile(c);
    // The empty name is what frees the slot, and the null image keeps CIN_Draw and CIN_Upload from
    // using it. The remaining fields keep their old values until the slot is taken again.
    c->name[0] = 0;
    c->image = nullptr;
}

int CIN_HandleForVideo(void) {
    for (int i = 0; i < MAX_CINEMATICS; i++) {
        if (!cin_slots[i].name[0]) return i;
    }
    CIN_Error(ERROR_DROP, "CIN_HandleForVideo: none free");
}

// Little-endian: type in bytes 0 and 1, size in bytes 2 to 4, argument in bytes 6 and 7. The bytes
// 02 10 00 0A 00 00 00 00 are a codebook of 2,560 bytes with argument 0, which is a full one: 256
// * 6 + 256 * 4.
static void CIN_ParseHeader(cinematic_t *c, const byte *h) {
    c->chunkType = h[0] | (h[1] << 8);
    c->chunkSize = h[2] | (h[3] << 8) | (h[4] << 16);
    c->chunkArg = h[6] | (h[7] << 8);
    c->argHigh = (signed char)h[7];
    c->argLow = (signed char)h[6];
}

// The 16 opening bytes are the file's own 8-byte header followed by the header of the first chunk.
// CIN_ReadChunks therefore starts with data and does not read a header first.
static void CIN_InitPlayback(cinematic_t *c, const byte *opening) {
    c->startTime = c->lastTime = CIN_Clock();
    c->bytesPlayed = 24;
    c->fps = opening[6] | (opening[7] << 8);
    if (!c->fps) c->fps = 30;
    // With -1, the next info chunk sets the geometry and restarts the clock.
    c->frameNumber = -1;
    CIN_ParseHeader(c, opening + 8);
}

static int CIN_ReadOpening(cinematic_t *c, byte opening[16]) { return FS_Read(opening, 16, c->file) == 16; }

// Opens the file again and starts over from its beginning. LOOPED is set so that the loop in
// CIN_Run, which goes on only while PLAYING, ends for this call; CIN_Run then turns it back to
// PLAYING. If the file cannot be opened or read, the slot is left STOPPED and without a file.
static void CIN_Rewind(cinematic_t *c) {
    CIN_CloseFile(c);
    int length = FS_FOpenFileRead(c->name, &c->file, 1);
    byte opening[16];
    if (length <= 0 || !c->file || !CIN_ReadOpening(c, opening)) {
        CIN_CloseFile(c);
        c->status = CIN_STATUS_STOPPED;
        return;
    }
    c->roqSize = length;
    Sys_StreamOpen(c->file, CIN_READ_AHEAD);
    CIN_InitPlayback(c, opening);
    c->status = CIN_STATUS_LOOPED;
}

// Ends the current slot's playback and frees the slot (also when it never showed a
// picture: its file and slot must not stay taken).
static void CIN_Finish(void) {
    if (!CIN_HandleIsValid(cin_currentHandle)) return;
    cinematic_t *c = &cin_slots[cin_currentHandle];
    // Idle without a file means this slot has been finished already. A cinematic held at its end
    // is idle too but still has its file, so it passes and is freed.
    if (c->status == CIN_STATUS_IDLE && !c->file) return;
    Com_DeveloperPrint("finished cinematic\n");
    c->status = CIN_STATUS_IDLE;
    CIN_CloseFile(c);
    if (c->fullScreen) {
        // The end of a full-screen cinematic leaves the cinematic state and queues the command in
        // nextmap. The setting is emptied afterwards, so the command runs once and not after the
        // next cinematic as well.
        cls.state = CONN_DISCONNECTED;
        const char *next = Cvar_StringValue("nextmap");
        if (next[0]) {
            char text[MAX_STRING_CHARS];
            snprintf(text, sizeof(text), "%s\n", next);
            Cbuf_ExecuteText(EXEC_WHEN_APPEND, text);
            Cvar_ForceSet("nextmap", "");
        }
        cin_fullScreenHandle = -1;
    }
    CIN_FreeSlot(cin_currentHandle);
    cin_currentHandle = -1;
}

// ---------------------------------------------------------------- geometry

static void CIN_BuildBlockLists(cinematic_t *c, int xOffset, int yOffset) {
    // Each 16 x 16 square gives four groups of five entries, in the order in which the codes of a
    // frame come; CIN_DecodeFrame steps through them by five. Changing the order here would put
    // every block of a picture in the wrong place.
    int w = c->videoWidth, h = c->videoHeight;
    if (xOffset == cin_work.cachedX && yOffset == cin_work.cachedY && h == cin_work.cachedHeight &&
        w == cin_work.cachedWidth)
        return;
    cin_work.cachedX = xOffset;
    cin_work.cachedY = yOffset;
    cin_work.cachedHeight = h;
    cin_work.cachedWidth = w;
    c->blockCount = 0;
    auto entry = [&](int x, int y, int size) {
        // Blocks that reach past the right or lower edge are left out, so no list entry points
        // outside the picture.
        if (x + size > w || y + size > h || c->blockCount >= CIN_BLOCK_ENTRIES - 64) return;
        int offset = (x + xOffset) * 4 + (y + yOffset) * c->bytesPerLine;
        cin_work.list1[c->blockCount] = offset + 1;
        cin_work.list2[c->blockCount] = offset + c->screenDelta + 1;
        c->blockCount++;
    };
    for (int y = 0; y < h; y += 16) {
        for (int x = 0; x < w; x += 16) {
            for (int q = 0; q < 4; q++) {
                int qx = x + (q & 1) * 8, qy = y + (q >> 1) * 8;
                entry(qx, qy, 8);
                for (int s = 0; s < 4; s++) entry(qx + (s & 1) * 4, qy + (s >> 1) * 4, 4);
            }
        }
    }
    // The zeros end the list where the blocks end, also when a larger picture filled it before.
    // For 512 x 512, d is 16,384 and the zeros start at 20,480, which is 32 * 32 squares of 20
    // entries.
    int d = (w * h) / 16;
    for (int i = d + d / 4; i < d + d / 4 + 64 && i < CIN_BLOCK_ENTRIES; i++) {
        cin_work.list1[i] = 0;
        cin_work.list2[i] = 0;
    }
}

// Turns each motion byte into a byte offset to the other picture. The high half moves sideways and
// the low half up or down, both around 8. With a width of 512 and argument 0, byte 0x88 gives
// motionBase alone, the same place; 0x79 gives 4 - 2048 more, one pixel right and one line up.
static void CIN_BuildMotionTable(cinematic_t *c) {
    int pixelStep = 4, lineStep = c->bytesPerLine;
    // In pictures four times as wide as high, each step counts for two pixels and two lines.
    if (c->videoWidth == 4 * c->videoHeight) {
        pixelStep *= 2;
        lineStep *= 2;
    }
    for (int m = 0; m < 256; m++) {
        cin_work.motion[m] = c->motionBase - (c->argLow - 8 + (m & 15)) * lineStep -
                             (c->argHigh - 8 + (m >> 4)) * pixelStep;
    }
}

// Returns 0 when the geometry cannot be played (refused: the cinematic ends).
static int CIN_ApplyInfo(cinematic_t *c, const byte *data, int size) {
    if (size < 4) return 0;
    int w = data[0] | (data[1] << 8), h = data[2] | (data[3] << 8);
    // Each of the two pictures must fit one image of the work area (the product taken
    // wide: two 16-bit sides overflow an int).
    if (w <= 0 || h <= 0 || (long long)w * h > CIN_MAX_PIXELS) return 0;
    c->videoWidth = w;
    c->videoHeight = h;
    c->bytesPerLine = w * 4;
    c->screenDelta = c->bytesPerLine * h;
    c->drawWidth = w;
    c->drawHeight = h;
    if (cls.glconfig.hardwareType == GLHW_RAGEPRO || cls.glconfig.maxTextureSize <= 256) {
        // Only the drawn size shrinks; the picture is decoded in full. CIN_Draw sees that the two
        // sizes differ and scales it down.
        if (c->drawWidth > 256) c->drawWidth = 256;
        if (c->drawHeight > 256) c->drawHeight = 256;
        if (w != 256 || h != 256) Com_ConsolePrint("HACK: approxmimating cinematic for Rage Pro or Voodoo\n");
    }
    CIN_BuildBlockLists(c, 0, 0);
    // The clock starts with the first geometry, so time spent before it does not make frames
    // overdue. CIN_Run sees the changed start time and works out the due frame again.
    c->startTime = c->lastTime = CIN_Clock();
    return 1;
}

// ---------------------------------------------------------------- chunk handlers

static int CIN_LoadCodebook(int argument, const byte *data, int size) {
    // Argument 0 means 256 entries of each kind. Otherwise a high byte of 0 still means 256 cells,
    // while a low byte of 0 means no 4 x 4 entries. Argument 0x0010 asks for 256 cells and 16
    // entries, so 1536 + 64 = 1600 bytes must be there. Entries beyond the counts keep what an
    // earlier codebook left.
    int count2 = 256, count4 = 256;
    if (argument) {
        count2 = (argument >> 8) & 0xff;
        if (!count2) count2 = 256;
        count4 = argument & 0xff;
    }
    if (count2 * 6 + count4 * 4 > size) return 0;
    for (int j = 0; j < count2; j++) {
        const byte *e = data + j * 6;
        byte *out = cin_codebook2[j];
        // Four luma bytes share one pair of colour bytes, so 6 bytes make a cell of 2 x 2 pixels.
        for (int p = 0; p < 4; p++) CIN_Pixel(out + p * 4, e[p], e[4], e[5]);
    }
    const byte *quads = data + count2 * 6;
    for (int k = 0; k < count4; k++) {
        byte *out = cin_codebook4[k];
        for (int q = 0; q < 4; q++) {
            const byte *cell = cin_codebook2[quads[k * 4 + q]];
            int x0 = (q & 1) * 2, y0 = (q >> 1) * 2;
            // Copies a cell row by row into its quarter of the 4 x 4 entry. For q = 3 the corner
            // is 2, 2 and the rows go to pixels 10 and 14. A cell row is 2 pixels or 8 bytes, a
            // row of the entry 4 pixels.
            for (int r = 0; r < 2; r++) memcpy(out + ((y0 + r) * 4 + x0) * 4, cell + r * 8, 8);
        }
        byte *big = cin_codebook8[k];
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) memcpy(big + (y * 8 + x) * 4, out + ((y / 2) * 4 + x / 2) * 4, 4);
        }
    }
    return 1;
}

// The codes and argument bytes of one VQ frame, never read beyond its data.
struct cin_vq_reader_t {
    const byte *data;
    int size;
    int pos;
    unsigned word;
    int codesLeft;
    int failed;
};

// A 16-bit word holds eight codes of 2 bits, the highest first: the bytes 00 1B make 0x1B00 and
// give 0, 1, 2, 3 and four zeros. The argument bytes lie between these words, so a new word may be
// fetched only when a code is really needed; fetching ahead would take argument bytes for codes.
static int CIN_NextCode(cin_vq_reader_t *r) {
    if (!r->codesLeft) {
        if (r->pos + 2 > r->size) {
            r->failed = 1;
            return 0;
        }
        r->word = r->data[r->pos] | (r->data[r->pos + 1] << 8);
        r->pos += 2;
        r->codesLeft = 8;
    }
    int code = (r->word >> 14) & 3;
    r->word = (r->word << 2) & 0xffff;
    r->codesLeft--;
    return code;
}

static int CIN_NextByte(cin_vq_reader_t *r) {
    if (r->pos >= r->size) {
        // The mark is never taken back within a frame. The 0 returned with it is not a valid
        // argument, so callers test failed before they use the byte.
        r->failed = 1;
        return 0;
    }
    return r->data[r->pos++];
}

static void CIN_CopyBlock(int dest, const byte *from, int fromStride, int size, int bytesPerLine) {
    for (int row = 0; row < size; row++)
        memcpy(cin_work.images + dest + row * bytesPerLine, from + row * fromStride, size * 4);
}

// A motion copy whose source block lies outside the two images fails the frame.
static int CIN_MotionBlock(cinematic_t *c, int dest, int motion, int size) {
    int source = dest + motion;
    // The end of the block's last row. For 8 x 8 pixels in a picture 512 wide that is 7 * 2048 +
    // 32 = 14,368 bytes after the source. Source and target may overlap, hence the memmove for
    // each row.
    int last = source + (size - 1) * c->bytesPerLine + size * 4;
    if (source < 0 || last > 2 * c->screenDelta) return 0;
    for (int row = 0; row < size; row++)
        memmove(cin_work.images + dest + row * c->bytesPerLine, cin_work.images + source + row * c->bytesPerLine,
                size * 4);
    return 1;
}

// Code 0 leaves the block alone, so it keeps what this picture showed two frames ago. Code 1
// copies from the other picture, code 2 draws a codebook entry and code 3 splits the block into
// its four 4 x 4 parts, which have codes of their own with the same meaning, 3 there meaning four
// 2 x 2 cells.
static int CIN_DecodeFrame(cinematic_t *c, const int *list, const byte *data, int size) {
    cin_vq_reader_t r = {data, size, 0, 0, 0, 0};
    int bpl = c->bytesPerLine;
    for (int i = 0; i + 4 < CIN_BLOCK_ENTRIES && list[i]; i += 5) {
        int dest8 = list[i] - 1;
        int code = CIN_NextCode(&r);
        if (code == 1) {
            int b = CIN_NextByte(&r);
            if (!r.failed && !CIN_MotionBlock(c, dest8, cin_work.motion[b], 8)) return 0;
        } else if (code == 2) {
            int b = CIN_NextByte(&r);
            if (!r.failed) CIN_CopyBlock(dest8, cin_codebook8[b], 32, 8, bpl);
        } else if (code == 3) {
            for (int j = 1; j <= 4 && !r.failed; j++) {
                if (!list[i + j]) return 0;   // a list that ends inside a block group
                int dest4 = list[i + j] - 1;
                int sub = CIN_NextCode(&r);
                if (sub == 1) {
                    int b = CIN_NextByte(&r);
                    if (!r.failed && !CIN_MotionBlock(c, dest4, cin_work.motion[b], 4)) return 0;
                } else if (sub == 2) {
                    int b = CIN_NextByte(&r);
                    if (!r.failed) CIN_CopyBlock(dest4, cin_codebook4[b], 16, 4, bpl);
                } else if (sub == 3) {
                    for (int q = 0; q < 4 && !r.failed; q++) {
                        int b = CIN_NextByte(&r);
                        if (r.failed) break;
                        int cell = dest4 + (q & 1) * 8 + (q >> 1) * 2 * bpl;
                        CIN_CopyBlock(cell, cin_codebook2[b], 8, 2, bpl);
                    }
                }
            }
        }
        if (r.failed) return 0;
    }
    return 1;
}

static int CIN_VqFrame(cinematic_t *c, const byte *data, int size) {
    if (!c->screenDelta) return 0;   // no geometry yet
    const int *list;
    // Even frames go into the first picture and odd ones into the second. motionBase points from
    // the one being decoded to the other, so list and base must be chosen together.
    if (c->frameNumber & 1) {
        list = cin_work.list2;
        c->motionBase = -c->screenDelta;
    } else {
        list = cin_work.list1;
        c->motionBase = c->screenDelta;
    }
    CIN_BuildMotionTable(c);
    int ok = CIN_DecodeFrame(c, list, data, size);
    c->image = cin_work.images + ((c->frameNumber & 1) ? c->screenDelta : 0);
    // Frame 1 is decoded into the second picture, which has no content of its own yet. The copy
    // gives its unchanged blocks something to keep.
    if (c->frameNumber == 0) memcpy(cin_work.images + c->screenDelta, cin_work.images, c->screenDelta);
    c->frameNumber++;
    c->dirty = 1;
    return ok;
}

static void CIN_SendAudio(int frames) { S_RawSamples(frames, CIN_AUDIO_RATE, 2, 2, cin_audio, 1.0f); }

// Chunks larger than the sound's buffer of 16,384 frames are handed over in pieces.
static void CIN_MonoAudio(int argument, const byte *data, int size) {
    // The argument is the starting sample and each byte a difference to the last one: 100 followed
    // by the bytes 3 and 131 gives 109 and 100. The sample is written twice, for left and right.
    // The largest chunk, 65,536 bytes, goes out in four pieces.
    int16_t s = (int16_t)argument;
    int frames = 0;
    for (int i = 0; i < size; i++) {
        s = (int16_t)(s + cin_work.squares[data[i]]);
        cin_audio[frames * 2] = s;
        cin_audio[frames * 2 + 1] = s;
        if (++frames == CIN_AUDIO_FRAMES) {
            CIN_SendAudio(frames);
            frames = 0;
        }
    }
    if (frames) CIN_SendAudio(frames);
}

static void CIN_StereoAudio(cinematic_t *c, int argument, const byte *data, int size) {
    // Before the first info chunk, the sound time is brought up to date and the end of the raw
    // samples set to it, so this sound starts now and not after samples queued earlier.
    if (c->frameNumber == -1) {
        S_RunFrame();
        raw_sample_clock.rawEnd = raw_sample_clock.soundTime;
    }
    // Each side gets one argument byte as the high byte of its starting sample: 0x1234 starts left
    // at 0x1200 and right at 0x3400. The bytes then alternate left and right, and an odd last byte
    // is not used.
    int16_t left = (int16_t)(argument & 0xff00);
    int16_t right = (int16_t)((argument & 0xff) << 8);
    int frames = 0;
    for (int i = 0; i + 1 < size; i += 2) {
        left = (int16_t)(left + cin_work.squares[data[i]]);
        right = (int16_t)(right + cin_work.squares[data[i + 1]]);
        cin_audio[frames * 2] = left;
        cin_audio[frames * 2 + 1] = right;
        if (++frames == CIN_AUDIO_FRAMES) {
            CIN_SendAudio(frames);
            frames = 0;
        }
    }
    if (frames) CIN_SendAudio(frames);
}

// Handles the current chunk, whose data are the size bytes at data; returns the size the
// buffer position advances by, or -1 when the chunk cannot be played (the cinematic ends).
static int CIN_HandleChunk(cinematic_t *c, const byte *data, int size) {
    switch (c->chunkType) {
    case ROQ_INFO:
        // Only the first info chunk sets the size. Later ones do not change it, so the picture
        // keeps its place in the work area.
        if (c->frameNumber == -1 && !CIN_ApplyInfo(c, data, size)) return -1;
        if (c->frameNumber != 1) c->frameNumber = 0;
        return size;
    case ROQ_CODEBOOK: return CIN_LoadCodebook(c->chunkArg, data, size) ? size : -1;
    case ROQ_VQ: return CIN_VqFrame(c, data, size) ? size : -1;
    case ROQ_IGNORED: return size;
    case ROQ_EMPTY: return 0;
    case ROQ_AUDIO_MONO:
        if (!c->silent) CIN_MonoAudio(c->chunkArg, data, size);
        return size;
    case ROQ_AUDIO_STEREO:
        if (!c->silent) CIN_StereoAudio(c, c->chunkArg, data, size);
        return size;
    // Returns 0 because the data of a group are themselves chunks: the next header is read from
    // the start of those same data.
    case ROQ_GROUP: c->groupCounter = c->chunkArg; return 0;
    default: c->status = CIN_STATUS_STOPPED; return size;
    }
}

static void CIN_EndOfFile(cinematic_t *c) {
    // Holding comes before looping when both are set. The idle status keeps the slot, its file and
    // its last picture until CIN_Stop is called.
    if (c->holdAtEnd)
        c->status = CIN_STATUS_IDLE;
    else if (c->looping)
        CIN_Rewind(c);
    else
        c->status = CIN_STATUS_STOPPED;
}

static void CIN_ReadChunks(cinematic_t *c) {
    // Checked again here: the first chunk's header came with the opening bytes.
    if (c->chunkSize > CIN_CHUNK_MAX || c->chunkType == ROQ_SIGNATURE) {
        Com_DeveloperPrint("roq_size>65536||roq_id==0x1084\n");
        c->status = CIN_STATUS_STOPPED;
        if (c->looping) CIN_Rewind(c);
        return;
    }
    // Reads the data and the next chunk's header in one go. At the end of the file fewer bytes
    // come, and as long as the data are complete the last chunk is still played.
    int got = Sys_StreamRead(cin_work.chunk, c->chunkSize + 8, 1, c->file);
    if (got < 0) got = 0;
    if (c->bytesPlayed >= c->roqSize || got < c->chunkSize) {
        CIN_EndOfFile(c);
        return;
    }
    int pos = 0;
    int size = c->chunkSize;
    // One pass per chunk in the buffer. A group with argument 2 sets the counter to 2 and advances
    // by 0; the two headers inside it are parsed with the counter at 2 and 1, and their data are
    // handled from the buffer. The header after them is met with the counter at 0 and is left for
    // the next call, which reads its data.
    for (;;) {
        int advance = CIN_HandleChunk(c, cin_work.chunk + pos, size);
        if (advance < 0) c->status = CIN_STATUS_STOPPED;
        if (c->status == CIN_STATUS_STOPPED) return;   // ends the cinematic, as an unknown chunk does
        pos += advance;
        if (pos + 8 > got) {   // the file ends without the next chunk's header
            CIN_EndOfFile(c);
            return;
        }
        CIN_ParseHeader(c, cin_work.chunk + pos);
        if (c->chunkSize > CIN_CHUNK_MAX || c->chunkType == ROQ_SIGNATURE) {
            Com_DeveloperPrint("roq_size>65536||roq_id==0x1084\n");
            c->status = CIN_STATUS_STOPPED;
            if (c->looping) CIN_Rewind(c);
            return;
        }
        if (c->groupCounter == 0) {
            c->bytesPlayed += c->chunkSize + 8;
            return;
        }
        c->groupCounter--;
        pos += 8;
        size = c->chunkSize;
        if (pos + size > got) {   // a sub-chunk running past the bytes read
            c->status = CIN_STATUS_STOPPED;
            return;
        }
    }
}

// ---------------------------------------------------------------- entry points

int SCR_PlayCinematic(const char *name, int x, int y, int w, int h, int flags) {
    CIN_Lock();
    char path[MAX_OSPATH];
    if (strchr(name, '/') || strchr(name, '\\'))
        K_strncpyz(path, name, sizeof(path));
    else
        snprintf(path, sizeof(path), "video/%s", name);

    if (!(flags & CIN_FULLSCREEN)) {
        // A cinematic already loaded in a slot is shared: the caller gets the existing handle, and
        // the new rectangle and flags are not applied.
        for (int i = 0; i < MAX_CINEMATICS; i++) {
            if (cin_slots[i].name[0] && !strcmp(cin_slots[i].name, path)) {
                CIN_Unlock();
                return i;
            }
        }
    }
    Com_DeveloperPrint("SCR_PlayCinematic( %s )\n", name);
    // The work area belongs to all slots, so this also wipes the pictures of a cinematic already
    // running. It finds another lastRunHandle on its next CIN_Run and starts again.
    memset(&cin_work, 0, sizeof(cin_work));
    int handle = CIN_HandleForVideo();
    cinematic_t *c = &cin_slots[handle];
    cin_currentHandle = handle;
    cin_work.lastRunHandle = handle;
    K_strncpyz(c->name, path, sizeof(c->name));

    c->file = 0;
    c->roqSize = FS_FOpenFileRead(c->name, &c->file, 1);
    if (c->roqSize <= 0 || !c->file) {
        Com_DeveloperPrint("play(%s), ROQSize<=0\n", name);
        CIN_FreeSlot(handle);
        cin_currentHandle = -1;
        CIN_Unlock();
        return -1;
    }
    if (c->status != CIN_STATUS_STOPPED) {
        c->x = x, c->y = y, c->w = w, c->h = h;
        c->dirty = 1;
        c->looping = (flags & CIN_LOOP) != 0;
    }
    c->videoWidth = c->videoHeight = 512;
    c->holdAtEnd = (flags & CIN_HOLD) != 0;
    c->fullScreen = (flags & CIN_FULLSCREEN) != 0;
    c->inGameVideoState = 1;
    c->silent = (flags & CIN_SILENT) != 0;
    c->shader = (flags & CIN_SHADER) != 0;
    c->image = nullptr;
    // Until an info chunk sets it, CIN_VqFrame refuses picture data. The size of 512 x 512 above
    // serves only until then.
    c->screenDelta = 0;
    c->groupCounter = 0;
    if (c->fullScreen && cl_uiModule) VM_Call(cl_uiModule, UIM_SET_ACTIVE_MENU, UIMENU_NONE);
    if (!c->fullScreen) c->inGameVideoState = cl_inGameVideo ? cl_inGameVideo->integer : 1;
    // Must follow the clearing of the work area, which wiped the table of squares that the sound
    // chunks need.
    CIN_InitTables(c);

    byte opening[16];
    if (!CIN_ReadOpening(c, opening) || (opening[0] | (opening[1] << 8)) != ROQ_SIGNATURE) {
        Com_DeveloperPrint("trFMV::play(), invalid RoQ ID\n");
        CIN_FreeSlot(handle);
        cin_currentHandle = -1;
        CIN_Unlock();
        return -1;
    }
    CIN_InitPlayback(c, opening);
    Sys_StreamOpen(c->file, CIN_READ_AHEAD);
    c->status = CIN_STATUS_PLAYING;
    Com_DeveloperPrint("trFMV::play(), playing %s\n", name);
    if (c->fullScreen) cls.state = CONN_CINEMATIC;
    Console_Close();
    raw_sample_clock.rawEnd = raw_sample_clock.soundTime;
    CIN_Unlock();
    return handle;
}

// Brings one cinematic up to the frame due now and returns its status. Restarts and endings met
// while reading are settled here, after the loop.
int CIN_Run(int handle) {
    if (!CIN_HandleIsValid(handle)) return CIN_STATUS_STOPPED;
    CIN_Lock();
    cinematic_t *c = &cin_slots[handle];
    if (c->status == CIN_STATUS_STOPPED) {
        CIN_Unlock();
        return CIN_STATUS_STOPPED;
    }
    // Another slot has decoded into the work area since, and frames build on earlier ones, so this
    // cinematic cannot go on where it was and starts from the beginning.
    if (handle != cin_work.lastRunHandle) {
        cin_currentHandle = handle;
        cin_work.lastRunHandle = handle;
        c->status = CIN_STATUS_STOPPED;
        CIN_Rewind(c);
    }
    if (c->inGameVideoState < -1) {
        int status = c->status;
        CIN_Unlock();
        return status;
    }
    cin_currentHandle = handle;
    if ((c->fullScreen && cls.state != CONN_CINEMATIC) || c->status == CIN_STATUS_IDLE) {
        int status = c->status;
        CIN_Unlock();
        return status;
    }

    int now = CIN_Clock();
    // A cinematic on a surface that was not run for more than 100 ms is not made to catch up. With
    // a last run at 5000 and now 7000, the start moves 2000 later and it goes on from the frame
    // where it paused.
    if (c->shader && abs(now - c->lastTime) > 100) c->startTime += now - c->lastTime;
    c->frameDue = CIN_FramesDue(c);
    // Each call reads one chunk or group, which may hold no picture at all, so several calls can
    // be needed for one frame. A change of status ends the loop as well.
    while (c->frameDue != c->frameNumber && c->status == CIN_STATUS_PLAYING) {
        int start = c->startTime;
        CIN_ReadChunks(c);
        if (c->startTime != start) c->frameDue = CIN_FramesDue(c);
    }
    c->lastTime = now;
    if (c->status == CIN_STATUS_LOOPED) c->status = CIN_STATUS_PLAYING;
    if (c->status == CIN_STATUS_STOPPED) {
        if (c->looping)
            CIN_Rewind(c);
        else
            CIN_Finish();
    }
    // Read after CIN_Finish, which leaves the freed slot idle, or after CIN_Rewind, which leaves
    // it looped if the file opened.
    int status = c->status;
    CIN_Unlock();
    return status;
}

int CIN_Stop(int handle) {
    if (!CIN_HandleIsValid(handle)) return CIN_STATUS_STOPPED;
    CIN_Lock();
    cinematic_t *c = &cin_slots[handle];
    if (c->status == CIN_STATUS_STOPPED || !c->name[0]) {
        CIN_Unlock();
        return CIN_STATUS_STOPPED;
    }
    cin_currentHandle = handle;
    Com_DeveloperPrint("trFMV::stop(), closing %s\n", c->name);
    // A full-screen cinematic is ended only while the client is in the cinematic state. CIN_Finish
    // sets the state to disconnected, which would drop whatever the client has gone on to since.
    if (c->fullScreen && cls.state != CONN_CINEMATIC) {
        int status = c->status;
        CIN_Unlock();
        return status;
    }
    // Also a cinematic that has not shown a picture yet: its file and slot are let go.
    c->status = CIN_STATUS_STOPPED;
    CIN_Finish();
    CIN_Unlock();
    return CIN_STATUS_STOPPED;
}

void CIN_StopAll(void) {
    CIN_Lock();
    for (int i = 0; i < MAX_CINEMATICS; i++) {
        // CIN_Stop takes the lock again within this one, which the recursive lock allows.
        if (cin_slots[i].name[0] && cin_slots[i].status != CIN_STATUS_STOPPED) CIN_Stop(i);
    }
    CIN_Unlock();
}

void CIN_SetScreenRect(int handle, int x, int y, int w, int h) {
    if (!CIN_HandleIsValid(handle)) return;
    CIN_Lock();
    cinematic_t *c = &cin_slots[handle];
    if (c->status != CIN_STATUS_STOPPED) {
        c->x = x, c->y = y, c->w = w, c->h = h;
        c->dirty = 1;
    }
    CIN_Unlock();
}

// The picture scaled down to 256 x 256 for weak hardware, into out.
static void CIN_Downsample(const cinematic_t *c, byte *out) {
    const byte *in = c->image;
    int w = c->videoWidth, h = c->videoHeight;
    int xs = w / 256, ys = h / 256;
    // For 512 x 512 each output pixel is the average of four: the pixel, its right neighbour 4
    // bytes on, the one below at 2048 and the one beside that at 2052. The case after it has full
    // width but single height and averages two.
    if (xs == 2 && ys == 2) {
        for (int y = 0; y < 256; y++) {
            for (int x = 0; x < 256; x++) {
                const byte *p = in + ((2 * y) * 512 + 2 * x) * 4;
                for (int k = 0; k < 4; k++)
                    out[(y * 256 + x) * 4 + k] = (byte)((p[k] + p[4 + k] + p[2048 + k] + p[2052 + k]) >> 2);
            }
        }
    } else if (xs == 2 && ys == 1) {
        for (int y = 0; y < 256; y++) {
            for (int x = 0; x < 256; x++) {
                const byte *p = in + (y * 512 + 2 * x) * 4;
                for (int k = 0; k < 4; k++) out[(y * 256 + x) * 4 + k] = (byte)((p[k] + p[4 + k]) >> 1);
            }
        }
    } else {
        // Nearest pixels with the row length of the format's hack, kept within the picture.
        int row = w == 512 ? 512 : 256;
        int last = w * h - 1;
        for (int y = 0; y < 256; y++) {
            for (int x = 0; x < 256; x++) {
                int source = y * ys * row + x * xs;
                if (source > last) source = last;
                memcpy(out + (y * 256 + x) * 4, in + source * 4, 4);
            }
        }
    }
}

void CIN_Draw(int handle) {
    if (!CIN_HandleIsValid(handle)) return;
    CIN_Lock();
    cinematic_t *c = &cin_slots[handle];
    if (c->status == CIN_STATUS_STOPPED || !c->image || !c->name[0]) {
        CIN_Unlock();
        return;
    }
    float x = (float)c->x, y = (float)c->y, w = (float)c->w, h = (float)c->h;
    SCR_ScaleFromVirtual(&x, &y, &w, &h);
    if (c->dirty && (c->drawWidth != c->videoWidth || c->drawHeight != c->videoHeight)) {
        // The scaled picture exists only for this draw call, so it is given back right after the
        // renderer has been called.
        byte *picture = (byte *)Hunk_AllocateTempMemory(256 * 256 * 4);
        CIN_Downsample(c, picture);
        cl_re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, 256, 256, picture, handle, 1);
        c->dirty = 0;
        Hunk_FreeTempMemory(picture);
    } else {
        cl_re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, c->drawWidth, c->drawHeight, c->image, handle, c->dirty);
        c->dirty = 0;
    }
    CIN_Unlock();
}

void CIN_Upload(int handle) {
    if (!CIN_HandleIsValid(handle)) return;
    CIN_Lock();
    cinematic_t *c = &cin_slots[handle];
    if (!c->image || !c->name[0]) {
        CIN_Unlock();
        return;
    }
    // Fades out uploads when in-game video is switched off. The first upload after the switch sets
    // state 0, the next two with a new picture go to -1 and -2 and are still sent as new; after
    // that CIN_Run has stopped decoding and dirty is cleared, so the last picture stays.
    if (c->inGameVideoState <= 0 && c->dirty) {
        if (c->inGameVideoState == 0)
            c->inGameVideoState = -1;
        else if (c->inGameVideoState == -1)
            c->inGameVideoState = -2;
        else
            c->dirty = 0;
    }
    cl_re.UploadCinematicFrame(256, 256, 256, 256, c->image, handle, c->dirty);
    if (cl_inGameVideo && !cl_inGameVideo->integer && c->inGameVideoState == 1) c->inGameVideoState = 0;
    CIN_Unlock();
}

void SCR_RunFullScreenCinematic(void) {
    CIN_Lock();
    if (CIN_HandleIsValid(cin_fullScreenHandle)) CIN_Run(cin_fullScreenHandle);
    CIN_Unlock();
}

void SCR_DrawFullScreenCinematic(void) {
    CIN_Lock();
    if (CIN_HandleIsValid(cin_fullScreenHandle)) CIN_Draw(cin_fullScreenHandle);
    CIN_Unlock();
}

void SCR_StopFullScreenCinematic(void) {
    CIN_Lock();
    if (CIN_HandleIsValid(cin_fullScreenHandle)) {
        CIN_Stop(cin_fullScreenHandle);
        S_StopAll();
        // CIN_Finish may have reset the handle already; it is cleared here too for the case in
        // which CIN_Stop returned early.
        cin_fullScreenHandle = -1;
    }
    CIN_Unlock();
}

// How long the command waits for the first picture: with the game clock standing still
// (timescale 0) no picture would ever come. Milliseconds of the platform's clock, and a
// number of runs for a clock that does not move at all.
#define CIN_FIRST_PICTURE_WAIT 250
#define CIN_FIRST_PICTURE_RUNS 1000000

void CL_PlayCinematic_f(void) {
    Com_DeveloperPrint("CL_PlayCinematic_f\n");
    CIN_Lock();
    if (cls.state == CONN_CINEMATIC) SCR_StopFullScreenCinematic();
    const char *name = Cmd_ArgAt(1);
    const char *mode = Cmd_ArgAt(2);
    int flags = CIN_FULLSCREEN;
    // The two end films hold their last picture whatever the mode. If mode 2 asks for looping as
    // well, holding still wins in CIN_EndOfFile.
    if (mode[0] == '1' || !K_stricmp(name, "demoend.roq") || !K_stricmp(name, "end.roq")) flags |= CIN_HOLD;
    if (mode[0] == '2') flags |= CIN_LOOP;
    S_StopAll();
    char path[MAX_OSPATH];
    K_strncpyz(path, name, sizeof(path));
    cin_fullScreenHandle = SCR_PlayCinematic(path, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, flags);
    if (cin_fullScreenHandle < 0) {
        cin_fullScreenHandle = -1;
        CIN_Unlock();
        return;
    }
    int started = Sys_ElapsedMsec();
    // Runs the cinematic until it has a picture to draw. A file that ends or breaks within CIN_Run
    // goes through CIN_Finish, which sets the handle to -1, so the handle is tested before every
    // pass and the slot looked up anew.
    for (int runs = 0; CIN_HandleIsValid(cin_fullScreenHandle) && runs < CIN_FIRST_PICTURE_RUNS; runs++) {
        cinematic_t *c = &cin_slots[cin_fullScreenHandle];
        if (c->image || c->status != CIN_STATUS_PLAYING || Sys_ElapsedMsec() - started > CIN_FIRST_PICTURE_WAIT) break;
        CIN_Run(cin_fullScreenHandle);
    }
    CIN_Unlock();
}
