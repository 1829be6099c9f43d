/*
 * Stands in for the engine's print and error entries: formatted text collects in one static string
 * until cleared, and an error is thrown as a RaisedError for CatchRaise to return.
 */
#include "tests/shared/test_stubs.h"

#include <stdio.h>

static std::string g_printed;

const std::string &Printed() { return g_printed; }
void ClearPrinted() { g_printed.clear(); }

void Com_ConsolePrint(const char *fmt, ...) {
    char buf[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_printed += buf;
}

void Com_RaiseError(int code, const char *fmt, ...) {
    char buf[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    throw RaisedError{code, buf};
}
