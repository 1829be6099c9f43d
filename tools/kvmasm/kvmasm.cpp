/*
 * Assembles text, one statement per line, into a binary image: a 32-byte header followed by code,
 * data and literal bytes. A single pass over the lines fills a Builder, and operands that name
 * labels are left as zeros and listed as pending. Once every label is known they are patched, and
 * then the header is written from the section sizes. Directives can replace header fields, insert
 * raw bytes or cut the result short, so deliberately malformed images can be made too. Errors in
 * the text throw with the line number.
 */
#include "kvmasm.h"

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

namespace kvmasm {

// The position in this table is the opcode, so the order is fixed: inserting or moving a name
// renumbers those after it and breaks the ranges in OperandSize.
static const char *const kMnemonics[] = {
    "undef", "ignore", "break", "enter", "leave", "call",  "push",   "pop",    "const",  "local", "jump",       "eq",
    "ne",    "lti",    "lei",   "gti",   "gei",   "ltu",   "leu",    "gtu",    "geu",    "eqf",   "nef",        "ltf",
    "lef",   "gtf",    "gef",   "load1", "load2", "load4", "store1", "store2", "store4", "arg",   "block_copy", "sex8",
    "sex16", "negi",   "add",   "sub",   "divi",  "divu",  "modi",   "modu",   "muli",   "mulu",  "band",       "bor",
    "bxor",  "bcom",   "lsh",   "rshi",  "rshu",  "negf",  "addf",   "subf",   "divf",   "mulf",  "cvif",       "cvfi",
};

int OpcodeNumber(const std::string &mnemonic) {
    std::string m;
    for (char c : mnemonic) m += (char)std::tolower((unsigned char)c);
    for (int i = 0; i < (int)(sizeof(kMnemonics) / sizeof(kMnemonics[0])); i++)
        if (m == kMnemonics[i]) return i;
    return -1;
}

// Four bytes for enter, leave, const, local, block_copy and the comparisons from eq (11) to gef
// (26), one byte for arg, and none for the rest.
static int OperandSize(int op) {
    if (op == 3 || op == 4 || op == 8 || op == 9 || op == 34 || (op >= 11 && op <= 26)) return 4;
    if (op == 33) return 1;
    return 0;
}

namespace {

// An operand waiting for its label. The source line is kept because an unknown label is only
// noticed after the whole text has been read.
struct Pending {
    size_t codeAt;   // where the operand goes
    std::string label;
    int64_t offset;
    int line;
};

struct Builder {
    std::vector<uint8_t> code, data, lit;
    int64_t bss = 0;
    // Instructions so far, not bytes. Labels take their value from it, and it becomes the header's
    // count.
    int count = 0;
    std::map<std::string, int> labels;
    std::vector<Pending> pending;
    std::map<std::string, int64_t> overrides;
    // Negative means the output is not cut.
    int64_t truncate = -1;
};

[[noreturn]] void Fail(int line, const std::string &what) {
    throw AssemblyError("line " + std::to_string(line) + ": " + what);
}

// A number with the prefix f: yields the bit pattern of a 32-bit float, so f:1.0 gives 0x3F800000.
// Others follow C notation, where 0x means hexadecimal and a leading 0 octal. Trailing characters
// are an error.
int64_t ParseNumber(const std::string &t, int line) {
    if (t.rfind("f:", 0) == 0) {
        char *end = nullptr;
        float f = std::strtof(t.c_str() + 2, &end);
        if (!end || *end) Fail(line, "bad float '" + t + "'");
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return (int32_t)bits;
    }
    char *end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (t.empty() || !end || *end) Fail(line, "bad number '" + t + "'");
    return v;
}

void Put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

// Overwrites four bytes that must already exist, unlike Put32, which appends.
void Set32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = (uint8_t)(x >> (8 * i));
}

std::vector<std::string> Tokens(const std::string &line, int lineNo) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // A comment sign counts here only at the start of a token. Within a word ';' still ends
        // it, but '#' is kept as part of the word.
        if (c == ';' || c == '#') break;
        if (std::isspace((unsigned char)c) || c == ',') {
            i++;
            continue;
        }
        if (c == '"') {
            size_t j = line.find('"', i + 1);
            if (j == std::string::npos) Fail(lineNo, "unterminated string");
            // The quotes stay on the token so that .lit can tell text from numbers. Spaces, commas
            // and comment signs inside them are plain text, and there are no escapes.
            out.push_back(line.substr(i, j - i + 1));
            i = j + 1;
            continue;
        }
        size_t j = i;
        while (j < line.size() && !std::isspace((unsigned char)line[j]) && line[j] != ',' && line[j] != ';') j++;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

void EmitOperand(Builder &b, int size, const std::string &t, int line) {
    if (t[0] == '@') {
        std::string name = t.substr(1);
        int64_t offset = 0;
        // The sign stays with the offset when it is parsed, so @loop-1 splits into loop and -1. A
        // label whose name contains + or - can therefore not be referred to.
        size_t plus = name.find_first_of("+-");
        if (plus != std::string::npos) {
            offset = ParseNumber(name.substr(plus), line);
            name = name.substr(0, plus);
        }
        if (size != 4) Fail(line, "a label needs a 4-byte operand");
        // The position is recorded before the placeholder is appended, so it points at the
        // operand's first byte. Labels defined further down work the same way as earlier ones.
        b.pending.push_back({b.code.size(), name, offset, line});
        Put32(b.code, 0);
        return;
    }
    int64_t v = ParseNumber(t, line);
    if (size == 1)
        b.code.push_back((uint8_t)v);
    else
        Put32(b.code, (uint32_t)v);
}

}   // namespace

