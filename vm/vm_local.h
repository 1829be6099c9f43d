// Module host internals shared by the loader, the interpreter and the x86 compiler.
#pragma once

#ifndef BROMAK_INSIDE_VM
#error "vm/vm_local.h is private to vm/"
#endif

#include "vm/vm.h"

#include <atomic>

enum vm_opcode {
    OP_UNDEF = 0,
    OP_IGNORE,
    OP_BREAK,
    OP_ENTER,
    OP_LEAVE,
    OP_CALL,
    OP_PUSH,
    OP_POP,
    OP_CONST,
    OP_LOCAL,
    OP_JUMP,
    OP_EQ,
    OP_NE,
    OP_LTI,
    OP_LEI,
    OP_GTI,
    OP_GEI,
    OP_LTU,
    OP_LEU,
    OP_GTU,
    OP_GEU,
    OP_EQF,
    OP_NEF,
    OP_LTF,
    OP_LEF,
    OP_GTF,
    OP_GEF,
    OP_LOAD1,
    OP_LOAD2,
    OP_LOAD4,
    OP_STORE1,
    OP_STORE2,
    OP_STORE4,
    OP_ARG,
    OP_BLOCK_COPY,
    OP_SEX8,
    OP_SEX16,
    OP_NEGI,
    OP_ADD,
    OP_SUB,
    OP_DIVI,
    OP_DIVU,
    OP_MODI,
    OP_MODU,
    OP_MULI,
    OP_MULU,
    OP_BAND,
    OP_BOR,
    OP_BXOR,
    OP_BCOM,
    OP_LSH,
    OP_RSHI,
    OP_RSHU,
    OP_NEGF,
    OP_ADDF,
    OP_SUBF,
    OP_DIVF,
    OP_MULF,
    OP_CVIF,
    OP_CVFI,
    OP_COUNT
};

struct vm_header_t {
    int32_t magic;
    int32_t instructionCount;
    int32_t codeOffset;
    int32_t codeLength;
    int32_t dataOffset;
    int32_t dataLength;
    int32_t litLength;
    int32_t bssLength;
};
static_assert(sizeof(vm_header_t) == 32, "bytecode header is eight words");

#define VM_OPSTACK_SLOTS 256       // interpreter; slot 0 stays unused
#define VM_COMPILED_OPSTACK 1024   // compiled code's operand stack, in words
#define VM_IMAGE_PAD 4             // zero bytes after the image for tail loads
#define VM_MAX_CALL_DEPTH 65536    // nested module calls within one host call
#define VM_SYSCALL_WORDS (VM_MAX_ARGS + 1)

// Operand size in bytes of an opcode in the file.
int VM_OperandSize(int op);

// Checks the header against the file length; 0 when it cannot size anything safely.
int VM_HeaderIsValid(const vm_header_t *h, int fileLength);

// Walks the code section once, before anything is built from it. Fills errorText and
// returns the error code to raise (-1 when the code is acceptable). compiled selects the
// compiler's rules (opcode 1 and opcodes above 59 refused) and message prefixes.
int VM_ValidateCode(const vm_header_t *h, const byte *code, int compiled, char *errorText, int size);

void VM_PrepareInterpreter(vm_t *vm, const vm_header_t *h);
int32_t VM_RunInterpreted(vm_t *vm, const int32_t *words);

// Returns 0 on success, else fills errorText for a drop error (the caller frees the file
// and raises). Takes VM_CompileScratchBytes of temporary hunk memory while it runs,
// which the caller makes sure is free.
int VM_CompileX86(vm_t *vm, const vm_header_t *h, char *errorText, int size);
int64_t VM_CompileScratchBytes(int instructionCount);
int32_t VM_RunCompiled(vm_t *vm, const int32_t *words);
void VM_FreeCompiled(vm_t *vm);
// The compiler's emitter on its own: bytes of a hex string ("D8 4f 04"); their count.
int VM_HexToBytes(const char *hex, byte *out, int size);
void VM_ResetCompiledState(void);

