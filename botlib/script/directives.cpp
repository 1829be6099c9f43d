// Precompiler directives ("#if", "#include", "#eval", ...; "$evalint", "$evalfloat") and the
// evaluator of constant expressions, which keeps an integer and a float side by side.
#include "botlib/script/precompiler_local.h"

#include "core/core.h"

#include <math.h>
#include <string.h>

// Runs the directive named after a # or $ and computes the constant expressions that some of them
// take. The two entry functions at the end look the name up in a table and return the handler's
// result, 0 meaning an error. Conditionals push and pop skip levels on the source, an include puts
// a new script on its stack, and the eval forms put their result back as tokens for the next read.
// Expressions pass through two stages: a collector expands macros and copies the tokens into a
// list, then Precomp_EvaluateTokens checks and reduces that list in two fixed arrays.
#define MAX_VALUES 64
#define MAX_OPERATORS 64

// One operand. Integer and float are computed in parallel, and the evaluator's integer argument
// decides which side the caller may rely on: the bit operators change only the integer, and ":"
// changes only the requested side.
struct EvalValue {
    int intvalue;
    double floatvalue;
    int parentheses;
};

// One operator with the nesting depth at which it stood. Parentheses get no entries of their own;
// a deeper operator goes before a shallower neighbour whatever their priorities.
struct EvalOperator {
    int op;
    int priority;
    int parentheses;
};

// Higher numbers bind tighter, in the order C uses for these operators. "?" and ":" share one
// level, so a "?" is reduced before the ":" to its right. An operator not listed gets 0.
static int Precomp_OperatorPriority(int op) {
    switch (op) {
    case P_LOGIC_NOT:
    case P_BIN_NOT: return 16;
    case P_MUL:
    case P_DIV:
    case P_MOD: return 15;
    case P_ADD:
    case P_SUB: return 14;
    case P_RSHIFT:
    case P_LSHIFT: return 13;
    case P_LOGIC_GEQ:
    case P_LOGIC_LEQ:
    case P_LOGIC_GREATER:
    case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ:
    case P_LOGIC_UNEQ: return 11;
    case P_BIN_AND: return 10;
    case P_BIN_XOR: return 9;
    case P_BIN_OR: return 8;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_QUESTIONMARK:
    case P_COLON: return 5;
    }
    return 0;
}

// Wrapping arithmetic on the integer side: data files may overflow, the evaluator may not.
static int WrapAdd(int a, int b) { return (int)((unsigned int)a + (unsigned int)b); }
static int WrapSub(int a, int b) { return (int)((unsigned int)a - (unsigned int)b); }
static int WrapMul(int a, int b) { return (int)((unsigned int)a * (unsigned int)b); }

