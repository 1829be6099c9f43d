// Module host: creation, restart, calls, pointer translation and the companion mirror.
#include "vm/vm_local.h"

#include "core/core.h"
#include "core/shared/game_module.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "platform/winapi/winapi.h"

#include <string.h>
#include <stdlib.h>

// A slot is taken when its name is non-empty. Callers hold pointers into this array, so a
// destroyed slot may later belong to another module.
static vm_t vm_slots[MAX_VM];
// Decides which module's system-call function and image are used, so it must name the module whose
// code is running.
vm_t *vm_current;
// Outlives the call, so the profile command can report on a module that has already returned.
static vm_t *vm_lastCalled;
int vm_debugLevel;
int sv_entityTokenMode = 1;
static int vm_thinkSinceFrame;   // a client-think reached "svgame" since its last run frame
static int vm_callNesting;       // module calls in progress, each on the host's stack
#define VM_MAX_CALL_NESTING 128

// A buffer obtained through read must go back through release, also before an error is raised,
// because raising does not return here.
vm_file_source_t vm_fileSource = {FS_ReadFile, FS_FreeFile};

static cvar_record_t *vm_cgame, *vm_game, *vm_ui;

// ---------------------------------------------------------------- header and sizing

int VM_OperandSize(int op) {
    switch (op) {
    case OP_ENTER:
    case OP_LEAVE:
    case OP_CONST:
    case OP_LOCAL:
    case OP_BLOCK_COPY: return 4;
    case OP_ARG: return 1;
    // The comparison opcodes are tested as a range, so they must stay contiguous from OP_EQ to
    // OP_GEF.
    default: return (op >= OP_EQ && op <= OP_GEF) ? 4 : 0;
    }
}

// Sections may hold no more than this; keeps the power-of-two sizing and every sum in range.
#define VM_MAX_IMAGE (1 << 28)

int VM_HeaderIsValid(const vm_header_t *h, int fileLength) {
    if (h->magic != VM_KVM_MAGIC) return 0;
    if (h->bssLength < 0 || h->dataLength < 0 || h->litLength < 0 || h->codeLength < 1) return 0;
    // The instruction count sizes the instruction table: it must fit the code.
    if (h->instructionCount < 1 || h->instructionCount > h->codeLength) return 0;
    // Negative lengths are gone by now, and the 64-bit sum cannot wrap: 0x7fffffff + 1 would turn
    // negative in 32 bits and slip under the limit.
    if ((int64_t)h->dataLength + h->litLength + h->bssLength > VM_MAX_IMAGE) return 0;
    if (h->codeOffset < (int)sizeof(vm_header_t) || h->dataOffset < (int)sizeof(vm_header_t)) return 0;
    if ((int64_t)h->codeOffset + h->codeLength > fileLength) return 0;
    // Bss takes no room in the file, so it counts toward the image above but not here.
    if ((int64_t)h->dataOffset + h->dataLength + h->litLength > fileLength) return 0;
    return 1;
}

// Rounds the sections up to a power of two so that size - 1 works as an address mask. 5000 bytes
// give 8192 and mask 0x1fff; an empty image gives 1. VM_HeaderIsValid must have passed first, as
// its limit keeps the shift from overflowing.
static int VM_ImageSize(const vm_header_t *h) {
    int need = h->dataLength + h->litLength + h->bssLength;
    int size = 1;
    while (size < need) size <<= 1;
    return size;
}

// Hunk blocks are taken in 32-byte steps.
static int64_t VM_HunkBlock(int64_t size) { return (size + 31) & ~(int64_t)31; }

// Data and literals lie back to back in the file and are copied as one block. Bss is not touched,
// so the caller must have zeroed the image before.
static void VM_CopySections(vm_t *vm, const byte *file, const vm_header_t *h) {
    Com_CopyBytes(vm->dataBase, file + h->dataOffset, h->dataLength + h->litLength);
}

// ---------------------------------------------------------------- slots

