// Every layer above the core puts its entry points into the core's table (com_layers).
// A layer that is not built yet has no install function: its entries stay placeholders.
#include "program/layers.h"
#include "platform/platform.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "vm/vm.h"
#include "server/server.h"
#include "botlib/botlib.h"

// The server's glue reaches the bot library through a weak entry, which alone links
// nothing: naming the entry here puts the library into the program.
extern bot_export_table_t *(*const program_botlibEntry)(int, bot_import_table_t *);
bot_export_table_t *(*const program_botlibEntry)(int, bot_import_table_t *) = BotLib_GetAPI;

void Program_InstallLayers(void) {
    Sys_InstallLayer();
    FS_InstallLayer();
    NET_InstallLayer();
    VM_InstallLayer();
    SV_InstallLayer();
}