// Works in two passes. The first checks that operands and operators alternate and fills values and
// ops in source order. The second repeatedly picks an operator that its right neighbour does not
// outrank, folds its operands and closes the gaps until no operator is left. The token list is
// only read; freeing it is up to the caller. Returns 1 on success and 0 after reporting an error.
static int Precomp_EvaluateTokens(PrecompSource *source, PrecompToken *tokens, int *intvalue, double *floatvalue,
                                  int integer) {
    EvalValue values[MAX_VALUES];
    EvalOperator ops[MAX_OPERATORS];
    int numvalues = 0, numops = 0;
    // lastwasvalue tells whether an operand has just been completed and so decides whether a minus
    // is an operator or a sign; negativevalue marks a sign that still waits for its number.
    int lastwasvalue = 0, negativevalue = 0, parentheses = 0;

    // Set at once so that the results read 0 after a failure below. Either pointer may be null
    // when the caller wants only one side.
    if (intvalue) *intvalue = 0;
    if (floatvalue) *floatvalue = 0;
    for (PrecompToken *t = tokens; t; t = t->next) {
        switch (t->type) {
        case TT_NAME: {
            // "defined" may follow neither an operand nor a sign, so "-defined X" is refused.
            if (lastwasvalue || negativevalue) {
                Precomp_SourceError(source, "syntax error in #if/#elif");
                return 0;
            }
            // Macro names were expanded while the list was collected, so a name in this place has
            // to be "defined".
            if (strcmp(t->string, "defined")) {
                Precomp_SourceError(source, "undefined name %s in #if/#elif", t->string);
                return 0;
            }
            t = t->next;
            // The parentheses of "defined(X)" are consumed here and do not enter the depth count,
            // so "defined X" and "defined(X)" store the same value.
            int brace = 0;
            if (t && !strcmp(t->string, "(")) {
                brace = 1;
                t = t->next;
            }
            if (!t || t->type != TT_NAME) {
                Precomp_SourceError(source, "defined without name in #if/#elif");
                return 0;
            }
            if (numvalues >= MAX_VALUES) {
                Precomp_SourceError(source, "out of value space\n");
                return 0;
            }
            // Only existence counts: a macro defined as 0 still gives 1.
            int defined = Precomp_FindHashedDefine(source->definehash, t->string) != nullptr;
            values[numvalues++] = {defined, (double)defined, parentheses};
            if (brace) {
                t = t->next;
                if (!t || strcmp(t->string, ")")) {
                    Precomp_SourceError(source, "defined without ) in #if/#elif");
                    return 0;
                }
            }
            lastwasvalue = 1;
            break;
        }
        case TT_NUMBER:
            if (lastwasvalue) {
                Precomp_SourceError(source, "syntax error in #if/#elif");
                return 0;
            }
            if (numvalues >= MAX_VALUES) {
                Precomp_SourceError(source, "out of value space\n");
                return 0;
            }
            // Negating in unsigned arithmetic cannot overflow, so even -2147483648 comes out
            // right: 0 - 2147483648 in 32 bits is the pattern of the smallest int.
            values[numvalues].intvalue = negativevalue ? (int)(0u - t->intvalue) : (int)t->intvalue;
            values[numvalues].floatvalue = negativevalue ? -t->floatvalue : t->floatvalue;
            values[numvalues].parentheses = parentheses;
            numvalues++;
            lastwasvalue = 1;
            negativevalue = 0;
            break;
        case TT_PUNCTUATION: {
            // A sign must be followed directly by a number, so "-(1+2)" fails, while "0-(1+2)"
            // works and gives -3.
            if (negativevalue) {
                Precomp_SourceError(source, "misplaced minus sign in #if/#elif");
                return 0;
            }
            int op = t->subtype;
            if (op == P_PARENTHESESOPEN) {
                parentheses++;
                break;
            }
            if (op == P_PARENTHESESCLOSE) {
                parentheses--;
                // Tested at each closing parenthesis and not only at the end, so ")1(" fails
                // although its counts match.
                if (parentheses < 0) {
                    Precomp_SourceError(source, "too many ) in #if/#elsif");
                    return 0;
                }
                break;
            }
            // These operators work on the integer side only, so a float evaluation refuses them
            // before anything is computed.
            if (!integer && (op == P_RSHIFT || op == P_LSHIFT || op == P_MOD || op == P_BIN_AND || op == P_BIN_OR ||
                             op == P_BIN_XOR || op == P_BIN_NOT)) {
                Precomp_SourceError(source, "illigal operator %s on floating point operands\n", t->string);
                return 0;
            }
            switch (op) {
            case P_LOGIC_NOT:
            case P_BIN_NOT:
                // A unary operator has to stand before its operand: "2 ! 3" is an error.
                if (lastwasvalue) {
                    Precomp_SourceError(source, "! or ~ after value in #if/#elif");
                    return 0;
                }
                break;
            case P_INC:
            case P_DEC: Precomp_SourceError(source, "++ or -- used in #if/#elif"); break;
            case P_SUB:
                // With no operand before it the minus is a sign. In "2 - -3" the first minus
                // becomes an operator and the second only negates the 3, giving 5.
                if (!lastwasvalue) {
                    negativevalue = 1;
                    break;
                }
                [[fallthrough]];
            case P_MUL:
            case P_DIV:
            case P_MOD:
            case P_ADD:
            case P_LOGIC_AND:
            case P_LOGIC_OR:
            case P_LOGIC_GEQ:
            case P_LOGIC_LEQ:
            case P_LOGIC_EQ:
            case P_LOGIC_UNEQ:
            case P_LOGIC_GREATER:
            case P_LOGIC_LESS:
            case P_RSHIFT:
            case P_LSHIFT:
            case P_BIN_AND:
            case P_BIN_OR:
            case P_BIN_XOR:
            case P_COLON:
            case P_QUESTIONMARK:
                if (!lastwasvalue) {
                    Precomp_SourceError(source, "operator %s after operator in #if/#elif", t->string);
                    return 0;
                }
                break;
            default: Precomp_SourceError(source, "invalid operator %s in #if/#elif", t->string); return 0;
            }
            // A sign is not stored as an operator; the number that follows absorbs it.
            if (!negativevalue) {
                if (numops >= MAX_OPERATORS) {
                    Precomp_SourceError(source, "out of operator space\n");
                    return 0;
                }
                ops[numops++] = {op, Precomp_OperatorPriority(op), parentheses};
                lastwasvalue = 0;
            }
            break;
        }
        default: Precomp_SourceError(source, "unknown %s in #if/#elif", t->string); return 0;
        }
    }
    // Also catches an empty list, for instance when a macro expanded to nothing, so at least one
    // value exists past this point.
    if (!lastwasvalue) {
        Precomp_SourceError(source, "trailing operator in #if/#elif");
        return 0;
    }
    if (parentheses) {
        Precomp_SourceError(source, "too many ( in #if/#elif");
        return 0;
    }

    // Keep the condition of a "?" from its reduction until its ":" picks a side.
    int questmarkpending = 0, questmarkint = 0;
    double questmarkfloat = 0;
    // Each round removes one operator, so there are at most MAX_OPERATORS rounds. For "2+3*4" the
    // first turns the values 2, 3, 4 into 2, 12 and the second gives 14.
    while (numops > 0) {
        int oi = 0, vi = 0;
        // Walks right while the next operator stands deeper or, at equal depth, has a higher
        // priority. Equal priority stops the walk, so "10-4-3" reduces 10-4 first and gives 3. In
        // "2*(3+4)" the + stands deeper and is reduced before the *.
        while (oi + 1 < numops) {
            const EvalOperator &o = ops[oi], &next = ops[oi + 1];
            if (!(next.parentheses > o.parentheses ||
                  (next.parentheses == o.parentheses && next.priority > o.priority)))
                break;
            // vi follows the operator's first operand: stepping over a binary operator passes one
            // value, stepping over ! or ~ passes none. In "1 && !0" the walk ends at the ! with vi
            // at 1, which is the 0.
            if (o.op != P_LOGIC_NOT && o.op != P_BIN_NOT) vi++;
            if (vi >= numvalues) {
                Precomp_SourceError(source, "mising values in #if/#elif");
                return 0;
            }
            oi++;
        }
        int op = ops[oi].op;
        int unary = op == P_LOGIC_NOT || op == P_BIN_NOT;
        EvalValue *v = &values[vi];
        // Null when v is the last value, which is normal for a unary operator and an error for the
        // others.
        EvalValue *w = vi + 1 < numvalues ? &values[vi + 1] : nullptr;
        if (!unary && !w) {
            Precomp_SourceError(source, "mising values in #if/#elif");
            return 0;
        }
        switch (op) {
        case P_LOGIC_NOT:
            v->intvalue = !v->intvalue;
            v->floatvalue = !v->floatvalue;
            break;
        case P_BIN_NOT: v->intvalue = ~v->intvalue; break;
        case P_MUL:
            v->intvalue = WrapMul(v->intvalue, w->intvalue);
            v->floatvalue *= w->floatvalue;
            break;
        case P_DIV:
            if (!w->intvalue || !w->floatvalue) {
                Precomp_SourceError(source, "divide by zero in #if/#elif\n");
                return 0;
            }
            // -1 as divisor negates: INT_MIN / -1 would trap the processor.
            v->intvalue = w->intvalue == -1 ? WrapSub(0, v->intvalue) : v->intvalue / w->intvalue;
            v->floatvalue /= w->floatvalue;
            break;
        case P_MOD:
            if (!w->intvalue) {
                Precomp_SourceError(source, "divide by zero in #if/#elif\n");
                return 0;
            }
            // The smallest int overflows with % -1 just as with / -1, and a remainder by -1 is 0
            // in any case.
            v->intvalue = w->intvalue == -1 ? 0 : v->intvalue % w->intvalue;
            break;
        case P_ADD:
            v->intvalue = WrapAdd(v->intvalue, w->intvalue);
            v->floatvalue += w->floatvalue;
            break;
        case P_SUB:
            v->intvalue = WrapSub(v->intvalue, w->intvalue);
            v->floatvalue -= w->floatvalue;
            break;
        case P_LOGIC_AND:
            // There is no short circuit: the right side binds tighter and has been computed
            // already, so "0 && 1/0" ends with the division error.
            v->intvalue = v->intvalue && w->intvalue;
            v->floatvalue = v->floatvalue && w->floatvalue;
            break;
        case P_LOGIC_OR:
            v->intvalue = v->intvalue || w->intvalue;
            v->floatvalue = v->floatvalue || w->floatvalue;
            break;
        case P_LOGIC_GEQ:
            v->intvalue = v->intvalue >= w->intvalue;
            v->floatvalue = v->floatvalue >= w->floatvalue;
            break;
        case P_LOGIC_LEQ:
            v->intvalue = v->intvalue <= w->intvalue;
            v->floatvalue = v->floatvalue <= w->floatvalue;
            break;
        case P_LOGIC_EQ:
            v->intvalue = v->intvalue == w->intvalue;
            v->floatvalue = v->floatvalue == w->floatvalue;
            break;
        case P_LOGIC_UNEQ:
            v->intvalue = v->intvalue != w->intvalue;
            v->floatvalue = v->floatvalue != w->floatvalue;
            break;
        case P_LOGIC_GREATER:
            v->intvalue = v->intvalue > w->intvalue;
            v->floatvalue = v->floatvalue > w->floatvalue;
            break;
        case P_LOGIC_LESS:
            v->intvalue = v->intvalue < w->intvalue;
            v->floatvalue = v->floatvalue < w->floatvalue;
            break;
        // The mask keeps the count within 0 to 31, as C++ leaves negative and larger counts
        // undefined: 1 << 33 becomes 1 << 1 and gives 2.
        case P_RSHIFT: v->intvalue >>= (w->intvalue & 31); break;
        case P_LSHIFT: v->intvalue = (int)((unsigned int)v->intvalue << (w->intvalue & 31)); break;
        case P_BIN_AND: v->intvalue &= w->intvalue; break;
        case P_BIN_OR: v->intvalue |= w->intvalue; break;
        case P_BIN_XOR: v->intvalue ^= w->intvalue; break;
        case P_QUESTIONMARK:
            // Only one condition can be held, so "1 ? 0 ? 2 : 3 : 4" is refused. "1 ? (0 ? 2 : 3)
            // : 4" works, because the deeper pair is finished first, and gives 3.
            if (questmarkpending) {
                Precomp_SourceError(source, "? after ? in #if/#elif");
                return 0;
            }
            questmarkint = v->intvalue;
            questmarkfloat = v->floatvalue;
            questmarkpending = 1;
            break;
        case P_COLON:
            if (!questmarkpending) {
                Precomp_SourceError(source, ": without ? in #if/#elif");
                return 0;
            }
            // The condition's value is gone by now, so v is the middle operand and w the last. "0
            // ? 5 : 7" starts as 0, 5, 7; the "?" leaves 5, 7, and here the 7 overwrites the 5.
            if (integer) {
                if (!questmarkint) v->intvalue = w->intvalue;
            } else {
                if (!questmarkfloat) v->floatvalue = w->floatvalue;
            }
            questmarkpending = 0;
            break;
        default: break;   // ++ and --: nothing to compute
        }
        // A unary operator uses up no value. A binary one leaves its result in v and drops the
        // right operand at vi + 1. "?" drops the condition itself at vi, so that the two choices
        // move up.
        int remove = unary ? -1 : op == P_QUESTIONMARK ? vi : vi + 1;
        if (remove >= 0) {
            for (int i = remove; i + 1 < numvalues; i++) values[i] = values[i + 1];
            numvalues--;
        }
        // The remaining operators keep their order, since the walk above compares neighbours.
        for (int i = oi; i + 1 < numops; i++) ops[i] = ops[i + 1];
        numops--;
    }
    if (intvalue) *intvalue = numvalues ? values[0].intvalue : 0;
    if (floatvalue) *floatvalue = numvalues ? values[0].floatvalue : 0;
    return 1;
}

