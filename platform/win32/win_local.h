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

// main window (window procedure and key mapping): platform_window.h

// input devices
int Input_Startup(void);
void Input_Shutdown(void);
void Input_UpdateFrame(void);
void Input_RestartCommand(void);

// sockets
int NET_GetPacket(netaddr_t *from, msg_t *msg);
void NET_RestartCommand(void);
