// The module host's entries in the core's table.
#include "vm/vm_local.h"
#include "core/core.h"

void VM_InstallLayer(void) {
    com_layers.vm.VM_InitSystem = VM_InitSystem;
    com_layers.vm.VM_ClearAll = VM_ClearAll;
}
