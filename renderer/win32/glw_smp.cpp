// The back-end thread's side of the platform: the thread, its three manual-reset events
// and the hand-over of the one GL context with each command list.
//
// The context is current on exactly one thread at a time: on the back-end thread from its
// wake-up until its next wait, on the front end from its wait for idle until its next
// hand-over. Before handing over, the front end clears the completed event that its wait
// for idle found set (the thread is then parked waiting for commands and cannot set it), so
// that the hand-over waits for this list's acknowledgement and never for the last one's.
#include "renderer/win32/glw_local.h"

static DWORD WINAPI GLimp_RenderThreadEntry(void *) {
    glw_state.renderThreadFunction();
    // The thread leaves holding the context: give it back.
    kwglMakeCurrent(glw_state.hDC, nullptr);
    return 0;
}

int GLimp_CreateBackEndThread(void (*function)(void)) {
    glw_state.renderCommandsEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    glw_state.renderCompletedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    glw_state.renderActiveEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    glw_state.renderThreadFunction = function;
    DWORD id;
    glw_state.renderThread = CreateThread(nullptr, 0, GLimp_RenderThreadEntry, nullptr, 0, &id);
    if (!glw_state.renderThread) {
        CloseHandle(glw_state.renderCommandsEvent);
        CloseHandle(glw_state.renderCompletedEvent);
        CloseHandle(glw_state.renderActiveEvent);
        glw_state.renderCommandsEvent = glw_state.renderCompletedEvent = glw_state.renderActiveEvent = nullptr;
        return 0;
    }
    return 1;
}

void *GLimp_BackEndWaitForWork(void) {
    kwglMakeCurrent(glw_state.hDC, nullptr);
    ResetEvent(glw_state.renderActiveEvent);
    SetEvent(glw_state.renderCompletedEvent);
    WaitForSingleObject(glw_state.renderCommandsEvent, INFINITE);
    kwglMakeCurrent(glw_state.hDC, glw_state.hGLRC);
    ResetEvent(glw_state.renderCompletedEvent);
    ResetEvent(glw_state.renderCommandsEvent);
    void *data = glw_state.smpData;
    SetEvent(glw_state.renderActiveEvent);
    return data;
}

void GLimp_HandOverCommandList(void *data) {
    glw_state.smpData = data;
    kwglMakeCurrent(glw_state.hDC, nullptr);
    ResetEvent(glw_state.renderCompletedEvent);
    SetEvent(glw_state.renderCommandsEvent);
    HANDLE either[2] = {glw_state.renderActiveEvent, glw_state.renderCompletedEvent};
    WaitForMultipleObjects(2, either, FALSE, INFINITE);
}

void GLimp_FrontEndWaitIdle(void) {
    WaitForSingleObject(glw_state.renderCompletedEvent, INFINITE);
    kwglMakeCurrent(glw_state.hDC, glw_state.hGLRC);
}

void GLimp_WaitForBackEndExit(void) {
    if (!glw_state.renderThread) return;
    WaitForSingleObject(glw_state.renderThread, INFINITE);
    CloseHandle(glw_state.renderThread);
    CloseHandle(glw_state.renderCommandsEvent);
    CloseHandle(glw_state.renderCompletedEvent);
    CloseHandle(glw_state.renderActiveEvent);
    glw_state.renderThread = nullptr;
    glw_state.renderCommandsEvent = glw_state.renderCompletedEvent = glw_state.renderActiveEvent = nullptr;
    kwglMakeCurrent(glw_state.hDC, glw_state.hGLRC);
}