static void VM_ClearSlot(vm_t *vm) {
    // The library handle and the compiled code are given up before the memset wipes the only
    // record of them. On an empty slot this does no unloading.
    if (vm->libraryHandle) Sys_UnloadDll(vm->libraryHandle);
    VM_FreeCompiled(vm);
    memset(vm, 0, sizeof(*vm));
}

// Both module pointers are dropped whichever slot is destroyed, so neither can be left pointing at
// an empty one.
void VM_Destroy(vm_t *vm) {
    if (!vm) return;
    VM_ClearSlot(vm);
    vm_current = nullptr;
    vm_lastCalled = nullptr;
}

void VM_ClearAll(void) {
    for (int i = 0; i < MAX_VM; i++) VM_ClearSlot(&vm_slots[i]);
    vm_current = nullptr;
    vm_lastCalled = nullptr;
}

vm_t *VM_CurrentModule(void) { return vm_current; }

// An error leaves VM_CallArgs without reaching its closing lines, so the current module and the
// nesting count are put back here. Loaded modules stay loaded.
void VM_ResetAfterError(void) {
    vm_current = nullptr;
    vm_callNesting = 0;
    // An error during either module's init leaves the word at 0 or 2; the next init
    // must start from 1 like the first.
    sv_entityTokenMode = 1;
    VM_ResetCompiledState();
    for (int i = 0; i < MAX_VM; i++) {
        vm_t *vm = &vm_slots[i];
        vm->callDepth = 0;
        // One past the last image byte, the value VM_Create starts with. Native modules have no
        // image and are skipped.
        if (vm->dataBase) vm->programStack = vm->dataMask + 1;
    }
}

// ---------------------------------------------------------------- runaway calls

std::atomic<int32_t> vm_watchdogFlag;
std::atomic<intptr_t> vm_callFloor;
uint32_t vm_activity;
static uint32_t vm_activitySeen;   // at the last check
static DWORD vm_quietSince;        // when that count was first seen
static int vm_quietChecks;         // checks since then that found it unchanged
static int vm_runawayMsec = VM_RUNAWAY_MSEC;
static MMRESULT vm_watchdogTimer;

// The timer's thread: the flag, and the floor compiled calls compare with.
static void VM_WatchdogTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    // The timer's thread only stores to these two atomics. The activity counters are plain
    // variables and belong to VM_WatchdogCheck, which decides whether a call has run away.
    vm_watchdogFlag.store(1, std::memory_order_seq_cst);
    vm_callFloor.store(VM_CALL_FLOOR_TICK, std::memory_order_seq_cst);
}

