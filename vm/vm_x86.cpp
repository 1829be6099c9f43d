// Bytecode compiler to 32-bit x86 and the glue that runs its code.
//
// esi holds the program stack (an image offset), edi the host address of the operand
// stack top. The top may sit in eax, the two values under it in edx and ebx (only while
// the top is in eax), and pushes and pops may be pending in an offset from edi, but only
// inside straight runs of code: every instruction that a branch or a constant jump
// reaches starts with the stack in memory, and a branch writes what it leaves under its
// operands back first. Registers only ever hold copies: every store goes to the image
// at once, so a value in a register never goes stale behind a store through a pointer.
// Every leave returns with a copy of its result (the top it leaves) in eax, so that code
// after a direct call may use it from there.
// A target whose code begins by loading a local may take it from eax or ecx instead
// (entryValue): then every way into it brings the local's current value there, which
// branches, jumps and calls load on their way when they do not hold it already, code
// falling in too, and its instruction table entry (computed jumps and calls) is a stub
// that loads it first. Image accesses are masked, except locals at small constant
// offsets from a program stack that was checked where the function's code was entered.
// The operand stack is checked at function entries and exits, computed jumps and calls,
// and wherever its depth is not known at compile time (code only branches back reach
// takes the depth the code before it ended with, and every branch back that disagrees
// makes it check); it lies inside a buffer with room for the excursion between two checks,
// aligned so that the check is a test of one address bit.
// ebp counts down to the next look at the watchdog's flag: every backward jump or branch
// and every computed call first subtracts its weight (before any flags the instruction
// sets), but a constant jump back that repeats its loop's test leaves it to the body the
// test branches to, whose code starts by subtracting the heaviest weight of such jumps;
// and at zero or below an out-of-line stub after the code restarts the count, tests the
// flag, calls VM_WatchdogCheck with every register kept when it is set, and jumps back.
// A backward branch weighs the instructions it spans; a computed call, a computed jump
// and a branch spanning more than VM_WATCH_HEAVY instructions weigh VM_WATCH_HEAVY, so
// that between two looks there are at most 1024 of them, or a bounded number of
// instructions walked round short loops. A direct call counts nothing: its check of the
// host stack's floor fails after every tick of the watchdog (vm_callFloor), and its
// stub then looks. Nothing else in compiled code touches ebp; the C functions it calls
// keep it.
#include "vm/vm_local.h"

#include "core/core.h"
#include "platform/winapi/winapi.h"

#include <stddef.h>
#include <string.h>

#define VM_OPSTACK_SLACK 256   // words of room below and above the checked range
#define VM_OPSTACK_ALIGN 8192  // bytes; the checked range is the first half
static_assert(VM_COMPILED_OPSTACK * 4 == VM_OPSTACK_ALIGN / 2 && VM_OPSTACK_SLACK * 4 < VM_OPSTACK_ALIGN / 2,
              "the operand stack's check is one bit of the address");
// The count between two looks at the watchdog's flag: 1024 calls or long jumps, or some
// sixteen million instructions walked round short loops (tens of milliseconds, well
// inside a watchdog tick). A call that does less work never takes the branch to the
// stub at all, and a branch never taken is one the processor's predictor does not track:
// the look that once came every thousand turns of a loop cost more than the count.
#define VM_WATCH_HEAVY 16384
#define VM_WATCH_PERIOD (1024 * VM_WATCH_HEAVY)
#define VM_STRINGIFY2(x) #x
#define VM_STRINGIFY(x) VM_STRINGIFY2(x)
#define VM_MAX_EMIT 168   // longest code of one instruction, with checks
// In marks[]: at its function's starting depth, where computed jumps may land (1: any
// other target).
#define VM_MARK_STATEMENT 4
// Also in marks[]: its table entry is a reload stub (set while emitting).
#define VM_MARK_RELOAD 8
#define VM_RELOAD_STUB 11   // mov reg, local; jmp back
#define VM_NO_LOCAL INT32_MIN

// ---------------------------------------------------------------- globals the code uses

int vm_compileWatchdogChecks = 1;

extern "C" {
vm_t *vm_compiledVM;   // module whose code is running
// What the bridge reads; compiled code hands it over in ecx.
struct vm_compiled_state_t {
    intptr_t opLow;     // lowest allowed edi
    intptr_t *table;    // the running module's instruction table
    int32_t count;      // its instruction count
    int32_t depth;      // nested module calls
    uint32_t *limits;   // highest program stack each instruction may be entered with
    // Lowest host stack pointer direct calls may reach: as deep as the call depth limit
    // in return addresses below the outermost entry.
    intptr_t stackFloor;
};
vm_compiled_state_t vm_cs;
void *vm_faultCell;
void *vm_helperCell;
void *vm_watchdogCell;
void *vm_bridgeCell;

void VM_CompiledFault(int fault) { VM_RuntimeFault(fault); }

int32_t VM_CompiledSyscall(int32_t programStack, int32_t target) {
    vm_t *vm = vm_compiledVM;
    if (programStack < 0 || programStack > vm->dataMask + 1 - 8) VM_RuntimeFault(VM_FAULT_PROGRAM_STACK);
    int32_t result = VM_BytecodeSyscall(vm, programStack, target);
    vm_compiledVM = vm;
    return result;
}

int32_t VM_CompiledBlockCopy(int32_t dest, int32_t src, int32_t n) {
    VM_BlockCopy(vm_compiledVM, dest, src, n);
    return 0;
}
int32_t VM_CompiledDivI(int32_t a, int32_t b) { return VM_DivSigned(a, b); }
int32_t VM_CompiledModI(int32_t a, int32_t b) { return VM_ModSigned(a, b); }
int32_t VM_CompiledDivU(int32_t a, int32_t b) { return (int32_t)VM_DivUnsigned(a, b); }
int32_t VM_CompiledModU(int32_t a, int32_t b) { return (int32_t)VM_ModUnsigned(a, b); }

void VM_EnterCompiled(void *entry, int32_t programStack, int32_t *opStack, int32_t out[2]);
void VM_CallBridge(void);
void VM_HelperThunk(void);
void VM_WatchdogThunk(void);
// Points direct calls' depth check at the real floor again, unless a tick came meanwhile.
static void VM_SetCallFloor(intptr_t floor) {
    vm_callFloor.store(floor, std::memory_order_seq_cst);
    if (vm_watchdogFlag.load(std::memory_order_seq_cst)) vm_callFloor.store(VM_CALL_FLOOR_TICK);
}
// From both kinds of stub; a call's stub may come after the flag was taken elsewhere.
void VM_CompiledWatchdogCheck(void) {
    if (vm_watchdogFlag.load(std::memory_order_relaxed)) VM_WatchdogCheck();
    VM_SetCallFloor(vm_cs.stackFloor);
}
}

// VM_EnterCompiled(entry, esi, edi, out): saves the host's registers around the code and
// starts the watchdog's countdown in ebp.
// VM_HelperThunk: calls the C function in ebx with eax, ecx, edx on a 16-byte aligned stack.
// VM_WatchdogThunk: the watchdog's check with every register kept.
// VM_CallBridge: target on the operand stack, the state in ecx (no absolute addresses
// here, so the code stays position independent); 0 or more calls that instruction,
// negative is a system call whose result replaces the target. ebp, the countdown, is
// kept: C functions keep it too.
__asm__(".text\n"
        ".globl VM_EnterCompiled\n"
        ".type VM_EnterCompiled, @function\n"
        "VM_EnterCompiled:\n"
        "  push %ebp\n"
        "  mov %esp, %ebp\n"
        "  push %ebx\n"
        "  push %esi\n"
        "  push %edi\n"
        "  mov 8(%ebp), %eax\n"
        "  mov 12(%ebp), %esi\n"
        "  mov 16(%ebp), %edi\n"
        "  push 20(%ebp)\n"
        "  mov $" VM_STRINGIFY(VM_WATCH_PERIOD) ", %ebp\n"
                                                "  call *%eax\n"
                                                "  pop %eax\n"
                                                "  mov %esi, (%eax)\n"
                                                "  mov %edi, 4(%eax)\n"
                                                "  pop %edi\n"
                                                "  pop %esi\n"
                                                "  pop %ebx\n"
                                                "  pop %ebp\n"
                                                "  ret\n"

                                                ".globl VM_HelperThunk\n"
                                                ".type VM_HelperThunk, @function\n"
                                                "VM_HelperThunk:\n"
                                                "  push %ebp\n"
                                                "  mov %esp, %ebp\n"
                                                "  and $-16, %esp\n"
                                                "  sub $4, %esp\n"
                                                "  push %edx\n"
                                                "  push %ecx\n"
                                                "  push %eax\n"
                                                "  call *%ebx\n"
                                                "  leave\n"
                                                "  ret\n"

                                                ".globl VM_WatchdogThunk\n"
                                                ".type VM_WatchdogThunk, @function\n"
                                                "VM_WatchdogThunk:\n"
                                                "  pushal\n"
                                                "  mov %esp, %ebp\n"
                                                "  and $-16, %esp\n"
                                                "  call VM_CompiledWatchdogCheck\n"
                                                "  mov %ebp, %esp\n"
                                                "  popal\n"
                                                "  ret\n"

                                                ".globl VM_CallBridge\n"
                                                ".type VM_CallBridge, @function\n"
                                                "VM_CallBridge:\n"
                                                "  mov (%edi), %eax\n"
                                                "  test %eax, %eax\n"
                                                "  js 2f\n"
                                                "  sub $4, %edi\n"
                                                "  mov %edi, %edx\n"
                                                "  sub 0(%ecx), %edx\n"
                                                "  cmp $4092, %edx\n"
                                                "  ja 4f\n"
                                                "  cmp 8(%ecx), %eax\n"
                                                "  jae 3f\n"
                                                "  mov 16(%ecx), %edx\n"
                                                "  cmp (%edx,%eax,4), %esi\n"
                                                "  ja 6f\n"
                                                "  incl 12(%ecx)\n"
                                                "  cmpl $65536, 12(%ecx)\n"
                                                "  ja 5f\n"
                                                "  push %ecx\n"
                                                "  mov 4(%ecx), %edx\n"
                                                "  call *(%edx,%eax,4)\n"
                                                "  pop %ecx\n"
                                                "  decl 12(%ecx)\n"
                                                "  ret\n"
                                                "2:\n"
                                                "  push %ebp\n"
                                                "  mov %esp, %ebp\n"
                                                "  and $-16, %esp\n"
                                                "  sub $8, %esp\n"
                                                "  push %eax\n"
                                                "  push %esi\n"
                                                "  call VM_CompiledSyscall\n"
                                                "  leave\n"
                                                "  mov %eax, (%edi)\n"
                                                "  ret\n"
                                                "3:\n"
                                                "  mov $2, %eax\n"
                                                "  jmp 9f\n"
                                                "4:\n"
                                                "  mov $4, %eax\n"
                                                "  jmp 9f\n"
                                                "5:\n"
                                                "  mov $8, %eax\n"
                                                "  jmp 9f\n"
                                                "6:\n"
                                                "  mov $6, %eax\n"
                                                "9:\n"
                                                "  and $-16, %esp\n"
                                                "  sub $12, %esp\n"
                                                "  push %eax\n"
                                                "  call VM_CompiledFault\n");

static_assert(offsetof(vm_compiled_state_t, depth) == 12 && offsetof(vm_compiled_state_t, limits) == 16,
              "state layout used by the bridge");
static_assert(VM_FAULT_CALL_TARGET == 2 && VM_FAULT_OPSTACK_OVERFLOW == 4 && VM_FAULT_CALL_DEPTH == 8 &&
                  VM_FAULT_PROGRAM_STACK == 6,
              "fault numbers used by the bridge");
