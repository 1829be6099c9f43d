// The file system's entries in the core's table.
#include "filesystem/fs_local.h"

// Copies the addresses of part of the file system's functions into com_layers.filesystem, where
// other code can call them through the table. It opens and starts nothing: the search path is
// still built by a later FS_StartFileSystem. The functions not assigned here are reached by their
// declarations.
void FS_InstallLayer(void) {
    core_filesystem_layer_t &fs = com_layers.filesystem;
    fs.FS_StartFileSystem = FS_StartFileSystem;
    fs.FS_IsInitialized = FS_IsInitialized;
    fs.FS_CloseAll = FS_CloseAll;
    fs.FS_CurrentGameDir = FS_CurrentGameDir;
    fs.FS_LoadStackDepth = FS_LoadStackDepth;
    fs.FS_BuildSystemPath = FS_BuildSystemPath;
    fs.FS_NameIsSafe = FS_NameIsSafe;
    fs.FS_FOpenFileWrite = FS_FOpenFileWrite;
    fs.FS_FOpenFileRead = FS_FOpenFileRead;
    fs.FS_Read = FS_Read;
    fs.FS_Write = FS_Write;
    fs.FS_FormatWrite = FS_FormatWrite;
    fs.FS_Seek = FS_Seek;
    fs.FS_CloseFile = FS_CloseFile;
    fs.FS_SetUnbuffered = FS_SetUnbuffered;
    fs.FS_ReadFile = FS_ReadFile;
    fs.FS_FreeFile = FS_FreeFile;
    fs.FS_SetPureLoadedPaks = FS_SetPureLoadedPaks;
}