// Collects one expression token: names other than "defined" and what follows it are
// expanded in place. Returns 0 after an error.
static int Precomp_CollectExpressionToken(PrecompSource *source, PrecompToken *token, int *defined,
                                          PrecompToken **first, PrecompToken **last) {
    if (token->type == TT_NAME && !*defined && strcmp(token->string, "defined")) {
        PrecompDefine *define = Precomp_FindHashedDefine(source->definehash, token->string);
        if (!define) {
            Precomp_SourceError(source, "can't evaluate %s, not defined", token->string);
            return 0;
        }
        // Nothing is appended here: the expansion goes back into the source, and the caller's next
        // reads bring its tokens to this function again, so macros inside macros are resolved too.
        return Precomp_ExpandDefineIntoSource(source, token, define);
    }
    // The flag is raised by "defined" and survives an opening parenthesis, since only a name
    // changes it. The name that follows is copied unexpanded and lowers it again.
    if (token->type == TT_NAME) {
        *defined = !*defined && !strcmp(token->string, "defined");
    } else if (token->type != TT_NUMBER && token->type != TT_PUNCTUATION) {
        Precomp_SourceError(source, "can't evaluate %s", token->string);
        return 0;
    }
    // Copied because the caller reuses its token for the next read; the caller frees the finished
    // list.
    PrecompToken *t = Precomp_CopyToken(token);
    if (*last)
        (*last)->next = t;
    else
        *first = t;
    *last = t;
    return 1;
}

