// Zip archive reader. Every failure comes back as a result code; nothing prints or raises.
#include "filesystem/zip.h"
#include "core/core.h"

#include <string.h>

// Finds the end record near the tail of a zip file, walks the central directory one entry at a
// time, and streams the current entry's data, either stored or inflated through zlib. The archive
// object holds one cursor, a cached copy of that entry's central header, and at most one open
// entry. Zip_FirstFile or Zip_SetFilePosition must succeed before Zip_OpenCurrent, which in turn
// must precede Zip_ReadCurrent. Directory and data reads share one FILE, so each seeks before it
// reads. Offsets are kept as the archive stores them, and bytesBefore is added only when seeking.
static unsigned int Zip_Get16(const unsigned char *p) { return (unsigned int)p[0] | ((unsigned int)p[1] << 8); }
static unsigned int Zip_Get32(const unsigned char *p) {
    return (unsigned int)p[0] | ((unsigned int)p[1] << 8) | ((unsigned int)p[2] << 16) | ((unsigned int)p[3] << 24);
}

// Allocation hook for zlib. The product is formed in 64 bits because two 32-bit factors can wrap:
// 70000 items of 70000 bytes make 4,900,000,000. Anything above 0x7fffffff would not survive the
// cast to int, so it returns Z_NULL, which zlib treats as out of memory.
voidpf Zip_InflateAlloc(voidpf, uInt items, uInt size) {
    unsigned long long total = (unsigned long long)items * size;
    if (total > 0x7fffffffULL) return Z_NULL;
    return Z_Malloc((int)total);
}

void Zip_InflateFree(voidpf, voidpf block) { Z_Free(block); }

static int Zip_SeekTo(FILE *f, unsigned int position) { return fseek(f, (long)position, SEEK_SET) == 0 ? 0 : -1; }

// Succeeds only when all count bytes arrive, so a truncated file shows up as an error here and
// callers never see a partial read. A zero count succeeds without touching the file.
static int Zip_ReadBytes(FILE *f, void *buffer, unsigned int count) {
    if (count == 0) return 0;
    return fread(buffer, 1, count, f) == count ? 0 : -1;
}

// Position of the end-of-central-directory record nearest the end of the file, or 0.
static unsigned int Zip_FindEndRecord(FILE *f) {
    enum { STEP = 1024 };
    unsigned char buffer[STEP + 4];
    if (fseek(f, 0, SEEK_END) != 0) return 0;
    long sizeLong = ftell(f);
    if (sizeLong < 0) return 0;
    unsigned int size = (unsigned int)sizeLong;
    unsigned int maxBack = size < 0xffff ? size : 0xffff;
    // Starting at 4 makes consecutive blocks overlap, so a signature split across a block boundary
    // is still seen whole. With a 5000 byte file the first pass reads 3972 to 4999 and the second
    // 2948 to 3975. A file of 4 bytes or fewer skips the loop and returns 0.
    unsigned int back = 4;
    while (back < maxBack) {
        if (back + STEP > maxBack)
            back = maxBack;
        else
            back += STEP;
        unsigned int readPos = size - back;
        unsigned int readSize = size - readPos < STEP + 4 ? size - readPos : STEP + 4;
        if (Zip_SeekTo(f, readPos) != 0) return 0;
        if (Zip_ReadBytes(f, buffer, readSize) != 0) return 0;
        // Scanning downwards makes the last signature in the block win. Starting at readSize - 4
        // keeps buffer[i + 3] inside the bytes just read.
        for (int i = (int)readSize - 4; i >= 0; i--) {
            if (buffer[i] == 0x50 && buffer[i + 1] == 0x4b && buffer[i + 2] == 0x05 && buffer[i + 3] == 0x06) {
                return readPos + (unsigned int)i;   // a match at offset 0 reads as none
            }
        }
    }
    return 0;
}

