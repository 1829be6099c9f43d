// A readable page with an unreadable one right after it: for code that reads in wide loads
// and must not touch a byte past the end of what it was given.
#pragma once

#include <stddef.h>
#include <sys/mman.h>
#include <unistd.h>

struct PageBeforeAGuard {
    size_t size = (size_t)sysconf(_SC_PAGESIZE);
    char *page = (char *)mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool ok = page != MAP_FAILED && mprotect(page + size, size, PROT_NONE) == 0;
    PageBeforeAGuard() = default;
    PageBeforeAGuard(const PageBeforeAGuard &) = delete;
    PageBeforeAGuard &operator=(const PageBeforeAGuard &) = delete;
    ~PageBeforeAGuard() {
        if (page != MAP_FAILED) munmap(page, 2 * size);
    }
};