// Takes the expression from the rest of the directive's line, for #if, #elif and the # forms of
// eval. The collected tokens are freed on success and on failure.
static int Precomp_Evaluate(PrecompSource *source, int *intvalue, double *floatvalue, int integer) {
    PrecompToken token, *first = nullptr, *last = nullptr;
    int defined = 0;
    if (intvalue) *intvalue = 0;
    if (floatvalue) *floatvalue = 0;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_SourceError(source, "no value after #if/#elif");
        return 0;
    }
    source->expansions = 0;
    do {
        if (!Precomp_CollectExpressionToken(source, &token, &defined, &first, &last)) {
            Precomp_FreeTokenList(first);
            return 0;
        }
    } while (Precomp_ReadLine(source, &token));
    int ok = Precomp_EvaluateTokens(source, first, intvalue, floatvalue, integer);
    Precomp_FreeTokenList(first);
    return ok;
}

// Like Precomp_Evaluate, but the expression ends at its closing parenthesis and not at the end of
// the line, so it may run over several lines.
static int Precomp_DollarEvaluate(PrecompSource *source, int *intvalue, double *floatvalue, int integer) {
    PrecompToken token, *first = nullptr, *last = nullptr;
    int defined = 0;
    if (intvalue) *intvalue = 0;
    if (floatvalue) *floatvalue = 0;
    if (!Precomp_ReadSourceToken(source, &token)) {   // taken as the "(" without looking
        Precomp_SourceError(source, "no leading ( after $evalint/$evalfloat");
        return 0;
    }
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_SourceError(source, "nothing to evaluate");
        return 0;
    }
    source->expansions = 0;
    // Starts at 1 for the opening parenthesis already taken. "$evalint((1+2)*3)" goes to 2, back
    // to 1 and to 0 at the last parenthesis, which ends the loop before that one is copied into
    // the list.
    int indent = 1;
    do {
        if (!strcmp(token.string, "(")) {
            indent++;
        } else if (!strcmp(token.string, ")")) {
            if (--indent <= 0) break;
        }
        if (!Precomp_CollectExpressionToken(source, &token, &defined, &first, &last)) {
            Precomp_FreeTokenList(first);
            return 0;
        }
    } while (Precomp_ReadSourceToken(source, &token));
    int ok = Precomp_EvaluateTokens(source, first, intvalue, floatvalue, integer);
    Precomp_FreeTokenList(first);
    return ok;
}

