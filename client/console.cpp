// The console. Placeholder until built: prints reach only the other console sinks.
#include "client/client_local.h"

console_t con;
int con_fieldWidth = 78;

void Console_Init(void) {}
void Console_Print(const char *text) {}
void Console_Close(void) {}
void Console_ClearNotify(void) {}
void Console_RunScroll(void) {}
void Console_Draw(void) {}
void Console_PageUp(void) {}
void Console_PageDown(void) {}
void Console_Top(void) {}
void Console_Bottom(void) {}
void Console_SetFieldWidth(int chars) {
    con_fieldWidth = chars;
    con_inputField.width = chars;
}
