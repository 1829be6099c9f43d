// File downloads: archives from the base directories in 2048-byte blocks, a window of
// 8 blocks read ahead and in flight, resent after a second without progress.
#include "server/server_local.h"

#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// The count of downloading clients keeps a dedicated server awake; each client's share
// is taken back exactly when it was given, whatever became of the request.
static void SV_CountDownload(sv_client_t *cl, int delta) {
    if (!sv_autoDStateChange->integer) return;
    // dlCounted makes both directions idempotent: a second start adds nothing, and ending a
    // download that was never counted takes nothing away.
    if (delta > 0 && cl->dlCounted) return;
    if (delta < 0 && !cl->dlCounted) return;
    cl->dlCounted = delta > 0;
    int n = sv_clientDownloadFile->integer + delta;
    if (n < 0) n = 0;
    Cvar_ForceSet("sv_clientDownloadFile", Com_FormatTemp("%i", n));
    Com_ConsolePrint("sv_clientDownloadFile is set to: %d\n", n);
}

// Releases all a download holds and may be called when there is none. Clearing dlName is what
// stops SV_WriteDownloadBlocks from carrying on; clearing dlFile makes the next request open its
// file afresh.
void SV_EndDownload(sv_client_t *cl) {
    if (cl->dlFile) FS_CloseFile(cl->dlFile);
    SV_CountDownload(cl, -1);
    cl->dlFile = 0;
    cl->dlName[0] = 0;
    for (int i = 0; i < MAX_DOWNLOAD_WINDOW; i++) {
        if (cl->dlBlocks[i]) {
            Z_Free(cl->dlBlocks[i]);
            cl->dlBlocks[i] = nullptr;
        }
    }
}

// Only records the name, after ending any earlier download. Checking the name, opening the file
// and resetting the block counters wait for the next SV_WriteDownloadBlocks, which can put a
// refusal into the message it is filling.
void SV_DownloadCommand(sv_client_t *cl) {
    SV_EndDownload(cl);
    SV_CountDownload(cl, 1);
    K_strncpyz(cl->dlName, Cmd_ArgAt(1), sizeof(cl->dlName));
}

void SV_StopDownloadCommand(sv_client_t *cl) {
    if (cl->dlName[0])
        Com_DeveloperPrint("clientDownload: %d : file \"%s\" aborted\n", SV_ClientNumber(cl), cl->dlName);
    SV_EndDownload(cl);
}

void SV_DownloadDoneCommand(sv_client_t *cl) {
    Com_DeveloperPrint("clientDownload: %s Done\n", cl->name);
    SV_ResendGamestate(cl);
}

void SV_NextBlockCommand(sv_client_t *cl) {
    int block = atoi(Cmd_ArgAt(1));
    int slot = SV_ClientNumber(cl);
    // Blocks must be acknowledged one by one in order; a repeated or skipped number drops the
    // client.
    if (block != cl->dlAckBlock) {
        SV_DropClientWithReason(cl, "broken download");
        return;
    }
    if (!cl->dlName[0]) return;
    Com_DeveloperPrint("clientDownload: %d : client acknowledge of block %d\n", slot, block);
    // A block of size 0 marks the end of the file. For 5000 bytes, blocks 0 to 2 hold 2048, 2048
    // and 904 bytes and block 3 is empty; acknowledging block 3 completes the download.
    if (!cl->dlBlockSizes[cl->dlAckBlock % MAX_DOWNLOAD_WINDOW]) {
        Com_ConsolePrint("clientDownload: %d : file \"%s\" completed\n", slot, cl->dlName);
        SV_EndDownload(cl);
        return;
    }
    // Progress restarts the resend timer, and advancing dlAckBlock frees a slot of the window for
    // SV_WriteDownloadBlocks to fill.
    cl->dlSendTime = svs.time;
    cl->dlAckBlock++;
}

// A first test on the name's form alone; whether the server offers such an archive is decided by
// SV_FindOfferedArchive. The extension must be all lower or all upper case, so ".Pkx" is refused.
int SV_DownloadNameIsAllowed(const char *name) {
    int len = (int)strlen(name);
    if (len < 4) return 0;
    const char *ext = name + len - 4;
    if (strcmp(ext, ".pkx") && strcmp(ext, ".PKX")) return 0;
    if (strstr(name, "..") || strchr(name, ':')) return 0;
    // Either separator: the name must stay below the base directories.
    if (name[0] == '/' || name[0] == '\\') return 0;
    return 1;
}

