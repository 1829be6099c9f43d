// Bytecode validation, word-code preparation and the interpreter loop; also the pieces
// that the compiled code shares with the interpreter (system calls, block copy, division).
#include "vm/vm_local.h"

#include "core/core.h"

#include <string.h>

// Operands follow a one-byte opcode and so can sit at any address. Copying through memcpy avoids a
// misaligned access.
static inline int32_t VM_Read32(const byte *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
static inline void VM_Write32(byte *p, int32_t v) { memcpy(p, &v, 4); }

// ---------------------------------------------------------------- validation

int VM_ValidateCode(const vm_header_t *h, const byte *code, int compiled, char *errorText, int size) {
    // The walk trusts neither count in the header. It steps from opcode to operand to the next
    // opcode, and checks the position before each read. Constant jump and call targets are not
    // examined here, so the engines test those themselves.
    const char *who = compiled ? "VM_CompileX86" : "VM_PrepareInterpreter";
    int pos = 0;
    for (int i = 0; i < h->instructionCount; i++) {
        if (pos >= h->codeLength) {
            Com_sprintf(errorText, size, "%s: pc > header->codeLength", who);
            return ERROR_FATAL;
        }
        int op = code[pos];
        if (compiled && (op == OP_IGNORE || op >= OP_COUNT)) {
            Com_sprintf(errorText, size, "VM_CompileX86: bad opcode %i at offset %i", op, pos + 1);
            return ERROR_DROP;
        }
        int operandSize = VM_OperandSize(op);
        // The operand may end exactly at the end of the code. With codeLength 10, a four-byte
        // operand is accepted for an opcode at 5 (5 + 1 + 4 = 10) and refused for one at 6.
        if (pos + 1 + operandSize > h->codeLength) {
            Com_sprintf(errorText, size, "%s: pc > header->codeLength", who);
            return ERROR_FATAL;
        }
        if (op >= OP_EQ && op <= OP_GEF) {
            int32_t target = VM_Read32(code + pos + 1);
            // Targets are instruction numbers, not byte positions. VM_PrepareInterpreter and the
            // compiler use them as array indexes without a test of their own, so they depend on
            // this one.
            if (target < 0 || target >= h->instructionCount) {
                Com_sprintf(errorText, size, "%s: bad branch target %i at offset %i", who, target, pos + 1);
                return ERROR_DROP;
            }
        }
        pos += 1 + operandSize;
    }
    return -1;
}

// ---------------------------------------------------------------- preparation

// The word code has one element more than the code: a sentinel after the last
// instruction stops a module that runs off its end.
#define VM_WORD_END (-1)

// Word k stands for byte k of the bytecode, so positions mean the same in both forms. A constant 7
// at position 0 gives words 8, 7, 0, 0, 0 and the next opcode at 5. That is why the interpreter
// skips a four-byte operand with pc += 4 although its value fills one word.
void VM_PrepareInterpreter(vm_t *vm, const vm_header_t *h) {
    const byte *code = (const byte *)h + h->codeOffset;
    int32_t *words = (int32_t *)Hunk_Alloc((h->codeLength + 1) * 4, HUNK_PREF_HIGH);
    // One flag for each byte position, set where an instruction begins. OP_LEAVE uses it to refuse
    // a return into the middle of an instruction.
    byte *starts = (byte *)Hunk_Alloc(h->codeLength + 1, HUNK_PREF_HIGH);
    Com_FillBytes(words, 0, (h->codeLength + 1) * 4);
    Com_FillBytes(starts, 0, h->codeLength + 1);
    int pos = 0;
    for (int i = 0; i < h->instructionCount; i++) {
        if (pos >= h->codeLength) Com_RaiseError(ERROR_FATAL, "VM_PrepareInterpreter: pc > header->codeLength");
        int op = code[pos];
        int operandSize = VM_OperandSize(op);
        if (pos + 1 + operandSize > h->codeLength)
            Com_RaiseError(ERROR_FATAL, "VM_PrepareInterpreter: pc > header->codeLength");
        vm->instructionPointers[i] = pos;
        starts[pos] = 1;
        words[pos] = op;
        if (operandSize == 4)
            words[pos + 1] = VM_Read32(code + pos + 1);
        else if (operandSize == 1)
            words[pos + 1] = code[pos + 1];
        pos += 1 + operandSize;
    }
    // A call's return address may be the position after the last instruction.
    starts[pos] = 1;
    // The sentinel goes right after the last counted instruction, which can be before codeLength.
    // The bounds test in the loop keeps pos at codeLength or less, so the extra element is enough.
    words[pos] = VM_WORD_END;
    // Branch targets become positions in a second pass, because a forward target's position is
    // unknown until the first pass has gone by it. If instructions 0 and 1 take 5 bytes and 1
    // byte, a branch to instruction 2 ends up holding 6.
    for (int i = 0; i < h->instructionCount; i++) {
        int at = (int)vm->instructionPointers[i];
        if (words[at] >= OP_EQ && words[at] <= OP_GEF) words[at + 1] = (int32_t)vm->instructionPointers[words[at + 1]];
    }
    vm->codeBase = words;
    vm->instructionStarts = starts;
}

// ---------------------------------------------------------------- shared run-time pieces

void VM_RuntimeFault(int fault) {
    const char *name = vm_current ? vm_current->name : "?";
    // No case has a break: raising the error does not return.
    switch (fault) {
    case VM_FAULT_JUMP_TARGET: Com_RaiseError(ERROR_DROP, "VM: %s: jump target out of range", name);
    case VM_FAULT_CALL_TARGET: Com_RaiseError(ERROR_DROP, "VM: %s: call target out of range", name);
    case VM_FAULT_RETURN_TARGET: Com_RaiseError(ERROR_DROP, "VM: %s: bad return address", name);
    case VM_FAULT_OPSTACK_OVERFLOW:
    case VM_FAULT_OPSTACK_UNDERFLOW: Com_RaiseError(ERROR_DROP, "VM: %s: operand stack out of range", name);
    case VM_FAULT_CALL_DEPTH: Com_RaiseError(ERROR_DROP, "VM: %s: call depth exceeded", name);
    case VM_FAULT_RUNAWAY:
        Com_RaiseError(ERROR_DROP, "VM: %s: ran %i ms without returning or making a system call", name,
                       VM_SetRunawayLimit(0));
    case VM_FAULT_PROGRAM_STACK: Com_RaiseError(ERROR_DROP, "VM: %s: program stack out of range", name);
    default: Com_RaiseError(ERROR_DROP, "VM: %s: ran past the end of the code", name);
    }
}

// Argument words start at programStack + 4, just above the return address word. vm->programStack
// is lowered below this frame first, so that a host call back into the same module during the
// system call builds its frame underneath and leaves these words intact.
int32_t VM_BytecodeSyscall(vm_t *vm, int32_t programStack, int32_t target) {
    int32_t size = vm->dataMask + 1;
    // The caller checked programStack + 8 <= size.
    vm->programStack = programStack - 4;
    byte *block = vm->dataBase + programStack + 4;
    // Negative targets map to numbers from 0 up: -1 becomes 0 and -5 becomes 4. Even INT_MIN fits,
    // becoming INT_MAX.
    VM_Write32(block, -1 - target);
    int32_t copy[VM_SYSCALL_WORDS];
    int32_t *args = (int32_t *)block;
    // Whole words between the block and the image end, at least one by the caller's check. With
    // size 65536 and programStack 65520 this is (65536 - 65520 - 4) / 4 = 3; the copy then holds
    // those three words and zeros after them.
    int available = (size - programStack - 4) / 4;
    // Dispatchers read up to 17 words: near the image end, or misaligned, hand them a copy.
    if (available < VM_SYSCALL_WORDS || ((uintptr_t)block & 3)) {
        if (available > VM_SYSCALL_WORDS) available = VM_SYSCALL_WORDS;
        memset(copy, 0, sizeof(copy));
        memcpy(copy, block, available * 4);
        args = copy;
    }
    VM_NoteActivity();
    int32_t result = vm->systemCall(args);
    VM_NoteActivity();
    // The system call may have run another module, and VM_RuntimeFault takes the name it reports
    // from vm_current.
    vm_current = vm;
    return result;
}

void VM_BlockCopy(vm_t *vm, int32_t dest, int32_t src, int32_t n) {
    int32_t mask = vm->dataMask;
    int32_t s = src & mask, d = dest & mask;
    // Both ends are masked, so the count can come out right even when the range wraps. With mask
    // 65535, s 65532, n 8 and d 0, c1 is 4 - 65532 = -65528 and count is 8 again. Only the later
    // comparison of s + count with the image size finds the wrap and drops the copy.
    int32_t c1 = ((s + n) & mask) - s;
    int32_t count = ((d + c1) & mask) - d;
    if ((s & 3) || (d & 3) || (count & 3)) Com_RaiseError(ERROR_DROP, "OP_BLOCK_COPY not dword aligned");
    // A range that wraps past the image end is refused whole, on either side.
    if (count <= 0 || (int64_t)s + count > (int64_t)mask + 1 || (int64_t)d + count > (int64_t)mask + 1) return;
    byte *image = vm->dataBase;
    // Words move from last to first, which shows when the ranges overlap. Copying 8 bytes from 4
    // to 0 puts the word at 8 into 4, then that same word into 0. One memmove of the whole range
    // would give a different result.
    for (int i = count / 4 - 1; i >= 0; i--) memmove(image + d + i * 4, image + s + i * 4, 4);
}

int32_t VM_DivSigned(int32_t a, int32_t b) {
    if (b == 0) return 0;
    // INT_MIN / -1 overflows, which is undefined in C and traps on x86. Unsigned negation wraps
    // instead, giving INT_MIN back and the usual quotient for other values.
    if (b == -1) return (int32_t)(0u - (uint32_t)a);
    return a / b;
}
int32_t VM_ModSigned(int32_t a, int32_t b) {
    // The remainder for -1 is 0 whatever a is, but INT_MIN % -1 must not reach the operator, which
    // is undefined there.
    if (b == 0 || b == -1) return 0;
    return a % b;
}
uint32_t VM_DivUnsigned(uint32_t a, uint32_t b) { return b ? a / b : 0; }
uint32_t VM_ModUnsigned(uint32_t a, uint32_t b) { return b ? a % b : 0; }

// The lower bound is the next float below -2147483648, so a strict comparison still admits INT_MIN
// itself. The largest float under the upper bound is 2147483520. NaN fails both comparisons and so
// takes the INT_MIN path.
int32_t VM_FloatToInt(float f) {
    // Out of range and NaN give INT_MIN, as the processor's truncating conversion does.
    if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
    return (int32_t)f;
}

// ---------------------------------------------------------------- float operations

static inline int VM_IsNaN(int32_t v) { return (v & 0x7F800000) == 0x7F800000 && (v & 0x007FFFFF); }

// With two NaN operands the processor keeps the first one (second on the stack), made
// quiet, as compiled code does; C leaves the operand order of + and * to the compiler,
// so that case is done here.
static inline int32_t VM_FloatOp(int op, int32_t a, int32_t b) {
    // Setting bit 22 makes a NaN quiet and keeps its other bits: 0x7F800001 becomes 0x7FC00001,
    // whatever NaN b holds.
    if (VM_IsNaN(a) && VM_IsNaN(b)) return a | 0x00400000;
    float fa = Com_BitsFloat(a), fb = Com_BitsFloat(b);
    switch (op) {
    case OP_ADDF: return Com_FloatBits(fa + fb);
    case OP_SUBF: return Com_FloatBits(fa - fb);
    case OP_DIVF: return Com_FloatBits(fa / fb);
    default: return Com_FloatBits(fa * fb);
    }
}

// ---------------------------------------------------------------- interpreter

// Values each opcode needs on the operand stack, and how many it adds at most.
static const signed char vm_opPops[256] = {
    0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1,
    2, 2, 2, 1, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2, 1, 1,
};

// Builds an entry frame in the image from words, then runs from position 0 until a leave finds the
// frame's return address of -1. The single value then left on the operand stack is the result. The
// program stack lives in the image and grows down; the operand stack is a host array the module
// cannot address.
int32_t VM_RunInterpreted(vm_t *vm, const int32_t *words) {
    vm_debugLevel = 0;
    byte *const image = vm->dataBase;
    const int32_t mask = vm->dataMask;
    const int32_t size = mask + 1;
    const int32_t *const code = (const int32_t *)vm->codeBase;
    const byte *const starts = vm->instructionStarts;
    const intptr_t *const table = vm->instructionPointers;
    const int32_t count = vm->instructionCount;
    const int32_t entryStack = vm->programStack;

// System calls leave vm->programStack lowered, and a fault does not return. The entry value
// therefore has to be put back before raising, or the next host call would start too deep.
#define FAULT(f) \
    do { \
        vm->programStack = entryStack; \
        VM_RuntimeFault(f); \
    } while (0)
    // On every taken branch, jump and call: the watchdog's flag.
#define WATCH() \
    do { \
        if (vm_watchdogFlag.load(std::memory_order_relaxed)) VM_WatchdogCheck(); \
    } while (0)

    // The range test covers the whole 48-byte frame, so the writes below need no checks of their
    // own.
    int32_t ps = entryStack - 48;
    if (ps < 0 || ps > size - 48) FAULT(VM_FAULT_PROGRAM_STACK);
    // No instruction has position -1, so OP_LEAVE can recognise the outermost frame by it.
    VM_Write32(image + ps, -1);
    VM_Write32(image + ps + 4, 0);
    for (int i = 0; i < 1 + VM_BYTECODE_ARGS; i++) VM_Write32(image + ps + 8 + i * 4, words[i]);

    // sp is both the index of the top and the number of values, since slot 0 holds none. Pushes
    // stop at 255 values.
    int32_t stack[VM_OPSTACK_SLOTS];
    stack[0] = 0;
    int sp = 0;
    int32_t pc = 0;
    int depth = 0;

    for (;;) {
        int op = code[pc++];
        // This one test lets the cases below read stack[sp] and stack[sp - 1] unchecked.
        // OP_STORE4, for example, needs two values and faults when sp is 1. A new opcode that pops
        // needs its entry in vm_opPops.
        if (op >= 0 && sp < vm_opPops[op & 255]) FAULT(VM_FAULT_OPSTACK_UNDERFLOW);
        switch (op) {
        case VM_WORD_END: FAULT(VM_FAULT_PC_RANGE);
        case OP_ENTER:
            ps -= code[pc];
            // The operand comes from the module and can be any value, so ps is tested after the
            // change. The limit size - 4 leaves room for the return address word at ps.
            if (ps < 0 || ps > size - 4) FAULT(VM_FAULT_PROGRAM_STACK);
            pc += 4;
            break;
        case OP_LEAVE: {
            ps += code[pc];
            if (ps < 0 || ps > size - 4) FAULT(VM_FAULT_PROGRAM_STACK);
            int32_t ret = VM_Read32(image + ps);
            if (ret == -1) {
                vm->programStack = entryStack;
                // A balanced module leaves exactly its result. Any other count means its pushes
                // and pops did not match.
                if (sp != 1) Com_RaiseError(ERROR_DROP, "Interpreter error: opStack = %i", sp);
                vm->programStack = entryStack;
                return stack[1];
            }
            // The return address was read from module memory, where the module's own stores can
            // change it. The unsigned comparison also rejects negative values before starts is
            // indexed.
            if ((uint32_t)ret > (uint32_t)vm->bytecodeLength || !starts[ret]) FAULT(VM_FAULT_RETURN_TARGET);
            depth--;
            pc = ret;
            break;
        }
        case OP_CALL: {
            if (ps < 0 || ps > size - 8) FAULT(VM_FAULT_PROGRAM_STACK);
            // OP_CALL has no operand, so pc already names the instruction to return to.
            VM_Write32(image + ps, pc);
            int32_t target = stack[sp];
            WATCH();
            if (target >= 0) {
                sp--;
                if (target >= count) FAULT(VM_FAULT_CALL_TARGET);
                // Counting is needed because a function whose enter operand is 0 takes no program
                // stack, so its recursion would never fail the ps checks.
                if (++depth > VM_MAX_CALL_DEPTH) FAULT(VM_FAULT_CALL_DEPTH);
                pc = (int32_t)table[target];
            } else {
                // The result replaces the target in its slot. A module call instead pops the
                // target and lets the callee push its result, so the caller sees the same stack
                // either way.
                stack[sp] = VM_BytecodeSyscall(vm, ps, target);
            }
            break;
        }
        case OP_PUSH:
            if (sp >= VM_OPSTACK_SLOTS - 1) FAULT(VM_FAULT_OPSTACK_OVERFLOW);
            stack[++sp] = 0;
            break;
        case OP_POP: sp--; break;
        case OP_CONST:
            if (sp >= VM_OPSTACK_SLOTS - 1) FAULT(VM_FAULT_OPSTACK_OVERFLOW);
            stack[++sp] = code[pc];
            pc += 4;
            break;
        case OP_LOCAL:
            if (sp >= VM_OPSTACK_SLOTS - 1) FAULT(VM_FAULT_OPSTACK_OVERFLOW);
            // The address is not checked here. Loads and stores mask it when they use it.
            stack[++sp] = ps + code[pc];
            pc += 4;
            break;
        case OP_JUMP: {
            WATCH();
            int32_t target = stack[sp--];
            if ((uint32_t)target >= (uint32_t)count) FAULT(VM_FAULT_JUMP_TARGET);
            // A computed target is still an instruction number and goes through the table, unlike
            // a conditional branch, whose operand was turned into a position during preparation.
            pc = (int32_t)table[target];
            break;
        }
// a is the value pushed first and b the top: pushing 5, then 3, makes OP_GTI test 5 > 3. Both are
// popped whether or not the branch is taken. The break inside ends the case, so the uses below
// have none.
#define BRANCH(cond) \
    { \
        int32_t b = stack[sp], a = stack[sp - 1]; \
        (void)a; \
        (void)b; \
        sp -= 2; \
        if (cond) { \
            WATCH(); \
            pc = code[pc]; \
        } else \
            pc += 4; \
        break; \
    }
#define UA ((uint32_t)a)
#define UB ((uint32_t)b)
// With a NaN operand every float comparison is false except the one in OP_NEF, whose branch is
// then taken.
#define FA Com_BitsFloat(a)
#define FB Com_BitsFloat(b)
        case OP_EQ: BRANCH(a == b)
        case OP_NE: BRANCH(a != b)
        case OP_LTI: BRANCH(a < b)
        case OP_LEI: BRANCH(a <= b)
        case OP_GTI: BRANCH(a > b)
        case OP_GEI: BRANCH(a >= b)
        case OP_LTU: BRANCH(UA < UB)
        case OP_LEU: BRANCH(UA <= UB)
        case OP_GTU: BRANCH(UA > UB)
        case OP_GEU: BRANCH(UA >= UB)
        case OP_EQF: BRANCH(FA == FB)
        case OP_NEF: BRANCH(FA != FB)
        case OP_LTF: BRANCH(FA < FB)
        case OP_LEF: BRANCH(FA <= FB)
        case OP_GTF: BRANCH(FA > FB)
        case OP_GEF: BRANCH(FA >= FB)
        case OP_LOAD1: stack[sp] = image[stack[sp] & mask]; break;
        case OP_LOAD2: {
            // The image has zero padding after it, so a tail load stays inside the block.
            uint16_t v;
            memcpy(&v, image + (stack[sp] & mask), 2);
            stack[sp] = v;
            break;
        }
        // Loads keep the low address bits. At the highest address, mask, this reads three bytes
        // past the image, which the four padding bytes cover.
        case OP_LOAD4: stack[sp] = VM_Read32(image + (stack[sp] & mask)); break;
        case OP_STORE1:
            image[stack[sp - 1] & mask] = (byte)stack[sp];
            sp -= 2;
            break;
        case OP_STORE2: {
            uint16_t v = (uint16_t)stack[sp];
            memcpy(image + (stack[sp - 1] & mask & ~1), &v, 2);
            sp -= 2;
            break;
        }
        case OP_STORE4:
            // Stores clear the low bits, so they stay inside the image and never reach the
            // padding. A store to address 7 writes at 4, while a load from 7 reads at 7.
            VM_Write32(image + (stack[sp - 1] & mask & ~3), stack[sp]);
            sp -= 2;
            break;
        // Writes an outgoing argument into the caller's frame, where the callee finds it above its
        // own: offset 8 here is local 24 after an enter of 16. The address is range checked, not
        // masked.
        case OP_ARG: {
            int32_t at = ps + code[pc];
            if (ps < 0 || at < 0 || at > size - 4) FAULT(VM_FAULT_PROGRAM_STACK);
            VM_Write32(image + at, stack[sp--]);
            pc += 1;
            break;
        }
        case OP_BLOCK_COPY:
            // The destination lies under the source on the stack, and the byte count is the
            // operand.
            VM_BlockCopy(vm, stack[sp - 1], stack[sp], code[pc]);
            sp -= 2;
            pc += 4;
            break;
        case OP_SEX8: stack[sp] = (int8_t)stack[sp]; break;
        case OP_SEX16: stack[sp] = (int16_t)stack[sp]; break;
        case OP_NEGI: stack[sp] = (int32_t)(0u - (uint32_t)stack[sp]); break;
// The operands are copied out first, then the result overwrites the lower one's slot.
#define BINARY(expr) \
    { \
        int32_t b = stack[sp], a = stack[sp - 1]; \
        (void)a; \
        (void)b; \
        stack[--sp] = (expr); \
        break; \
    }
        // Integer arithmetic is done unsigned so that it wraps; signed overflow is undefined in C.
        case OP_ADD: BINARY((int32_t)(UA + UB))
        case OP_SUB: BINARY((int32_t)(UA - UB))
        case OP_DIVI: BINARY(VM_DivSigned(a, b))
        case OP_DIVU: BINARY((int32_t)VM_DivUnsigned(UA, UB))
        case OP_MODI: BINARY(VM_ModSigned(a, b))
        case OP_MODU: BINARY((int32_t)VM_ModUnsigned(UA, UB))
        case OP_MULI:
        // The low 32 bits of a product are the same for signed and unsigned operands, so both
        // opcodes share this case.
        case OP_MULU: BINARY((int32_t)(UA * UB))
        case OP_BAND: BINARY(a & b)
        case OP_BOR: BINARY(a | b)
        case OP_BXOR: BINARY(a ^ b)
        case OP_BCOM: stack[sp] = ~stack[sp]; break;
        // Counts use their low five bits, as x86 shifts do, so 33 shifts by 1. C leaves shifts of
        // 32 or more undefined.
        case OP_LSH: BINARY((int32_t)(UA << (b & 31)))
        case OP_RSHI: BINARY(a >> (b & 31))
        case OP_RSHU: BINARY((int32_t)(UA >> (b & 31)))
        case OP_NEGF: stack[sp] = Com_FloatBits(-Com_BitsFloat(stack[sp])); break;
        case OP_ADDF: BINARY(VM_FloatOp(OP_ADDF, a, b))
        case OP_SUBF: BINARY(VM_FloatOp(OP_SUBF, a, b))
        case OP_DIVF: BINARY(VM_FloatOp(OP_DIVF, a, b))
        case OP_MULF: BINARY(VM_FloatOp(OP_MULF, a, b))
        case OP_CVIF: stack[sp] = Com_FloatBits((float)stack[sp]); break;
        // Truncates toward zero, so -1.9 gives -1. A plain cast would be undefined for values that
        // do not fit.
        case OP_CVFI: stack[sp] = VM_FloatToInt(Com_BitsFloat(stack[sp])); break;
        default:
            // 0, 1, break and 60 and above: no operation.
            break;
        }
    }
#undef WATCH
#undef FAULT
}
