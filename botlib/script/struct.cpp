// Structure reader and writer: records described by field tables, read from brace blocks of
// named fields and written back in the same syntax.
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Scans the table in order up to the entry with a null name, so every field table must end with
// one. The match is exact and case-sensitive, and null tells the caller that the name is unknown.
static const StructField *Struct_FindField(const StructField *fields, const char *name) {
    for (; fields->name; fields++) {
        if (!strcmp(fields->name, name)) return fields;
    }
    return nullptr;
}

// Reads one number, with an optional minus sign, and stores it at p in the width of the field
// type: one byte for FT_CHAR, four for FT_INT and FT_FLOAT. p is written only after the checks
// pass, so a rejected value leaves the field as it was.
static int Struct_ReadNumber(PrecompSource *source, const StructField *fd, void *p) {
    PrecompToken token;
    int negative = 0;
    if (!Precomp_ExpectAnyToken(source, &token)) return 0;
    // The sign arrives as a token of its own. Only a single "-" is accepted, and an unsigned field
    // refuses even that, so "-0" fails there too.
    if (token.type == TT_PUNCTUATION) {
        if (fd->type & FT_UNSIGNED) {
            Precomp_SourceError(source, "expected unsigned value, found %s", token.string);
            return 0;
        }
        if (strcmp(token.string, "-")) {
            Precomp_SourceError(source, "unexpected punctuation %s", token.string);
            return 0;
        }
        negative = 1;
        if (!Precomp_ExpectAnyToken(source, &token)) return 0;
    }
    if (token.type != TT_NUMBER) {
        Precomp_SourceError(source, "expected number, found %s", token.string);
        return 0;
    }
    int type = fd->type & FT_TYPE;
    // A float token fits only a float field. The reverse is allowed further down: "3" read into an
    // FT_FLOAT field is stored as 3.0.
    if (token.subtype & TT_FLOAT) {
        if (type != FT_FLOAT) {
            Precomp_SourceError(source, "unexpected float");
            return 0;
        }
        double value = negative ? -token.floatvalue : token.floatvalue;
        if ((fd->type & FT_BOUNDED) && (value < fd->floatmin || value > fd->floatmax)) {
            Precomp_SourceError(source, "float out of range [%f, %f]", fd->floatmin, fd->floatmax);
            return 0;
        }
        *(float *)p = (float)value;
        return 1;
    }
    // Integers: the magnitude is clamped first so that negating it cannot overflow.
    long long value = token.intvalue;
    // intvalue is unsigned and was widened to long long, so negation is exact even for 4294967295;
    // the range checks then see the true value and not a wrapped one.
    if (negative) value = -value;
    if (type == FT_FLOAT) {
        if ((fd->type & FT_BOUNDED) && (value < fd->floatmin || value > fd->floatmax)) {
            Precomp_SourceError(source, "value %d out of range [%f, %f]", (int)value, fd->floatmin, fd->floatmax);
            return 0;
        }
        *(float *)p = (float)value;
        return 1;
    }
    // Limits come from the field type, not from the storage: FT_INT occupies four bytes but takes
    // only 16-bit values, so 40000 is refused unless the field is FT_UNSIGNED.
    int low, high;
    if (type == FT_CHAR) {
        low = (fd->type & FT_UNSIGNED) ? 0 : -128;
        high = (fd->type & FT_UNSIGNED) ? 255 : 127;
    } else {
        low = (fd->type & FT_UNSIGNED) ? 0 : -32768;
        high = (fd->type & FT_UNSIGNED) ? 65535 : 32767;
    }
    // Bounds can only narrow the range of the type. A signed FT_CHAR bounded to 0..300 ends up
    // with 0..127.
    if (fd->type & FT_BOUNDED) {
        if (fd->floatmin > low) low = (int)fd->floatmin;
        if (fd->floatmax < high) high = (int)fd->floatmax;
    }
    if (value < low || value > high) {
        Precomp_SourceError(source, "value %d out of range [%d, %d]", (int)value, low, high);
        return 0;
    }
    if (type == FT_CHAR) {
        *(char *)p = (char)value;
    } else {
        *(int *)p = (int)value;
    }
    return 1;
}