static_assert(VM_MAX_CALL_DEPTH == 65536, "depth limit used by the bridge");
static_assert((VM_COMPILED_OPSTACK - 1) * 4 == 4092, "operand stack range used by the bridge");

// ---------------------------------------------------------------- emitter

struct vm_emitter_t {
    byte *buffer;   // null in the sizing pass
    int length;
    int capacity;
};

static vm_emitter_t vm_out;

static void Emit1(int b) {
    if (vm_out.buffer) vm_out.buffer[vm_out.length] = (byte)b;
    vm_out.length++;
}

static void Emit4(int32_t v) {
    Emit1(v & 255);
    Emit1((v >> 8) & 255);
    Emit1((v >> 16) & 255);
    Emit1((v >> 24) & 255);
}

static int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Com_RaiseError(ERROR_DROP, "Hex: bad char '%c'", c);
}

// Pairs of hexadecimal digits separated by single spaces.
static void EmitHex(const char *s) {
    while (s[0]) {
        int hi = HexDigit(s[0]);
        int lo = HexDigit(s[1]);
        Emit1(hi * 16 + lo);
        s += 2;
        if (*s == ' ') s++;
    }
}

static void EmitAddr(const void *p) { Emit4((int32_t)(intptr_t)p); }

int VM_HexToBytes(const char *hex, byte *out, int size) {
    vm_emitter_t saved = vm_out;
    vm_out.buffer = nullptr;
    vm_out.length = 0;
    EmitHex(hex);
    int length = vm_out.length;
    if (length <= size) {
        vm_out.buffer = out;
        vm_out.length = 0;
        EmitHex(hex);
    }
    vm_out = saved;
    return length;
}

// ---------------------------------------------------------------- layout of one pass

struct vm_compile_t {
    vm_t *vm;
    const byte *code;
    int32_t *offsets;         // code offset of each instruction (from the sizing pass)
    int faultStub[16];        // code offset of the stub raising each fault
    byte *marks;              // 1 for instructions that branches and constant jumps and calls target
    byte *checks;             // 1 where the operand stack is checked
    int32_t *offsetsInCode;   // bytecode position of each instruction
    // When every enter and leave moves the program stack by a multiple of 4, esi stays
    // aligned (VM_RunCompiled makes sure it starts so) and stores to locals need no
    // alignment of their own.
    int aligned;
    // A local whose address only a later store uses is not pushed: elide[i] is set for
    // it, storeLocal[j] holds its offset for the store (VM_NO_LOCAL for others).
    byte *elide;
    int32_t *storeLocal;
    // The check analysis's tables, in the room that region, entry and storeLocal take after.
    void *analysis;
    int cur;   // instruction being compiled
    // The program stack is checked once where a function's code is entered (its enter
    // instruction, a computed jump or call, a return), against the highest value for which
    // every local the function addresses directly lies in the image. region[i] is that
    // limit for instruction i, or -1 where each use checks for itself; entry[i] is what
    // a jump or call into i requires (no requirement for an enter, which checks anyway).
    int32_t *region;
    uint32_t *entry;
    uint32_t *entryHost;   // where the compiled code finds entry
    int32_t limit;         // region[] of the instruction being compiled
    int32_t enterN;        // operand of the enter that opened it
    int funcStart;         // that enter's instruction
    // A register that holds a local's value as stored by the code just before
    // instruction knownAt (an increment or a store of eax): knownReg 0 eax, 1 ecx.
    int knownAt, knownReg;
    int32_t knownLocal;
    // The top is in eax and its slot at [edi] not yet written. Only between instructions
    // that no branch or constant jump targets; everything else sees the stack in memory.
    int eaxTop;
    // Values under the top held in registers instead of their slots: the second in edx,
    // the third in ebx. Only while the top is in eax, and under the same rule.
    int cached;
    // Pushes and pops not yet applied to edi: the top is at [edi + disp]. Same rule.
    int disp;
    int watch;           // tests of the watchdog's flag are emitted
    int watchSites;      // emitted so far in this pass; each has its stub after the code
    int watchStubBase;   // where the stubs start (from the sizing pass)
    // Statements whose code takes a local from a register the code before left it in;
    // a computed jump there arrives through a stub after the code that loads it first.
    int reloadSites;
    int reloadStubBase;
    // A target whose code begins by loading a local can find it in a register instead:
    // entryValue[t] is the local's offset times 2 plus the register (0 eax, 1 ecx), or -1.
    // Every way into t brings it there: branches and jumps load it on their way when they
    // do not hold it already, the code falling into t too, and t's table entry (computed
    // jumps and calls) is a reload stub.
    int32_t *entryValue;
    // For bodies that a loop's repeated test at its top branches to, the heaviest weight
    // of the jumps back to that test (0 elsewhere): the body's code starts with their look
    // at the flag (EmitLoopTest).
    int32_t *alignBody;
    // The top in eax is a copy of local topLocal, loaded just before instruction topLocalAt.
    int topLocalAt;
    int32_t topLocal;
    int consumed;   // instructions a fused pair took beyond its second
};

static void EmitHex(const char *s);
static void Emit1(int b);

// op reg, [edi + disp + extra]
static void EmitStackMem(vm_compile_t *c, int opcode, int reg, int extra) {
    Emit1(opcode);
    Emit1(0x47 | reg << 3);
    Emit1((c->disp + extra) & 255);
}

// Pushes (4) and pops (-4) move the top; edi follows at the next sync.
static void Move(vm_compile_t *c, int bytes) { c->disp += bytes; }

// edi catches up with the pushes and pops (flags change).
static void SyncEdi(vm_compile_t *c) {
    if (c->disp) {
        EmitHex("83 C7");   // add edi, disp
        Emit1(c->disp & 255);
    }
    c->disp = 0;
}

// The values under the top written to their slots (edx and ebx become free).
static void SpillCached(vm_compile_t *c) {
    if (c->cached == 2) EmitStackMem(c, 0x89, 3, -8);   // mov [edi + disp - 8], ebx
    if (c->cached >= 1) EmitStackMem(c, 0x89, 2, -4);   // mov [edi + disp - 4], edx
    c->cached = 0;
}

// The third's slot written (ebx becomes free).
static void SpillThird(vm_compile_t *c) {
    if (c->cached < 2) return;
    EmitStackMem(c, 0x89, 3, -8);   // mov [edi + disp - 8], ebx
    c->cached = 1;
}

// The top's slot written: the stack is all in memory again.
static void Flush(vm_compile_t *c) {
    SpillCached(c);
    if (c->eaxTop) EmitStackMem(c, 0x89, 0, 0);   // mov [edi + disp], eax
    c->eaxTop = 0;
}

// Room for a new top in eax: the old one moves down into edx, the second into ebx, and
// the third, when there is one, to its slot. The caller puts the new top in eax.
static void PushTop(vm_compile_t *c) {
    if (c->eaxTop) {
        SpillThird(c);
        if (c->cached == 1) EmitHex("8B DA");   // mov ebx, edx
        EmitHex("8B D0");                       // mov edx, eax
        c->cached++;
    }
    c->eaxTop = 0;
    Move(c, 4);
}

// The top was used up: the second becomes the top, in eax when it was in edx.
static void PopTop(vm_compile_t *c) {
    if (c->cached) {
        EmitHex("8B C2");                       // mov eax, edx
        if (c->cached == 2) EmitHex("8B D3");   // mov edx, ebx
        c->cached--;
        c->eaxTop = 1;
    } else {
        c->eaxTop = 0;
    }
    Move(c, -4);
}

// The top and the second were combined into eax (the second's register, if any, is
// used up): what was under them moves up.
static void MergeSecond(vm_compile_t *c) {
    if (c->cached) {
        if (c->cached == 2) EmitHex("8B D3");   // mov edx, ebx
        c->cached--;
    }
    Move(c, -4);
}

// The top and the second were used up.
static void PopTwo(vm_compile_t *c) {
    if (c->cached == 2) {
        EmitHex("8B C3");   // mov eax, ebx
        c->cached = 0;
        c->eaxTop = 1;
    } else {
        c->cached = 0;
        c->eaxTop = 0;
    }
    Move(c, -8);
}

// The second in edx, from its register or its slot; it stays accounted for until the
// caller uses it up (MergeSecond, PopTwo). The top must be in eax.
static void SecondToEdx(vm_compile_t *c) {
    if (!c->cached) EmitStackMem(c, 0x8B, 2, -4);   // mov edx, [edi + disp - 4]
}

// The top in eax (its slot may stay stale).
static void TopToEax(vm_compile_t *c) {
    if (!c->eaxTop) EmitStackMem(c, 0x8B, 0, 0);   // mov eax, [edi + disp]
    c->eaxTop = 1;
}

// Everything in memory and in edi, as instructions that work on [edi] expect.
static void Settle(vm_compile_t *c) {
    Flush(c);
    SyncEdi(c);
}

#define VM_NO_LIMIT 0xFFFFFFFFu
// Bytes above a frame that its locals may address directly: as much as the host's entry
// frame holds (return address, a word, the command and its arguments). Any function, the
// outermost one included, finds that much of the image above its frame, so legitimate
// code is never refused by the entry checks; arguments further up go through the mask.
#define VM_DIRECT_ARGS ((3 + VM_BYTECODE_ARGS) * 4)

// A local whose address is within the function's frame or the caller's argument words.
static int LocalIsDirect(int32_t n, int32_t enterN, int32_t size) {
    int32_t frame = enterN < 0 ? 0 : enterN > size ? size : enterN;
    return n >= 0 && n + 4 <= frame + VM_DIRECT_ARGS && n <= size - 4;
}

static int32_t Operand4(const byte *p);

// Fills region[] and entry[]: a region runs from one enter to the next.
static void VM_ComputeRegions(vm_compile_t *c, const vm_header_t *h) {
    const int32_t size = c->vm->dataMask + 1;
    int start = 0, pos = 0;
    int32_t enterN = 0, need = 4;
    for (int i = 0; i <= h->instructionCount; i++) {
        int op = i < h->instructionCount ? c->code[pos] : OP_ENTER;
        int32_t n = 0;
        if (i < h->instructionCount) {
            n = VM_OperandSize(op) == 4 ? Operand4(c->code + pos + 1) : VM_OperandSize(op) == 1 ? c->code[pos + 1] : 0;
            pos += 1 + VM_OperandSize(op);
        }
        if (op == OP_ENTER) {
            int32_t limit = need <= size ? size - need : -1;
            for (int k = start; k < i; k++) {
                c->region[k] = limit;
                c->entry[k] = limit < 0 ? VM_NO_LIMIT : (uint32_t)limit;
            }
            if (i > start && c->code[0] == OP_ENTER)   // every region but a first one without enter
                c->entry[start] = VM_NO_LIMIT;
            else if (i > start && start > 0)
                c->entry[start] = VM_NO_LIMIT;
            start = i;
            enterN = n;
            need = 4;
            continue;
        }
        if (op == OP_CALL && need < 8)
            need = 8;
        else if (op == OP_ARG && need < n + 4)
            need = n + 4;
        else if (op == OP_LOCAL && LocalIsDirect(n, enterN, size) && need < n + 4)
            need = n + 4;
    }
}

// Operand-stack words an instruction adds (negative: removes).
static int StackEffect(int op) {
    switch (op) {
    case OP_CONST:
    case OP_LOCAL:
    case OP_PUSH: return 1;
    case OP_POP:
    case OP_ARG:
    case OP_JUMP: return -1;
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
    case OP_BLOCK_COPY: return -2;
    default:
        if (op >= OP_EQ && op <= OP_GEF) return -2;
        if ((op >= OP_ADD && op <= OP_RSHU && op != OP_BCOM) || (op >= OP_ADDF && op <= OP_MULF)) return -1;
        return 0;
    }
}

#define VM_DEPTH_BOUND 100   // words either way from the last check; well inside the slack
#define VM_CHECK_RESTARTS 32

