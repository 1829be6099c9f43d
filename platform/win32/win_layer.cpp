// The platform's entries in the core's table.
#include "platform/win32/win_local.h"
#include "core/core.h"

// Fills the platform part of com_layers with this layer's functions; calls made through the table
// depend on these assignments having run first.
void Sys_InstallLayer(void) {
    core_platform_layer_t &p = com_layers.platform;
    p.Sys_InitPlatform = Sys_InitPlatform;
    p.Sys_FatalError = Sys_FatalError;
    p.Sys_Exit = Sys_Exit;
    p.Sys_ConsoleOutput = Sys_ConsoleOutput;
    p.Sys_ShowConsole = Sys_ShowConsole;
    p.Sys_ElapsedMsec = Sys_ElapsedMsec;
    p.Sys_NextEvent = Sys_NextEvent;
}
