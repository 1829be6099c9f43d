// Internal links between the core's own files.
#pragma once

#ifndef BROMAK_INSIDE_CORE
#error "core/core_local.h is private to core/"
#endif

#include "core/core.h"

// print.cpp
void Com_CloseLogFile(void);
void Com_AbortPrintCapture(void);
int Com_PrintCaptureActive(void);

// error.cpp
void Com_SetErrorInProgress(void);

// cmd.cpp
int Cbuf_QueuedBytes(void);

// config.cpp
void Com_RegisterConfigCommands(void);

// common.cpp
int Com_CommandLineCount(void);
const char *Com_CommandLineAt(int n);
