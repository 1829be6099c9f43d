// File system: search paths over directories and zip archives, file handles, whole-file
// reads, pure-server lists and references.
#pragma once

#include "core/shared/shared.h"

#include <stdio.h>

// FS_Seek origins
#define FS_SEEK_CUR 0
// These numbers are not the C library's usual ones (SEEK_SET 0, SEEK_CUR 1, SEEK_END 2), so an
// origin must be translated before it reaches fseek.
#define FS_SEEK_END 1
#define FS_SEEK_SET 2

// FSH_FOpenFile modes
#define FS_MODE_READ 0
#define FS_MODE_WRITE 1
#define FS_MODE_APPEND 2
#define FS_MODE_APPEND_SYNC 3

// Puts the file system's entries into the core's table (com_layers.filesystem).
void FS_InstallLayer(void);

// search path and start-up
void FS_StartFileSystem(void);
// Closes the whole file system and builds the search path again. Handles on an archive's shared
// reader do not survive it.
void FS_Reinitialize(int checksumFeed);
// Returns 1 after a restart and 0 when neither fs_game nor the feed has changed.
int FS_RestartIfGameChanged(int checksumFeed);
int FS_IsInitialized(void);
void FS_CloseAll(void);
const char *FS_CurrentGameDir(void);
int FS_ChecksumFeed(void);
int FS_PackedFileCount(void);
// The empty name passes, as it stands for no modification; null does not.
int FS_GameDirIsSafe(const char *name);

// listings
char **FS_CollectFileList(const char *path, const char *extension, const char *filter, int *count);
char **FS_ListMatchingFiles(const char *path, const char *extension, int *count);
// Frees the names as well as the array. Null is accepted, which is what a listing without matches
// returns.
void FS_ReleaseFileList(char **list);
// Packs the names one after another, each with its terminator, and returns how many fitted. The
// path "$modlist" gives pairs of directory name and description instead.
int FS_ListFilesToBuffer(const char *path, const char *extension, char *buffer, int size);
int FS_ComparePaths(const char *a, const char *b);
int FS_SamePath(const char *a, const char *b);
void FS_SortNameList(char **list, int count);

// handles, reads and writes
int FS_LoadStackDepth(void);
// tableSize must be a power of two, because the hash is masked with tableSize - 1. Hashing stops
// at the first '.', so "maps/a.bsp" and "maps/a.aas" share a bucket.
int FS_FileNameHash(const char *name, int tableSize);
// Null when the joined path would not fit, so the result must be tested before use.
const char *FS_BuildSystemPath(const char *root, const char *gameDir, const char *name);
int FS_NameIsSafe(const char *name);
int FS_ModuleWriteNameIsAllowed(const char *name);

file_handle_t FS_HandleForFile(void);
FILE *FS_FileForHandle(file_handle_t f);
file_handle_t FS_FOpenFileWrite(const char *path);
file_handle_t FS_FOpenFileAppend(const char *path);
file_handle_t FS_SV_FOpenFileWrite(const char *path);
int FS_SV_FOpenFileRead(const char *path, file_handle_t *handle);
void FS_SV_Rename(const char *from, const char *to);
int FS_FOpenFileRead(const char *path, file_handle_t *handle, int unique);
int FSH_FOpenFile(const char *path, file_handle_t *handle, int mode);
int FS_Read(void *buffer, int length, file_handle_t f);
int FS_ModuleRead(void *buffer, int length, file_handle_t f);
int FS_Write(const void *buffer, int length, file_handle_t f);
void FS_FormatWrite(file_handle_t f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int FS_Seek(file_handle_t f, int offset, int origin);
int FS_Tell(file_handle_t f);
void FS_Flush(file_handle_t f);
void FS_CloseFile(file_handle_t f);
void FS_SetUnbuffered(file_handle_t f);
int FS_ReadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
void FS_WriteFile(const char *path, const void *buffer, int length);
void FS_Copyfiles(const char *fromSystemPath, const char *toSystemPath);
int FS_PakContainsFile(const char *path, int *pureChecksum);
int FS_FileIsPresent(const char *path);
int FS_HomeFileIsPresent(const char *path);

// downloads: "game directory/archive.pkx" under the home root
int FS_DownloadNameIsValid(const char *name);
file_handle_t FS_OpenDownloadFile(const char *name);   // writes name + ".tmp"
int FS_FinishDownloadFile(const char *name);           // marks it downloaded, then names it

// pure-server lists, references and missing archives
void FS_SetPureLoadedPaks(const char *checksums, const char *names);
void FS_SetPureReferencedPaks(const char *checksums, const char *names);
int FS_PureListIsActive(void);
void FS_MovePurePaksFirst(void);
// The text of each of these six lists lies in a static buffer of its own, which the next call of
// the same function overwrites.
const char *FS_ListLoadedPakChecksums(void);
const char *FS_ListLoadedPakNames(void);
const char *FS_ListLoadedPakPureChecksums(void);
const char *FS_ListReferencedPakChecksums(void);
const char *FS_ListReferencedPakNames(void);
const char *FS_ListReferencedPakPureChecksums(void);
// Zero clears every reference bit; any other value clears just the bits given.
void FS_ResetPakReferences(int bits);
int FS_FindMissingPaks(char *buffer, int size, int downloadForm);
int FS_IsStockPak(const char *name, const char *gameDir);
