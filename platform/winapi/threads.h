// Threads and events of the stand-in, the way the renderer's back-end thread uses them:
// a thread handle and an event are both waitable objects (a thread is signalled once it
// has ended), events are manual-reset or auto-reset as created.
#pragma once

#include "platform/winapi/winapi.h"

#ifndef WINAPI
#define WINAPI
#endif

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(void *parameter);

HANDLE CreateThread(void *security, size_t stackSize, LPTHREAD_START_ROUTINE start, void *parameter, DWORD flags,
                    DWORD *threadId);
HANDLE CreateEventA(void *security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD msec);
// Index of the first signalled object from WAIT_OBJECT_0 (waitAll false), or WAIT_TIMEOUT.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD msec);
BOOL CloseHandle(HANDLE object);