// ---------------------------------------------------------------- conditionals

static int Precomp_DirectiveIfdefKind(PrecompSource *source, int type) {
    PrecompToken token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_SourceError(source, "#ifdef without name");
        return 0;
    }
    if (token.type != TT_NAME) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "expected name after #ifdef, found %s", token.string);
        return 0;
    }
    int isdefined = Precomp_FindHashedDefine(source->definehash, token.string) != nullptr;
    // The last argument is the skip flag: #ifdef skips its block when the name is missing, #ifndef
    // when it exists.
    Precomp_PushIndent(source, type, type == INDENT_IFDEF ? !isdefined : isdefined);
    return 1;
}

static int Precomp_DirectiveIfdef(PrecompSource *source) { return Precomp_DirectiveIfdefKind(source, INDENT_IFDEF); }

static int Precomp_DirectiveIfndef(PrecompSource *source) { return Precomp_DirectiveIfdefKind(source, INDENT_IFNDEF); }

static int Precomp_DirectiveIf(PrecompSource *source) {
    int value;
    if (!Precomp_Evaluate(source, &value, nullptr, 1)) return 0;
    // Any nonzero result, a negative one included, keeps the block. The level is pushed only after
    // the expression evaluated without error.
    Precomp_PushIndent(source, INDENT_IF, value == 0);
    return 1;
}