// Where the operand stack must be checked. Within a function the depth of each
// instruction is known when every way into it (falling through, a branch, a constant
// jump) arrives with the same depth counted from the same check; where they disagree,
// or the depth is not known or strays too far, the instruction checks for itself.
// Returns, checks, jumps and calls through the table check anyway, so that edi never
// gets further than twice the bound from a checked value.
static void VM_ComputeChecks(vm_compile_t *c, const vm_header_t *h) {
    const int count = h->instructionCount;
    // Depths stay within the bound plus one instruction's effect: a byte each.
    static_assert(VM_DEPTH_BOUND + 2 <= 127, "depths fit in a signed byte");
    int32_t *base = (int32_t *)c->analysis;
    int32_t *inBase = base + count;   // recorded forward arrivals
    int8_t *depth = (int8_t *)(inBase + count);
    int8_t *inDepth = depth + count;
    byte *checks = c->checks;
    Com_FillBytes(checks, 0, count + 2);
    for (int restarts = 0;; restarts++) {
        int again = 0;
        for (int i = 0; i < count; i++) inBase[i] = -1;
        int pos = 0, valid = 0, lastConst = -1;
        int32_t curBase = 0, curDepth = 0;
        for (int i = 0; i < count && !again; i++) {
            int op = c->code[pos];
            int32_t n = VM_OperandSize(op) == 4 ? Operand4(c->code + pos + 1) : 0;
            pos += 1 + VM_OperandSize(op);
            int known = valid;
            if (inBase[i] == -2) {
                known = 0;   // arrivals disagree
            } else if (inBase[i] >= 0) {
                if (known && (inBase[i] != curBase || inDepth[i] != curDepth))
                    known = 0;
                else if (!known) {
                    known = 1;
                    curBase = inBase[i];
                    curDepth = inDepth[i];
                }
            } else if (!valid) {
                // Nothing falls or jumps forward into it: only branches back can reach
                // it (a loop whose test is at its bottom). It takes the depth the code
                // before it ended with, and each branch back that disagrees marks it.
                known = 1;
            }
            if (!known || checks[i] || op == OP_ENTER || i == 0 || curDepth > VM_DEPTH_BOUND ||
                curDepth < -VM_DEPTH_BOUND) {
                checks[i] = 1;
                curBase = i;
                curDepth = 0;
            }
            base[i] = curBase;
            depth[i] = curDepth;
            int32_t d = curDepth + StackEffect(op);
            int target = -1;
            if (op >= OP_EQ && op <= OP_GEF)
                target = n;
            else if (op == OP_JUMP && lastConst >= 0 && lastConst < count)
                target = lastConst;
            if (target > i) {
                if (inBase[target] == -1) {
                    inBase[target] = curBase;
                    inDepth[target] = d;
                } else if (inBase[target] >= 0 && (inBase[target] != curBase || inDepth[target] != d)) {
                    inBase[target] = -2;
                }
            } else if (target >= 0 && !checks[target] && (base[target] != curBase || depth[target] != d)) {
                checks[target] = 1;   // a loop that changes the depth checks at its head
                again = 1;
            }
            valid = op != OP_JUMP && op != OP_LEAVE;
            curDepth = d;
            lastConst = op == OP_CONST ? n : -1;
        }
        if (!again) break;
        if (restarts >= VM_CHECK_RESTARTS) {
            // Too tangled: every target checks, which needs no further pass.
            for (int i = 0; i < count; i++) checks[i] |= c->marks[i];
        }
    }
    // Instructions at the depth of their function's start (statement boundaries, where
    // computed jumps such as switch tables land) begin with the stack in memory too.
    for (int i = 0; i < count; i++) c->marks[i] |= checks[i] | (depth[i] == 0 ? VM_MARK_STATEMENT : 0);
}

#define VM_ELIDE_SCAN 64

static int IsIncrement(vm_compile_t *c, const vm_header_t *h, int i, int pos);

// Pairs locals with the stores that consume their address, in straight code.
static void VM_ComputeLocalStores(vm_compile_t *c, const vm_header_t *h) {
    const int count = h->instructionCount;
    const int32_t size = c->vm->dataMask + 1;
    Com_FillBytes(c->elide, 0, count);
    for (int i = 0; i < count; i++) c->storeLocal[i] = VM_NO_LOCAL;
    if (!c->aligned) return;
    int32_t enterN = 0;
    for (int i = 0; i < count; i++) {
        int pos = c->offsetsInCode[i];
        int op = c->code[pos];
        int32_t n = VM_OperandSize(op) == 4 ? Operand4(c->code + pos + 1) : 0;
        if (op == OP_ENTER) enterN = n;
        if (op != OP_LOCAL || i + 1 >= count || c->region[i] < 0 || !LocalIsDirect(n, enterN, size)) continue;
        int next = c->code[pos + 5];
        if (next == OP_LOAD1 || next == OP_LOAD2 || next == OP_LOAD4 || IsIncrement(c, h, i, pos + 5)) continue;
        int d = 1;
        for (int k = i + 1; k < count && k <= i + VM_ELIDE_SCAN; k++) {
            if (c->marks[k]) break;
            int kop = c->code[c->offsetsInCode[k]];
            if (kop == OP_STORE1 || kop == OP_STORE2 || kop == OP_STORE4) {
                if (d == 2) {
                    c->elide[i] = 1;
                    c->storeLocal[k] = n;
                    break;
                }
                if (d < 4) break;
                d -= 2;
                continue;
            }
            if (kop == OP_BLOCK_COPY || kop == OP_JUMP || kop == OP_LEAVE || kop == OP_ENTER ||
                (kop >= OP_EQ && kop <= OP_GEF))
                break;
            int effect = StackEffect(kop);
            int used = effect < 0 ? 1 - effect : kop == OP_CONST || kop == OP_LOCAL || kop == OP_PUSH ? 0 : 1;
            if (d - used < 1) break;   // would reach the address itself
            d += effect;
        }
    }
}

// Targets whose code begins by loading a local get it in a register (see entryValue):
// ecx where the code before increments it (the increment leaves it there), else eax.
static void VM_ComputeEntryValues(vm_compile_t *c, const vm_header_t *h) {
    const int count = h->instructionCount;
    const int32_t size = c->vm->dataMask + 1;
    int32_t enterN = 0;
    for (int i = 0; i < count; i++) {
        c->entryValue[i] = -1;
        int pos = c->offsetsInCode[i];
        int op = c->code[pos];
        int32_t n = VM_OperandSize(op) == 4 ? Operand4(c->code + pos + 1) : 0;
        if (op == OP_ENTER) enterN = n;
        if (op != OP_LOCAL || !c->marks[i] || i == 0 || i + 2 >= count || c->marks[i + 1] || c->region[i] < 0 ||
            !LocalIsDirect(n, enterN, size) || c->code[pos + 5] != OP_LOAD4)
            continue;
        int after = c->code[pos + 6];
        if ((after >= OP_EQ && after <= OP_GEU) || (after >= OP_ADD && after <= OP_BXOR))
            continue;   // what follows takes the local as its operand
        int reg = 0;
        if (i >= 6 && !c->checks[i] && c->aligned && (n & 3) == 0) {
            int at = c->offsetsInCode[i - 6];
            if (c->code[at] == OP_LOCAL && Operand4(c->code + at + 1) == n && IsIncrement(c, h, i - 6, at + 5)) reg = 1;
        }
        c->entryValue[i] = n * 2 + reg;
    }
}

static int LoopTestBranch(vm_compile_t *c, const vm_header_t *h, int t, int funcStart, int ops[5],
                          int32_t operands[5]);

// n bytes of no-operation, in as few instructions as the processor's long forms allow.
static void EmitNops(int n) {
    static const char *const nops[] = {"", "90", "66 90", "0F 1F 00", "0F 1F 40 00", "0F 1F 44 00 00",
                                       "66 0F 1F 44 00 00", "0F 1F 80 00 00 00 00", "0F 1F 84 00 00 00 00 00"};
    for (; n > 8; n -= 8) EmitHex(nops[8]);
    EmitHex(nops[n]);
}

// The weight of a backward branch or jump at site to target: the instructions it spans.
static int WatchWeight(int site, int target) {
    int span = site - target + 1;
    return span < 1 ? 1 : span > VM_WATCH_HEAVY ? VM_WATCH_HEAVY : span;
}

// Bodies of loops tested at their top: a constant jump back to the test repeats it there
// and branches into the body (EmitLoopTest).
static void VM_ComputeLoopBodies(vm_compile_t *c, const vm_header_t *h) {
    const int count = h->instructionCount;
    Com_FillBytes(c->alignBody, 0, count * 4);
    for (int i = 0, funcStart = 0, lastConst = -1; i < count; i++) {
        int pos = c->offsetsInCode[i];
        int op = c->code[pos];
        int32_t n = VM_OperandSize(op) == 4 ? Operand4(c->code + pos + 1) : 0;
        if (op == OP_ENTER) funcStart = i;
        if (op == OP_JUMP && lastConst >= 0 && lastConst < i) {
            int ops[5];
            int32_t operands[5];
            int branch = LoopTestBranch(c, h, lastConst, funcStart, ops, operands);
            int body = lastConst + branch + 1;
            if (branch && body < count) {
                int weight = WatchWeight(i, lastConst);
                if (weight > c->alignBody[body]) c->alignBody[body] = weight;
            }
        }
        lastConst = op == OP_CONST ? n : -1;
    }
}

// esi is within the current region's limit; does entering t need a check?
static int EntryNeedsCheck(vm_compile_t *c, int t) {
    return c->entry[t] != VM_NO_LIMIT && (c->limit < 0 || (uint32_t)c->limit > c->entry[t]);
}

// The local's bytes, addressed straight from the program stack.
static int LocalDirect(vm_compile_t *c, int32_t n) {
    return c->limit >= 0 && LocalIsDirect(n, c->enterN, c->vm->dataMask + 1);
}


static void EmitRel32To(int target) { Emit4(target - (vm_out.length + 4)); }

static void EmitJccToFault(vm_compile_t *c, int cc, int fault) {
    Emit1(0x0F);
    Emit1(cc);
    EmitRel32To(c->faultStub[fault]);
}

static void EmitJmpToFault(vm_compile_t *c, int fault) {
    Emit1(0xE9);
    EmitRel32To(c->faultStub[fault]);
}

// Faults when edi left the operand stack's checked range; clobbers ecx when pushes are
// pending. The checked range starts at a multiple of VM_OPSTACK_ALIGN and is half of it long, and
// no excursion between two checks reaches a neighbouring multiple: one bit of the
// address tells inside from out, with no load and no register.
static void EmitOpStackCheck(vm_compile_t *c) {
    int reg = 7;   // edi
    if (c->disp) {
        Emit1(0x8D);   // lea ecx, [edi + disp]
        Emit1(0x4F);
        Emit1(c->disp & 255);
        reg = 1;
    }
    Emit1(0xF7);   // test reg, half the alignment
    Emit1(0xC0 | reg);
    Emit4(VM_OPSTACK_ALIGN / 2);
    EmitJccToFault(c, 0x85, VM_FAULT_OPSTACK_OVERFLOW);   // jnz
}

// Faults unless 0 <= esi <= limit.
static void EmitProgramStackCheck(vm_compile_t *c, int32_t limit) {
    if (limit < 0) {
        EmitJmpToFault(c, VM_FAULT_PROGRAM_STACK);
        return;
    }
    EmitHex("81 FE");   // cmp esi, limit
    Emit4(limit);
    EmitJccToFault(c, 0x87, VM_FAULT_PROGRAM_STACK);   // ja (unsigned: negatives too)
}

