// Helpers for module host tests: bytecode files served from memory, a recording
// system-call function, and loading assembled modules in either bytecode mode.
#pragma once

#include "tests/support/core_harness.h"
#include "vm/vm_local.h"
#include "kvmasm.h"

#include <map>
#include <string>
#include <vector>

// Files the host reads ("vm/name.kvm", "vm/name.map"); counts outstanding buffers.
struct VmFiles {
    static std::map<std::string, std::vector<uint8_t>> files;
    static int outstanding;
    static void Install();
    static void Put(const std::string &path, const std::vector<uint8_t> &bytes);
    static void PutText(const std::string &path, const std::string &text);
};

// Every system call lands here: records the words and answers through a hook.
struct VmCalls {
    static std::vector<std::vector<int32_t>> calls;   // first 6 words of each call
    static int32_t (*answer)(int32_t *args);          // null: answer 1000 + number
    static int32_t Record(int32_t *args);
};

// Core, a hunk and the module host, as start-up builds them.
void VmTest_Init(int hunkMegs = 8);

// Assembles the text into "vm/<name>.kvm" and creates the module in the given mode.
vm_t *VmTest_Load(const std::string &name, const std::string &text, int mode);

// Error recovery as the frame top does it; returns the caught result.
template <class F>
CoreTest_Result VmTest_Catch(F &&body) {
    CoreTest_Result r = CoreTest_Catch(body);
    Com_ResetErrorState();
    return r;
}

// Interpreted and compiled, for tests that run in both.
extern const int kBothModes[2];
const char *VmTest_ModeName(int mode);
