// A bytecode module for tools/kvmasm whose vmMain(n, a0..a6) makes system call n with
// a0..a6; its image is 64 KB. Loaded with either module's dispatcher, a test makes the
// calls as a downloaded module would, with blocks and texts anywhere in its image:
//
//   class UiSyscalls : public BytecodeSyscalls {
//   protected:
//       UiSyscalls() { dispatch = CL_UISyscallDispatch; }
//   };
//   Put(0x100, "ui/main.menu");
//   int32_t handle;
//   ASSERT_FALSE(Call({58, 0x100}, &handle).raised);
#pragma once

#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"
#include "vm/vm.h"
#include "kvmasm.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

inline const char kSyscallForwarder[] = "enter 64\n"
                                        "local 76\nload4\narg 8\nlocal 80\nload4\narg 12\nlocal 84\nload4\narg 16\n"
                                        "local 88\nload4\narg 20\nlocal 92\nload4\narg 24\nlocal 96\nload4\narg 28\n"
                                        "local 100\nload4\narg 32\n"
                                        "const -1\nlocal 72\nload4\nsub\ncall\nleave 64\n"
                                        ".bss 0xFF00\n";

// The client started (with its modules), the forwarder as "vm/edge.kvm" on the dispatcher
// the subclass chose, its image filled with 'x'.
class BytecodeSyscalls : public ::testing::Test {
protected:
    TempDir dir;
    vm_t *vm = nullptr;
    int32_t (*dispatch)(int32_t *args) = nullptr;
    void SetUp() override {
        ClientTest_Start(dir.path().c_str());
        std::vector<uint8_t> file = kvmasm::Assemble(kSyscallForwarder);
        dir.write("basevz/vm/edge.kvm", std::string(file.begin(), file.end()));
        Load();
    }
    void Load() {
        vm = VM_Create("edge", dispatch, 1);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vm->dataMask, 0xFFFF);
        memset(vm->dataBase, 'x', 0x10000);
    }
    // System call w[0] with the arguments w[1..7], made by the module.
    CoreTest_Result Call(const std::vector<int32_t> &w, int32_t *result = nullptr) {
        static int32_t words[VM_MAX_ARGS + 1];
        static vm_t *module;
        static int32_t answer;
        memset(words, 0, sizeof(words));
        for (size_t i = 0; i < w.size(); i++) words[i] = w[i];
        module = vm;
        answer = 0;
        CoreTest_Result r = ClientTest_Catch([] { answer = VM_CallArgs(module, words); });
        if (r.raised) Load();   // the drop's recovery cleared the hunk and its modules
        if (result) *result = answer;
        return r;
    }
    void Put(int32_t at, const char *text) { memcpy(vm->dataBase + at, text, strlen(text) + 1); }
    char *At(int32_t at) { return (char *)vm->dataBase + at; }
};