// Joins the parts of the name with single '/' characters, dropping empty and "." parts:
// "/base\\.//a.pkx", with one backslash in it, becomes "base/a.pkx". A ".." part is kept as it is,
// and output beyond size - 1 characters is cut off.
void SV_NormaliseDownloadName(const char *name, char *out, int size) {
    int length = 0;
    out[0] = 0;
    const char *p = name;
    while (*p) {
        while (*p == '/' || *p == '\\') p++;
        const char *part = p;
        while (*p && *p != '/' && *p != '\\') p++;
        int n = (int)(p - part);
        if (!n || (n == 1 && part[0] == '.')) continue;
        if (length && length < size - 1) out[length++] = '/';
        for (int i = 0; i < n && length < size - 1; i++) out[length++] = part[i];
        out[length] = 0;
    }
}

int SV_FindOfferedArchive(const char *name, char *archive, int size) {
    char wanted[MAX_KPATH * 2];
    SV_NormaliseDownloadName(name, wanted, sizeof(wanted));
    int length = (int)strlen(wanted);
    if (length < 4 || K_stricmp(wanted + length - 4, ".pkx")) return 0;
    // The extension is cut off because the listed names are compared without one; it is put back
    // below.
    wanted[length - 4] = 0;
    // Only what the server's own search path holds and lists for its clients is offered:
    // no other file below a root, whatever spelling the name takes.
    const char *p = FS_ListReferencedPakNames();
    char entry[MAX_OSPATH];
    while (*p) {
        while (*p == ' ') p++;
        int n = 0;
        while (*p && *p != ' ') {
            if (n < (int)sizeof(entry) - 1) entry[n++] = *p;
            p++;
        }
        entry[n] = 0;
        if (n && FS_SamePath(entry, wanted)) {
            // The path to open is built from the server's own list entry, not from the client's
            // spelling.
            Com_sprintf(archive, size, "%s.pkx", entry);
            return 1;
        }
    }
    return 0;
}

int SV_EffectiveRate(const sv_client_t *cl) {
    int rate = cl->rate;
    // A cap of 0 means none. One below 1000 is raised to 1000 first, so with a cap of 500 a client
    // asking for 25000 gets 1000.
    if (sv_maxRate->integer) {
        if (sv_maxRate->integer < 1000) Cvar_Set2("sv_MaxRate", "1000", 1);
        if (sv_maxRate->integer < rate) rate = sv_maxRate->integer;
    }
    return rate;
}

// Has the shape of block 0, with -1 where the file size would stand, followed by the reason as
// text.
static void SV_WriteRefusal(msg_t *msg, sv_client_t *cl, const char *text) {
    MSG_WriteByte(msg, svc_download);
    MSG_WriteShort(msg, 0);
    MSG_WriteLong(msg, -1);
    MSG_WriteString(msg, text);
    cl->dlName[0] = 0;
}

// Returns a message to what it held before the last items: the bits written past the
// position are cleared, since the writer merges into the byte it starts in.
static void SV_TakeBackBits(msg_t *msg, int size, int bitpos, int overflowed) {
    // For bitpos 21 the byte is data[2] and its low five bits stay; for bitpos 16 the mask is 0
    // and data[2] is cleared whole. The index is checked because a full message has no byte at
    // that position.
    int index = bitpos >> 3;
    if (!msg->rawmode && index < msg->maxsize) msg->data[index] &= (byte)((1u << (bitpos & 7)) - 1);
    msg->size = size;
    msg->bitpos = bitpos;
    msg->overflowed = overflowed;
}

