// Bytecode assembler: readable text in, a ".kvm" module (32-byte header, code, data,
// literals) out. Also writes deliberately broken modules for tests.
//
//   ; comment (also #)
//   loop:                 a label: the number of the next instruction
//   enter 8               mnemonic and operand (decimal, 0x hex, f:1.5 float bits,
//   const @loop           a label as @name, or a label plus offset as @name+4)
//   op 60                 any opcode number, with an optional 4-byte operand: op 8 5
//   .raw 0x1d 0x05        raw code bytes, not counted as an instruction
//   .data 1 2 0x30        32-bit words of the data section
//   .lit "text" 0 1       bytes of the literal section (strings without terminator)
//   .bss 4096             zero-filled bytes
//   .header count 99      overrides a header field: magic count codeoffset codelength
//                         dataoffset datalength litlength bsslength
//   .truncate 40          cuts the written file to this many bytes
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvmasm {

struct AssemblyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the file's bytes; throws AssemblyError naming the line on bad text.
std::vector<uint8_t> Assemble(const std::string &text);

// Opcode number of a mnemonic, or -1.
int OpcodeNumber(const std::string &mnemonic);

}   // namespace kvmasm
