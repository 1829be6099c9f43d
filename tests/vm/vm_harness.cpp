#include "vm_harness.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

std::map<std::string, std::vector<uint8_t>> VmFiles::files;
int VmFiles::outstanding;
std::vector<std::vector<int32_t>> VmCalls::calls;
int32_t (*VmCalls::answer)(int32_t *args);

const int kBothModes[2] = {1, 2};

const char *VmTest_ModeName(int mode) { return mode == 1 ? "interpreted" : "compiled"; }

static int ReadFromMemory(const char *path, void **buffer) {
    auto it = VmFiles::files.find(path);
    if (it == VmFiles::files.end()) {
        *buffer = nullptr;
        return -1;
    }
    // One spare zero byte, as the file system's whole-file reads give.
    char *copy = (char *)malloc(it->second.size() + 1);
    memcpy(copy, it->second.data(), it->second.size());
    copy[it->second.size()] = 0;
    *buffer = copy;
    VmFiles::outstanding++;
    return (int)it->second.size();
}

static void ReleaseToMemory(void *buffer) {
    if (!buffer) return;
    free(buffer);
    VmFiles::outstanding--;
}

void VmFiles::Install() {
    files.clear();
    outstanding = 0;
    vm_fileSource.read = ReadFromMemory;
    vm_fileSource.release = ReleaseToMemory;
}

void VmFiles::Put(const std::string &path, const std::vector<uint8_t> &bytes) { files[path] = bytes; }

void VmFiles::PutText(const std::string &path, const std::string &text) {
    files[path] = std::vector<uint8_t>(text.begin(), text.end());
}

int32_t VmCalls::Record(int32_t *args) {
    calls.push_back(std::vector<int32_t>(args, args + 6));
    if (answer) return answer(args);
    return 1000 + args[0];
}

void VmTest_Init(int hunkMegs) {
    static bool started;
    static int startedMegs;
    if (!started) {
        started = true;
        startedMegs = hunkMegs;
        CoreTest_Init();
        // The hunk's clear reaches the module host through the core's table; native
        // modules load through the platform and the file system.
        Sys_InstallLayer();
        FS_InstallLayer();
        VM_InstallLayer();
        CoreTest_InitHunk(hunkMegs);
        VM_InitSystem();
    } else {
        VM_ResetAfterError();
        Hunk_Clear();   // also clears every module slot
        if (hunkMegs != startedMegs) {
            // A case that asks for another size gets a hunk of that size.
            startedMegs = hunkMegs;
            Hunk_Forget();
            Cmd_DeleteCommand("meminfo");
            CoreTest_InitHunk(hunkMegs);
        }
    }
    Com_ResetErrorState();
    VmFiles::Install();
    VmCalls::calls.clear();
    VmCalls::answer = nullptr;
}

vm_t *VmTest_Load(const std::string &name, const std::string &text, int mode) {
    VmFiles::Put("vm/" + name + ".kvm", kvmasm::Assemble(text));
    return VM_Create(name.c_str(), VmCalls::Record, mode);
}
