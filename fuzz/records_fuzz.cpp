// The companion's records-file reader over hostile text. Whatever the bytes, the parser
// stays inside its text (the copy is exactly as long as the file buffer allows, so a read
// past the terminator is an address-sanitizer report), keeps at most ten rows with
// terminated names of at most 511 characters, and a table of ordinary numbers written
// back with the module's own line format reads back the same.
#include "companion/companion_local.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static bool Ordinary(const race_record_t &r) {
    return r.rank >= -9 && r.rank <= 99 && r.minutes >= -999999 && r.minutes <= 9999999 && r.seconds >= -9 &&
           r.seconds <= 99 && r.milliseconds >= -99 && r.milliseconds <= 999;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t n = size < RECORDS_FILE_BUFFER - 1 ? size : RECORDS_FILE_BUFFER - 1;
    char *text = (char *)malloc(n + 1);
    memcpy(text, data, n);
    text[n] = 0;
    static race_record_t rows[MAX_RACE_RECORDS], again[MAX_RACE_RECORDS];
    int count = G_ParseRecords(text, rows, MAX_RACE_RECORDS);
    free(text);
    if (count < 0 || count > MAX_RACE_RECORDS) abort();

    std::string written;
    bool ordinary = true;
    for (int i = 0; i < count; i++) {
        const race_record_t &r = rows[i];
        if (!memchr(r.name, 0, sizeof(r.name))) abort();
        if (strchr(r.name, '\r') || strchr(r.name, '\n')) abort();
        if (r.total != (r.minutes * 60 + r.seconds) * 1000 + r.milliseconds) abort();
        ordinary = ordinary && Ordinary(r);
        char line[600];
        int length = G_FormatRecordLine(&r, line, sizeof(line));
        written.append(line, (size_t)length);
    }
    if (!ordinary) return 0;
    if (G_ParseRecords(written.c_str(), again, MAX_RACE_RECORDS) != count) abort();
    for (int i = 0; i < count; i++) {
        const race_record_t &a = rows[i], &b = again[i];
        if (a.rank != b.rank || a.minutes != b.minutes || a.seconds != b.seconds || a.milliseconds != b.milliseconds ||
            a.total != b.total || strcmp(a.name, b.name))
            abort();
    }
    return 0;
}
