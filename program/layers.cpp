// Every layer above the core puts its entry points into the core's table (com_layers).
// A layer that is not built yet has no install function: its entries stay placeholders.
#include "program/layers.h"
#include "platform/platform.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "vm/vm.h"
#include "server/server.h"
#include "sound/sound.h"
#include "client/client.h"

void Program_InstallLayers(void) {
    Sys_InstallLayer();
    FS_InstallLayer();
    NET_InstallLayer();
    VM_InstallLayer();
    SV_InstallLayer();
    S_InstallLayer();
    CL_InstallLayer();
}
