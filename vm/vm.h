// Virtual machine: hosts game modules as native libraries or bytecode.
#pragma once

#include "core/shared/shared.h"

#include <type_traits>

#define MAX_VM 4
#define VM_MAX_ARGS 16       // arguments of a module command
#define VM_BYTECODE_ARGS 9   // of those, the ones a bytecode module receives
#define VM_KVM_MAGIC 0x12721444

// A module's system-call function: word 0 is the call number, the arguments follow.
typedef int32_t (*vm_syscall_t)(int32_t *args);
typedef intptr_t (*vm_native_entry_t)(int command, ...);

struct vm_symbol_t {
    vm_symbol_t *next;
    int32_t value;   // instruction-table entry
    int32_t profileCount;
    char name[1];   // allocated to length
};

struct vm_t {
    int32_t programStack;   // bytecode: offset into the image, grows down
    vm_syscall_t systemCall;
    char name[64];
    void *libraryHandle;
    vm_native_entry_t entryPoint;   // native vmMain
    int32_t compiled;
    void *codeBase;   // word code or x86 code
    int32_t codeLength;
    intptr_t *instructionPointers;
    int32_t instructionPointersLength;
    byte *dataBase;
    int32_t dataMask;
    int32_t numSymbols;
    vm_symbol_t *symbols;
    char libraryPath[64];

    // host bookkeeping
    int32_t instructionCount;
    int32_t bytecodeLength;    // the file's code length
    byte *instructionStarts;   // interpreter: 1 at every instruction's first code byte
    int32_t compiledMapSize;   // size of the executable mapping
    int32_t callDepth;
};

// The server's entity-token mode word: 1 saves the cursor at the next token request,
// 2 restores it, 0 neither. Kept here because the companion mirror switches it.
extern int sv_entityTokenMode;

// Puts the module host's entries into the core's table (com_layers.vm).
void VM_InstallLayer(void);
void VM_InitSystem(void);
void VM_ClearAll(void);
vm_t *VM_Create(const char *name, vm_syscall_t systemCall, int mode);
vm_t *VM_Restart(vm_t *vm);
void VM_Destroy(vm_t *vm);
// Calls a module: words[0] is the command, words[1..16] its arguments.
int32_t VM_CallArgs(vm_t *vm, const int32_t *words);
// VM_Call(vm, command, up to 16 arguments); missing arguments are 0.
template <typename... A>
inline int32_t VM_Call(vm_t *vm, int command, A... args) {
    static_assert(sizeof...(A) <= VM_MAX_ARGS, "at most 16 module arguments");
    // A float would arrive converted to an integer, not as its bits.
    static_assert((true && ... &&
                   (std::is_integral<A>::value || std::is_enum<A>::value || std::is_pointer<A>::value ||
                    std::is_null_pointer<A>::value)),
                  "module arguments are integers or pointers");
    int32_t words[VM_MAX_ARGS + 1] = {command, ((int32_t)(intptr_t)args)...};
    return VM_CallArgs(vm, words);
}
void *VM_PointerFromArg(int32_t value);
void *VM_PointerFromArgOf(vm_t *vm, int32_t value);
void VM_SetDebugLevel(int level);
// Handed to every native module's dllEntry.
extern "C" intptr_t VM_NativeSyscallTrampoline(intptr_t number, ...);

// For system-call dispatchers: pointer from the current module's value when the whole
// block of length bytes lies inside that module's image (native modules: any block);
// otherwise the drop error "VM: bad memory block".
void *VM_CheckedPointer(int32_t value, int32_t length);
// 1 when (value, length) lies inside the current bytecode module's image.
int VM_BlockInImage(int32_t value, int32_t length);

// Error recovery: forget the modules that were running and give every bytecode module
// its whole program stack back. Called when an error unwinds to the frame top.
void VM_ResetAfterError(void);

vm_t *VM_CurrentModule(void);
