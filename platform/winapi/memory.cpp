// Virtual memory of the stand-in: fresh regions from mmap, their protection through
// mprotect. Each region's size is kept, since the system's release takes none, and its
// protection, which the system reports back on a change; a change of part of a region
// counts for the whole (the engine changes whole regions).
#include "platform/winapi/winapi.h"

#include <sys/mman.h>

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
struct region_t {
    size_t size;
    DWORD protect;
};
std::map<void *, region_t> g_regions;   // by start address

int Protection(DWORD protect) {
    switch (protect) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE: return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE: return PROT_EXEC;
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
    }
}

// The region holding [address, address + size), or the end.
std::map<void *, region_t>::iterator RegionOf(void *address, size_t size) {
    auto it = g_regions.upper_bound(address);
    if (it == g_regions.begin()) return g_regions.end();
    --it;
    char *start = (char *)it->first;
    if ((char *)address + size > start + it->second.size) return g_regions.end();
    return it;
}

}   // namespace

void *VirtualAlloc(void *address, size_t size, DWORD allocationType, DWORD protect) {
    int prot = Protection(protect);
    if (address || !size || !(allocationType & MEM_COMMIT) || prot < 0) return nullptr;
    void *p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    g_regions[p] = region_t{size, protect};
    return p;
}

BOOL VirtualProtect(void *address, size_t size, DWORD newProtect, DWORD *oldProtect) {
    int prot = Protection(newProtect);
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = RegionOf(address, size);
    if (prot < 0 || !oldProtect || it == g_regions.end()) return FALSE;
    const uintptr_t page = 4096;
    uintptr_t first = (uintptr_t)address & ~(page - 1);
    uintptr_t last = ((uintptr_t)address + size + page - 1) & ~(page - 1);
    if (mprotect((void *)first, last - first, prot) != 0) return FALSE;
    *oldProtect = it->second.protect;
    it->second.protect = newProtect;
    return TRUE;
}

BOOL VirtualFree(void *address, size_t size, DWORD freeType) {
    if (freeType != MEM_RELEASE || size != 0) return FALSE;
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_regions.find(address);
    if (it == g_regions.end()) return FALSE;
    munmap(it->first, it->second.size);
    g_regions.erase(it);
    return TRUE;
}

HANDLE GetCurrentProcess(void) { return (HANDLE)(intptr_t)-1; }

BOOL FlushInstructionCache(HANDLE process, const void *address, size_t size) {
    __builtin___clear_cache((char *)address, (char *)address + size);
    return TRUE;
}