zip_archive_t *Zip_OpenArchive(const char *path) {
    if (!path) return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;

    int err = ZIP_OK;
    unsigned char record[22];
    unsigned int endPos = Zip_FindEndRecord(f);
    if (endPos == 0) err = ZIP_ERRNO;
    if (err == ZIP_OK && (Zip_SeekTo(f, endPos) != 0 || Zip_ReadBytes(f, record, 22) != 0)) err = ZIP_ERRNO;

    unsigned int thisDisk = 0, centralDisk = 0, entriesHere = 0, entries = 0, centralSize = 0, centralOffset = 0,
                 comment = 0;
    if (err == ZIP_OK) {
        thisDisk = Zip_Get16(record + 4);
        centralDisk = Zip_Get16(record + 6);
        entriesHere = Zip_Get16(record + 8);
        entries = Zip_Get16(record + 10);
        centralSize = Zip_Get32(record + 12);
        centralOffset = Zip_Get32(record + 16);
        comment = Zip_Get16(record + 20);
        // Archives split over several disks are refused: both disk numbers must be zero and the
        // two entry counts must agree.
        if (entries != entriesHere || thisDisk != 0 || centralDisk != 0) err = ZIP_BAD_ZIPFILE;
    }
    // The sum is done in 64 bits so that hostile offsets cannot wrap past the check.
    if (err == ZIP_OK && (unsigned long long)endPos < (unsigned long long)centralOffset + centralSize)
        err = ZIP_BAD_ZIPFILE;
    if (err != ZIP_OK) {
        fclose(f);
        return nullptr;
    }

    zip_archive_t *a = (zip_archive_t *)Z_Malloc(sizeof(zip_archive_t));
    // Zeroing leaves entryValid at 0, so Zip_NextFile reports the end of the list and
    // Zip_OpenCurrent a parameter error until an entry has been read successfully.
    memset(a, 0, sizeof(*a));
    a->file = f;
    a->entryCount = entries;
    a->commentLength = comment;
    // Counts the bytes that precede the zip data, for instance when an archive is appended to
    // another file. The central directory is taken to end where the end record starts: with endPos
    // 1500, offset 1000 and size 300 the result is 200, so the directory really begins at 1200.
    // The check above keeps this subtraction from going negative.
    a->bytesBefore = endPos - (centralOffset + centralSize);
    a->endRecordPosition = endPos;
    a->centralSize = centralSize;
    a->centralOffset = centralOffset;
    a->openEntry = nullptr;
    return a;
}

// Gives a second, independent reader without searching for the end record again. The cursor and
// cached header are copied, so it starts on the same entry as the source. The path must lead to
// the same archive contents, since the copied offsets are not checked against the newly opened
// file.
zip_archive_t *Zip_ReopenArchive(const char *path, const zip_archive_t *archive) {
    if (!path || !archive) return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    zip_archive_t *a = (zip_archive_t *)Z_Malloc(sizeof(zip_archive_t));
    memcpy(a, archive, sizeof(*a));
    a->file = f;
    // The open entry still belongs to the source archive. Keeping the copied pointer would make
    // both archives free it and read through the source's FILE.
    a->openEntry = nullptr;
    return a;
}

int Zip_GlobalInfo(const zip_archive_t *archive, int *entryCount, int *commentLength) {
    if (!archive) return ZIP_PARAM_ERROR;
    if (entryCount) *entryCount = (int)archive->entryCount;
    if (commentLength) *commentLength = (int)archive->commentLength;
    return ZIP_OK;
}

static void Zip_BreakDownDate(zip_file_info_t *info) {
    // The shift for the year needs an unsigned value: years from 2044 on set the top bit, and a
    // signed shift would smear it.
    unsigned int v = (unsigned int)info->dosDate;
    // Seconds are stored in units of two, so a field of 10 gives 20.
    info->seconds = (int)((v & 0x1f) * 2);
    info->minutes = (int)((v >> 5) & 0x3f);
    info->hours = (int)((v >> 11) & 0x1f);
    info->dayOfMonth = (int)((v >> 16) & 0x1f);
    // Months come out zero based: a stored 3, March, becomes 2, and a stored 0 becomes -1.
    info->month = (int)((v >> 21) & 0xf) - 1;
    info->year = (int)(v >> 25) + 1980;
}

