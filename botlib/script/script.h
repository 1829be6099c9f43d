// The bot library's script toolchain: the lexer, the precompiler on top of it and the
// structure reader and writer. Every data file of the library goes through these:
//
//   PrecompSource *src = Precomp_LoadSourceFile("items.c");   // under Precomp_SetBaseFolder
//   PrecompToken token;
//   while (Precomp_ReadToken(src, &token)) { ... }           // 0 at the end or after an error
//   Precomp_FreeSource(src);
//
// Errors and warnings are printed as "file %s, line %d: %s\n" (types 3 and 2); a read that
// returns 0 after an error means the caller stops reading that source. Token texts are at
// most MAX_TOKEN - 1 characters. Memory comes from BotMem_* (zone), so everything a source
// holds is returned when it is freed.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/script/script.h is private to botlib/script/"
#endif

#include "botlib/botlib_local.h"

#define MAX_TOKEN 1024
#define MAX_SCRIPT_PATH 64

// Lexer flags.
#define SCFL_NOERRORS 0x1
#define SCFL_NOWARNINGS 0x2
#define SCFL_NOSTRINGWHITESPACES 0x4   // no concatenation of adjacent strings
#define SCFL_NOSTRINGESCAPECHARS 0x8
#define SCFL_PRIMITIVE 0x10

// Punctuation numbers of the default table.
#define P_RSHIFT_ASSIGN 1
#define P_LSHIFT_ASSIGN 2
#define P_PARMS 3
#define P_PRECOMPMERGE 4
#define P_LOGIC_AND 5
#define P_LOGIC_OR 6
#define P_LOGIC_GEQ 7
#define P_LOGIC_LEQ 8
#define P_LOGIC_EQ 9
#define P_LOGIC_UNEQ 10
#define P_MUL_ASSIGN 11
#define P_DIV_ASSIGN 12
#define P_MOD_ASSIGN 13
#define P_ADD_ASSIGN 14
#define P_SUB_ASSIGN 15
#define P_INC 16
#define P_DEC 17
#define P_BIN_AND_ASSIGN 18
#define P_BIN_OR_ASSIGN 19
#define P_BIN_XOR_ASSIGN 20
#define P_RSHIFT 21
#define P_LSHIFT 22
#define P_POINTERREF 23
#define P_CPP1 24
#define P_CPP2 25
#define P_MUL 26
#define P_DIV 27
#define P_MOD 28
#define P_ADD 29
#define P_SUB 30
#define P_ASSIGN 31
#define P_BIN_AND 32
#define P_BIN_OR 33
#define P_BIN_XOR 34
#define P_BIN_NOT 35
#define P_LOGIC_NOT 36
#define P_LOGIC_GREATER 37
#define P_LOGIC_LESS 38
#define P_REF 39
#define P_COMMA 40
#define P_SEMICOLON 41
#define P_COLON 42
#define P_QUESTIONMARK 43
#define P_PARENTHESESOPEN 44
#define P_PARENTHESESCLOSE 45
#define P_BRACEOPEN 46
#define P_BRACECLOSE 47
#define P_SQBRACKETOPEN 48
#define P_SQBRACKETCLOSE 49
#define P_BACKSLASH 50
#define P_PRECOMP 51
#define P_DOLLAR 52

struct PrecompToken {
    char string[MAX_TOKEN];   // strings and literals keep their quotes
    int type;                 // TT_* of botlib.h; 0 in primitive mode
    int subtype;              // length, number flags or punctuation number
    unsigned int intvalue;
    double floatvalue;
    const char *whitespace_p;      // where the white space before the token began
    const char *endwhitespace_p;   // where the token begins
    int line;
    int linescrossed;
    PrecompToken *next;
};

struct Punctuation {
    const char *p;   // null ends a table
    int n;
    Punctuation *next;
};

struct LexScript {
    char filename[1024];
    char *buffer;
    char *script_p;
    char *end_p;
    char *lastscript_p;
    const char *whitespace_p;
    const char *endwhitespace_p;
    int length;
    int line;
    int lastline;
    int tokenavailable;
    int flags;
    Punctuation *punctuations;
    Punctuation **punctuationtable;   // 256 buckets by first character
    PrecompToken token;
    LexScript *next;
};

// ---------------------------------------------------------------- lexer

void Script_SetBaseFolder(const char *path);
LexScript *Script_LoadFile(const char *filename);
LexScript *Script_LoadMemory(const char *ptr, int length, const char *name);
void Script_Free(LexScript *script);
void Script_SetPunctuationTable(LexScript *script, Punctuation *punctuations);
const char *Script_PunctuationByNumber(LexScript *script, int num);
void Script_SetFlags(LexScript *script, int flags);
int Script_GetFlags(LexScript *script);
void Script_Rewind(LexScript *script);
int Script_AtEnd(LexScript *script);
int Script_LinesCrossed(LexScript *script);