static int Struct_ReadChar(PrecompSource *source, const StructField *fd, void *p) {
    PrecompToken token;
    if (!Precomp_ExpectAnyToken(source, &token)) return 0;
    if (token.type == TT_LITERAL) {
        Script_StripSingleQuotes(token.string);
        *(char *)p = token.string[0];
        return 1;
    }
    // The token goes back so that Struct_ReadNumber sees the number from its start, including a
    // leading minus sign that it has to handle itself.
    Precomp_UnreadToken(source, &token);
    return Struct_ReadNumber(source, fd, p);
}

// The destination must have room for MAX_STRINGFIELD bytes, terminator included. The quotes are
// still part of the token text and are stripped before the copy.
static int Struct_ReadString(PrecompSource *source, void *p) {
    PrecompToken token;
    if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) return 0;
    Script_StripDoubleQuotes(token.string);
    K_strncpyz((char *)p, token.string, MAX_STRINGFIELD);
    return 1;
}

// Reads one brace block into structure. Fields may come in any order; one that is not named keeps
// its previous contents, and one named twice ends with the later value. On failure it returns 0
// with the fields read so far already stored, so callers should set defaults first and not rely on
// the structure after a 0.
int Struct_ReadFromScript(PrecompSource *source, const StructDef *def, void *structure) {
    PrecompToken token;
    if (!Precomp_ExpectTokenString(source, "{")) return 0;
    for (;;) {
        if (!Precomp_ExpectAnyToken(source, &token)) return 0;
        // A quoted "}" cannot end the block by mistake, because string tokens keep their quotes.
        if (!strcmp(token.string, "}")) return 1;
        const StructField *fd = Struct_FindField(def->fields, token.string);
        if (!fd) {
            Precomp_SourceError(source, "unknown structure field %s", token.string);
            return 0;
        }
        int num = 1;
        if (fd->type & FT_ARRAY) {
            num = fd->maxarray;
            if (!Precomp_ExpectTokenString(source, "{")) return 0;
        }
        char *p = (char *)structure + fd->offset;
        for (int i = 0; i < num; i++) {
            // Accepts an empty array and a comma before the closing brace: "{}" stores nothing,
            // and "{1,2,}" stores two elements when maxarray is larger than two. Elements not
            // given are left untouched.
            if ((fd->type & FT_ARRAY) && Precomp_CheckTokenString(source, "}")) break;
            switch (fd->type & FT_TYPE) {
            case FT_CHAR:
                if (!Struct_ReadChar(source, fd, p)) return 0;
                p += 1;
                break;
            case FT_INT:
                if (!Struct_ReadNumber(source, fd, p)) return 0;
                p += 4;
                break;
            case FT_FLOAT:
                if (!Struct_ReadNumber(source, fd, p)) return 0;
                p += 4;
                break;
            case FT_STRING:
                if (!Struct_ReadString(source, p)) return 0;
                p += MAX_STRINGFIELD;
                break;
            case FT_STRUCT:
                if (!fd->substruct) {
                    Precomp_SourceError(source, "BUG: no sub structure defined");
                    return 0;
                }
                // The nested call consumes both braces of the inner block, so an array of
                // structures has its own braces around those of its elements.
                if (!Struct_ReadFromScript(source, fd->substruct, p)) return 0;
                p += fd->substruct->size;
                break;
            default: Precomp_SourceError(source, "BUG: unknown field type"); return 0;
            }
            if ((fd->type & FT_ARRAY) && i == num - 1) {
                // At the maximum count the array may end without its brace; the writer
                // writes one, so a brace here is taken as the array's.
                Precomp_CheckTokenString(source, "}");
                break;
            }
            // Below the maximum count, an element must be followed by the closing brace or a
            // comma. The breaks inside the switch leave only the switch, which is how control gets
            // here.
            if (fd->type & FT_ARRAY) {
                if (!Precomp_ExpectAnyToken(source, &token)) return 0;
                if (!strcmp(token.string, "}")) break;
                if (strcmp(token.string, ",")) {
                    Precomp_SourceError(source, "expected a comma, found %s", token.string);
                    return 0;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- writer

static int Struct_WriteIndent(FILE *fp, int indent) {
    while (indent-- > 0) {
        if (fprintf(fp, "\t") < 0) return 0;
    }
    return 1;
}

// Prints six decimals, then cuts trailing zeros and a bare point: 1.500000 becomes "1.5" and
// 2.000000 becomes "2". Stopping at the point keeps the zeros of 100, and index 0 is never cut.
// The reader takes the short form because float fields accept integer tokens.
static int Struct_WriteFloat(FILE *fp, float value) {
    char buf[128];
    Com_sprintf(buf, sizeof(buf), "%f", value);
    int l = (int)strlen(buf);
    while (l-- > 1) {
        if (buf[l] != '0' && buf[l] != '.') break;
        if (buf[l] == '.') {
            buf[l] = 0;
            break;
        }
        buf[l] = 0;
    }
    return fprintf(fp, "%s", buf) >= 0;
}

// Writes a string field so that the reader gives back the same text.
static int Struct_WriteString(FILE *fp, const char *text) {
    if (fprintf(fp, "\"") < 0) return 0;
    for (const char *c = text; *c; c++) {
        int ok;
        // Quotes and backslashes would otherwise end the string or start an escape when read back,
        // so a"b is written as "a\"b".
        if (*c == '"' || *c == '\\') {
            ok = fprintf(fp, "\\%c", *c) >= 0;
        } else if (*c == '\n') {
            ok = fprintf(fp, "\\n") >= 0;
        } else {
            ok = fputc(*c, fp) != EOF;
        }
        if (!ok) return 0;
    }
    return fprintf(fp, "\"") >= 0;
}

// Writes the fields in table order, each as name, tab and value, and stops with 0 at the first
// failed write, which can leave a partial block in the file.
int Struct_WriteIndented(FILE *fp, const StructDef *def, const void *structure, int indent) {
    if (!Struct_WriteIndent(fp, indent) || fprintf(fp, "{\r\n") < 0) return 0;
    indent++;
    for (const StructField *fd = def->fields; fd->name; fd++) {
        if (!Struct_WriteIndent(fp, indent) || fprintf(fp, "%s\t", fd->name) < 0) return 0;
        const char *p = (const char *)structure + fd->offset;
        int num = 1;
        if (fd->type & FT_ARRAY) {
            // No element count is stored with an array, so all maxarray elements are written,
            // including ones the reader never filled.
            num = fd->maxarray;
            if (fprintf(fp, "{") < 0) return 0;
        }
        for (int i = 0; i < num; i++) {
            int ok = 1;
            switch (fd->type & FT_TYPE) {
            case FT_CHAR:
                // Unsigned fields are written as what the reader accepts for them.
                ok = fprintf(fp, "%d",
                             (fd->type & FT_UNSIGNED) ? (int)*(const unsigned char *)p
                                                      : (int)*(const signed char *)p) >= 0;
                p += 1;
                break;
            case FT_INT:
                ok = fprintf(fp, "%d", *(const int *)p) >= 0;
                p += 4;
                break;
            case FT_FLOAT:
                ok = Struct_WriteFloat(fp, *(const float *)p);
                p += 4;
                break;
            case FT_STRING:
                ok = Struct_WriteString(fp, p);
                p += MAX_STRINGFIELD;
                break;
            case FT_STRUCT:
                ok = Struct_WriteIndented(fp, fd->substruct, p, indent);
                p += fd->substruct->size;
                break;
            }
            if (!ok) return 0;
            if (fd->type & FT_ARRAY) {
                // Separators go between elements and the brace follows the last one, giving
                // "{1,2,3}" for three elements.
                if (fprintf(fp, i < num - 1 ? "," : "}") < 0) return 0;
            }
        }
        if (fprintf(fp, "\r\n") < 0) return 0;
    }
    indent--;
    if (!Struct_WriteIndent(fp, indent) || fprintf(fp, "}\r\n") < 0) return 0;
    return 1;
}

int Struct_Write(FILE *fp, const StructDef *def, const void *structure) {
    return Struct_WriteIndented(fp, def, structure, 0);
}