// Reads the central entry at the current position; copies name, extra and comment when asked.
static int Zip_ReadEntry(zip_archive_t *a, zip_file_info_t *infoOut, char *name, int nameSize, void *extra,
                         int extraSize, char *comment, int commentSize) {
    unsigned char h[46];
    zip_file_info_t info;
    memset(&info, 0, sizeof(info));
    int err = ZIP_OK;
    // Every call seeks afresh, so it does not matter where an entry read or an earlier lookup left
    // the shared file position.
    if (Zip_SeekTo(a->file, a->entryPosition + a->bytesBefore) != 0) return ZIP_ERRNO;
    if (Zip_ReadBytes(a->file, h, 46) != 0) return ZIP_ERRNO;
    if (Zip_Get32(h) != 0x02014b50) err = ZIP_BAD_ZIPFILE;
    info.versionMadeBy = (int)Zip_Get16(h + 4);
    info.versionNeeded = (int)Zip_Get16(h + 6);
    info.flags = (int)Zip_Get16(h + 8);
    info.method = (int)Zip_Get16(h + 10);
    info.dosDate = (int)Zip_Get32(h + 12);
    info.crc = (int)Zip_Get32(h + 16);
    info.compressedSize = (int)Zip_Get32(h + 20);
    info.uncompressedSize = (int)Zip_Get32(h + 24);
    info.nameLength = (int)Zip_Get16(h + 28);
    info.extraLength = (int)Zip_Get16(h + 30);
    info.commentLength = (int)Zip_Get16(h + 32);
    info.diskNumberStart = (int)Zip_Get16(h + 34);
    info.internalAttributes = (int)Zip_Get16(h + 36);
    info.externalAttributes = (int)Zip_Get32(h + 38);
    unsigned int localOffset = Zip_Get32(h + 42);
    Zip_BreakDownDate(&info);

    // Counts the bytes between the file position and the next wanted field. A 20 byte name read
    // into an 8 byte buffer leaves 12 to skip; with no name buffer all 20 are skipped, and an
    // unwanted extra field is added on top.
    unsigned int skip = 0;
    if (err == ZIP_OK && name && nameSize > 0) {
        unsigned int n = (unsigned int)info.nameLength < (unsigned int)nameSize ? (unsigned int)info.nameLength
                                                                                : (unsigned int)nameSize;
        // The terminator is written only when the name is shorter than the buffer. A name that
        // fills or exceeds it is cut without one, so callers need nameSize greater than nameLength
        // to get a C string.
        if ((unsigned int)info.nameLength < (unsigned int)nameSize) name[info.nameLength] = 0;
        if (Zip_ReadBytes(a->file, name, n) != 0) err = ZIP_ERRNO;
        skip = (unsigned int)info.nameLength - n;
    } else {
        skip = (unsigned int)info.nameLength;
    }
    if (err == ZIP_OK && extra && extraSize > 0) {
        if (skip && fseek(a->file, (long)skip, SEEK_CUR) != 0) err = ZIP_ERRNO;
        skip = 0;
        unsigned int n = (unsigned int)info.extraLength < (unsigned int)extraSize ? (unsigned int)info.extraLength
                                                                                  : (unsigned int)extraSize;
        if (err == ZIP_OK && Zip_ReadBytes(a->file, extra, n) != 0) err = ZIP_ERRNO;
        skip = (unsigned int)info.extraLength - n;
    } else {
        skip += (unsigned int)info.extraLength;
    }
    if (err == ZIP_OK && comment && commentSize > 0) {
        if (skip && fseek(a->file, (long)skip, SEEK_CUR) != 0) err = ZIP_ERRNO;
        unsigned int n = (unsigned int)info.commentLength < (unsigned int)commentSize ? (unsigned int)info.commentLength
                                                                                      : (unsigned int)commentSize;
        if ((unsigned int)info.commentLength < (unsigned int)commentSize) comment[info.commentLength] = 0;
        if (err == ZIP_OK && Zip_ReadBytes(a->file, comment, n) != 0) err = ZIP_ERRNO;
    }
    if (infoOut) *infoOut = info;
    // Zip_NextFile takes its step from this cached header and Zip_OpenCurrent checks the local
    // header against it. It is stored even after a bad signature, which is why callers set
    // entryValid from the result.
    a->info = info;
    a->localHeaderOffset = localOffset;
    return err;
}

