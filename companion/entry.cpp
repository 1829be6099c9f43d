// The companion module's entry points and the print and error entries the shared library
// calls, both sent to the engine through its system-call entry. The module does nothing
// else yet: every command is answered with 0 (for a client connect: no refusal).
#include "core/shared/shared.h"
#include "core/shared/game_module.h"

#include <stdio.h>

typedef intptr_t (*engine_syscall_t)(intptr_t number, ...);

static engine_syscall_t engine;

extern "C" __attribute__((visibility("default"))) void dllEntry(engine_syscall_t syscalls) { engine = syscalls; }

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(int command, ...) { return 0; }

void Com_ConsolePrint(const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (engine) engine(GTRAP_PRINT, text);
}

void Com_RaiseError(int code, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The engine's error call does not come back: it unwinds to the engine's frame.
    if (engine) engine(GTRAP_ERROR, text);
    __builtin_trap();
}