int Script_ReadToken(LexScript *script, PrecompToken *token);
int Script_ExpectTokenString(LexScript *script, const char *string);
int Script_ExpectTokenType(LexScript *script, int type, int subtype, PrecompToken *token);
int Script_ExpectAnyToken(LexScript *script, PrecompToken *token);
int Script_CheckTokenString(LexScript *script, const char *string);
int Script_CheckTokenType(LexScript *script, int type, int subtype, PrecompToken *token);
int Script_SkipUntilString(LexScript *script, const char *string);
int Script_SkipTo(LexScript *script, const char *string);
int Script_ReadCharLiteral(LexScript *script, PrecompToken *token);
void Script_UnreadLastToken(LexScript *script);
void Script_UnreadToken(LexScript *script, const PrecompToken *token);
char Script_NextWhiteSpaceChar(LexScript *script);
void Script_StripDoubleQuotes(char *string);
void Script_StripSingleQuotes(char *string);
double Script_ReadSignedFloat(LexScript *script);
int Script_ReadSignedInt(LexScript *script);
void Script_Error(LexScript *script, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Script_Warning(LexScript *script, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- precompiler

#define DEFINE_FIXED 0x1
#define BUILTIN_LINE 1
#define BUILTIN_FILE 2
#define BUILTIN_DATE 3
#define BUILTIN_TIME 4

#define INDENT_IF 0x1
#define INDENT_ELSE 0x2
#define INDENT_ELIF 0x4
#define INDENT_IFDEF 0x8
#define INDENT_IFNDEF 0x10

#define DEFINEHASHSIZE 1024
#define MAX_DEFINEPARMS 128

struct PrecompDefine {
    char *name;   // stored behind the record
    int flags;
    int builtin;
    int numparms;
    PrecompToken *parms;
    PrecompToken *tokens;
    PrecompDefine *next;
    PrecompDefine *hashnext;
};

struct PrecompIndent {
    int type;
    int skip;
    LexScript *script;
    PrecompIndent *next;
};

struct PrecompSource {
    char filename[1024];
    char includepath[1024];
    LexScript *scriptstack;
    PrecompToken *tokens;
    PrecompDefine **definehash;
    PrecompIndent *indentstack;
    int skip;
    int expansions;   // define expansions since the last token handed out
    PrecompToken token;
};

void Precomp_SetBaseFolder(const char *path);
PrecompSource *Precomp_LoadSourceFile(const char *filename);
PrecompSource *Precomp_LoadSourceMemory(const char *ptr, int length, const char *name);
void Precomp_FreeSource(PrecompSource *source);
void Precomp_SetIncludePath(PrecompSource *source, const char *path);

int Precomp_ReadToken(PrecompSource *source, PrecompToken *token);
int Precomp_ExpectTokenString(PrecompSource *source, const char *string);
int Precomp_ExpectTokenType(PrecompSource *source, int type, int subtype, PrecompToken *token);
int Precomp_ExpectAnyToken(PrecompSource *source, PrecompToken *token);
int Precomp_CheckTokenString(PrecompSource *source, const char *string);
int Precomp_CheckTokenType(PrecompSource *source, int type, int subtype, PrecompToken *token);
int Precomp_SkipUntilString(PrecompSource *source, const char *string);
void Precomp_UnreadToken(PrecompSource *source, const PrecompToken *token);
void Precomp_UnreadLastToken(PrecompSource *source);
void Precomp_SourceError(PrecompSource *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Precomp_SourceWarning(PrecompSource *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

int Precomp_AddGlobalDefine(const char *string);
int Precomp_RemoveGlobalDefine(const char *name);
void Precomp_RemoveAllGlobalDefines(void);
int Precomp_AddDefine(PrecompSource *source, const char *string);
void Precomp_AddBuiltinDefines(PrecompSource *source);
void Precomp_PrintDefineHash(PrecompSource *source);
void Precomp_CheckOpenSources(void);
int Precomp_TokenCopiesAlive(void);

// Module handle interface (export slots).
int Precomp_LoadSourceHandle(const char *filename);
int Precomp_FreeSourceHandle(int handle);
int Precomp_ReadTokenHandle(int handle, precomp_token_t *token);
int Precomp_SourceFileAndLine(int handle, char *filename, int *line);

// ---------------------------------------------------------------- structure reader and writer

#define FT_CHAR 1
#define FT_INT 2
#define FT_FLOAT 3
#define FT_STRING 4
#define FT_STRUCT 6
#define FT_TYPE 0x00FF
#define FT_ARRAY 0x0100
#define FT_BOUNDED 0x0200
#define FT_UNSIGNED 0x0400

#define MAX_STRINGFIELD 80

struct StructDef;

struct StructField {
    const char *name;   // null ends a table
    int offset;
    int type;   // FT_* type and flags
    int maxarray;
    float floatmin, floatmax;
    const StructDef *substruct;
};

struct StructDef {
    int size;
    const StructField *fields;
};

int Struct_ReadFromScript(PrecompSource *source, const StructDef *def, void *structure);
int Struct_Write(FILE *fp, const StructDef *def, const void *structure);
int Struct_WriteIndented(FILE *fp, const StructDef *def, const void *structure, int indent);