// Faults unless esi meets the entry requirement of instruction t.
static void EmitEntryCheck(vm_compile_t *c, int t) {
    EmitHex("81 FE");   // cmp esi, limit
    Emit4((int32_t)c->entry[t]);
    EmitJccToFault(c, 0x87, VM_FAULT_PROGRAM_STACK);
}

static void EmitLoadLocal(vm_compile_t *c, int reg, int32_t n, int width);

// Local n's value in register reg (0 eax, 1 ecx) without changing the flags.
static void EmitLoadLocalKeepFlags(vm_compile_t *c, int reg, int32_t n) {
    if (LocalDirect(c, n)) {
        Emit1(0x8B);   // mov reg, [esi + db + n]
        Emit1(0x86 | reg << 3);
        EmitAddr(c->vm->dataBase + n);
        return;
    }
    Emit1(0x9C);   // pushfd
    EmitLoadLocal(c, reg, n, 4);
    Emit1(0x9D);   // popfd
}

// On the way into t, which expects a local in a register: loads it unless register reg
// holds local n already. Returns the register loaded, or -1.
static int EmitEntryValue(vm_compile_t *c, int t, int reg, int32_t n) {
    int32_t v = c->entryValue[t];
    if (v < 0 || (n != VM_NO_LOCAL && reg == (v & 1) && n == v >> 1)) return -1;
    if (n != VM_NO_LOCAL && n == v >> 1)
        EmitHex(reg ? "8B C1" : "8B C8");   // mov eax, ecx or mov ecx, eax
    else
        EmitLoadLocalKeepFlags(c, v & 1, v >> 1);
    return v & 1;
}

// Before a compare that reads register busy, for a branch to t with register *reg holding
// local *n: t's local goes into its register now, where that leaves busy alone, so that
// nothing comes between the compare and the branch (the processor fuses the two).
static void EmitEntryValueBefore(vm_compile_t *c, int t, int busy, int *reg, int32_t *n) {
    int32_t v = c->entryValue[t];
    if (v < 0 || (v & 1) == busy || (*reg == (v & 1) && *n == v >> 1)) return;
    EmitEntryValue(c, t, *reg, *n);
    *reg = v & 1;
    *n = v >> 1;
}

// jcc (long form condition byte cc) or, with cc 0, jmp to instruction t, with register
// reg holding local n there (VM_NO_LOCAL: nothing known). Returns the register loaded on
// the way (on both ways of a branch), or -1.
static int EmitJumpTo(vm_compile_t *c, int cc, int t, int reg = 0, int32_t n = VM_NO_LOCAL) {
    int loaded = EmitEntryValue(c, t, reg, n);
    if (!EntryNeedsCheck(c, t)) {
        if (cc) {
            Emit1(0x0F);
            Emit1(cc);
        } else {
            Emit1(0xE9);
        }
        EmitRel32To(c->offsets[t]);
        return loaded;
    }
    if (cc) {
        Emit1((cc - 0x10) ^ 1);   // short jcc with the opposite condition
        Emit1(6 + 6 + 5);
    }
    EmitEntryCheck(c, t);
    Emit1(0xE9);
    EmitRel32To(c->offsets[t]);
    return loaded;
}

// After a call returns, esi is whatever the callee left: back within this region.
static void EmitAfterCall(vm_compile_t *c) {
    if (c->limit < 0) return;
    EmitHex("81 FE");
    Emit4(c->limit);
    EmitJccToFault(c, 0x87, VM_FAULT_PROGRAM_STACK);
}

// A local's value (width 1, 2, 4: zero-extended) in register reg (0 eax .. 3 ebx).
static void EmitLoadLocal(vm_compile_t *c, int reg, int32_t n, int width) {
    const char *op = width == 1 ? "0F B6" : width == 2 ? "0F B7" : "8B";
    if (LocalDirect(c, n)) {
        EmitHex(op);
        Emit1(0x86 | reg << 3);   // reg, [esi + db + n]
        EmitAddr(c->vm->dataBase + n);
        return;
    }
    Emit1(0x8D);   // lea reg, [esi + n]
    Emit1(0x86 | reg << 3);
    Emit4(n);
    Emit1(0x81);   // and reg, mask
    Emit1(0xE0 | reg);
    Emit4(c->vm->dataMask);
    EmitHex(op);
    Emit1(0x80 | reg << 3 | reg);   // reg, [reg + db]
    EmitAddr(c->vm->dataBase);
}

// "op eax, r/m32" (opcode bytes given) with the 32-bit variable that const n or local n
// addresses: straight from memory where the address needs no run-time masking.
// In register reg (0 eax, 1 ecx) rather than eax.
static void EmitWithVariable(vm_compile_t *c, const char *opcode, int op, int32_t n, int reg = 0) {
    if (op == OP_LOCAL && !LocalDirect(c, n)) {
        SpillThird(c);
        EmitLoadLocal(c, 3, n, 4);
        EmitHex(opcode);
        Emit1(0xC3 | reg << 3);   // op reg, ebx
        return;
    }
    EmitHex(opcode);
    if (op == OP_LOCAL) {
        Emit1(0x86 | reg << 3);   // op reg, [esi + db + n]
        EmitAddr(c->vm->dataBase + n);
    } else {
        Emit1(0x05 | reg << 3);   // op reg, [db + (n AND mask)]
        EmitAddr(c->vm->dataBase + (n & c->vm->dataMask));
    }
}

#define VM_WATCH_STUB 29   // the stub's length, below

// Subtracts the weight from ebp (the flags change, every other register stays); at zero
// or below the site's stub after the code restarts the count, and when the watchdog's
// flag is set calls the check; then it comes back. The flag is a load the loop does not
// pay for on every turn.
static void EmitWatchdogCheck(vm_compile_t *c, int weight) {
    int stub = c->watchStubBase + c->watchSites * VM_WATCH_STUB;
    c->watchSites++;
    const int shortForm = weight <= 127;
    if (!c->watch) {
        // The same length of no-operation.
        EmitHex(shortForm ? "66 0F 1F 84 00 00 00 00 00" : "66 0F 1F 84 00 00 00 00 00 0F 1F 00");
        return;
    }
    if (shortForm) {
        EmitHex("83 ED");   // sub ebp, weight
        Emit1(weight);
    } else {
        EmitHex("81 ED");
        Emit4(weight);
    }
    EmitHex("0F 8E");   // jle stub
    EmitRel32To(stub);
    if (vm_out.buffer) {
        int back = vm_out.length;
        vm_out.length = stub;
        Emit1(0xBD);   // mov ebp, period
        Emit4(VM_WATCH_PERIOD);
        EmitHex("83 3D");   // cmp dword [vm_watchdogFlag], 0
        EmitAddr(&vm_watchdogFlag);
        Emit1(0);
        EmitHex("0F 84");   // je back
        EmitRel32To(back);
        EmitHex("FF 15");   // call [vm_watchdogCell]
        EmitAddr(&vm_watchdogCell);
        Emit1(0xE9);   // jmp back
        EmitRel32To(back);
        if (vm_out.length != stub + VM_WATCH_STUB)
            Com_RaiseError(ERROR_FATAL, "VM_CompileX86: watchdog stub of %i bytes", vm_out.length - stub);
        vm_out.length = back;
    }
}

// A direct call's depth check, which is its look at the watchdog too: the timer sets the
// floor it compares with to the top of memory (vm_callFloor), so that the next call
// takes the site's stub; there the real floor decides between the depth fault and the
// watchdog's check, and the call goes on. Calls pay for no count of their own.
static void EmitCallFloorCheck(vm_compile_t *c) {
    int stub = c->watchStubBase + c->watchSites * VM_WATCH_STUB;
    c->watchSites++;
    EmitHex("3B 25");   // cmp esp, [vm_callFloor]
    EmitAddr(&vm_callFloor);
    EmitHex("0F 82");   // jb stub
    EmitRel32To(stub);
    if (vm_out.buffer) {
        int back = vm_out.length;
        vm_out.length = stub;
        EmitHex("3B 25");   // cmp esp, [stackFloor]
        EmitAddr(&vm_cs.stackFloor);
        EmitJccToFault(c, 0x82, VM_FAULT_CALL_DEPTH);   // jb
        EmitHex("FF 15");                               // call [vm_watchdogCell]
        EmitAddr(&vm_watchdogCell);
        Emit1(0xE9);   // jmp back, to the call
        EmitRel32To(back);
        if (vm_out.length > stub + VM_WATCH_STUB)
            Com_RaiseError(ERROR_FATAL, "VM_CompileX86: call stub of %i bytes", vm_out.length - stub);
        vm_out.length = back;
    }
}

// Makes the next site look at the flag: after work whose length the module chooses.
static void EmitWatchdogSoon(vm_compile_t *c) {
    EmitHex(c->watch ? "BD 01 00 00 00" : "0F 1F 44 00 00");   // mov ebp, 1
}

static void EmitHelperCall(void *function) {
    Emit1(0xBB);   // mov ebx, function
    EmitAddr(function);
    EmitHex("FF 15");   // call [vm_helperCell]
    EmitAddr(&vm_helperCell);
}

static void EmitFaultStubs(vm_compile_t *c) {
    for (int f = 1; f <= VM_FAULT_CALL_DEPTH; f++) {
        c->faultStub[f] = vm_out.length;
        EmitHex("83 E4 F0");   // and esp, -16
        EmitHex("83 EC 0C");   // sub esp, 12
        Emit1(0x68);           // push fault
        Emit4(f);
        EmitHex("FF 15");   // call [vm_faultCell]
        EmitAddr(&vm_faultCell);
    }
}

