// The bytecode module host on arbitrary module files: load, then run the module's entry
// a few times interpreted, and compiled too when the compiler's stricter rules accept the
// code. Files the loader refuses with its fatal "bad header" or a fatal code check are
// filtered here, through the same checks, since a fatal error ends the process by design.
//
// A module that loops forever is cut off: compiled, by the host's own watchdog with a
// short limit; interpreted, sooner, by a CPU-time budget (a virtual-time timer, see
// OnBudget).
#include "fuzz_common.h"
#include "vm/vm_local.h"

#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <vector>

static const uint8_t *g_file;
static size_t g_fileLength;
static int g_outstanding;
static int g_syscalls;

// A budget per module call, in CPU microseconds; the watchdog's limit, in ms.
static const int kCallBudgetUsec = 4000;
static const int kRunawayMsec = 20;
static const int kSyscallBudget = 4096;

static vm_t *volatile g_running;   // the interpreted module inside a call, or null
static volatile sig_atomic_t g_budgetSpent;

// Out of time: every word of the module's word code becomes the end sentinel, so the
// interpreter stops at its next fetch with its own drop error, raised in normal context
// (no jump out of a signal handler). The module is not called again.
static void OnBudget(int) {
    vm_t *vm = g_running;
    if (!vm) return;
    volatile int32_t *words = (volatile int32_t *)vm->codeBase;
    for (int32_t i = 0; i <= vm->codeLength; i++) words[i] = -1;
    g_budgetSpent = 1;
}

static void Arm(int usec) {
    struct itimerval t;
    memset(&t, 0, sizeof(t));
    t.it_value.tv_usec = usec;
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

// The module's file, served from the input with the spare zero byte whole-file reads give.
static int ReadInput(const char *path, void **buffer) {
    if (strcmp(path, "vm/fuzz.kvm") != 0) {
        *buffer = nullptr;
        return -1;
    }
    char *copy = (char *)malloc(g_fileLength + 1);
    memcpy(copy, g_file, g_fileLength);
    copy[g_fileLength] = 0;
    *buffer = copy;
    g_outstanding++;
    return (int)g_fileLength;
}

static void ReleaseInput(void *buffer) {
    if (!buffer) return;
    free(buffer);
    g_outstanding--;
}

// System calls: 0 checks a block of the module's memory and fills it, 1 echoes, 2 reads
// a string the module points at; everything else answers 0.
static int32_t Syscall(int32_t *args) {
    if (++g_syscalls > kSyscallBudget) Com_RaiseError(ERROR_DROP, "fuzz: system call budget spent");
    switch (args[0]) {
    case 0: {
        int32_t length = args[2] & 0xfff;
        byte *p = (byte *)VM_CheckedPointer(args[1], length);
        if (!p)   // a null pointer argument
            return 0;
        memset(p, 0x5a, length);
        return length;
    }
    case 1: return args[1];
    case 2: {
        if (!VM_BlockInImage(args[1], 1)) return -1;
        const char *s = (const char *)VM_CheckedPointer(args[1], 1);
        if (!s) return -1;
        int n = 0;
        while (n < 1024 && VM_BlockInImage(args[1] + n, 1) && s[n]) n++;
        return n;
    }
    default: return 0;
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(32);
    VM_InstallLayer();   // the hunk's clear reaches the module host through the core's table
    VM_InitSystem();
    VM_SetRunawayLimit(kRunawayMsec);
    vm_fileSource.read = ReadInput;
    vm_fileSource.release = ReleaseInput;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnBudget;
    sigaction(SIGVTALRM, &sa, nullptr);
    return 0;
}

// The loader's own acceptance checks, so that only its drop errors and the run remain.
static int Acceptable(int compiled) {
    vm_header_t h;
    if (g_fileLength < sizeof(h)) return 0;
    memcpy(&h, g_file, sizeof(h));
    if (!VM_HeaderIsValid(&h, (int)g_fileLength)) return 0;
    char errorText[256];
    return VM_ValidateCode(&h, g_file + h.codeOffset, compiled, errorText, sizeof(errorText)) < 0;
}

// Loads the module and calls it. The budget stops interpreted code only: it rewrites the
// word code, which compiled code does not run from.
static void RunModule(int mode) {
    vm_t *vm = nullptr;
    g_syscalls = 0;
    int dropped = Fuzz_Run([&] { vm = VM_Create("fuzz", Syscall, mode); });
    if (dropped || !vm) {
        VM_ResetAfterError();
        return;
    }
    // Entry commands as the game's are numbered: start-up, a frame, a console command.
    static const int32_t commands[][4] = {{0, 100, 7, 1}, {1, 150, 0, 0}, {2, -1, 0x7fffffff, 3}};
    g_budgetSpent = 0;
    for (const auto &c : commands) {
        if (g_budgetSpent) break;
        g_syscalls = 0;
        if (mode == 1) {
            g_running = vm;
            Arm(kCallBudgetUsec);
        }
        Fuzz_Run([&] { VM_Call(vm, c[0], c[1], c[2], c[3]); });
        Arm(0);
        g_running = nullptr;
        VM_ResetAfterError();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_file = data;
    g_fileLength = size;
    // The hunk's clear also frees the slot: a creation under a loaded name would hand back
    // the module as loaded, so without it the compiled run would call the interpreted one.
    if (Acceptable(0)) RunModule(1);
    VM_ResetAfterError();
    Hunk_Clear();
    if (Acceptable(1)) RunModule(2);
    VM_ResetAfterError();
    Hunk_Clear();
    // Every module file read must be released, on refusal and drop errors too (crashes/vm-1).
    if (g_outstanding != 0) {
        fprintf(stderr, "fuzz: %d module file buffers not released\n", g_outstanding);
        abort();
    }
    g_outstanding = 0;
    return 0;
}
