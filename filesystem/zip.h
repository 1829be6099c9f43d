// Zip archive reader: central directory walk and stored/deflated entry reads.
#pragma once

#ifndef BROMAK_INSIDE_FILESYSTEM
#error "filesystem/zip.h is private to filesystem/"
#endif

#include <stdio.h>
#include <zlib.h>

#define ZIP_OK 0
// The codes from -100 down stay clear of zlib's own results, which run from -6 to 2; ZIP_ERRNO has
// the value of Z_ERRNO.
#define ZIP_END_OF_LIST (-100)
#define ZIP_ERRNO (-1)
#define ZIP_PARAM_ERROR (-102)
#define ZIP_BAD_ZIPFILE (-103)
#define ZIP_INTERNAL_ERROR (-104)

#define ZIP_INPUT_BUFFER 65536

// Twenty 32-bit values, in the order the central directory gives them plus the broken-down date.
struct zip_file_info_t {
    int versionMadeBy;
    int versionNeeded;
    int flags;
    int method;
    int dosDate;
    // Signed here but unsigned in zip_open_entry_t: a checksum of 0xFFFFFFFF reads as -1, so
    // convert before ordering or widening it. The two sizes below turn negative in the same way
    // from 2 GB up.
    int crc;
    int compressedSize;
    int uncompressedSize;
    int nameLength;
    int extraLength;
    int commentLength;
    int diskNumberStart;
    int internalAttributes;
    int externalAttributes;
    int seconds;
    int minutes;
    int hours;
    int dayOfMonth;
    int month;   // 0 to 11
    int year;
};
// Twenty 4-byte ints make 80 bytes; adding, dropping or widening a field stops the build here.
static_assert(sizeof(zip_file_info_t) == 80, "entry information is twenty words");

struct zip_open_entry_t {
    unsigned char *inputBuffer;
    z_stream stream;
    unsigned int positionInFile;   // next compressed bytes, relative to the archive start
    int streamInitialised;
    unsigned int localExtraOffset;
    unsigned int localExtraSize;
    unsigned int localExtraRead;
    unsigned int crc;
    unsigned int compressedLeft;
    unsigned int uncompressedLeft;
    FILE *file;
    int method;
    // positionInFile counts from the archive start, so a seek in the file must add the bytes that
    // lie in front of it.
    unsigned int bytesBefore;
    unsigned int delivered;
    unsigned int serial;   // distinct for every entry opened in this process
};

struct zip_archive_t {
    FILE *file;
    unsigned int entryCount;
    unsigned int commentLength;
    unsigned int bytesBefore;
    unsigned int entryIndex;
    unsigned int entryPosition;
    int entryValid;
    unsigned int endRecordPosition;
    unsigned int centralSize;
    unsigned int centralOffset;
    zip_file_info_t info;
    unsigned int localHeaderOffset;
    // There is one slot, so an archive handle tracks a single open entry; reading two entries side
    // by side takes a second handle.
    zip_open_entry_t *openEntry;
};

zip_archive_t *Zip_OpenArchive(const char *path);
zip_archive_t *Zip_ReopenArchive(const char *path, const zip_archive_t *archive);
int Zip_GlobalInfo(const zip_archive_t *archive, int *entryCount, int *commentLength);
int Zip_FirstFile(zip_archive_t *archive);
int Zip_NextFile(zip_archive_t *archive);
int Zip_CurrentFileInfo(zip_archive_t *archive, zip_file_info_t *info, char *name, int nameSize, void *extra,
                        int extraSize, char *comment, int commentSize);
int Zip_GetFilePosition(const zip_archive_t *archive, unsigned int *position);
int Zip_SetFilePosition(zip_archive_t *archive, unsigned int position);
int Zip_OpenCurrent(zip_archive_t *archive);
int Zip_ReadCurrent(zip_archive_t *archive, void *buffer, int length);
int Zip_TellCurrent(const zip_archive_t *archive);
int Zip_CloseCurrent(zip_archive_t *archive);
int Zip_CloseArchive(zip_archive_t *archive);
// Has the signature of zlib's alloc_func, so it fits a z_stream's zalloc. A request is for items *
// size bytes, and zlib takes a null result as out of memory.
voidpf Zip_InflateAlloc(voidpf opaque, uInt items, uInt size);
// The zfree counterpart: zlib hands back blocks it got from zalloc, with the same opaque value, so
// change the two together.
void Zip_InflateFree(voidpf opaque, voidpf block);