void SV_WriteDownloadBlocks(sv_client_t *cl, msg_t *msg) {
    if (!cl->dlName[0]) return;
    int slot = SV_ClientNumber(cl);
    char text[MAX_STRING_CHARS];
    if (!SV_DownloadNameIsAllowed(cl->dlName)) {
        Com_sprintf(text, sizeof(text), "File \"%s\" not found on server for autodownloading.\n", cl->dlName);
        SV_WriteRefusal(msg, cl, text);
        SV_EndDownload(cl);
        return;
    }

    // No open file means this is the first call for the request: it is either opened here or
    // refused with a text for the client. Later calls go straight to the blocks.
    if (!cl->dlFile) {
        Com_ConsolePrint("clientDownload: %d : begining \"%s\"\n", slot, cl->dlName);
        char normal[MAX_KPATH], base[MAX_KPATH], archive[MAX_OSPATH];
        // The stock archives are recognised by the normalised name without extension, so doubled
        // separators or "." parts do not get round the test.
        SV_NormaliseDownloadName(cl->dlName, normal, sizeof(normal));
        Com_RemoveExtension(normal, base, sizeof(base));
        int refused = 0;
        if (FS_IsStockPak(base, "addonpack") || FS_IsStockPak(base, "basevz")) {
            Com_ConsolePrint("clientDownload: %d : \"%s\" cannot download Kelvar pkx files\n", slot, cl->dlName);
            if (FS_IsStockPak(base, "addonpack"))
                Com_sprintf(text, sizeof(text),
                            "Cannot autodownload Velmora file \"%s\"\nThe Velmora mission pack can be found in your "
                            "local game store.",
                            cl->dlName);
            else
                Com_sprintf(text, sizeof(text), "Cannot autodownload Kelvar pkx file \"%s\"", cl->dlName);
            refused = 1;
        } else if (!sv_allowDownload->integer) {
            Com_ConsolePrint("clientDownload: %d : \"%s\" download disabled", slot, cl->dlName);
            if (sv_pure->integer)
                Com_sprintf(text, sizeof(text),
                            "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou "
                            "will need to get this file elsewhere before you can connect to this pure server.\n",
                            cl->dlName);
            else
                Com_sprintf(text, sizeof(text),
                            "Could not download \"%s\" because autodownloading is disabled on the server.\n\nThe "
                            "server you are connecting to is not a pure server, set autodownload to No in your "
                            "settings and you might be able to join the game anyway.\n",
                            cl->dlName);
            refused = 1;
        } else {
            file_handle_t f = 0;
            // A name that is not offered gives size 0 without opening anything; an empty file
            // gives 0 with a handle, which is why f is closed separately below.
            int size = SV_FindOfferedArchive(cl->dlName, archive, sizeof(archive)) ? FS_SV_FOpenFileRead(archive, &f) : 0;
            if (size <= 0) {
                if (f) FS_CloseFile(f);
                Com_ConsolePrint("clientDownload: %d : \"%s\" file not found on server\n", slot, cl->dlName);
                Com_sprintf(text, sizeof(text), "File \"%s\" not found on server for autodownloading.\n", cl->dlName);
                refused = 1;
            } else {
                cl->dlFile = f;
                cl->dlSize = size;
            }
        }
        if (refused) {
            SV_WriteRefusal(msg, cl, text);
            SV_EndDownload(cl);
            return;
        }
        cl->dlRead = cl->dlAckBlock = cl->dlReadBlock = cl->dlSendBlock = cl->dlEofQueued = 0;
    }

    // Blocks from dlAckBlock up to dlReadBlock stay in memory for resending. Block n lives in slot
    // n % MAX_DOWNLOAD_WINDOW, so reading ahead stops when the window is full, or an
    // unacknowledged block would be overwritten. Slot buffers are allocated once and reused until
    // SV_EndDownload frees them.
    while (cl->dlReadBlock - cl->dlAckBlock < MAX_DOWNLOAD_WINDOW && cl->dlRead != cl->dlSize) {
        int index = cl->dlReadBlock % MAX_DOWNLOAD_WINDOW;
        if (!cl->dlBlocks[index]) cl->dlBlocks[index] = (byte *)Z_Malloc(MAX_DOWNLOAD_BLKSIZE);
        int want = cl->dlSize - cl->dlRead;
        if (want > MAX_DOWNLOAD_BLKSIZE) want = MAX_DOWNLOAD_BLKSIZE;
        int got = FS_Read(cl->dlBlocks[index], want, cl->dlFile);
        if (got < 0) {
            // Treated as the end of the file, so that the empty last block is still queued and the
            // loop does not read again.
            cl->dlRead = cl->dlSize;
            break;
        }
        if (got == 0) {
            // A file that shrank ends early rather than spinning on empty reads.
            cl->dlRead = cl->dlSize;
            break;
        }
        cl->dlBlockSizes[index] = got;
        cl->dlRead += got;
        cl->dlReadBlock++;
    }

    // The empty last block needs a slot of its own; if the window is full it is queued in a later
    // call, and dlEofQueued keeps it from being added twice. A file of 4096 bytes has two full
    // blocks and then the empty block 2.
    if (cl->dlRead == cl->dlSize && !cl->dlEofQueued && cl->dlReadBlock - cl->dlAckBlock < MAX_DOWNLOAD_WINDOW) {
        cl->dlBlockSizes[cl->dlReadBlock % MAX_DOWNLOAD_WINDOW] = 0;
        cl->dlReadBlock++;
        cl->dlEofQueued = 1;
    }

    int rate = SV_EffectiveRate(cl);
    // The bytes the rate allows in one snapshot interval, in blocks, and at least one. At 25000
    // and 50 ms that is (1250 + 2048) / 2048 = 1 block; at 90000 it is (4500 + 2048) / 2048 = 3.
    int blocks = rate ? (rate * cl->snapInterval / 1000 + MAX_DOWNLOAD_BLKSIZE) / MAX_DOWNLOAD_BLKSIZE : 1;
    // The channel takes at most this much, its end byte included.
    const int limit = (msg->maxsize < MAX_CHANNEL_MESSAGE ? msg->maxsize : MAX_CHANNEL_MESSAGE) - 2;
    for (int n = 0; n < blocks; n++) {
        if (cl->dlAckBlock == cl->dlReadBlock) break;
        // Everything read has been sent. After more than a second without a send or an
        // acknowledgement, sending starts again from the oldest unacknowledged block.
        if (cl->dlSendBlock == cl->dlReadBlock) {
            if (svs.time - cl->dlSendTime > 1000)
                cl->dlSendBlock = cl->dlAckBlock;
            else
                break;
        }
        int index = cl->dlSendBlock % MAX_DOWNLOAD_WINDOW;
        int length = cl->dlBlockSizes[index];
        // A block that does not fit in what is left of the message waits for the next
        // one; its coded size is only known once written, so a misfit is taken back.
        const int size = msg->size, bitpos = msg->bitpos, overflowed = msg->overflowed;
        MSG_WriteByte(msg, svc_download);
        MSG_WriteShort(msg, cl->dlSendBlock);
        // The file size travels with block 0 alone, and again whenever that block is resent.
        if (cl->dlSendBlock == 0) MSG_WriteLong(msg, cl->dlSize);
        MSG_WriteShort(msg, length);
        if (length) MSG_WriteData(msg, cl->dlBlocks[index], length);
        if (msg->overflowed || msg->size > limit) {
            SV_TakeBackBits(msg, size, bitpos, overflowed);
            break;
        }
        Com_DeveloperPrint("clientDownload: %d : writing block %d\n", slot, cl->dlSendBlock);
        // Advanced only once the block is known to fit, so a block taken back is the first one
        // tried next time.
        cl->dlSendBlock++;
        cl->dlSendTime = svs.time;
    }
}

// Rebuilds the count from the clients themselves at most once a minute, which corrects any drift
// in the value SV_CountDownload adjusts step by step. dlCounted is set along with it, so that
// later ends take back exactly what was counted here.
void SV_RecountDownloads(void) {
    if (!sv_autoDStateChange->integer || svs.time < svs.nextDownloadCheck) return;
    svs.nextDownloadCheck = svs.time + 60000;
    int n = 0;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        cl->dlCounted = cl->state != CS_FREE && cl->dlName[0];
        if (cl->dlCounted) n++;
    }
    Cvar_ForceSet("sv_clientDownloadFile", Com_FormatTemp("%i", n));
    Com_DeveloperPrint("Checking download state: %d clients download now\n", n);
}