static void VM_StartWatchdog(void) {
    // The old timer is killed first, so a changed limit does not leave two of them ticking.
    if (vm_watchdogTimer) timeKillEvent(vm_watchdogTimer);
    // Ticks well inside the limit: a call is stopped between one and 1.125 limits in.
    UINT period = vm_runawayMsec / 8 > 1 ? (UINT)(vm_runawayMsec / 8) : 1;
    // A limit of 4000 ms ticks every 500 ms. Limits below 16 ms tick every millisecond, because
    // the period may not reach 0.
    vm_watchdogTimer = timeSetEvent(period, period, VM_WatchdogTick, 0, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    if (!vm_watchdogTimer)
        Com_ConsolePrint("WARNING: no watchdog timer: a bytecode module that never returns will not be stopped\n");
}

// Returns the limit that was in force, so a caller can restore it. Zero or a negative value only
// queries, and an unchanged limit leaves the timer running undisturbed.
int VM_SetRunawayLimit(int msec) {
    int previous = vm_runawayMsec;
    if (msec > 0 && msec != vm_runawayMsec) {
        vm_runawayMsec = msec;
        VM_StartWatchdog();
    }
    return previous;
}

void VM_WatchdogCheck(void) {
    // Lowered before anything is examined, so a tick that arrives during the check raises it again
    // for the next one.
    vm_watchdogFlag.store(0, std::memory_order_relaxed);
    DWORD now = timeGetTime();
    // Any change of the count since the last check restarts the quiet period. VM_CallArgs notes
    // activity on entry and on return, so a module making short calls does not add up to a
    // runaway.
    if (vm_activity != vm_activitySeen) {
        vm_activitySeen = vm_activity;
        vm_quietSince = now;
        vm_quietChecks = 0;
        return;
    }
    // Several ticks in a row, not only the clock: a process that was stopped or starved
    // for the whole limit sees it pass between two checks, and then goes on making calls.
    vm_quietChecks++;
    // The signed difference survives the wrap of timeGetTime: from 0xffffff00 to 0x100 is 512 ms.
    if ((int32_t)(now - vm_quietSince) >= vm_runawayMsec && vm_quietChecks >= 4) {
        // The next call starts a new count, whatever the error handling does meanwhile.
        VM_NoteActivity();
        VM_RuntimeFault(VM_FAULT_RUNAWAY);
    }
}

// ---------------------------------------------------------------- symbols

static void VM_LoadSymbols(vm_t *vm) {
    char base[MAX_KPATH], path[MAX_KPATH];
    Com_RemoveExtension(vm->name, base, sizeof(base));
    Com_sprintf(path, sizeof(path), "vm/%s.map", base);
    void *buffer = nullptr;
    if (vm_fileSource.read(path, &buffer) < 0 || !buffer) {
        Com_ConsolePrint("Couldn't load symbol file: %s\n", path);
        return;
    }
    const char *text = (const char *)buffer;
    // Points at the link to fill next, so symbols are appended in file order and the first needs
    // no special case.
    vm_symbol_t **prev = &vm->symbols;
    int count = 0;
    for (;;) {
        // An entry is three tokens: a hex type, a hex value and a name. Only type 0 is kept; for
        // the others the remaining two tokens are read and dropped to stay in step.
        const char *token = Com_ParseToken(&text, 1);
        if (!token[0]) break;
        int type = 0;
        for (const char *c = token; *c; c++) {
            int d = (*c >= '0' && *c <= '9')   ? *c - '0'
                    : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10
                    : (*c >= 'A' && *c <= 'F') ? *c - 'A' + 10
                                               : -1;
            // Characters that are not hex digits are passed over, so "0x1f" reads as 31.
            if (d >= 0) type = type * 16 + d;
        }
        if (type) {
            Com_ParseToken(&text, 0);
            Com_ParseToken(&text, 0);
            continue;
        }
        token = Com_ParseToken(&text, 0);
        if (!token[0]) {
            Com_ConsolePrint("WARNING: incomplete line at end of file\n");
            break;
        }
        int value = 0;
        for (const char *c = token; *c; c++) {
            int d = (*c >= '0' && *c <= '9')   ? *c - '0'
                    : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10
                    : (*c >= 'A' && *c <= 'F') ? *c - 'A' + 10
                                               : -1;
            if (d >= 0) value = value * 16 + d;
        }
        token = Com_ParseToken(&text, 0);
        if (!token[0]) {
            Com_ConsolePrint("WARNING: incomplete line at end of file\n");
            break;
        }
        int len = (int)strlen(token);
        // The struct's one-byte name array already has room for the terminator, so adding the bare
        // length is enough for the len + 1 bytes copied below.
        int nodeSize = (int)sizeof(vm_symbol_t) + len;
        if (VM_HunkBlock(nodeSize) > Hunk_FreeSpace()) {
            // The module itself is complete; only the map buffer must not be kept.
            vm->numSymbols = count;
            vm_fileSource.release(buffer);
            Com_RaiseError(ERROR_DROP, "Hunk_Alloc failed on %i", nodeSize);
        }
        vm_symbol_t *sym = (vm_symbol_t *)Hunk_Alloc(nodeSize, HUNK_PREF_HIGH);
        *prev = sym;
        prev = &sym->next;
        sym->next = nullptr;
        // Map values are instruction numbers and are turned into the entries of the module's
        // instruction table, so that table must be filled before symbols are loaded. Values
        // outside it are kept as read.
        if (value >= 0 && value < vm->instructionCount) value = (int32_t)vm->instructionPointers[value];
        sym->value = value;
        sym->profileCount = 0;
        memcpy(sym->name, token, len + 1);
        count++;
    }
    vm->numSymbols = count;
    Com_ConsolePrint("%i symbols parsed from %s\n", count, path);
    vm_fileSource.release(buffer);
}

// ---------------------------------------------------------------- creation

vm_t *VM_AttachNative(const char *name, vm_syscall_t systemCall, void *handle, vm_native_entry_t entry) {
    // Takes the first free slot for a library that is already loaded. The slot now owns a non-null
    // handle: VM_ClearSlot unloads it.
    for (int i = 0; i < MAX_VM; i++) {
        vm_t *vm = &vm_slots[i];
        if (vm->name[0]) continue;
        K_strncpyz(vm->name, name, sizeof(vm->name));
        vm->systemCall = systemCall;
        vm->libraryHandle = handle;
        vm->entryPoint = entry;
        return vm;
    }
    Com_RaiseError(ERROR_FATAL, "VM_Create: no free vm_t");
}

// Reads and checks the bytecode file of a slot; raises after undoing what it did.
static const byte *VM_ReadBytecode(vm_t *vm, vm_header_t *h, int *lengthOut) {
    char path[MAX_KPATH];
    Com_sprintf(path, sizeof(path), "vm/%s.kvm", vm->name);
    Com_ConsolePrint("Loading vm file %s.\n", path);
    void *buffer = nullptr;
    int length = vm_fileSource.read(path, &buffer);
    // A missing file is left to the caller, with the slot still in place: VM_Create clears it and
    // returns null, VM_Restart raises an error. A bad header, in contrast, destroys the slot here.
    if (length < 0 || !buffer) return nullptr;
    if (length < (int)sizeof(vm_header_t)) {
        vm_fileSource.release(buffer);
        VM_Destroy(vm);
        Com_RaiseError(ERROR_FATAL, "%s has bad header", path);
    }
    memcpy(h, buffer, sizeof(*h));
    if (!VM_HeaderIsValid(h, length)) {
        vm_fileSource.release(buffer);
        VM_Destroy(vm);
        Com_RaiseError(ERROR_FATAL, "%s has bad header", path);
    }
    *lengthOut = length;
    // The caller now holds the buffer and must release it on every path.
    return (const byte *)buffer;
}

vm_t *VM_Create(const char *name, vm_syscall_t systemCall, int mode) {
    if (!name || !name[0] || !systemCall) Com_RaiseError(ERROR_FATAL, "VM_Create: bad parms");

    int hunkBefore = Hunk_FreeSpace();

    // A name that is already loaded, compared without regard to case, returns the existing module
    // as it is; mode and systemCall are then ignored.
    for (int i = 0; i < MAX_VM; i++)
        if (vm_slots[i].name[0] && !K_stricmp(vm_slots[i].name, name)) return &vm_slots[i];

    vm_t *vm = nullptr;
    for (int i = 0; i < MAX_VM; i++)
        if (!vm_slots[i].name[0]) {
            vm = &vm_slots[i];
            break;
        }
    if (!vm) Com_RaiseError(ERROR_FATAL, "VM_Create: no free vm_t");
    // The name marks the slot as taken and also forms the file path in VM_ReadBytecode, so it is
    // set before loading. Every failure from here on has to clear the slot again.
    K_strncpyz(vm->name, name, sizeof(vm->name));
    vm->systemCall = systemCall;

    // Mode 0 tries a native library and falls back to compiled bytecode, mode 1 interprets, and 2
    // or more compiles.
    if (mode == 0) {
        Com_ConsolePrint("Loading dll file %s.\n", vm->name);
        intptr_t (*entry)(int, ...) = nullptr;
        void *handle = Sys_LoadModuleLibrary(vm->name, vm->libraryPath, &entry, VM_NativeSyscallTrampoline);
        if (handle) {
            vm->libraryHandle = handle;
            vm->entryPoint = entry;
            return vm;
        }
        Com_ConsolePrint("Failed to load dll, looking for kvm.\n");
        mode = 2;
    }

    vm_header_t h;
    int length = 0;
    const byte *file = VM_ReadBytecode(vm, &h, &length);
    if (!file) {
        Com_ConsolePrint("Failed.\n");
        VM_Destroy(vm);
        return nullptr;
    }

    // Refuse broken code before anything is sized or emitted from it.
    char errorText[256];
    int compiled = mode >= 2;
    int code = VM_ValidateCode(&h, file + h.codeOffset, compiled, errorText, sizeof(errorText));
    // A negative result accepts the code; anything else is the error level to raise with
    // errorText.
    if (code >= 0) {
        vm_fileSource.release((void *)file);
        VM_Destroy(vm);
        Com_RaiseError(code, "%s", errorText);
    }

    int imageSize = VM_ImageSize(&h);
    // Everything this creation puts on the hunk must fit before the first block is taken:
    // a hunk error half way would leave a half-built slot under the name and the file held.
    int64_t need = VM_HunkBlock(imageSize + VM_IMAGE_PAD) + VM_HunkBlock((int64_t)h.instructionCount * 4);
    // The interpreter also needs a 4-byte word and a marker byte for each code byte, plus one of
    // each. A code length of 1000 takes 4004 and 1001 bytes, rounded to 4032 and 1024. These sums
    // must follow any change in what is allocated later.
    if (!compiled) need += VM_HunkBlock(((int64_t)h.codeLength + 1) * 4) + VM_HunkBlock((int64_t)h.codeLength + 1);
    if (need > Hunk_FreeSpace()) {
        vm_fileSource.release((void *)file);
        VM_Destroy(vm);
        Com_RaiseError(ERROR_DROP, "Hunk_Alloc failed on %i", need > INT32_MAX ? INT32_MAX : (int)need);
    }
    // The compiler's scratch is temporary, but it must fit beside what stays.
    if (compiled && need + VM_CompileScratchBytes(h.instructionCount) > Hunk_FreeSpace()) {
        int64_t total = need + VM_CompileScratchBytes(h.instructionCount);
        int free = Hunk_FreeSpace();
        vm_fileSource.release((void *)file);
        VM_Destroy(vm);
        Com_RaiseError(ERROR_DROP, "VM_CompileX86: %s is too large to compile (%i bytes of hunk needed, %i free)", name,
                       total > INT32_MAX ? INT32_MAX : (int)total, free);
    }
    vm->dataBase = (byte *)Hunk_Alloc(imageSize + VM_IMAGE_PAD, HUNK_PREF_HIGH);
    Com_FillBytes(vm->dataBase, 0, imageSize + VM_IMAGE_PAD);
    // Wraps any module address into the image: with 8192 bytes the mask is 0x1fff, and 0x2010
    // lands on 0x10. The pad lies beyond the mask, so a masked address never starts in it.
    vm->dataMask = imageSize - 1;
    VM_CopySections(vm, file, &h);

    vm->instructionCount = h.instructionCount;
    vm->instructionPointers = (intptr_t *)Hunk_Alloc(h.instructionCount * (int)sizeof(intptr_t), HUNK_PREF_HIGH);
    // Counted in bytes, not entries. The 4 relies on 32-bit pointers, as does the estimate of hunk
    // space above.
    vm->instructionPointersLength = h.instructionCount * 4;
    vm->codeLength = h.codeLength;
    // Kept apart from codeLength because VM_Restart compares a new file against the length of the
    // bytecode.
    vm->bytecodeLength = h.codeLength;

    if (!compiled) {
        vm->compiled = 0;
        VM_PrepareInterpreter(vm, (const vm_header_t *)file);
    } else {
        vm->compiled = 1;
        if (VM_CompileX86(vm, (const vm_header_t *)file, errorText, sizeof(errorText))) {
            vm_fileSource.release((void *)file);
            VM_Destroy(vm);
            Com_RaiseError(ERROR_DROP, "%s", errorText);
        }
    }

    vm_fileSource.release((void *)file);
    vm->programStack = imageSize;
    // Comes last because symbols need the finished instruction table, and because running out of
    // hunk there raises an error that leaves this module usable.
    if (com_developer && com_developer->integer) VM_LoadSymbols(vm);
    Com_ConsolePrint("%s loaded in %d bytes on the hunk\n", vm->name, hunkBefore - Hunk_FreeSpace());
    return vm;
}

vm_t *VM_Restart(vm_t *vm) {
    if (vm->entryPoint) {
        // VM_Destroy zeroes the slot, so the name and system call are saved first. The new module
        // may sit in another slot or be bytecode after a fallback, so callers must go on with the
        // returned pointer, which can be null.
        char name[64];
        K_strncpyz(name, vm->name, sizeof(name));
        vm_syscall_t systemCall = vm->systemCall;
        VM_Destroy(vm);
        return VM_Create(name, systemCall, 0);
    }
    Com_ConsolePrint("VM_Restart()\n");
    vm_header_t h;
    int length = 0;
    const byte *file = VM_ReadBytecode(vm, &h, &length);
    if (!file) Com_RaiseError(ERROR_DROP, "VM_Restart failed.\n");
    // The prepared code stays: the new file must still fit the image and the code built
    // from the old one.
    if (VM_ImageSize(&h) != vm->dataMask + 1 || h.codeLength != vm->bytecodeLength ||
        h.instructionCount != vm->instructionCount) {
        vm_fileSource.release((void *)file);
        Com_RaiseError(ERROR_DROP, "VM_Restart failed.\n");
    }
    // Only data and literals come from the new file. Zeroing first resets bss and whatever the
    // module wrote; the prepared code and the instruction table stay as they were.
    Com_FillBytes(vm->dataBase, 0, vm->dataMask + 1 + VM_IMAGE_PAD);
    VM_CopySections(vm, file, &h);
    vm_fileSource.release((void *)file);
    return vm;
}

// ---------------------------------------------------------------- calls

static vm_t *VM_NativeCompanion(void) {
    // The companion is the slot named "psvgame", and only when it is native; null means that
    // nothing is mirrored.
    for (int i = 0; i < MAX_VM; i++)
        if (vm_slots[i].name[0] && !K_stricmp(vm_slots[i].name, "psvgame") && vm_slots[i].entryPoint)
            return &vm_slots[i];
    return nullptr;
}

static int32_t VM_CallNative(vm_t *vm, const int32_t *w) {
    // All 17 words are passed whatever the command uses; the entry point picks up those it needs.
    return (int32_t)vm->entryPoint(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
                                   w[13], w[14], w[15], w[16]);
}

int32_t VM_CallArgs(vm_t *vm, const int32_t *words) {
    if (!vm) Com_RaiseError(ERROR_FATAL, "VM_Call with NULL vm");
    // A system call that calls back into a module nests host frames; bound them.
    if (vm_callNesting >= VM_MAX_CALL_NESTING) Com_RaiseError(ERROR_DROP, "VM_Call: calls nested too deeply");
    // Saved because a system call may call into another module; the caller's module must be
    // current again when this call returns.
    vm_t *previous = vm_current;
    vm_current = vm;
    vm_lastCalled = vm;
    if (vm_debugLevel) Com_ConsolePrint("VM_Call( %i )\n", words[0]);

    int32_t result;
    vm_callNesting++;
    VM_NoteActivity();
    if (vm->entryPoint) {
        int32_t w[VM_MAX_ARGS + 1];
        // Reads all 17 words, so the caller's array must be full length even for a command without
        // arguments, as the one VM_Call builds is. The companion later gets the same copy.
        memcpy(w, words, sizeof(w));
        int command = w[0];
        vm_t *companion = strcmp(vm->name, "svgame") ? nullptr : VM_NativeCompanion();
        if (companion) {
            if (command == GM_CLIENT_THINK) vm_thinkSinceFrame = 1;
            if (command == GM_RUN_FRAME) {
                // After a client-think the companion runs an extra frame ahead of "svgame". A
                // think followed by a frame gives companion, svgame, companion; a further frame
                // without a think gives svgame, companion.
                if (vm_thinkSinceFrame) {
                    // The companion's own system calls and pointers go through vm_current, so it
                    // is switched for the length of each mirrored call.
                    vm_current = companion;
                    VM_CallNative(companion, w);
                    vm_current = vm;
                }
                vm_thinkSinceFrame = 0;
            }
        }
        result = VM_CallNative(vm, w);
        if (companion) {
            // "svgame" runs its init in mode 1, which saves the token cursor. Mode 2 makes the
            // companion's init start from that saved place, and 1 is put back for the next init.
            if (command == GM_INIT) sv_entityTokenMode = 2;
            vm_current = companion;
            int32_t answer = VM_CallNative(companion, w);
            vm_current = vm;
            // The companion's answer counts only for a client connect, and only when non-zero. For
            // other commands the result of "svgame" stands.
            if (command == GM_CLIENT_CONNECT && answer) result = answer;
            if (command == GM_INIT) sv_entityTokenMode = 1;
        }
    } else if (vm->compiled) {
        result = VM_RunCompiled(vm, words);
    } else {
        result = VM_RunInterpreted(vm, words);
    }

    vm_callNesting--;
    VM_NoteActivity();
    // After an outermost call previous is null and vm_current stays on this module, so its
    // pointers can still be translated once it has returned.
    if (previous) vm_current = previous;
    return result;
}

// ---------------------------------------------------------------- pointers

void *VM_PointerFromArgOf(vm_t *vm, int32_t value) {
    // Module address 0 is null, not the first byte of the image. Without a current module the
    // result is null even when vm is given.
    if (!value || !vm_current || !vm) return nullptr;
    if (vm->entryPoint) return (void *)(intptr_t)value;
    // Wraps rather than fails: with mask 0xffff, 0x12345 becomes offset 0x2345. This bounds only
    // the start; VM_CheckedPointer also covers the length.
    return vm->dataBase + (value & vm->dataMask);
}

void *VM_PointerFromArg(int32_t value) { return VM_PointerFromArgOf(vm_current, value); }

int VM_BlockInImage(int32_t value, int32_t length) {
    vm_t *vm = vm_current;
    if (!vm || length < 0) return 0;
    if (vm->entryPoint) return 1;
    // Masked like VM_PointerFromArgOf, so the test covers the bytes that pointer would reach. With
    // mask 0xffff, 16 bytes at 0xfff0 just fit and 17 do not; the 64-bit sum keeps a huge length
    // from wrapping.
    uint32_t offset = (uint32_t)value & (uint32_t)vm->dataMask;
    return (int64_t)offset + length <= (int64_t)vm->dataMask + 1;
}

void *VM_CheckedPointer(int32_t value, int32_t length) {
    // Null passes through with any length and raises no error, so dispatchers must expect it.
    if (!value) return nullptr;
    if (!VM_BlockInImage(value, length))
        Com_RaiseError(ERROR_DROP, "VM: bad memory block %#x (%i bytes)", value, length);
    return VM_PointerFromArg(value);
}

void VM_SetDebugLevel(int level) { vm_debugLevel = level; }

extern "C" int32_t VM_DispatchNativeSyscall(int32_t *args) {
    // The library does not say which module is calling; vm_current alone selects the system-call
    // function.
    if (!vm_current || !vm_current->systemCall) Com_RaiseError(ERROR_DROP, "VM: system call with no current module");
    return vm_current->systemCall(args);
}

// The module's variable argument list on the i386 stack is the word array itself.
// Written in assembly so that no compiler copies the first argument elsewhere.
__asm__(".text\n"
        ".globl VM_NativeSyscallTrampoline\n"
        ".type VM_NativeSyscallTrampoline, @function\n"
        "VM_NativeSyscallTrampoline:\n"
        "  lea 4(%esp), %eax\n"
        "  push %ebp\n"
        "  mov %esp, %ebp\n"
        "  and $-16, %esp\n"
        "  sub $12, %esp\n"
        "  push %eax\n"
        "  call VM_DispatchNativeSyscall\n"
        "  leave\n"
        "  ret\n");

// ---------------------------------------------------------------- commands

static void VM_Info_f(void) {
    Com_ConsolePrint("Registered virtual machines:\n");
    for (int i = 0; i < MAX_VM; i++) {
        vm_t *vm = &vm_slots[i];
        if (!vm->name[0]) break;
        Com_ConsolePrint("%s : ", vm->name);
        // An attached module may have an entry point but no library handle, so either one marks it
        // as native.
        if (vm->libraryHandle || vm->entryPoint) {
            Com_ConsolePrint("native\n");
            continue;
        }
        Com_ConsolePrint(vm->compiled ? "compiled on load\n" : "interpreted\n");
        Com_ConsolePrint("    code length : %7i\n", vm->codeLength);
        Com_ConsolePrint("    table length: %7i\n", vm->instructionPointersLength);
        Com_ConsolePrint("    data length : %7i\n", vm->dataMask + 1);
    }
}

static int VM_CompareProfile(const void *a, const void *b) {
    const vm_symbol_t *sa = *(vm_symbol_t *const *)a, *sb = *(vm_symbol_t *const *)b;
    // Two comparisons instead of a subtraction, which could overflow. The order is ascending, so
    // the busiest symbols are printed last, next to the total.
    return (sa->profileCount > sb->profileCount) - (sa->profileCount < sb->profileCount);
}

static void VM_Profile_f(void) {
    vm_t *vm = vm_lastCalled;
    if (!vm || !vm->numSymbols) return;
    vm_symbol_t **sorted = (vm_symbol_t **)Z_Malloc(vm->numSymbols * (int)sizeof(*sorted));
    int n = 0;
    double total = 0;
    // The second condition keeps the walk inside the array, which was sized from numSymbols.
    for (vm_symbol_t *s = vm->symbols; s && n < vm->numSymbols; s = s->next) {
        sorted[n++] = s;
        total += s->profileCount;
    }
    qsort(sorted, n, sizeof(*sorted), VM_CompareProfile);
    for (int i = 0; i < n; i++) {
        // 250 hits of 1000 print as 25%. With no hits at all the test avoids dividing by zero.
        int percent = total > 0 ? (int)(sorted[i]->profileCount * 100.0 / total) : 0;
        Com_ConsolePrint("%2i%% %9i %s\n", percent, sorted[i]->profileCount, sorted[i]->name);
        // Cleared once printed, so each report covers only the time since the one before.
        sorted[i]->profileCount = 0;
    }
    Com_ConsolePrint("    %9.0f total\n", total);
    Z_Free(sorted);
}

void VM_InitSystem(void) {
    vm_cgame = Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE);
    vm_game = Cvar_Get("vm_game", "2", CVAR_ARCHIVE);
    vm_ui = Cvar_Get("vm_ui", "2", CVAR_ARCHIVE);
    Cmd_AddCommand("vmprofile", VM_Profile_f);
    Cmd_AddCommand("vminfo", VM_Info_f);
    Com_AddErrorResetHook(VM_ResetAfterError);
    // VM_SetRunawayLimit may have started the timer already.
    if (!vm_watchdogTimer) VM_StartWatchdog();
    // Wipes the slots without unloading libraries or freeing compiled code, so no module may be
    // loaded at this point; VM_ClearAll is the call that gives those up.
    memset(vm_slots, 0, sizeof(vm_slots));
    vm_current = nullptr;
    vm_lastCalled = nullptr;
    vm_thinkSinceFrame = 0;
}