static int32_t Operand4(const byte *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// A constant or local followed by an instruction that uses it at once is emitted as one
// piece; the second instruction is never a marked target. Returns 1 when fused.
// Instruction i, a local whose operand is followed at pos by: local with the same
// offset, load 4, const, add or sub, store 4, none of them a target.
static int IsIncrement(vm_compile_t *c, const vm_header_t *h, int i, int pos) {
    if (i + 5 >= h->instructionCount) return 0;
    int32_t n = Operand4(c->code + pos - 4);
    int ops[5], at = pos;
    int32_t operands[5];
    for (int k = 0; k < 5; k++) {
        ops[k] = c->code[at];
        operands[k] = VM_OperandSize(ops[k]) == 4 ? Operand4(c->code + at + 1) : 0;
        if (c->marks[i + 1 + k]) return 0;
        at += 1 + VM_OperandSize(ops[k]);
    }
    return ops[0] == OP_LOCAL && operands[0] == n && ops[1] == OP_LOAD4 && ops[2] == OP_CONST &&
           (ops[3] == OP_ADD || ops[3] == OP_SUB) && ops[4] == OP_STORE4;
}

static int FirstOp(vm_compile_t *c, const vm_header_t *h, int t) {
    (void)h;
    return c->code[c->offsetsInCode[t]];
}

// An enter checks the program stack it was called with in two halves: its upper bound
// first (VM_ENTER_UPPER bytes), then, after the operand stack's check, the lower bound
// with the subtraction's own borrow. A direct call from code whose program stack is
// known to be low enough starts after the first half. Gives that bound, or 0 where the
// enter keeps one check after the subtraction.
#define VM_ENTER_UPPER 12
static uint32_t EnterUpperBound(vm_compile_t *c, int t) {
    if (c->code[c->offsetsInCode[t]] != OP_ENTER || c->alignBody[t]) return 0;
    const int32_t size = c->vm->dataMask + 1;
    const int32_t n = Operand4(c->code + c->offsetsInCode[t] + 1);
    if (n < 0 || n > size) return 0;
    const int32_t limit = c->region[t] >= 0 ? c->region[t] : size - 4;
    return (uint32_t)limit + (uint32_t)n;
}

// Instruction t, reached only by falling in, starts by using the top in a register.
static int TakesTheTop(vm_compile_t *c, const vm_header_t *h, int t) {
    if (t >= h->instructionCount || c->marks[t]) return 0;
    switch (c->code[c->offsetsInCode[t]]) {
    case OP_ADD:
    case OP_SUB:
    case OP_BAND:
    case OP_BOR:
    case OP_BXOR:
    case OP_ARG: return 1;
    default: return 0;
    }
}

// The immediate of a constant store: as wide as the store.
static void EmitStoreImmediate(int store, int32_t n) {
    if (store == OP_STORE1) {
        Emit1(n & 255);
    } else if (store == OP_STORE2) {
        Emit1(n & 255);
        Emit1((n >> 8) & 255);
    } else {
        Emit4(n);
    }
}

// const n, then a store of it through the address on top (in eax or in memory).
static void EmitConstantStore(vm_compile_t *c, int store, int32_t n) {
    const int32_t mask = c->vm->dataMask;
    int reg = 0;
    if (!c->eaxTop) {
        EmitStackMem(c, 0x8B, 3, 0);   // mov ebx, address
        reg = 3;
    }
    Emit1(0x81);   // and reg, mask with the store's alignment
    Emit1(0xE0 | reg);
    Emit4(store == OP_STORE1 ? mask : store == OP_STORE2 ? (mask & ~1) : (mask & ~3));
    if (store == OP_STORE2) Emit1(0x66);
    Emit1(store == OP_STORE1 ? 0xC6 : 0xC7);   // mov [reg + db], n
    Emit1(0x80 | reg);
    EmitAddr(c->vm->dataBase);
    EmitStoreImmediate(store, n);
    PopTop(c);
}

// A loop's test at instruction t that a jump back can repeat: a variable, then a
// variable or a constant, then an integer branch out, within the function that starts at
// funcStart, with no checks of its own. The branch's index in it (3 or 4), or 0.
static int LoopTestBranch(vm_compile_t *c, const vm_header_t *h, int t, int funcStart, int ops[5],
                          int32_t operands[5]) {
    if (t <= funcStart || t + 4 >= h->instructionCount) return 0;
    for (int k = 0, at = c->offsetsInCode[t]; k < 5; k++) {
        ops[k] = c->code[at];
        operands[k] = VM_OperandSize(ops[k]) == 4 ? Operand4(c->code + at + 1) : 0;
        at += 1 + VM_OperandSize(ops[k]);
        if (c->checks[t + k] || ops[k] == OP_ENTER) return 0;
    }
    if ((ops[0] != OP_LOCAL && ops[0] != OP_CONST) || ops[1] != OP_LOAD4) return 0;
    if ((ops[2] == OP_LOCAL || ops[2] == OP_CONST) && ops[3] == OP_LOAD4 && ops[4] >= OP_EQ && ops[4] <= OP_GEU)
        return 4;
    if (ops[2] == OP_CONST && ops[3] >= OP_EQ && ops[3] <= OP_GEU) return 3;
    return 0;
}

// Instruction cur's code expects local n in reg: its table entry (for computed jumps)
// becomes a stub after the code that loads it and goes on at cur's code.
static void EmitReloadStub(vm_compile_t *c, int reg, int32_t n) {
    int stub = c->reloadStubBase + c->reloadSites * VM_RELOAD_STUB;
    if (c->marks[c->cur] & VM_MARK_RELOAD)
        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: two reload stubs at instruction %i", c->cur);
    c->marks[c->cur] |= VM_MARK_RELOAD;
    c->reloadSites++;
    if (!vm_out.buffer) return;
    int back = c->offsets[c->cur], at = vm_out.length;
    vm_out.length = stub;
    Emit1(0x8B);   // mov reg, [esi + db + n]
    Emit1(0x86 | reg << 3);
    EmitAddr(c->vm->dataBase + n);
    Emit1(0xE9);   // jmp back
    EmitRel32To(back);
    vm_out.length = at;
    // The table entry becomes the stub once the code is emitted (VM_ReloadEntries).
}

// Table entries of the instructions with reload stubs, in the order they were emitted.
static void VM_ReloadEntries(vm_compile_t *c, const vm_header_t *h) {
    for (int i = 0, k = 0; i < h->instructionCount; i++)
        if (c->marks[i] & VM_MARK_RELOAD) c->offsets[i] = c->reloadStubBase + k++ * VM_RELOAD_STUB;
}

// A jump back to such a test repeats it here and branches back into the loop's body,
// saving the jump: the test's code leaves the stack settled and in memory at the body,
// as this does.
static int EmitLoopTest(vm_compile_t *c, const vm_header_t *h, int t) {
    static const byte jcc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};
    int ops[5];
    int32_t operands[5];
    int branch = LoopTestBranch(c, h, t, c->funcStart, ops, operands);
    if (!branch) return 0;
    // The loop's variable was just stored from a register (i++ closes most loops). Only
    // computed jumps arrive here otherwise: they come through a stub that loads it.
    int reg = 0;
    if (ops[0] == OP_LOCAL && c->knownAt == c->cur && !(c->marks[c->cur] & ~(VM_MARK_STATEMENT | VM_MARK_RELOAD)) &&
        c->knownLocal == operands[0]) {
        reg = c->knownReg;
        if (c->marks[c->cur]) EmitReloadStub(c, reg, operands[0]);
    } else if (ops[0] == OP_LOCAL)
        EmitLoadLocal(c, 0, operands[0], 4);
    else {
        EmitHex("8B 05");   // mov eax, [db + (a AND mask)]
        EmitAddr(c->vm->dataBase + (operands[0] & c->vm->dataMask));
    }
    int32_t held = ops[0] == OP_LOCAL ? operands[0] : VM_NO_LOCAL;
    int bodyReg = reg;
    int32_t bodyHeld = held;
    EmitEntryValueBefore(c, t + branch + 1, reg, &bodyReg, &bodyHeld);
    if (branch == 4) {
        EmitWithVariable(c, "3B", ops[2], operands[2], reg);
    } else if (operands[2] == 0) {
        Emit1(0x85);   // test reg, reg
        Emit1(0xC0 | reg << 3 | reg);
    } else {
        Emit1(0x81);   // cmp reg, m
        Emit1(0xF8 | reg);
        Emit4(operands[2]);
    }
    int cc = jcc[ops[branch] - OP_EQ];
    if (EmitJumpTo(c, cc ^ 1, t + branch + 1, bodyReg, bodyHeld) == reg) held = VM_NO_LOCAL;   // the test fails: on with the body
    EmitJumpTo(c, 0, operands[branch], reg, held);   // it holds: where the loop's branch goes
    return 1;
}

static int EmitFused(vm_compile_t *c, const vm_header_t *h, int op, int32_t n, int next, int32_t nextN, int afterNext) {
    vm_t *vm = c->vm;
    const int32_t mask = vm->dataMask;
    byte *const db = vm->dataBase;
    if (op == OP_LOCAL) {
        if (next != OP_LOAD1 && next != OP_LOAD2 && next != OP_LOAD4) return 0;
        PushTop(c);
        int32_t v = c->entryValue[c->cur];
        if (next == OP_LOAD4 && v >= 0 && v >> 1 == n && !c->eaxTop) {
            if (v & 1) EmitHex("8B C1");   // mov eax, ecx: it came in there
        } else {
            EmitLoadLocal(c, 0, n, next == OP_LOAD1 ? 1 : next == OP_LOAD2 ? 2 : 4);
        }
        c->eaxTop = 1;
        if (next == OP_LOAD4) {
            c->topLocalAt = c->cur + 2;
            c->topLocal = n;
        }
        return 1;
    }
    switch (next) {
    case OP_ADD:
    case OP_SUB:
    case OP_BAND:
    case OP_BOR:
    case OP_BXOR: {
        static const byte modrm[] = {0x07, 0x2F, 0, 0, 0, 0, 0, 0, 0x27, 0x0F, 0x37};
        TopToEax(c);
        Emit1(0x81);   // op eax, n
        Emit1(0xC0 | (modrm[next - OP_ADD] & 0x38));
        Emit4(n);
        return 1;
    }
    case OP_LSH:
        if (n >= 1 && n <= 3 && c->cur + 3 < h->instructionCount && !c->marks[c->cur + 2] && !c->marks[c->cur + 3] &&
            c->code[c->offsetsInCode[c->cur + 2]] == OP_CONST && c->code[c->offsetsInCode[c->cur + 3]] == OP_ADD) {
            // An element's address: index shifted, array added, in one lea.
            TopToEax(c);
            Emit1(0x8D);   // lea eax, [eax * 2^n + array]
            Emit1(0x04);
            Emit1(n << 6 | 0x05);
            Emit4(Operand4(c->code + c->offsetsInCode[c->cur + 2] + 1));
            c->consumed = 2;
            return 1;
        }
        [[fallthrough]];
    case OP_RSHI:
    case OP_RSHU:
        TopToEax(c);
        Emit1(0xC1);   // shift eax, n
        Emit1(next == OP_LSH ? 0xE0 : next == OP_RSHI ? 0xF8 : 0xE8);
        Emit1(n & 31);
        return 1;
    case OP_MULI:
    case OP_MULU:
        TopToEax(c);
        EmitHex("69 C0");   // imul eax, eax, n
        Emit4(n);
        return 1;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
        // The address is a constant: masked here, in the instruction that uses it.
        PushTop(c);
        EmitHex(next == OP_LOAD1 ? "0F B6 05" : next == OP_LOAD2 ? "0F B7 05" : "8B 05");
        EmitAddr(db + (n & mask));
        c->eaxTop = 1;
        return 1;
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
        if (c->storeLocal[c->cur + 1] != VM_NO_LOCAL) {
            int32_t at = c->storeLocal[c->cur + 1] & (next == OP_STORE1 ? ~0 : next == OP_STORE2 ? ~1 : ~3);
            Flush(c);
            EmitHex(next == OP_STORE1 ? "C6 86" : next == OP_STORE2 ? "66 C7 86" : "C7 86");
            EmitAddr(db + at);   // mov [esi + db + n], n
            EmitStoreImmediate(next, n);
            Move(c, -4);
            return 1;
        }
        EmitConstantStore(c, next, n);
        return 1;
    case OP_EQ:
    case OP_NE:
    case OP_LTI:
    case OP_LEI:
    case OP_GTI:
    case OP_GEI:
    case OP_LTU:
    case OP_LEU:
    case OP_GTU:
    case OP_GEU:
    case OP_CALL:
    case OP_JUMP: break;
    default: return 0;
    }
    switch (next) {
    case OP_EQ:
    case OP_NE:
    case OP_LTI:
    case OP_LEI:
    case OP_GTI:
    case OP_GEI:
    case OP_LTU:
    case OP_LEU:
    case OP_GTU:
    case OP_GEU: {
        static const byte jcc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};
        TopToEax(c);
        SpillCached(c);   // the branch's targets find the rest in memory
        c->eaxTop = 0;
        Move(c, -4);
        SyncEdi(c);
        if (nextN <= c->cur) EmitWatchdogCheck(c, WatchWeight(c->cur + 1, nextN));
        int32_t held = c->topLocalAt == c->cur ? c->topLocal : VM_NO_LOCAL;
        int carriedReg = 0;
        int32_t carried = held;
        EmitEntryValueBefore(c, nextN, 0, &carriedReg, &carried);
        if (n == 0) {
            EmitHex("85 C0");   // test eax, eax: the flags of cmp eax, 0
        } else {
            Emit1(0x3D);   // cmp eax, n
            Emit4(n);
        }
        if (EmitJumpTo(c, jcc[next - OP_EQ], nextN, carriedReg, carried) != 0 && held != VM_NO_LOCAL) {
            c->knownAt = c->cur + 2;   // on the way on, eax still holds the local
            c->knownReg = 0;
            c->knownLocal = held;
        }
        return 1;
    }
    case OP_CALL: {
        // A call of a known function goes there directly; system calls take the bridge.
        if (n < 0 || n >= h->instructionCount) return 0;
        Settle(c);
        if (c->limit < 0) EmitProgramStackCheck(c, vm->dataMask + 1 - 8);
        if (EntryNeedsCheck(c, n)) EmitEntryCheck(c, n);
        if (FirstOp(c, h, n) != OP_ENTER) EmitOpStackCheck(c);   // only an enter checks on arrival
        EmitHex("C7 86");                                        // mov dword [esi + db], position after the call
        EmitAddr(db);
        Emit4(afterNext);
        // The call depth is bounded by the host stack its return addresses take.
        // The call depth is bounded by the host stack its return addresses take.
        EmitEntryValue(c, n, 0, VM_NO_LOCAL);
        EmitCallFloorCheck(c);
        // Past the upper half of the enter's check when esi is known to meet it.
        const uint32_t bound = EnterUpperBound(c, n);
        const uint32_t known = c->limit >= 0 ? (uint32_t)c->limit : (uint32_t)(vm->dataMask + 1 - 8);
        Emit1(0xE8);   // call the function
        EmitRel32To(c->offsets[n] + (bound && known <= bound ? VM_ENTER_UPPER : 0));
        EmitAfterCall(c);
        // Every leave hands back a copy of its result in eax: an instruction that uses
        // the top at once takes it from there, not from a store just made.
        if (TakesTheTop(c, h, c->cur + 2)) c->eaxTop = 1;
        return 1;
    }
    case OP_JUMP:
        // A constant target is checked now; the target is marked and checks the stack.
        Settle(c);
        if (n < 0 || n >= h->instructionCount) {
            EmitJmpToFault(c, VM_FAULT_JUMP_TARGET);
        } else {
            if (n <= c->cur) {
                // A jump back that repeats the loop's test leaves its look at the flag to
                // the body it branches to: beside the test's own compare and branch it
                // costs more.
                if (EmitLoopTest(c, h, n)) return 1;
                EmitWatchdogCheck(c, WatchWeight(c->cur + 1, n));
            }
            if (c->knownAt == c->cur && !(c->knownReg == 1 && c->checks[c->cur]))   // the stack check takes ecx
                EmitJumpTo(c, 0, n, c->knownReg, c->knownLocal);
            else
                EmitJumpTo(c, 0, n);
        }
        return 1;
    default: return 0;
    }
}

