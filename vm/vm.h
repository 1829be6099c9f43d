// Virtual machine: hosts game modules as native libraries or bytecode.
#pragma once

#include "core/shared/shared.h"

void VM_InitSystem(void);
void VM_ClearAll(void);
