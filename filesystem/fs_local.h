// File system internals shared by its source files.
#pragma once

#ifndef BROMAK_INSIDE_FILESYSTEM
#error "filesystem/fs_local.h is private to filesystem/"
#endif

#include "filesystem/filesystem.h"
#include "filesystem/zip.h"
#include "core/core.h"

#include <stdio.h>

#define FS_MAX_HANDLES 64
#define FS_MAX_PAKS_PER_DIR 1024
#define FS_MAX_LISTED_NAMES 4095
#define FS_MAX_PURE_PAKS 4096
#define FS_DEMO_EXTENSION ".dm_68"
#define FS_MAX_GAMEDIR_LENGTH (MAX_KPATH - 1)
// Written beside a downloaded archive (its file name followed by this) before the archive
// takes its name.
#define FS_DOWNLOAD_MARKER ".downloaded"

struct pak_entry_t {
    char *name;
    unsigned int position;   // central-directory position
    pak_entry_t *next;
};
static_assert(sizeof(pak_entry_t) == 12, "pak entries are 12 bytes");

struct pak_t {
    char filePath[MAX_OSPATH];
    char baseName[MAX_OSPATH];
    char gameDir[MAX_OSPATH];
    zip_archive_t *reader;
    int checksum;
    int pureChecksum;
    int entryCount;
    int referenced;
    int downloaded;   // came from a server: supplies no start-up script
    int hashSize;
    pak_entry_t **hashTable;
    pak_entry_t *entries;
};

struct fs_directory_t {
    char rootPath[MAX_OSPATH];
    char gameDir[MAX_OSPATH];
};

struct searchpath_entry_t {
    searchpath_entry_t *next;
    pak_t *pak;
    fs_directory_t *dir;
};

struct fs_open_file_t {
    void *stream;   // FILE * of a loose file, zip_archive_t * of an archive entry
    int privateReader;
    int flushWrites;
    int lengthAtOpen;
    unsigned int entryPosition;
    int inArchive;
    int streamed;
    char name[MAX_OSPATH];
    unsigned int openSerial;   // the entry this handle opened on its reader
};

extern searchpath_entry_t *fs_searchPaths;
extern char fs_gameDir[MAX_OSPATH];
extern int fs_checksumFeed;
extern int fs_packedFileCount;
extern int fs_reorderPending;
extern int fs_fakeChecksum;
extern fs_open_file_t fs_files[FS_MAX_HANDLES];

extern cvar_record_t *fs_debug;
extern cvar_record_t *fs_copyfiles;
extern cvar_record_t *fs_cdpath;
extern cvar_record_t *fs_basepath;
extern cvar_record_t *fs_basegame;
extern cvar_record_t *fs_homepath;
extern cvar_record_t *fs_game;

extern int fs_pureCount;
extern int fs_pureChecksums[FS_MAX_PURE_PAKS];
extern int fs_referencedCount;
extern int fs_referencedChecksums[FS_MAX_PURE_PAKS];
extern char *fs_referencedNames[FS_MAX_PURE_PAKS];

void FS_CheckInitialized(void);
int FS_PlainNameIsSafe(const char *name, int maxLength);
int FS_IsStartupScript(const char *name);
const char *FS_SkipLeadingSlash(const char *name);
void FS_ClosePak(pak_t *pak);
void FS_CloseReadFileHandle(void);
// Forgets the count of loaded files not yet freed, as the file system closes (to restart or
// to end): a buffer an error abandoned is never freed, and its count would fail the next
// hunk start-up.
void FS_ForgetLoadedFiles(void);

pak_t *FS_LoadPak(const char *systemPath, const char *fileName);
int FS_PakAllowedByPureList(const pak_t *pak);
void FS_Startup(const char *gameName);
void FS_AddGameDir(const char *rootPath, const char *gameDir);
void FS_PrintSearchPath(void);