std::vector<uint8_t> Assemble(const std::string &text) {
    Builder b;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        lineNo++;
        std::vector<std::string> t = Tokens(raw, lineNo);
        // Several labels may stand before one statement, and all get the index of the next
        // instruction. A line with labels alone is fine.
        while (!t.empty() && t[0].size() > 1 && t[0].back() == ':') {
            std::string name = t[0].substr(0, t[0].size() - 1);
            if (b.labels.count(name)) Fail(lineNo, "label '" + name + "' defined twice");
            b.labels[name] = b.count;
            t.erase(t.begin());
        }
        if (t.empty()) continue;
        const std::string &w = t[0];
        if (w == ".raw") {
            // Raw bytes do not raise the instruction count, so labels after them do not move.
            for (size_t i = 1; i < t.size(); i++) b.code.push_back((uint8_t)ParseNumber(t[i], lineNo));
        } else if (w == ".data") {
            for (size_t i = 1; i < t.size(); i++) Put32(b.data, (uint32_t)ParseNumber(t[i], lineNo));
        } else if (w == ".lit") {
            // Text is added without its quotes and without a closing zero; a terminator has to be
            // written out, as in .lit "ab" 0, which gives 61 62 00.
            for (size_t i = 1; i < t.size(); i++) {
                if (t[i][0] == '"')
                    b.lit.insert(b.lit.end(), t[i].begin() + 1, t[i].end() - 1);
                else
                    b.lit.push_back((uint8_t)ParseNumber(t[i], lineNo));
            }
        } else if (w == ".bss") {
            if (t.size() != 2) Fail(lineNo, ".bss takes one size");
            // Sizes add up over repeated .bss lines, whereas a repeated .header field or .truncate
            // keeps the last value.
            b.bss += ParseNumber(t[1], lineNo);
        } else if (w == ".header") {
            static const char *const fields[] = {"magic",      "count",      "codeoffset", "codelength",
                                                 "dataoffset", "datalength", "litlength",  "bsslength"};
            if (t.size() != 3) Fail(lineNo, ".header takes a field and a value");
            bool known = false;
            for (const char *f : fields) known = known || t[1] == f;
            if (!known) Fail(lineNo, "unknown header field '" + t[1] + "'");
            b.overrides[t[1]] = ParseNumber(t[2], lineNo);
        } else if (w == ".truncate") {
            if (t.size() != 2) Fail(lineNo, ".truncate takes one length");
            b.truncate = ParseNumber(t[1], lineNo);
        } else if (w == "op") {
            if (t.size() < 2 || t.size() > 3) Fail(lineNo, "op takes a number and an optional operand");
            // Any number is accepted and cut to its low byte, so opcodes outside the table can be
            // emitted. An operand here takes four bytes whatever the opcode: op 200 7 gives C8 07
            // 00 00 00.
            int op = (int)ParseNumber(t[1], lineNo);
            b.code.push_back((uint8_t)op);
            if (t.size() == 3) EmitOperand(b, 4, t[2], lineNo);
            b.count++;
        } else {
            int op = OpcodeNumber(w);
            if (op < 0) Fail(lineNo, "unknown mnemonic '" + w + "'");
            int size = OperandSize(op);
            if ((int)t.size() != (size ? 2 : 1))
                Fail(lineNo, std::string(size ? "'" + w + "' takes one operand" : "'" + w + "' takes no operand"));
            b.code.push_back((uint8_t)op);
            if (size) EmitOperand(b, size, t[1], lineNo);
            b.count++;
        }
    }
    for (const Pending &p : b.pending) {
        auto it = b.labels.find(p.label);
        if (it == b.labels.end()) Fail(p.line, "unknown label '" + p.label + "'");
        // The result is an instruction index: a label before the fourth instruction is 3, and
        // @label+2 becomes 5.
        Set32(b.code, p.codeAt, (uint32_t)(it->second + p.offset));
    }

    // An override changes only the number written in the header; the sections stay where they are.
    auto field = [&](const char *name, int64_t value) -> uint32_t {
        auto it = b.overrides.find(name);
        return (uint32_t)(it != b.overrides.end() ? it->second : value);
    };
    std::vector<uint8_t> out;
    Put32(out, field("magic", 0x12721444));
    Put32(out, field("count", b.count));
    Put32(out, field("codeoffset", 32));
    Put32(out, field("codelength", (int64_t)b.code.size()));
    // The code is not padded, so the data starts right behind it: 10 bytes of code give an offset
    // of 42.
    Put32(out, field("dataoffset", 32 + (int64_t)b.code.size()));
    Put32(out, field("datalength", (int64_t)b.data.size()));
    Put32(out, field("litlength", (int64_t)b.lit.size()));
    Put32(out, field("bsslength", b.bss));
    out.insert(out.end(), b.code.begin(), b.code.end());
    out.insert(out.end(), b.data.begin(), b.data.end());
    out.insert(out.end(), b.lit.begin(), b.lit.end());
    // The cut comes last and can reach into the header, whose fields still describe the full
    // image. A length beyond the end changes nothing.
    if (b.truncate >= 0 && (size_t)b.truncate < out.size()) out.resize((size_t)b.truncate);
    return out;
}

}   // namespace kvmasm
