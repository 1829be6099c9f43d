// Directory searches, directories, file status and libraries of the stand-in.
//
// A library is the shared object of its name with ".dll" replaced by ".so", except the
// libraries the stand-in supplies itself (WinApi_BuiltinExport).
//
// Paths may use "\" or "/"; both are separators here. Searches match names case-insensitively
// as the system does. A symbolic link to a directory is left out of every search, so that a
// recursive walk can never loop; a link to a file counts as that file.
#include "platform/winapi/winapi.h"
#include "platform/winapi/winapi_testing.h"
#include "platform/winapi/wgl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctype.h>

#include <map>
#include <set>
#include <string>

namespace {

struct Search {
    DIR *dir;
    std::string directory;
    std::string pattern;
};

int g_freeLibraryFails = 0;

std::string Native(const char *path) {
    std::string p = path ? path : "";
    for (auto &c : p)
        if (c == '\\') c = '/';
    return p;
}

bool Match(const char *pattern, const char *name) {
    for (;;) {
        if (*pattern == 0) return *name == 0;
        if (*pattern == '*') {
            while (*pattern == '*') pattern++;
            if (*pattern == 0) return true;
            for (const char *n = name; *n; n++)
                if (Match(pattern, n)) return true;
            return Match(pattern, name + strlen(name));
        }
        if (*name == 0) return false;
        if (*pattern != '?' && tolower((unsigned char)*pattern) != tolower((unsigned char)*name)) return false;
        pattern++;
        name++;
    }
}

// The next entry matching the search, or false at the end.
bool Next(Search *s, _finddata_t *data) {
    for (;;) {
        struct dirent *e = readdir(s->dir);
        if (!e) return false;
        if (!Match(s->pattern.c_str(), e->d_name)) continue;
        std::string full = s->directory + "/" + e->d_name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (stat(full.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) continue;
            st = target;
        }
        memset(data, 0, sizeof(*data));
        data->attrib = S_ISDIR(st.st_mode) ? _A_SUBDIR : 0;
        data->time_write = (long)st.st_mtime;
        data->time_create = (long)st.st_ctime;
        data->time_access = (long)st.st_atime;
        data->size = (unsigned long)st.st_size;
        strncpy(data->name, e->d_name, sizeof(data->name) - 1);
        return true;
    }
}

}   // namespace

intptr_t _findfirst(const char *pattern, _finddata_t *data) {
    std::string p = Native(pattern);
    size_t slash = p.rfind('/');
    auto *s = new Search;
    if (slash == std::string::npos) {
        s->directory = ".";
        s->pattern = p;
    } else {
        s->directory = slash == 0 ? "/" : p.substr(0, slash);
        s->pattern = p.substr(slash + 1);
    }
    s->dir = opendir(s->directory.c_str());
    if (!s->dir || !Next(s, data)) {
        if (s->dir) closedir(s->dir);
        delete s;
        errno = ENOENT;
        return -1;
    }
    return (intptr_t)s;
}

int _findnext(intptr_t handle, _finddata_t *data) {
    if (handle == -1 || handle == 0) return -1;
    return Next((Search *)handle, data) ? 0 : -1;
}

int _findclose(intptr_t handle) {
    if (handle == -1 || handle == 0) return -1;
    auto *s = (Search *)handle;
    closedir(s->dir);
    delete s;
    return 0;
}

int _mkdir(const char *path) { return mkdir(Native(path).c_str(), 0777) == 0 ? 0 : -1; }

char *_getcwd(char *buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    return getcwd(buffer, (size_t)size);
}

// A library "name.dll" is the shared object "name.so"; the system GL library is the
// system's own (wgl.cpp).
static std::string LibraryFile(const char *name) {
    std::string p = name ? name : "";
    if (p.size() >= 4 && strcasecmp(p.c_str() + p.size() - 4, ".dll") == 0) p.replace(p.size() - 4, 4, ".so");
    return p;
}

// Libraries opened as data files: the handle names a record of ours, not a loaded object.
static std::set<HMODULE> g_dataFiles;

// The exports of the libraries the stand-in supplies itself (direct_input.cpp). Weak: a
// program built from this file alone (a test of the loader) supplies none.
FARPROC WinApi_BuiltinExport(const char *library, const char *name) __attribute__((weak));

namespace {

std::map<std::string, int> g_libraryLoads;   // lower-case name

// The libraries the stand-in supplies itself; their handles are these records' addresses.
struct Builtin {
    const char *name;
};
Builtin g_builtins[] = {{"dinput.dll"}};

Builtin *FindBuiltin(const char *name) {
    for (Builtin &b : g_builtins)
        if (name && strcasecmp(b.name, name) == 0) return &b;
    return nullptr;
}

Builtin *AsBuiltin(HMODULE module) {
    for (Builtin &b : g_builtins)
        if ((void *)module == (void *)&b) return &b;
    return nullptr;
}

}   // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    std::string lower = name ? name : "";
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    g_libraryLoads[lower]++;
    if (Builtin *b = FindBuiltin(name)) return (HMODULE)b;
    int known;
    HMODULE system = WinApi_OpenSystemLibrary(name, &known);
    if (known) return system;
    return (HMODULE)dlopen(Native(LibraryFile(name).c_str()).c_str(), RTLD_NOW | RTLD_LOCAL);
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    if (!(flags & LOAD_LIBRARY_AS_DATAFILE)) return LoadLibraryA(name);
    std::string path = Native(LibraryFile(name).c_str());
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    fclose(f);
    HMODULE handle = (HMODULE) new char;
    g_dataFiles.insert(handle);
    return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name || g_dataFiles.count(module)) return nullptr;
    if (Builtin *b = AsBuiltin(module)) return WinApi_BuiltinExport ? WinApi_BuiltinExport(b->name, name) : nullptr;
    if (FARPROC own = (FARPROC)dlsym((void *)module, name)) return own;
    return WinApi_GLLibraryProc(module, name);
}

// Non-zero on success, as the system's call answers (dlclose answers 0).
BOOL FreeLibrary(HMODULE module) {
    if (!module) return FALSE;
    if (g_dataFiles.erase(module)) {
        delete (char *)module;
        return g_freeLibraryFails ? FALSE : TRUE;
    }
    if (g_freeLibraryFails) return FALSE;
    if (AsBuiltin(module)) return TRUE;
    return dlclose((void *)module) == 0;
}

int WinApi_LibraryLoads(const char *name) {
    std::string lower = name ? name : "";
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    auto it = g_libraryLoads.find(lower);
    return it == g_libraryLoads.end() ? 0 : it->second;
}

int _fileno(FILE *stream) { return stream ? fileno(stream) : -1; }

int _fstat(int descriptor, struct _stat *status) {
    struct stat st;
    if (!status || fstat(descriptor, &st) != 0) return -1;
    status->st_mode = (unsigned short)((S_ISDIR(st.st_mode) ? _S_IFDIR : 0) | (S_ISREG(st.st_mode) ? _S_IFREG : 0) |
                                       (st.st_mode & 0777));
    status->st_size = (long)st.st_size;
    return 0;
}

void WinApi_SetFreeLibraryFails(int fails) { g_freeLibraryFails = fails; }
