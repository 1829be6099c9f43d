// Stands in for the module host until it is built.
#include "vm/vm.h"

void VM_InitSystem(void) {}
void VM_ClearAll(void) {}
