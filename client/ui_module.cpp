// The user-interface module's interface. Placeholder until built: no module runs.
#include "client/client_local.h"

vm_t *cl_uiModule;

void CL_InitUI(void) {}
void CL_StopUIModule(void) {
    cls.keyCatchers &= ~KEYS_TO_UI;
    cls.uiStarted = 0;
}
int CL_UICommand(void) { return 0; }
void CL_FillUIClientState(ui_client_state_t *state) {}
int CL_GetConfigString(int index, char *buffer, int size) { return 0; }
