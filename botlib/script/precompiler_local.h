// Precompiler internals shared by the token reader and the directive handlers.
#pragma once
#ifndef BROMAK_INSIDE_BOTLIB
#error "botlib/script/precompiler_local.h is private to botlib/script/"
#endif

#include "botlib/script/script.h"

// Define expansions allowed between two tokens handed out; ends mutually recursive defines.
#define MAX_DEFINE_EXPANSIONS 1024
// Tokens waiting to be read in one source (pushed back and from expansions).
#define MAX_PENDING_TOKENS 1024
// Scripts open at once in one source (the file and what it includes).
#define MAX_INCLUDE_DEPTH 32

PrecompToken *Precomp_CopyToken(const PrecompToken *token);
void Precomp_FreeToken(PrecompToken *token);
void Precomp_FreeTokenList(PrecompToken *list);
int Precomp_ReadSourceToken(PrecompSource *source, PrecompToken *token);
void Precomp_UnreadSourceToken(PrecompSource *source, const PrecompToken *token);
int Precomp_ReadLine(PrecompSource *source, PrecompToken *token);
PrecompDefine *Precomp_FindHashedDefine(PrecompDefine **definehash, const char *name);
int Precomp_ExpandDefineIntoSource(PrecompSource *source, PrecompToken *deftoken, PrecompDefine *define);
void Precomp_PushIndent(PrecompSource *source, int type, int skip);
void Precomp_PopIndent(PrecompSource *source, int *type, int *skip);
int Precomp_DirectiveDefine(PrecompSource *source);
int Precomp_DirectiveUndef(PrecompSource *source);

int Precomp_ReadDirective(PrecompSource *source);
int Precomp_ReadDollarDirective(PrecompSource *source);