// Emits the whole module; the sizing pass (no buffer) fills the offsets.
static void VM_EmitModule(vm_compile_t *c, const vm_header_t *h) {
    vm_t *vm = c->vm;
    const int32_t size = vm->dataMask + 1;
    const int32_t mask = vm->dataMask;
    byte *const db = vm->dataBase;
    vm_out.length = 0;
    c->enterN = 0;
    c->funcStart = 0;
    c->knownAt = -1;
    c->topLocalAt = -1;
    c->eaxTop = 0;
    c->cached = 0;
    c->disp = 0;
    c->watchSites = 0;
    c->reloadSites = 0;
    for (int i = 0; i < h->instructionCount; i++) c->marks[i] &= ~VM_MARK_RELOAD;
    EmitFaultStubs(c);

    int pos = 0;
    for (int i = 0; i < h->instructionCount; i++) {
        if (c->marks[i] || c->disp > 96 || c->disp < -96) Settle(c);   // branches arrive with the stack in memory
        if (vm_out.buffer && vm_out.length + VM_MAX_EMIT > vm_out.capacity)
            Com_RaiseError(ERROR_FATAL, "VM_CompileX86: maxLength exceeded");
        // A loop's body starts on a 16-byte boundary. After a jump (a loop tested at its
        // bottom) the padding is never run; after the test at a loop's top it runs once
        // as the loop starts.
        if (c->marks[i] & 1 && i > 0 && c->code[c->offsetsInCode[i - 1]] == OP_JUMP)
            while (vm_out.length & 15) Emit1(0xCC);
        else if (c->alignBody[i])
            EmitNops(-vm_out.length & 15);
        const int32_t entryValue = c->entryValue[i];
        if (entryValue >= 0 && i > 0) {
            // Falling in: the local into its register unless the code before left it there.
            int prev = c->code[c->offsetsInCode[i - 1]];
            int reg = entryValue & 1;
            if (prev != OP_JUMP && prev != OP_LEAVE &&
                !(c->knownAt == i && c->knownReg == reg && c->knownLocal == entryValue >> 1)) {
                Emit1(0x8B);   // mov reg, [esi + db + n]
                Emit1(0x86 | reg << 3);
                EmitAddr(db + (entryValue >> 1));
                if (c->knownReg == reg) c->knownAt = -1;
            }
        }
        if (vm_out.buffer && vm_out.length != c->offsets[i])
            Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i);
        c->offsets[i] = vm_out.length;
        int op = c->code[pos];
        int32_t n = 0;
        int operandSize = VM_OperandSize(op);
        if (operandSize == 4)
            n = Operand4(c->code + pos + 1);
        else if (operandSize == 1)
            n = c->code[pos + 1];
        pos += 1 + operandSize;
        c->limit = c->region[i];
        c->cur = i;
        if (c->alignBody[i]) EmitWatchdogCheck(c, c->alignBody[i]);   // for the jumps back to the loop's test
        if (entryValue >= 0) EmitReloadStub(c, entryValue & 1, entryValue >> 1);   // for computed jumps and calls
        if (op == OP_ENTER) {
            c->enterN = n;
            c->funcStart = i;
            if (const uint32_t bound = EnterUpperBound(c, i)) {
                EmitHex("81 FE");   // cmp esi, bound
                Emit4((int32_t)bound);
                EmitJccToFault(c, 0x87, VM_FAULT_PROGRAM_STACK);   // ja
                if (vm_out.length != c->offsets[i] + VM_ENTER_UPPER)
                    Com_RaiseError(ERROR_FATAL, "VM_CompileX86: enter's first check at instruction %i", i);
            }
        } else if (i == 0 && c->limit >= 0)
            EmitEntryCheck(c, 0);

        if (c->checks[i]) EmitOpStackCheck(c);

        // local n, local n, load 4, const k, add or sub, store 4: one update of the variable.
        if (op == OP_LOCAL && IsIncrement(c, h, i, pos)) {
            int ops[5], at = pos, plain = 1;
            int32_t operands[5];
            for (int k = 0; k < 5; k++) {
                ops[k] = c->code[at];
                operands[k] = VM_OperandSize(ops[k]) == 4 ? Operand4(c->code + at + 1) : 0;
                plain = plain && !c->marks[i + 1 + k];
                at += 1 + VM_OperandSize(ops[k]);
            }
            if (plain && ops[0] == OP_LOCAL && operands[0] == n && ops[1] == OP_LOAD4 && ops[2] == OP_CONST &&
                (ops[3] == OP_ADD || ops[3] == OP_SUB) && ops[4] == OP_STORE4) {
                int start = vm_out.length;
                if (c->aligned && LocalDirect(c, n) && (n & 3) == 0) {
                    // Through a register, not a read-modify-write of memory: the loop
                    // variable's next load then takes the stored register straight.
                    EmitHex("8B 8E");   // mov ecx, [esi + db + n]
                    EmitAddr(db + n);
                    EmitHex(ops[3] == OP_ADD ? "81 C1" : "81 E9");   // add or sub ecx, k
                    Emit4(operands[2]);
                    EmitHex("89 8E");   // mov [esi + db + n], ecx
                    EmitAddr(db + n);
                    c->knownAt = i + 6;
                    c->knownReg = 1;
                    c->knownLocal = n;
                } else {
                    SpillCached(c);                                  // edx is needed
                    EmitLoadLocal(c, 1, n, 4);                       // ecx (eax may hold the top)
                    EmitHex(ops[3] == OP_ADD ? "81 C1" : "81 E9");   // add or sub ecx, k
                    Emit4(operands[2]);
                    EmitHex("8D 96");   // lea edx, [esi + n]
                    Emit4(n);
                    EmitHex("81 E2");   // and edx, mask, with the store's alignment
                    Emit4(vm->dataMask & ~3);
                    EmitHex("89 8A");   // mov [edx + db], ecx
                    EmitAddr(db);
                }
                for (int k = 1; k <= 5; k++) {
                    if (vm_out.buffer && start != c->offsets[i + k])
                        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i + k);
                    c->offsets[i + k] = start;
                }
                i += 5;
                pos = at;
                continue;
            }
        }

        // A byte or half word loaded and at once sign-extended: one load.
        if ((op == OP_LOAD1 || op == OP_LOAD2) && i + 1 < h->instructionCount && !c->marks[i + 1] &&
            c->code[pos] == (op == OP_LOAD1 ? OP_SEX8 : OP_SEX16)) {
            int start = vm_out.length;
            TopToEax(c);
            EmitHex("25");   // and eax, mask
            Emit4(mask);
            EmitHex(op == OP_LOAD1 ? "0F BE 80" : "0F BF 80");   // movsx eax, [eax + db]
            EmitAddr(db);
            if (vm_out.buffer && start != c->offsets[i + 1])
                Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i + 1);
            c->offsets[i + 1] = start;
            i++;
            pos++;
            continue;
        }

        // A variable loaded and at once compared with the value below it.
        if ((op == OP_CONST || op == OP_LOCAL) && i + 2 < h->instructionCount && !c->marks[i + 1] && !c->marks[i + 2] &&
            c->code[pos] == OP_LOAD4 && c->code[pos + 1] >= OP_EQ && c->code[pos + 1] <= OP_GEU) {
            static const byte jcc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};
            int cmp = c->code[pos + 1];
            int32_t target = Operand4(c->code + pos + 2);
            int start = vm_out.length;
            TopToEax(c);
            SpillCached(c);
            c->eaxTop = 0;
            Move(c, -4);
            SyncEdi(c);   // before the compare: it changes the flags
            if (target <= i) EmitWatchdogCheck(c, WatchWeight(i + 2, target));
            int32_t held = c->topLocalAt == i ? c->topLocal : VM_NO_LOCAL;
            int carriedReg = 0;
            int32_t carried = held;
            EmitEntryValueBefore(c, target, 0, &carriedReg, &carried);
            EmitWithVariable(c, "3B", op, n);   // cmp eax, variable
            if (EmitJumpTo(c, jcc[cmp - OP_EQ], target, carriedReg, carried) != 0 && held != VM_NO_LOCAL) {
                c->knownAt = i + 3;   // on the way on, eax still holds the local
                c->knownReg = 0;
                c->knownLocal = held;
            }
            for (int k = 1; k <= 2; k++) {
                if (vm_out.buffer && start != c->offsets[i + k])
                    Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i + k);
                c->offsets[i + k] = start;
            }
            i += 2;
            pos += 1 + 5;
            continue;
        }

        // A variable loaded and at once combined with the value below it: no push, no pop.
        if ((op == OP_CONST || op == OP_LOCAL) && i + 2 < h->instructionCount && !c->marks[i + 1] && !c->marks[i + 2] &&
            c->code[pos] == OP_LOAD4) {
            int binop = c->code[pos + 1];
            // op eax, variable
            static const char *const onTop[] = {"03", "2B", 0, 0, 0, 0, "0F AF", "0F AF", "23", "0B", "33"};
            if (binop >= OP_ADD && binop <= OP_BXOR && onTop[binop - OP_ADD]) {
                int start = vm_out.length;
                TopToEax(c);
                EmitWithVariable(c, onTop[binop - OP_ADD], op, n);
                for (int k = 1; k <= 2; k++) {
                    if (vm_out.buffer && start != c->offsets[i + k])
                        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i + k);
                    c->offsets[i + k] = start;
                }
                i += 2;
                pos += 2;
                continue;
            }
        }

        if ((op == OP_CONST || op == OP_LOCAL) && i + 1 < h->instructionCount && !c->marks[i + 1]) {
            int next = c->code[pos];
            int nextSize = VM_OperandSize(next);
            int32_t nextN = nextSize == 4 ? Operand4(c->code + pos + 1) : 0;
            int start = vm_out.length;
            c->consumed = 0;
            if (EmitFused(c, h, op, n, next, nextN, pos + 1 + nextSize)) {
                // The consumed instructions have no code of their own; a computed jump to
                // one (it is no marked target) lands on the group.
                pos += 1 + nextSize;
                for (int k = 0; k <= c->consumed; k++) {
                    i++;
                    if (k) pos += 1 + VM_OperandSize(c->code[pos]);
                    if (vm_out.buffer && start != c->offsets[i])
                        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i);
                    c->offsets[i] = start;
                }
                continue;
            }
        }

        const int topInEax = c->eaxTop;   // still there after the settling below
        switch (op) {
        case OP_UNDEF:
        case OP_BREAK:
        case OP_ENTER:
        case OP_POP:
        case OP_JUMP:
        case OP_EQ:
        case OP_NE:
        case OP_LTI:
        case OP_LEI:
        case OP_GTI:
        case OP_GEI:
        case OP_LTU:
        case OP_LEU:
        case OP_GTU:
        case OP_GEU:
        case OP_LOAD1:
        case OP_LOAD2:
        case OP_LOAD4:
        case OP_STORE1:
        case OP_STORE2:
        case OP_STORE4:
        case OP_ARG:
        case OP_ADD:
        case OP_SUB:
        case OP_BAND:
        case OP_BOR:
        case OP_BXOR:
        case OP_MULI:
        case OP_MULU:
        case OP_LSH:
        case OP_RSHI:
        case OP_RSHU:
        case OP_CONST:
        case OP_LOCAL:
        case OP_PUSH:
        case OP_SEX8:
        case OP_SEX16:
        case OP_NEGI:
        case OP_BCOM: break;
        default: Settle(c);   // the rest works on the stack in memory
        }

        switch (op) {
        case OP_UNDEF:
        case OP_BREAK: break;
        case OP_ENTER:
            EmitHex("81 EE");   // sub esi, n
            Emit4(n);
            if (EnterUpperBound(c, i))
                EmitJccToFault(c, 0x82, VM_FAULT_PROGRAM_STACK);   // jb: below 0
            else
                EmitProgramStackCheck(c, c->limit >= 0 ? c->limit : size - 4);
            break;
        case OP_LEAVE:
            EmitOpStackCheck(c);
            // A copy of the result in eax, for the caller's next instruction.
            if (!topInEax) EmitStackMem(c, 0x8B, 0, 0);   // mov eax, [edi]
            EmitHex("81 C6");   // add esi, n
            Emit4(n);
            Emit1(0xC3);   // ret
            break;
        case OP_CALL:
            if (c->limit < 0) EmitProgramStackCheck(c, size - 8);
            EmitWatchdogCheck(c, VM_WATCH_HEAVY);
            EmitHex("C7 86");   // mov dword [esi + db], position of the next instruction
            EmitAddr(db);
            Emit4(pos);
            Emit1(0xB9);   // mov ecx, state
            EmitAddr(&vm_cs);
            EmitHex("FF 15");   // call [vm_bridgeCell]
            EmitAddr(&vm_bridgeCell);
            EmitAfterCall(c);
            break;
        case OP_PUSH:
            Flush(c);
            Move(c, 4);
            break;
        case OP_POP:
            PopTop(c);
            break;
        case OP_CONST:
            PushTop(c);
            Emit1(0xB8);   // mov eax, n
            Emit4(n);
            c->eaxTop = 1;
            break;
        case OP_LOCAL:
            if (c->elide[i]) {   // its store knows the address
                Flush(c);
                Move(c, 4);
                break;
            }
            PushTop(c);
            EmitHex("8D 86");         // lea eax, [esi + n]
            Emit4(n);
            c->eaxTop = 1;
            break;
        case OP_JUMP:
            EmitOpStackCheck(c);
            TopToEax(c);
            SpillCached(c);
            c->eaxTop = 0;
            Move(c, -4);
            SyncEdi(c);
            EmitWatchdogCheck(c, VM_WATCH_HEAVY);   // it may land anywhere
            Emit1(0x3D);   // cmp eax, count
            Emit4(h->instructionCount);
            EmitJccToFault(c, 0x83, VM_FAULT_JUMP_TARGET);   // jae
            EmitHex("3B 34 85");                             // cmp esi, [entry + eax * 4]
            EmitAddr(c->entryHost);
            EmitJccToFault(c, 0x87, VM_FAULT_PROGRAM_STACK);
            EmitHex("FF 24 85");   // jmp [table + eax * 4]
            EmitAddr(vm->instructionPointers);
            break;
        case OP_EQ:
        case OP_NE:
        case OP_LTI:
        case OP_LEI:
        case OP_GTI:
        case OP_GEI:
        case OP_LTU:
        case OP_LEU:
        case OP_GTU:
        case OP_GEU: {
            static const byte jcc[] = {0x84, 0x85, 0x8C, 0x8E, 0x8F, 0x8D, 0x82, 0x86, 0x87, 0x83};
            TopToEax(c);
            SpillThird(c);   // the branch's targets find the rest in memory
            SecondToEdx(c);
            c->cached = 0;
            c->eaxTop = 0;
            Move(c, -8);
            SyncEdi(c);
            if (n <= i) EmitWatchdogCheck(c, WatchWeight(i, n));
            int carriedReg = 0;
            int32_t carried = VM_NO_LOCAL;
            EmitEntryValueBefore(c, n, 0, &carriedReg, &carried);
            EmitHex("3B D0");   // cmp edx, eax
            EmitJumpTo(c, jcc[op - OP_EQ], n, carriedReg, carried);
            break;
        }
        case OP_EQF:
        case OP_NEF:
        case OP_LTF:
        case OP_LEF:
        case OP_GTF:
        case OP_GEF: {
            // x87 compare: with NaN operands 21, 23 and 24 are taken, 22, 25 and 26 are not.
            static const byte test[] = {0x40, 0x40, 0x01, 0x41, 0x41, 0x01};
            static const byte jcc[] = {0x85, 0x84, 0x85, 0x85, 0x84, 0x84};
            if (n <= i) EmitWatchdogCheck(c, WatchWeight(i, n));
            EmitHex("83 EF 08");
            EmitHex("D9 47 04");   // fld second
            EmitHex("D8 5F 08");   // fcomp top
            EmitHex("DF E0");      // fnstsw ax
            EmitHex("F6 C4");      // test ah, m
            Emit1(test[op - OP_EQF]);
            EmitJumpTo(c, jcc[op - OP_EQF], n);
            break;
        }
        case OP_LOAD1:
        case OP_LOAD2:
        case OP_LOAD4:
            TopToEax(c);
            EmitHex("25");   // and eax, mask
            Emit4(mask);
            EmitHex(op == OP_LOAD1 ? "0F B6 80" : op == OP_LOAD2 ? "0F B7 80" : "8B 80");
            EmitAddr(db);   // eax = [eax + db]
            break;
        case OP_STORE1:
        case OP_STORE2:
        case OP_STORE4:
            TopToEax(c);
            if (c->storeLocal[i] != VM_NO_LOCAL) {
                int32_t at = c->storeLocal[i] & (op == OP_STORE1 ? ~0 : op == OP_STORE2 ? ~1 : ~3);
                EmitHex(op == OP_STORE1 ? "88 86" : op == OP_STORE2 ? "66 89 86" : "89 86");
                EmitAddr(db + at);   // [esi + db + n], eax
                if (op == OP_STORE4 && !c->cached) {   // eax stays (nothing moves up into it)
                    c->knownAt = i + 1;
                    c->knownReg = 0;
                    c->knownLocal = at;
                }
                PopTwo(c);
                break;
            }
            SecondToEdx(c);     // the address
            EmitHex("81 E2");   // and edx, mask with the store's alignment
            Emit4(op == OP_STORE1 ? mask : op == OP_STORE2 ? (mask & ~1) : (mask & ~3));
            EmitHex(op == OP_STORE1 ? "88 82" : op == OP_STORE2 ? "66 89 82" : "89 82");
            EmitAddr(db);   // [edx + db], eax
            PopTwo(c);
            break;
        case OP_ARG:
            if (c->limit < 0) EmitProgramStackCheck(c, size - 4 - n);
            TopToEax(c);
            EmitHex("89 86");   // mov [esi + db + n], eax
            EmitAddr(db + n);
            PopTop(c);
            break;
        case OP_BLOCK_COPY:
            EmitHex("8B 47 FC");   // eax = destination (second)
            EmitHex("8B 0F");      // ecx = source (top)
            Emit1(0xBA);           // edx = n
            Emit4(n);
            EmitHex("83 EF 08");
            EmitHelperCall((void *)VM_CompiledBlockCopy);
            EmitWatchdogSoon(c);
            break;
        case OP_SEX8:
            TopToEax(c);
            EmitHex("0F BE C0");   // movsx eax, al
            break;
        case OP_SEX16:
            TopToEax(c);
            EmitHex("0F BF C0");   // movsx eax, ax
            break;
        case OP_NEGI:
            TopToEax(c);
            EmitHex("F7 D8");   // neg eax
            break;
        case OP_ADD:
        case OP_BAND:
        case OP_BOR:
        case OP_BXOR: {
            static const byte opcode[] = {0x03, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x0B, 0x33};
            TopToEax(c);
            if (!c->cached) {
                EmitStackMem(c, opcode[op - OP_ADD], 0, -4);   // op eax, [second]
            } else {
                Emit1(opcode[op - OP_ADD]);   // op eax, edx
                Emit1(0xC2);
            }
            MergeSecond(c);
            break;
        }
        case OP_SUB:
            TopToEax(c);
            if (!c->cached) {
                EmitHex("F7 D8");             // neg eax
                EmitStackMem(c, 0x03, 0, -4);   // add eax, [second]
            } else {
                EmitHex("2B D0");   // sub edx, eax
                EmitHex("8B C2");   // mov eax, edx
            }
            MergeSecond(c);
            break;
        case OP_DIVI:
        case OP_MODI:
            // The processor faults on x / 0 and INT_MIN / -1: divisors 0 and -1 go to the helper.
            EmitHex("8B 47 FC");   // mov eax, second
            EmitHex("8B 0F");      // mov ecx, top
            EmitHex("8D 51 01");   // lea edx, [ecx + 1]
            EmitHex("83 FA 01");   // cmp edx, 1
            EmitHex("76 05");      // jbe slow
            EmitHex("99 F7 F9");   // cdq; idiv ecx
            EmitHex(op == OP_DIVI ? "EB 0B" : "EB 0D");
            EmitHelperCall(op == OP_DIVI ? (void *)VM_CompiledDivI : (void *)VM_CompiledModI);
            if (op == OP_MODI) EmitHex("89 C2");   // mov edx, eax
            EmitHex(op == OP_DIVI ? "89 47 FC" : "89 57 FC");
            EmitHex("83 EF 04");
            break;
        case OP_DIVU:
        case OP_MODU:
            EmitHex("8B 47 FC");
            EmitHex("8B 0F");
            EmitHex("85 C9");         // test ecx, ecx
            EmitHex("74 06");         // jz slow
            EmitHex("33 D2 F7 F1");   // xor edx, edx; div ecx
            EmitHex(op == OP_DIVU ? "EB 0B" : "EB 0D");
            EmitHelperCall(op == OP_DIVU ? (void *)VM_CompiledDivU : (void *)VM_CompiledModU);
            if (op == OP_MODU) EmitHex("89 C2");
            EmitHex(op == OP_DIVU ? "89 47 FC" : "89 57 FC");
            EmitHex("83 EF 04");
            break;
        case OP_MULI:
        case OP_MULU:
            TopToEax(c);
            SecondToEdx(c);
            EmitHex("0F AF C2");   // imul eax, edx
            MergeSecond(c);
            break;
        case OP_BCOM:
            TopToEax(c);
            EmitHex("F7 D0");   // not eax
            break;
        case OP_LSH:
        case OP_RSHI:
        case OP_RSHU:
            TopToEax(c);
            EmitHex("8B C8");   // ecx = count
            SecondToEdx(c);
            EmitHex("8B C2");   // eax = second
            EmitHex(op == OP_LSH ? "D3 E0" : op == OP_RSHI ? "D3 F8" : "D3 E8");
            MergeSecond(c);
            break;
        // Float arithmetic in SSE, rounded to single precision like the interpreter's.
        case OP_NEGF:
            EmitHex("81 37");   // xor dword [edi], sign bit
            Emit4((int32_t)0x80000000u);
            break;
        case OP_ADDF:
        case OP_SUBF:
        case OP_DIVF:
        case OP_MULF: {
            static const byte sse[] = {0x58, 0x5C, 0x5E, 0x59};
            EmitHex("F3 0F 10 47 FC");   // movss xmm0, second
            Emit1(0xF3);
            Emit1(0x0F);
            Emit1(sse[op - OP_ADDF]);
            Emit1(0x07);                 // op xmm0, top
            EmitHex("F3 0F 11 47 FC");   // movss second, xmm0
            EmitHex("83 EF 04");
            break;
        }
        case OP_CVIF:
            EmitHex("F3 0F 2A 07");   // cvtsi2ss xmm0, [edi]
            EmitHex("F3 0F 11 07");
            break;
        case OP_CVFI:
            EmitHex("F3 0F 2C 07");   // cvttss2si eax, [edi]
            EmitHex("89 07");
            break;
        default:
            // Refused by the validation before compiling.
            Com_RaiseError(ERROR_DROP, "VM_CompileX86: bad opcode %i at offset %i", op, pos);
        }
    }
    // Running off the end of the code is a fault, not a jump into whatever follows.
    EmitJmpToFault(c, VM_FAULT_PC_RANGE);
    // The watchdog's stubs follow; the second pass wrote them in place.
    if (vm_out.buffer && vm_out.length != c->watchStubBase)
        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at the end of the code");
    c->watchStubBase = vm_out.length;
    vm_out.length += c->watchSites * VM_WATCH_STUB;
    if (vm_out.buffer && vm_out.length != c->reloadStubBase)
        Com_RaiseError(ERROR_FATAL, "VM_CompileX86: passes disagree at the end of the code");
    c->reloadStubBase = vm_out.length;
    vm_out.length += c->reloadSites * VM_RELOAD_STUB;
}

