// Stands in for the sound output driver until it is built.
#include "platform/win32/win_local.h"

void SNDDMA_SetFocus(void) {}
