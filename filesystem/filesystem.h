// File system: search paths over directories and zip archives, file handles, whole-file
// reads, pure-server lists and references.
#pragma once

#include "core/shared/shared.h"

void FS_StartFileSystem(void);
int FS_IsInitialized(void);
void FS_CloseAll(void);
int FS_LoadStackDepth(void);

file_handle_t FS_FOpenFileWrite(const char *path);
int FS_FOpenFileRead(const char *path, file_handle_t *handle, int unique);
int FS_Read(void *buffer, int length, file_handle_t f);
int FS_Write(const void *buffer, int length, file_handle_t f);
void FS_FormatWrite(file_handle_t f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int FS_Seek(file_handle_t f, int offset, int origin);
void FS_CloseFile(file_handle_t f);
void FS_SetUnbuffered(file_handle_t f);
int FS_ReadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
void FS_WriteFile(const char *path, const void *buffer, int length);

void FS_SetPureLoadedPaks(const char *checksums, const char *names);

// Used by the platform's native module loader.
const char *FS_BuildSystemPath(const char *base, const char *game, const char *path);
int FS_FileIsPresent(const char *path);
