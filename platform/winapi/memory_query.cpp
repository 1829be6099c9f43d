// VirtualQuery over the process's own mapping list. Only open/read/close are used, no
// allocation and nothing with a destructor: the companion module compiles this file
// into itself and calls it before it has checked anything else.
#include "platform/winapi/winapi.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

uintptr_t ParseHex(const char **p) {
    uintptr_t v = 0;
    for (;; (*p)++) {
        char c = **p;
        if (c >= '0' && c <= '9')
            v = v * 16 + (uintptr_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + (uintptr_t)(c - 'a' + 10);
        else
            break;
    }
    return v;
}

DWORD Protection(const char *perms) {
    bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
    if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (w) return PAGE_READWRITE;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

}   // namespace

size_t VirtualQuery(const void *address, MEMORY_BASIC_INFORMATION *info, size_t length) {
    if (!info || length < sizeof(*info)) return 0;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uintptr_t a = (uintptr_t)address & ~(uintptr_t)4095;
    uintptr_t freeEnd = 0;   // end of the gap holding the address when no mapping does
    bool found = false, haveGap = false;
    char buffer[4096];
    char line[512];
    int lineLength = 0;
    ssize_t got;
    uintptr_t previousEnd = 0;
    while (!found && (got = read(fd, buffer, sizeof(buffer))) > 0) {
        for (ssize_t i = 0; i < got && !found; i++) {
            char c = buffer[i];
            if (c != '\n') {
                if (lineLength < (int)sizeof(line) - 1) line[lineLength++] = c;
                continue;
            }
            line[lineLength] = 0;
            lineLength = 0;
            const char *p = line;
            uintptr_t start = ParseHex(&p);
            if (*p != '-') continue;
            p++;
            uintptr_t end = ParseHex(&p);
            if (*p == ' ') p++;
            if (a >= previousEnd && a < start && !haveGap) {
                freeEnd = start;
                haveGap = true;
            }
            previousEnd = end;
            if (a >= start && a < end && strlen(p) >= 4) {
                memset(info, 0, sizeof(*info));
                info->BaseAddress = (void *)a;
                info->AllocationBase = (void *)start;
                info->AllocationProtect = Protection(p);
                info->RegionSize = end - a;
                info->State = MEM_COMMIT;
                info->Protect = info->AllocationProtect;
                found = true;
            }
        }
    }
    close(fd);
    if (!found) {
        if (!haveGap) freeEnd = 0;   // up to the end of the address space
        memset(info, 0, sizeof(*info));
        info->BaseAddress = (void *)a;
        info->RegionSize = (freeEnd ? freeEnd : (uintptr_t)0 - 4096) - a;
        info->State = MEM_FREE;
        info->Protect = PAGE_NOACCESS;
    }
    return sizeof(*info);
}
