// The bot library's import table for fuzz targets: one in-memory file (the input) behind
// the file services, zone and hunk memory from the core, prints dropped (unless
// FUZZ_SHOW_PRINTS is set), no world.
#pragma once

#include "botlib/botlib.h"
#include "core/core.h"
#include "fuzz_common.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace botfuzz {

inline const uint8_t *fileData;
inline int fileSize, filePos;
// Files by name for targets that need more than one (empty: every name opens the input);
// what the library writes is kept in `written`.
inline std::map<std::string, std::vector<uint8_t>> files;
inline std::map<std::string, std::vector<uint8_t>> written;
inline std::string writing;
inline int available = 1 << 24;

// FUZZ_SHOW_PRINTS=1 shows the library's prints on stderr, for reproducing a finding.
inline void Print(int, const char *fmt, ...) {
    static const bool show = getenv("FUZZ_SHOW_PRINTS") != nullptr;
    if (!show) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}
inline void Trace(bot_trace_result_t *t, const vec3_t, const vec3_t, const vec3_t, const vec3_t end, int, int) {
    memset(t, 0, sizeof(*t));
    t->fraction = 1;
    VectorCopy(end, t->endpos);
}
inline int Contents(const vec3_t) { return 0; }
inline int InPVS(const vec3_t, const vec3_t) { return 1; }
inline const char *EntityString(void) { return "{\n\"classname\" \"worldspawn\"\n}\n"; }
inline void ModelBounds(int, const vec3_t, vec3_t mins, vec3_t maxs, vec3_t origin) {
    if (mins) VectorClear(mins);
    if (maxs) VectorClear(maxs);
    if (origin) VectorClear(origin);
}
inline void ClientCommand(int, const char *) {}
inline void *GetMemory(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }
inline void FreeMemory(void *b) { Z_Free(b); }
inline int Available(void) { return available; }
inline void *HunkAlloc(int size) { return Hunk_Alloc(size, 1); }
inline int FileOpen(const char *name, file_handle_t *f, int mode) {
    *f = 0;
    if (mode == 1 && !files.empty()) {
        writing = name;
        written[writing].clear();
        *f = 2;
        return 0;
    }
    if (mode != 0) return -1;
    if (!files.empty()) {
        auto it = files.find(name);
        if (it == files.end()) return -1;
        fileData = it->second.data();
        fileSize = (int)it->second.size();
    }
    *f = 1;
    filePos = 0;
    return fileSize;
}
inline int FileRead(void *buffer, int length, file_handle_t) {
    int n = length < fileSize - filePos ? length : fileSize - filePos;
    if (n < 0) n = 0;
    memcpy(buffer, fileData + filePos, n);
    filePos += n;
    return n;
}
inline int FileWrite(const void *data, int length, file_handle_t f) {
    if (f != 2 || length <= 0) return 0;
    std::vector<uint8_t> &out = written[writing];
    out.insert(out.end(), (const uint8_t *)data, (const uint8_t *)data + length);
    return length;
}
inline void FileClose(file_handle_t) {}
inline int FileSeek(file_handle_t, int offset, int) {
    filePos = offset < 0 ? 0 : offset > fileSize ? fileSize : offset;
    return 0;
}
inline int LineCreate(void) { return 0; }
inline void LineDelete(int) {}
inline void LineShow(int, const vec3_t, const vec3_t, int) {}
inline int PolygonCreate(int, int, const vec3_t *) { return 0; }
inline void PolygonDelete(int) {}

// Set-up reads an item and a weapon configuration: targets that serve files by name give
// it empty ones.
inline void SetUpFiles(void) {
    files["botfiles/items.c"] = {};
    files["botfiles/weapons.c"] = {};
}

inline bot_export_table_t *Start(void) {
    bot_import_table_t t = {Print,       Trace,         Trace,         Contents,     InPVS,     EntityString,
                            ModelBounds, ClientCommand, GetMemory,     FreeMemory,   Available, HunkAlloc,
                            FileOpen,    FileRead,      FileWrite,     FileClose,    FileSeek,  LineCreate,
                            LineDelete,  LineShow,      PolygonCreate, PolygonDelete};
    return BotLib_GetAPI(BOTLIB_API_VERSION, &t);
}

}   // namespace botfuzz