// ---------------------------------------------------------------- compile and run

// The entry requirements follow the code in the same mapping.
static int VM_EntryTableOffset(int codeLength) { return (codeLength + VM_MAX_EMIT + 15) & ~15; }

// The compiler's scratch, one temporary block of the hunk: the bytecode position of each
// instruction, then room for the check analysis (two words and two bytes an
// instruction) that the regions, entry limits and store offsets (three words) take over,
// then the marks, checks and elided locals (a byte each), then the entry values (a word),
// then the bodies to align (a byte).
struct vm_scratch_layout_t {
    int64_t offsetsInCode, shared, marks, checks, elide, entryValue, alignBody, total;
};

static vm_scratch_layout_t VM_ScratchLayout(int count) {
    vm_scratch_layout_t l;
    int64_t n = count;
    int64_t analysis = n * 10, regions = (n + 1) * 8 + n * 4;
    l.offsetsInCode = 0;
    l.shared = n * 4;
    l.marks = l.shared + (analysis > regions ? analysis : regions);
    l.checks = l.marks + n + 2;
    l.elide = l.checks + n + 2;
    l.entryValue = (l.elide + n + 3) & ~3;
    l.alignBody = l.entryValue + n * 4;
    l.total = l.alignBody + n * 4;
    return l;
}

