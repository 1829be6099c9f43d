// Stands in for the file system until it is built.
#include "filesystem/filesystem.h"

// Provides do-nothing versions of part of the file system's interface: opening for reading and
// whole-file reads return -1 and clear the caller's handle or buffer, while reads and writes move
// no bytes. The same functions are defined by the real sources, so a program links one set or the
// other.
void FS_StartFileSystem(void) {}
int FS_IsInitialized(void) { return 0; }
void FS_CloseAll(void) {}
int FS_LoadStackDepth(void) { return 0; }
file_handle_t FS_FOpenFileWrite(const char *) { return 0; }
int FS_FOpenFileRead(const char *, file_handle_t *h, int) { if (h) *h = 0; return -1; }
int FS_Read(void *, int, file_handle_t) { return 0; }
int FS_Write(const void *, int, file_handle_t) { return 0; }
void FS_FormatWrite(file_handle_t, const char *, ...) {}
int FS_Seek(file_handle_t, int, int) { return -1; }
void FS_CloseFile(file_handle_t) {}
void FS_SetUnbuffered(file_handle_t) {}
int FS_ReadFile(const char *, void **buffer) { if (buffer) *buffer = nullptr; return -1; }
void FS_FreeFile(void *) {}
void FS_WriteFile(const char *, const void *, int) {}
void FS_SetPureLoadedPaks(const char *, const char *) {}