int Zip_FirstFile(zip_archive_t *archive) {
    if (!archive) return ZIP_PARAM_ERROR;
    archive->entryPosition = archive->centralOffset;
    archive->entryIndex = 0;
    int err = Zip_ReadEntry(archive, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    archive->entryValid = err == ZIP_OK;
    return err;
}

int Zip_NextFile(zip_archive_t *archive) {
    if (!archive) return ZIP_PARAM_ERROR;
    // Returning before the cursor moves leaves the last entry current, so it can still be opened
    // after the end of the list is reported.
    if (!archive->entryValid || archive->entryIndex + 1 >= archive->entryCount) return ZIP_END_OF_LIST;
    // Central entries lie back to back: 46 fixed bytes, then name, extra and comment. From
    // position 1000 with a 9 byte name and nothing else, the next is at 1055.
    archive->entryPosition += 46 + (unsigned int)archive->info.nameLength + (unsigned int)archive->info.extraLength +
                              (unsigned int)archive->info.commentLength;
    archive->entryIndex++;
    int err = Zip_ReadEntry(archive, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    archive->entryValid = err == ZIP_OK;
    return err;
}

int Zip_CurrentFileInfo(zip_archive_t *archive, zip_file_info_t *info, char *name, int nameSize, void *extra,
                        int extraSize, char *comment, int commentSize) {
    if (!archive) return ZIP_PARAM_ERROR;
    return Zip_ReadEntry(archive, info, name, nameSize, extra, extraSize, comment, commentSize);
}

// The position is relative to the archive data, without bytesBefore, and is the form
// Zip_SetFilePosition expects back.
int Zip_GetFilePosition(const zip_archive_t *archive, unsigned int *position) {
    if (!archive || !position) return ZIP_PARAM_ERROR;
    *position = archive->entryPosition;
    return ZIP_OK;
}

int Zip_SetFilePosition(zip_archive_t *archive, unsigned int position) {
    if (!archive) return ZIP_PARAM_ERROR;
    archive->entryPosition = position;
    int err = Zip_ReadEntry(archive, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    archive->entryValid = err == ZIP_OK;
    return err;
}

int Zip_OpenCurrent(zip_archive_t *archive) {
    if (!archive || !archive->entryValid) return ZIP_PARAM_ERROR;
    // An archive has one open entry at a time. The previous one is closed even if the checks below
    // then refuse the new one.
    if (archive->openEntry) Zip_CloseCurrent(archive);

    unsigned char h[30];
    const zip_file_info_t *ci = &archive->info;
    if (Zip_SeekTo(archive->file, archive->localHeaderOffset + archive->bytesBefore) != 0) return ZIP_BAD_ZIPFILE;
    if (Zip_ReadBytes(archive->file, h, 30) != 0) return ZIP_BAD_ZIPFILE;
    if (Zip_Get32(h) != 0x04034b50) return ZIP_BAD_ZIPFILE;
    unsigned int flags = Zip_Get16(h + 6);
    unsigned int method = Zip_Get16(h + 8);
    if ((int)method != ci->method || (method != 0 && method != Z_DEFLATED)) return ZIP_BAD_ZIPFILE;
    // Flag bit 3 means the CRC and sizes follow the data, so the local header need not hold them.
    // They are compared only when it is clear; the central values are used either way.
    if (!(flags & 8)) {
        if ((int)Zip_Get32(h + 14) != ci->crc || (int)Zip_Get32(h + 18) != ci->compressedSize ||
            (int)Zip_Get32(h + 22) != ci->uncompressedSize) {
            return ZIP_BAD_ZIPFILE;
        }
    }
    unsigned int nameLength = Zip_Get16(h + 26);
    // The local extra field may differ in length from the central one, so the data offset must use
    // this value, not ci->extraLength.
    unsigned int extraLength = Zip_Get16(h + 28);
    if ((int)nameLength != ci->nameLength) return ZIP_BAD_ZIPFILE;

    zip_open_entry_t *e = (zip_open_entry_t *)Z_Malloc(sizeof(zip_open_entry_t));
    memset(e, 0, sizeof(*e));
    e->inputBuffer = (unsigned char *)Z_Malloc(ZIP_INPUT_BUFFER);
    e->localExtraOffset = archive->localHeaderOffset + 30 + nameLength;
    e->localExtraSize = extraLength;
    e->crc = (unsigned int)ci->crc;
    e->method = (int)method;
    e->file = archive->file;
    e->bytesBefore = archive->bytesBefore;
    if (method == Z_DEFLATED) {
        e->stream.zalloc = Zip_InflateAlloc;
        e->stream.zfree = Zip_InflateFree;
        e->stream.opaque = nullptr;
        // Negative window bits select raw deflate, because zip entries carry no zlib header or
        // trailer.
        if (inflateInit2_(&e->stream, -MAX_WBITS, "1.1.3", (int)sizeof(z_stream)) == Z_OK) {
            e->streamInitialised = 1;
        } else {
            Z_Free(e->inputBuffer);
            Z_Free(e);
            return ZIP_INTERNAL_ERROR;
        }
    }
    e->compressedLeft = (unsigned int)ci->compressedSize;
    e->uncompressedLeft = (unsigned int)ci->uncompressedSize;
    // With a header at 500, a 9 byte name and 4 extra bytes, data starts at 543.
    e->positionInFile = archive->localHeaderOffset + 30 + nameLength + extraLength;
    e->stream.avail_in = 0;
    static unsigned int openSerial;
    e->serial = ++openSerial;
    archive->openEntry = e;
    return ZIP_OK;
}

// Returns the number of bytes delivered, or 0 once the entry is used up. Unused input stays in the
// stream between calls, so an entry can be read in pieces of any size.
int Zip_ReadCurrent(zip_archive_t *archive, void *buffer, int length) {
    if (!archive || !archive->openEntry) return ZIP_PARAM_ERROR;
    zip_open_entry_t *e = archive->openEntry;
    if (!e->inputBuffer) return ZIP_END_OF_LIST;
    if (length <= 0) return 0;

    // Capping at the bytes still due keeps output within the size the directory declares: asking
    // for 4096 with 100 left sets avail_out to 100.
    unsigned int want = (unsigned int)length < e->uncompressedLeft ? (unsigned int)length : e->uncompressedLeft;
    if (want == 0) return 0;
    e->stream.next_out = (Bytef *)buffer;
    e->stream.avail_out = want;
    unsigned int delivered = 0;

    while (e->stream.avail_out > 0) {
        if (e->stream.avail_in == 0 && e->compressedLeft > 0) {
            unsigned int n = e->compressedLeft < ZIP_INPUT_BUFFER ? e->compressedLeft : ZIP_INPUT_BUFFER;
            // Each refill seeks to the entry's own position, so other readers of the same
            // file stream in between cannot shift this entry's data.
            if (Zip_SeekTo(e->file, e->positionInFile + e->bytesBefore) != 0) return ZIP_ERRNO;
            if (Zip_ReadBytes(e->file, e->inputBuffer, n) != 0) return ZIP_ERRNO;
            e->positionInFile += n;
            e->compressedLeft -= n;
            e->stream.next_in = e->inputBuffer;
            e->stream.avail_in = n;
        }
        if (e->method == 0) {
            // Stored data that runs out before its declared size ends the loop and yields a short
            // count rather than an error.
            if (e->stream.avail_in == 0 && e->compressedLeft == 0) break;
            unsigned int copy = e->stream.avail_out < e->stream.avail_in ? e->stream.avail_out : e->stream.avail_in;
            memcpy(e->stream.next_out, e->stream.next_in, copy);
            e->stream.next_out += copy;
            e->stream.avail_out -= copy;
            e->stream.next_in += copy;
            e->stream.avail_in -= copy;
            e->uncompressedLeft -= copy;
            e->delivered += copy;
            delivered += copy;
        } else {
            uLong before = e->stream.total_out;
            int err = inflate(&e->stream, Z_SYNC_FLUSH);
            // inflate reports progress only through its running total, so the output of this call
            // is the difference.
            unsigned int produced = (unsigned int)(e->stream.total_out - before);
            e->uncompressedLeft -= produced < e->uncompressedLeft ? produced : e->uncompressedLeft;
            e->delivered += produced;
            delivered += produced;
            if (err == Z_STREAM_END) return (int)delivered;
            // Positive zlib codes such as Z_NEED_DICT are replaced, since a caller would take them
            // for a byte count.
            if (err != Z_OK) return err < 0 ? err : ZIP_BAD_ZIPFILE;
        }
    }
    return (int)delivered;
}

int Zip_TellCurrent(const zip_archive_t *archive) {
    if (!archive || !archive->openEntry) return ZIP_PARAM_ERROR;
    return (int)archive->openEntry->delivered;
}

int Zip_CloseCurrent(zip_archive_t *archive) {
    if (!archive || !archive->openEntry) return ZIP_PARAM_ERROR;
    zip_open_entry_t *e = archive->openEntry;
    if (e->inputBuffer) Z_Free(e->inputBuffer);
    // inflateEnd must run before e is freed, because the stream lives inside it, and only if
    // inflateInit2_ succeeded, which stored entries never attempt.
    if (e->streamInitialised) inflateEnd(&e->stream);
    Z_Free(e);
    archive->openEntry = nullptr;
    return ZIP_OK;
}

int Zip_CloseArchive(zip_archive_t *archive) {
    if (!archive) return ZIP_PARAM_ERROR;
    // The open entry goes first, as it borrows the archive's FILE and is reachable only through
    // the archive.
    if (archive->openEntry) Zip_CloseCurrent(archive);
    fclose(archive->file);
    Z_Free(archive);
    return ZIP_OK;
}