int64_t VM_CompileScratchBytes(int instructionCount) {
    // With the temporary block's header and rounding.
    return VM_ScratchLayout(instructionCount).total + 64;
}

int VM_CompileX86(vm_t *vm, const vm_header_t *h, char *errorText, int size) {
    vm_compile_t c;
    memset(&c, 0, sizeof(c));
    c.vm = vm;
    c.code = (const byte *)h + h->codeOffset;
    // The instruction table doubles as the offsets until the code has its address.
    c.offsets = (int32_t *)vm->instructionPointers;

    // The caller made sure the hunk holds it.
    vm_scratch_layout_t layout = VM_ScratchLayout(h->instructionCount);
    byte *scratch = (byte *)Hunk_AllocateTempMemory((int)layout.total);
    c.offsetsInCode = (int32_t *)(scratch + layout.offsetsInCode);
    c.analysis = scratch + layout.shared;
    c.region = (int32_t *)(scratch + layout.shared);
    c.entry = (uint32_t *)(c.region + h->instructionCount + 1);
    c.storeLocal = (int32_t *)(c.entry + h->instructionCount + 1);
    c.marks = scratch + layout.marks;
    c.checks = scratch + layout.checks;
    c.elide = scratch + layout.elide;
    c.entryValue = (int32_t *)(scratch + layout.entryValue);
    c.alignBody = (int32_t *)(scratch + layout.alignBody);

    // Targets of branches, and constants that a jump or call uses at once.
    Com_FillBytes(c.marks, 0, h->instructionCount + 2);
    for (int i = 0, pos = 0, lastConst = -1; i < h->instructionCount; i++) {
        int op = c.code[pos];
        c.offsetsInCode[i] = pos;
        int32_t n = VM_OperandSize(op) == 4 ? Operand4(c.code + pos + 1) : 0;
        if (op >= OP_EQ && op <= OP_GEF) c.marks[n] = 1;
        if ((op == OP_JUMP || op == OP_CALL) && lastConst >= 0 && lastConst < h->instructionCount)
            c.marks[lastConst] = 1;
        lastConst = op == OP_CONST ? n : -1;
        pos += 1 + VM_OperandSize(op);
    }

    VM_ComputeChecks(&c, h);

    vm_faultCell = (void *)VM_CompiledFault;
    vm_helperCell = (void *)VM_HelperThunk;
    vm_watchdogCell = (void *)VM_WatchdogThunk;
    c.watch = vm_compileWatchdogChecks;
    vm_bridgeCell = (void *)VM_CallBridge;

    VM_ComputeRegions(&c, h);
    c.aligned = 1;
    for (int i = 0; i < h->instructionCount; i++) {
        int op = c.code[c.offsetsInCode[i]];
        if ((op == OP_ENTER || op == OP_LEAVE) && (Operand4(c.code + c.offsetsInCode[i] + 1) & 3)) c.aligned = 0;
    }
    VM_ComputeLocalStores(&c, h);
    VM_ComputeEntryValues(&c, h);
    VM_ComputeLoopBodies(&c, h);
    c.entryHost = nullptr;

    vm_out.buffer = nullptr;
    vm_out.capacity = 0;
    VM_EmitModule(&c, h);

    int capacity = vm_out.length + VM_MAX_EMIT;
    int entryOffset = VM_EntryTableOffset(vm_out.length);
    int pageSize = 4096;
    int mapSize = (entryOffset + h->instructionCount * 4 + 4 + pageSize - 1) & ~(pageSize - 1);
    void *map = VirtualAlloc(nullptr, mapSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!map) {
        Hunk_FreeTempMemory(scratch);
        Com_sprintf(errorText, size, "VM_CompileX86: can't map %i bytes of code", mapSize);
        return 1;
    }
    vm->codeBase = map;
    vm->compiledMapSize = mapSize;
    vm_out.buffer = (byte *)map;
    vm_out.capacity = capacity;
    c.entryHost = (uint32_t *)((byte *)map + entryOffset);
    VM_EmitModule(&c, h);
    VM_ReloadEntries(&c, h);
    int length = vm_out.length;
    vm_out.buffer = nullptr;
    memcpy(c.entryHost, c.entry, h->instructionCount * 4);
    c.entryHost[h->instructionCount] = (uint32_t)c.aligned;
    Hunk_FreeTempMemory(scratch);
    DWORD wasProtected;
    if (!VirtualProtect(map, mapSize, PAGE_EXECUTE_READ, &wasProtected)) {
        Com_sprintf(errorText, size, "VM_CompileX86: can't make the code executable");
        return 1;
    }
    FlushInstructionCache(GetCurrentProcess(), map, mapSize);
    vm->codeLength = length;
    for (int i = 0; i < h->instructionCount; i++) vm->instructionPointers[i] = (intptr_t)map + c.offsets[i];
    Com_ConsolePrint("VM file %s compiled to %i bytes of code\n", vm->name, length);
    return 0;
}

void VM_FreeCompiled(vm_t *vm) {
    if (vm->compiled && vm->codeBase && vm->compiledMapSize) VirtualFree(vm->codeBase, 0, MEM_RELEASE);
    vm->codeBase = nullptr;
    vm->compiledMapSize = 0;
}

int32_t VM_RunCompiled(vm_t *vm, const int32_t *words) {
    vm_t *savedVM = vm_compiledVM;
    vm_compiled_state_t saved = vm_cs;

    vm_current = vm;
    const int32_t size = vm->dataMask + 1;
    const int32_t entryStack = vm->programStack;
    int32_t ps = entryStack - 48;
    if (ps < 0 || ps > size - 48) VM_RuntimeFault(VM_FAULT_PROGRAM_STACK);
    // Code compiled for an aligned program stack never runs on another.
    const uint32_t *entryTable = (const uint32_t *)((byte *)vm->codeBase + VM_EntryTableOffset(vm->codeLength));
    if (entryTable[vm->instructionCount] && (ps & 3)) VM_RuntimeFault(VM_FAULT_PROGRAM_STACK);
    byte *image = vm->dataBase;
    int32_t frame[12] = {-1, 0};
    for (int i = 0; i < 1 + VM_BYTECODE_ARGS; i++) frame[2 + i] = words[i];
    memcpy(image + ps, frame, sizeof(frame));
    vm->programStack = ps;

    // The checked range starts at an aligned address with the slack below it.
    alignas(VM_OPSTACK_ALIGN) int32_t opStack[VM_OPSTACK_ALIGN / 4 + VM_COMPILED_OPSTACK + VM_OPSTACK_SLACK];
    int32_t *base = opStack + VM_OPSTACK_ALIGN / 4;
    base[0] = 0;
    base[1] = 0;
    vm_compiledVM = vm;
    vm_cs.opLow = (intptr_t)base;
    vm_cs.table = vm->instructionPointers;
    vm_cs.count = vm->instructionCount;
    vm_cs.limits = (uint32_t *)((byte *)vm->codeBase + VM_EntryTableOffset(vm->codeLength));
    if (!vm_cs.stackFloor) {
        vm_cs.stackFloor = (intptr_t)opStack - 4096 - VM_MAX_CALL_DEPTH * 4;
        VM_SetCallFloor(vm_cs.stackFloor);
    }

    int32_t out[2];
    VM_EnterCompiled((void *)vm->instructionPointers[0], ps, base, out);

    vm_compiledVM = savedVM;
    saved.depth = vm_cs.depth;
    vm_cs = saved;
    vm->programStack = entryStack;
    if ((int32_t *)(intptr_t)out[1] != base + 1) Com_RaiseError(ERROR_DROP, "opStack corrupted in compiled code");
    if (out[0] != ps) Com_RaiseError(ERROR_DROP, "programStack corrupted in compiled code");
    return base[1];
}

void VM_ResetCompiledState(void) {
    vm_compiledVM = nullptr;
    vm_cs.depth = 0;
    vm_cs.stackFloor = 0;
}