// Both engines: the system-call step of a call instruction with a negative target.
int32_t VM_BytecodeSyscall(vm_t *vm, int32_t programStack, int32_t target);
// Both engines: opcode 34 with the interpreter's count and clipping.
void VM_BlockCopy(vm_t *vm, int32_t dest, int32_t src, int32_t n);
// Safe integer division: x / 0 is 0, x % 0 is 0, INT_MIN / -1 is INT_MIN, INT_MIN % -1 is 0.
int32_t VM_DivSigned(int32_t a, int32_t b);
int32_t VM_ModSigned(int32_t a, int32_t b);
uint32_t VM_DivUnsigned(uint32_t a, uint32_t b);
uint32_t VM_ModUnsigned(uint32_t a, uint32_t b);
int32_t VM_FloatToInt(float f);
[[noreturn]] void VM_RuntimeFault(int fault);

enum vm_fault {
    VM_FAULT_JUMP_TARGET = 1,
    VM_FAULT_CALL_TARGET,
    VM_FAULT_RETURN_TARGET,
    VM_FAULT_OPSTACK_OVERFLOW,
    VM_FAULT_OPSTACK_UNDERFLOW,
    VM_FAULT_PROGRAM_STACK,
    VM_FAULT_PC_RANGE,
    VM_FAULT_CALL_DEPTH,
    VM_FAULT_RUNAWAY,
};

// ---------------------------------------------------------------- runaway calls
//
// A bytecode call that runs too long without returning or making a system call ends in
// a drop error. The watchdog is a multimedia timer whose callback, on its own thread,
// only sets vm_watchdogFlag and vm_callFloor; nothing else crosses threads. Interpreted
// code tests the flag on every taken branch, jump and call; compiled code when a
// countdown in a register, weighed at backward jumps and branches and at computed calls,
// runs out, and at direct calls through their depth check, which the tick makes fail
// (see vm_x86.cpp). When it is set, they call VM_WatchdogCheck on the main thread. That clears it and compares the main thread's
// count of module activity (calls entered and left, system calls made and returned)
// with the count it saw at the last check: unchanged for the whole limit, by the
// platform's clock, means the running module is stopped.
extern std::atomic<int32_t> vm_watchdogFlag;
// What compiled direct calls compare the host stack pointer with: the lowest they may
// reach, or VM_CALL_FLOOR_TICK after a tick, which no pointer is above.
extern std::atomic<intptr_t> vm_callFloor;
#define VM_CALL_FLOOR_TICK ((intptr_t)-1)
static_assert(sizeof(std::atomic<intptr_t>) == 4 && std::atomic<intptr_t>::is_always_lock_free,
              "compiled code reads the floor as a plain word");
static_assert(sizeof(std::atomic<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free,
              "compiled code reads the flag as a plain word");
extern uint32_t vm_activity;
inline void VM_NoteActivity(void) { vm_activity++; }
void VM_WatchdogCheck(void);
#define VM_RUNAWAY_MSEC 5000
// Sets the limit in ms (tests shorten it) and restarts the timer; returns the previous
// limit (0 only reads it).
int VM_SetRunawayLimit(int msec);
// 0 compiles no-operations of the same length in place of the checks on the flag (the
// code's layout stays), for measuring what the checks cost; 1 by default.
extern int vm_compileWatchdogChecks;

extern vm_t *vm_current;
extern int vm_debugLevel;

// Where bytecode files come from; tests may point this elsewhere.
struct vm_file_source_t {
    int (*read)(const char *path, void **buffer);
    void (*release)(void *buffer);
};
extern vm_file_source_t vm_fileSource;

// Installs an already loaded native library into a free slot (the loader's last step).
vm_t *VM_AttachNative(const char *name, vm_syscall_t systemCall, void *handle, vm_native_entry_t entry);
