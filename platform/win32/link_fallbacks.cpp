// Weak stand-ins for services of the socket layer and the file system that the platform
// calls; the real ones, once linked, take their place.
#include "platform/win32/win_local.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "net/net.h"

__attribute__((weak)) int NET_GetPacket(netaddr_t *from, msg_t *msg) { return 0; }

__attribute__((weak)) void NET_RestartCommand(void) {}

__attribute__((weak)) const char *FS_BuildSystemPath(const char *base, const char *game, const char *path) {
    static char buffers[2][MAX_OSPATH];
    static int which;
    char *out = buffers[which++ & 1];
    Com_sprintf(out, MAX_OSPATH, "%s\\%s\\%s", base, game, path);
    return out;
}

// Present in the home game directory (the base path when no home path is set).
__attribute__((weak)) int FS_FileIsPresent(const char *path) {
    const char *home = Cvar_StringValue("fs_homepath");
    if (!home[0]) home = Cvar_StringValue("fs_basepath");
    const char *game = Cvar_StringValue("fs_game");
    if (!game[0]) game = "basevz";
    _finddata_t found;
    intptr_t h = _findfirst(FS_BuildSystemPath(home, game, path), &found);
    if (h == -1) return 0;
    _findclose(h);
    return 1;
}
