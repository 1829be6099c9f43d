// Private declarations of the Windows platform layer.
#pragma once

#ifndef BROMAK_INSIDE_WIN32
#error "platform/win32/win_local.h is private to platform/win32/"
#endif

#include "platform/platform.h"
#include "platform/platform_window.h"
#include "platform/winapi/winapi.h"

struct msg_t;
struct netaddr_t;

// entry
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
extern char sys_commandLine[1024];
int Sys_DetectCpu(void);
const char *Sys_GetUserName(void);
void Sys_Cpuid(unsigned leaf, unsigned out[4]);
int Sys_HasCpuid(void);
int Sys_HasMmx(void);
int Sys_Has3DNow(void);
int Sys_HasSse(void);

// services
const char *Sys_CurrentDirectory(void);
int Sys_RoundFloat(float f);

// console window
void Sys_OpenConsoleWindow(void);
void Sys_CloseConsoleWindow(void);
void Sys_AppendConsoleText(const char *text);
char *Sys_TakeConsoleLine(void);
void Sys_ShowErrorText(const char *text);
LRESULT Sys_ConsoleWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT Sys_InputLineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND Sys_ConsoleWindowHandle(void);   // the console window, or null
HWND Sys_ConsoleControl(int id);      // one of its controls by identifier, or null

// The client's key-catcher bit of an open console (CL_KeyCatchers).
#define KEYCATCH_CONSOLE_BIT 1

// main window (window procedure and key mapping; the record and the procedure: platform_window.h)
int Input_MapScanCode(LPARAM lParam);
void VID_AppActivate(int active, int minimized);
void Sys_DisableAltTab(void);
void Sys_EnableAltTab(void);

// input devices
int Input_Startup(void);
void Input_Shutdown(void);
void Input_UpdateFrame(void);
void Input_RestartCommand(void);
void Input_Activate(int active);
void Input_MouseButtonState(int buttons);
void Input_StartMouse(void);
int Input_InitDirectInputMouse(void);
void Input_ReacquireMouse(void);
void Input_ActivateWin32Mouse(void);
void Input_DeactivateMouse(void);
void Input_MouseMove(void);
void Input_ReadDirectInputMouse(int *dx, int *dy);
void Input_StartJoystick(void);
void Input_JoystickMove(void);
void Input_StartMidi(void);
void Input_MidiCallback(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

// sound output
int SNDDMA_CreateBuffer(void);

// sockets
int NET_GetPacket(netaddr_t *from, msg_t *msg);
void NET_RestartCommand(void);
