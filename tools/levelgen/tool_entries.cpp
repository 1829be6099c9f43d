// The print and error entries the shared library needs, for the stand-alone tool.
#include "core/shared/shared.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void Com_ConsolePrint(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void Com_RaiseError(int, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}
