// Key bindings, key events and edit fields. Placeholder until built: keys do nothing.
#include "client/client_local.h"

key_state_t keys[MAX_KEYS];
int keys_downCount;
int keys_overstrike;
edit_field_t con_inputField;
edit_field_t con_history[COMMAND_HISTORY];
int con_historyNext;
int con_historyShown;
edit_field_t chat_field;
int chat_playerNum = -1;
int chat_team;

void Keys_InitCommands(void) {}
void Keys_Event(int key, int down, unsigned time) {}
void Keys_CharEvent(int ch) {}
void Keys_ClearStates(void) {}
void Keys_WriteBindings(file_handle_t f) {}
int Keys_IsDown(int key) { return 0; }
const char *Keys_NumberToName(int key) { return "<KEY NOT FOUND>"; }
int Keys_NameToNumber(const char *name) { return -1; }
void Keys_SetBinding(int key, const char *binding) {}
const char *Keys_GetBinding(int key) { return ""; }
int Keys_FindKeyForBinding(const char *binding) { return -1; }
int Keys_GetOverstrikeMode(void) { return keys_overstrike; }
void Keys_SetOverstrikeMode(int on) { keys_overstrike = on; }
void Console_KeyEvent(int key) {}
void Chat_KeyEvent(int key) {}
void EditField_CharEvent(edit_field_t *field, int ch) {}
void EditField_KeyDownEvent(edit_field_t *field, int key) {}
void EditField_Paste(edit_field_t *field) {}
void EditField_DrawSmall(edit_field_t *field, int x, int y, int width, int showCursor) {}
void EditField_DrawBig(edit_field_t *field, int x, int y, int width, int showCursor) {}