static int Precomp_DirectiveElif(PrecompSource *source) {
    int type, skip;
    // Popping here and pushing below replaces the level where a second push would nest one, so a
    // single #endif closes the whole chain.
    Precomp_PopIndent(source, &type, &skip);
    // Type 0 means that no conditional is open; after an #else no further branch is accepted.
    if (!type || type == INDENT_ELSE) {
        Precomp_SourceError(source, "misplaced #elif");
        return 0;
    }
    int value;
    if (!Precomp_Evaluate(source, &value, nullptr, 1)) return 0;
    Precomp_PushIndent(source, INDENT_ELIF, value == 0);
    return 1;
}

static int Precomp_DirectiveElse(PrecompSource *source) {
    int type, skip;
    Precomp_PopIndent(source, &type, &skip);
    if (!type) {
        Precomp_SourceError(source, "misplaced #else");
        return 0;
    }
    if (type == INDENT_ELSE) {
        Precomp_SourceError(source, "#else after #else");
        return 0;
    }
    // Inverts the flag of the level just popped: after a skipped #if the #else block is active,
    // after a kept one it is skipped.
    Precomp_PushIndent(source, INDENT_ELSE, !skip);
    return 1;
}

static int Precomp_DirectiveEndif(PrecompSource *source) {
    int type, skip;
    Precomp_PopIndent(source, &type, &skip);
    if (!type) {
        Precomp_SourceError(source, "misplaced #endif");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- #include

// Doubled separators collapse to one; every separator becomes a backslash.
static void Precomp_ConvertPath(char *path) {
    // The path is rewritten in place. That works because out never gets ahead of p: each character
    // read writes at most one. "a//b/\c.h" becomes "a\b\c.h".
    char *out = path;
    for (char *p = path; *p; p++) {
        if (*p == '/' || *p == '\\') {
            // The first test keeps out[-1] from reading before the start of the buffer.
            if (out > path && out[-1] == '\\') continue;
            *out++ = '\\';
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}

static int Precomp_DirectiveInclude(PrecompSource *source) {
    // An include inside a skipped block loads nothing and counts as success.
    if (source->skip > 0) return 1;
    PrecompToken token;
    char path[MAX_TOKEN];
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_SourceError(source, "#include without file name");
        return 0;
    }
    // The name must stand on the directive's own line. A token from a later line goes back, so
    // that it is not lost to the next read.
    if (token.linescrossed > 0) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "#include without file name");
        return 0;
    }
    LexScript *script = nullptr;
    if (token.type == TT_STRING) {
        Script_StripDoubleQuotes(token.string);
        K_strncpyz(path, token.string, sizeof(path));
        Precomp_ConvertPath(path);
        // A quoted name is tried as written first, and below the include path only if that fails.
        script = Script_LoadFile(path);
        if (!script) {
            // Starts again from the token, which the first conversion left alone. Nothing is put
            // between the two parts, so the include path must bring its own trailing separator.
            K_strncpyz(path, source->includepath, sizeof(path));
            K_strcat(path, sizeof(path), token.string);
            Precomp_ConvertPath(path);
            script = Script_LoadFile(path);
        }
    } else if (token.type == TT_PUNCTUATION && !strcmp(token.string, "<")) {
        K_strncpyz(path, source->includepath, sizeof(path));
        // The name ends with its script: read on, the includer's next tokens ended it after
        // the script was dropped, and an included file ending in its own #include <...
        // included itself again and again.
        LexScript *namescript = source->scriptstack;
        // The lexer cuts a name such as "<ai/chat.h>" into several tokens, which are joined again
        // here up to the ">". Tokens waiting on the source are taken before the script is read on.
        while (source->tokens ? Precomp_ReadSourceToken(source, &token) : Script_ReadToken(namescript, &token)) {
            if (token.linescrossed > 0) {
                Precomp_UnreadSourceToken(source, &token);
                // Only a warning: the name gathered so far is still used.
                Precomp_SourceWarning(source, "#include missing trailing >");
                break;
            }
            if (token.type == TT_PUNCTUATION && !strcmp(token.string, ">")) break;
            char part[MAX_SCRIPT_PATH + 1];
            K_strncpyz(part, token.string, sizeof(part));
            K_strcat(path, sizeof(path), part);   // bounded by the path buffer
        }
        if (!path[0]) {
            Precomp_SourceError(source, "#include without file name between < >");
            return 0;
        }
        Precomp_ConvertPath(path);
        script = Script_LoadFile(path);
    } else {
        Precomp_SourceError(source, "#include without file name");
        return 0;
    }
    if (!script) {
        Precomp_SourceError(source, "file %s not found", path);
        return 0;
    }
    int depth = 0;
    // Compares with the whole stack, ignoring case, so an indirect loop where A includes B and B
    // includes A is caught too. On the way depth counts the scripts that are open.
    for (LexScript *s = source->scriptstack; s; s = s->next, depth++) {
        if (!K_stricmp(s->filename, script->filename)) {
            Precomp_SourceError(source, "%s recursively included", script->filename);
            // The script is not on the stack yet, so nothing else would free it.
            Script_Free(script);
            return 0;
        }
    }
    if (depth >= MAX_INCLUDE_DEPTH) {
        Precomp_SourceError(source, "%s included too deeply", script->filename);
        Script_Free(script);
        return 0;
    }
    // As the new top of the stack the script is read before the rest of its includer.
    script->next = source->scriptstack;
    source->scriptstack = script;
    return 1;
}

// ---------------------------------------------------------------- other directives

static int Precomp_DirectiveLine(PrecompSource *source) {
    // Tolerated in a skipped block, an error elsewhere.
    if (source->skip > 0) return 1;
    Precomp_SourceError(source, "#line directive not supported");
    return 0;
}

static int Precomp_DirectiveError(PrecompSource *source) {
    // Inside a skipped block the directive is not reached, as in "#ifndef X / #error / #endif".
    if (source->skip > 0) return 1;
    PrecompToken token;
    // Cleared so that the message ends in empty text if no token follows #error.
    Com_FillBytes(&token, 0, sizeof(token));
    // Takes a single token, so a message of several words has to be quoted to appear whole.
    Precomp_ReadSourceToken(source, &token);
    Precomp_SourceError(source, "#error directive: %s", token.string);
    return 0;
}

static int Precomp_DirectivePragma(PrecompSource *source) {
    PrecompToken token;
    Precomp_SourceWarning(source, "#pragma directive not supported");
    while (Precomp_ReadLine(source, &token)) {
    }
    return 1;
}

// Result numbers are stored without a sign, so a negative one needs this extra token. It is put
// back after the number because the token put back last is read first: the reader gets "-" and
// then the digits.
static void Precomp_UnreadSignToken(PrecompSource *source) {
    PrecompToken token;
    Com_FillBytes(&token, 0, sizeof(token));
    token.type = TT_PUNCTUATION;
    token.subtype = P_SUB;
    token.string[0] = '-';
    token.line = source->scriptstack->line;
    Precomp_UnreadSourceToken(source, &token);
}

static void Precomp_PushIntResult(PrecompSource *source, int value) {
    PrecompToken token;
    Com_FillBytes(&token, 0, sizeof(token));
    // Formed in unsigned arithmetic so that the smallest int works as well: -2147483648 gives
    // 2147483648. A result of -5 is read back as "-" and "5".
    unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    Com_sprintf(token.string, sizeof(token.string), "%u", magnitude);
    token.type = TT_NUMBER;
    token.subtype = TT_INTEGER | TT_LONG | TT_DECIMAL;
    token.intvalue = magnitude;
    token.floatvalue = magnitude;
    token.line = source->scriptstack->line;
    Precomp_UnreadSourceToken(source, &token);
    if (value < 0) Precomp_UnreadSignToken(source);
}

static void Precomp_PushFloatResult(PrecompSource *source, double value) {
    PrecompToken token;
    Com_FillBytes(&token, 0, sizeof(token));
    double magnitude = fabs(value);
    // The text is rounded to two decimals while floatvalue keeps the full number: a third is
    // written as "0.33" but stored as 0.3333 and so on.
    Com_sprintf(token.string, sizeof(token.string), "%1.2f", magnitude);
    token.type = TT_NUMBER;
    token.subtype = TT_FLOAT | TT_LONG | TT_DECIMAL;
    token.floatvalue = magnitude;
    // Capped because converting a double beyond the range of unsigned int is undefined.
    token.intvalue = magnitude >= 4294967295.0 ? 0xFFFFFFFFu : (unsigned int)magnitude;
    token.line = source->scriptstack->line;
    Precomp_UnreadSourceToken(source, &token);
    if (value < 0) Precomp_UnreadSignToken(source);
}

// Replaces the rest of the line by its value: "#eval 2+3*4" leaves the token 14 for the next read.
static int Precomp_DirectiveEval(PrecompSource *source) {
    int value;
    if (!Precomp_Evaluate(source, &value, nullptr, 1)) return 0;
    Precomp_PushIntResult(source, value);
    return 1;
}

// Evaluates in float mode, so % and the bit operators are refused here.
static int Precomp_DirectiveEvalFloat(PrecompSource *source) {
    double value;
    if (!Precomp_Evaluate(source, nullptr, &value, 0)) return 0;
    Precomp_PushFloatResult(source, value);
    return 1;
}

// Tokens after the closing parenthesis stay in the source, so this form can stand in the middle of
// a line, with the result read in its place.
static int Precomp_DollarEvalInt(PrecompSource *source) {
    int value;
    if (!Precomp_DollarEvaluate(source, &value, nullptr, 1)) return 0;
    Precomp_PushIntResult(source, value);
    return 1;
}

static int Precomp_DollarEvalFloat(PrecompSource *source) {
    double value;
    if (!Precomp_DollarEvaluate(source, nullptr, &value, 0)) return 0;
    Precomp_PushFloatResult(source, value);
    return 1;
}

// ---------------------------------------------------------------- dispatch

struct PrecompDirective {
    const char *name;
    // Gets the source just after the directive's name and returns 0 on an error.
    int (*func)(PrecompSource *source);
};

// Names are matched with exact case. "evalfloat" stands in both tables with different handlers:
// this one reads to the end of the line, the "$" one to the closing parenthesis.
static const PrecompDirective directives[] = {
    {"if", Precomp_DirectiveIf},           {"ifdef", Precomp_DirectiveIfdef},
    {"ifndef", Precomp_DirectiveIfndef},   {"elif", Precomp_DirectiveElif},
    {"else", Precomp_DirectiveElse},       {"endif", Precomp_DirectiveEndif},
    {"include", Precomp_DirectiveInclude}, {"define", Precomp_DirectiveDefine},
    {"undef", Precomp_DirectiveUndef},     {"line", Precomp_DirectiveLine},
    {"error", Precomp_DirectiveError},     {"pragma", Precomp_DirectivePragma},
    {"eval", Precomp_DirectiveEval},       {"evalfloat", Precomp_DirectiveEvalFloat},
};

static const PrecompDirective dollardirectives[] = {
    {"evalint", Precomp_DollarEvalInt},
    {"evalfloat", Precomp_DollarEvalFloat},
};

// Expects the "#" itself to have been read already; the next token must be the name.
int Precomp_ReadDirective(PrecompSource *source) {
    PrecompToken token;
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_SourceError(source, "found # without name");
        return 0;
    }
    if (token.linescrossed > 0) {
        // Put back so that a lone "#" does not swallow the first token of the next line.
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "found # at end of line");
        return 0;
    }
    if (token.type == TT_NAME) {
        for (const PrecompDirective &d : directives) {
            if (!strcmp(d.name, token.string)) return d.func(source);
        }
    }
    Precomp_SourceError(source, "unknown precompiler directive %s", token.string);
    return 0;
}

// Follows the same steps as Precomp_ReadDirective, with the table of "$" names.
int Precomp_ReadDollarDirective(PrecompSource *source) {
    PrecompToken token;
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_SourceError(source, "found $ without name");
        return 0;
    }
    if (token.linescrossed > 0) {
        Precomp_UnreadSourceToken(source, &token);
        Precomp_SourceError(source, "found $ at end of line");
        return 0;
    }
    if (token.type == TT_NAME) {
        for (const PrecompDirective &d : dollardirectives) {
            if (!strcmp(d.name, token.string)) return d.func(source);
        }
    }
    // Unlike after "#", an unknown name goes back to the source and can still be read as an
    // ordinary token.
    Precomp_UnreadSourceToken(source, &token);
    Precomp_SourceError(source, "unknown precompiler directive %s", token.string);
    return 0;
}
