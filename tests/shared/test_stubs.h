// Print and error entries for the standalone shared-library tests.
#pragma once

#include <string>

#include "core/shared/shared.h"

// What Com_RaiseError throws here (only inside this test binary; no engine frames).
struct RaisedError {
    int code;
    std::string message;
};

// Everything printed through Com_ConsolePrint since the last ClearPrinted().
const std::string &Printed();
void ClearPrinted();

// Runs f and returns the error it raised (code -1 when none).
template <typename F>
RaisedError CatchRaise(F f) {
    try {
        f();
    } catch (const RaisedError &e) {
        return e;
    }
    return RaisedError{-1, ""};
}
