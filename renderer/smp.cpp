// The optional back-end thread and what crosses between it and the main thread.
//
// Engine services are main-thread only (the zone, settings, the console, the file system)
// and an error unwinds only to the main thread's frame. So on the back-end thread:
// - R_Printf keeps the text, R_SetCvar keeps the assignment, screenshots keep their pixels;
// - R_Error keeps the error and jumps back to the top of the thread's loop, which gives the
//   context back and signals the list done as it would after a normal list.
// The front end calls R_RunDeferredWork each time it knows the back end idle (after
// waiting for it, or after running a list itself): the kept work is done there, and a kept
// error is raised again, on the main thread. Between a hand-over and that wait only the
// back-end thread touches the kept work, so it needs no lock of its own.
#include "renderer/renderer_local.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

std::atomic<int> rb_listMsec;
static std::atomic<int> rb_threadRunning;   // set while the thread executes a list

namespace {

thread_local int rb_onBackEndThread;
jmp_buf rb_threadRecovery;

#define DEFERRED_PRINT_BYTES 16384
#define DEFERRED_CVARS 8

struct deferred_work_t {
    char prints[DEFERRED_PRINT_BYTES];   // level byte, text, terminating zero; one after another
    int printBytes;
    int printsLost;
    struct {
        char name[MAX_KPATH];
        char value[MAX_KPATH];
    } cvars[DEFERRED_CVARS];
    int numCvars;
    int errorRaised;
    int errorCode;
    char errorText[MAX_PRINT_MSG];
};
deferred_work_t rb_deferred;

void KeepPrint(int level, const char *text) {
    int length = (int)strlen(text) + 2;
    if (rb_deferred.printBytes + length > DEFERRED_PRINT_BYTES) {
        rb_deferred.printsLost++;
        return;
    }
    char *at = rb_deferred.prints + rb_deferred.printBytes;
    at[0] = (char)level;
    memcpy(at + 1, text, (size_t)length - 1);
    rb_deferred.printBytes += length;
}

}   // namespace

int R_OnBackEndThread(void) { return rb_onBackEndThread; }

void R_Printf(int level, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (rb_onBackEndThread)
        KeepPrint(level, text);
    else
        ri.Printf(level, "%s", text);
}

void R_Error(int code, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (!rb_onBackEndThread) ri.Error(code, "%s", text);
    // Only the first error of a list is kept: the list stops at it.
    if (!rb_deferred.errorRaised) {
        rb_deferred.errorRaised = 1;
        rb_deferred.errorCode = code;
        K_strncpyz(rb_deferred.errorText, text, sizeof(rb_deferred.errorText));
    }
    longjmp(rb_threadRecovery, 1);
}

void R_SetCvar(const char *name, const char *value) {
    if (!rb_onBackEndThread) {
        ri.Cvar_Set(name, value);
        return;
    }
    for (int i = 0; i < rb_deferred.numCvars; i++) {
        if (!K_stricmp(rb_deferred.cvars[i].name, name)) {
            K_strncpyz(rb_deferred.cvars[i].value, value, sizeof(rb_deferred.cvars[i].value));
            return;
        }
    }
    if (rb_deferred.numCvars == DEFERRED_CVARS) return;
    K_strncpyz(rb_deferred.cvars[rb_deferred.numCvars].name, name, MAX_KPATH);
    K_strncpyz(rb_deferred.cvars[rb_deferred.numCvars].value, value, MAX_KPATH);
    rb_deferred.numCvars++;
}

void R_RunDeferredWork(void) {
    for (int at = 0; at < rb_deferred.printBytes;) {
        const char *text = rb_deferred.prints + at + 1;
        ri.Printf(rb_deferred.prints[at], "%s", text);
        at += (int)strlen(text) + 2;
    }
    rb_deferred.printBytes = 0;
    if (rb_deferred.printsLost) {
        ri.Printf(PRINT_WARNING, "WARNING: %i back-end messages lost\n", rb_deferred.printsLost);
        rb_deferred.printsLost = 0;
    }
    for (int i = 0; i < rb_deferred.numCvars; i++) ri.Cvar_Set(rb_deferred.cvars[i].name, rb_deferred.cvars[i].value);
    rb_deferred.numCvars = 0;

    R_WritePendingScreenshots();

    if (rb_deferred.errorRaised) {
        char text[MAX_PRINT_MSG];
        int code = rb_deferred.errorCode;
        K_strncpyz(text, rb_deferred.errorText, sizeof(text));
        rb_deferred.errorRaised = 0;
        ri.Error(code, "%s", text);
    }
}

// ---------------------------------------------------------------- the thread

void RB_BackEndThreadLoop(void) {
    rb_onBackEndThread = 1;
    if (setjmp(rb_threadRecovery)) {
        // An error stopped the list: the batch and the state it was building are dropped.
        tess.numIndexes = 0;
        tess.numVertexes = 0;
        backEnd.projection2D = 0;
        rb_threadRunning = 0;
    }
    for (;;) {
        void *list = GLimp_BackEndWaitForWork();
        if (!list) break;
        rb_threadRunning = 1;
        RB_RunCommandList(list);
        rb_threadRunning = 0;
    }
}

void R_InitSmp(void) {
    // A second start-up without a shutdown between must not leave a thread behind.
    if (glConfig.smpActive) R_StopSmp();
    glConfig.smpActive = 0;
    if (!r_smp->integer) return;
    ri.Printf(PRINT_ALL, "Trying SMP acceleration...\n");
    if (GLimp_CreateBackEndThread(RB_BackEndThreadLoop)) {
        ri.Printf(PRINT_ALL, "...succeeded.\n");
        glConfig.smpActive = 1;
    } else {
        ri.Printf(PRINT_ALL, "...failed.\n");
    }
}

void R_StopSmp(void) {
    if (!glConfig.smpActive) return;
    GLimp_HandOverCommandList(nullptr);
    glConfig.smpActive = 0;
    // The thread takes the context with the empty list and gives it back as it ends.
    GLimp_WaitForBackEndExit();
    R_RunDeferredWork();
}

int R_BackEndThreadBusy(void) { return rb_threadRunning; }
