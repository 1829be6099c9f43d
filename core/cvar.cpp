// Console variables: a fixed table of records (handle = index), a hash on the
// lower-cased name, the change rules and the variable commands.
#include "core/core_local.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Keeps named text settings in a fixed array whose records do not move, so a pointer or index
// taken once stays usable as a handle. Lookups go through hash buckets, while listing, archiving
// and resetting walk a separate linked list, newest record first. Cvar_Get registers a variable
// and Cvar_Set2 applies the protection rules to a change, refreshes the numeric readings and
// raises a modification count that Cvar_Update compares with a module's own copy. The console
// commands work on the same records through these functions, and the saved table at the end can
// put the whole state back.
#define CVAR_HASH_SIZE 256

// Slots are handed out in order, and cvar_restart does not give them back, so an index kept in a
// module_cvar_t goes on meaning the same record.
static cvar_record_t cvar_records[MAX_CVARS];
static int cvar_recordCount;
static cvar_record_t *cvar_list;
// Heads of the bucket chains, linked through hashNext. The size must stay a power of two because
// Cvar_HashName masks with size - 1.
static cvar_record_t *cvar_hash[CVAR_HASH_SIZE];

// Collects the flags of variables touched by a set, so one test of a bit tells whether, for
// example, an archived variable may need saving.
int cvar_changedFlags;
cvar_record_t *sv_cheats;

static char cvar_infoString[MAX_INFO_STRING];
static char cvar_bigInfoString[BIG_INFO_STRING];

// Weights each letter by its position, so the same letters in another order usually land
// elsewhere: "ab" gives 97*119 + 98*120 = 23303, bucket 7, and "ba" gives 23302, bucket 6. The
// mask also brings a negative sum into the range 0 to 255. Case must be folded here because
// Cvar_Find compares without case.
static int Cvar_HashName(const char *name) {
    int hash = 0;
    for (int i = 0; name[i]; i++) {
        hash += K_ToLower(name[i]) * (i + 119);
    }
    return hash & (CVAR_HASH_SIZE - 1);
}

// Backslash, quote and semicolon would break info strings or command text. Every refused name,
// null included, is replaced by the same literal, so such variables all share one record called
// BADNAME. A good name comes back as the same pointer, which Cvar_SetFromServer relies on.
static const char *Cvar_CheckName(const char *name) {
    if (!name || strchr(name, '\\') || strchr(name, '"') || strchr(name, ';')) {
        Com_ConsolePrint("invalid cvar name string: %s\n", name ? name : "(null)");
        return "BADNAME";
    }
    return name;
}

cvar_record_t *Cvar_Find(const char *name) {
    if (!name) return nullptr;
    for (cvar_record_t *v = cvar_hash[Cvar_HashName(name)]; v; v = v->hashNext) {
        // Records removed by cvar_restart stay in their chain with a null name and must be stepped
        // over.
        if (v->name && !K_stricmp(name, v->name)) return v;
    }
    return nullptr;
}

// Has to follow each change of the text, or the numbers go stale. The two readings are parsed
// separately and can differ: "0.5" gives 0.5 and 0, "1e3" gives 1000 and 1, and text without a
// leading number gives 0 for both.
static void Cvar_SetReadings(cvar_record_t *v) {
    v->value = (float)atof(v->string);
    v->integer = atoi(v->string);
}

// The caller must have looked the name up first: a second record of the same name would go to the
// front of the bucket and hide the older one. The texts are copied, so the arguments may be
// temporary.
static cvar_record_t *Cvar_Create(const char *name, const char *value, int flags) {
    if (cvar_recordCount >= MAX_CVARS) Com_RaiseError(ERROR_FATAL, "MAX_CVARS");
    cvar_record_t *v = &cvar_records[cvar_recordCount++];
    v->name = Z_StringCopy(name);
    v->string = Z_StringCopy(value);
    v->resetString = Z_StringCopy(value);
    v->latchedString = nullptr;
    v->modified = 1;
    // Starts at 1, which differs from the -1 that Cvar_BindModuleVariable puts into a fresh copy,
    // so the first update transfers the value.
    v->modificationCount = 1;
    Cvar_SetReadings(v);
    v->flags = flags;
    v->next = cvar_list;
    cvar_list = v;
    int hash = Cvar_HashName(name);
    v->hashNext = cvar_hash[hash];
    cvar_hash[hash] = v;
    return v;
}

// Registers a variable or joins an existing one. For an ordinary existing record the current text
// wins over the default and the flags are added to those it has, so a value set before its
// subsystem starts is kept.
cvar_record_t *Cvar_Get(const char *name, const char *defaultValue, int flags) {
    if (!name || !defaultValue) Com_RaiseError(ERROR_FATAL, "Cvar_Get: NULL parameter");
    name = Cvar_CheckName(name);
    // This mark is reserved for records made by Cvar_SetFromServer, so no caller can set it here.
    flags &= ~CVAR_SERVER_CREATED;

    cvar_record_t *v = Cvar_Find(name);
    if (v) {
        // What a server put into a name it did not own is no one's setting: the
        // registering subsystem's default replaces it, unless the subsystem shares the
        // variable with servers (systeminfo). An archived variable thus never saves it.
        if (v->flags & CVAR_SERVER_CREATED) {
            v->flags &= ~CVAR_SERVER_CREATED;
            Z_Free(v->resetString);
            v->resetString = Z_StringCopy(defaultValue);
            cvar_changedFlags |= flags;
            if (!(flags & CVAR_SYSTEMINFO) && strcmp(v->string, defaultValue)) {
                Z_Free(v->string);
                v->string = Z_StringCopy(defaultValue);
                v->modified = 1;
                v->modificationCount++;
                Cvar_SetReadings(v);
            }
        }
        // A variable the user created first becomes the registering subsystem's
        // own, whatever its default: cvar_restart removes user-created records, and
        // this one is now held by the caller.
        if ((v->flags & CVAR_USER_CREATED) && !(flags & CVAR_USER_CREATED)) {
            v->flags &= ~CVAR_USER_CREATED;
            Z_Free(v->resetString);
            v->resetString = Z_StringCopy(defaultValue);
            cvar_changedFlags |= flags;
        }
        v->flags |= flags;
        // An empty reset text is filled by the next registration. Otherwise the first default
        // stays and a different one only earns a warning: with "1" stored, registering with "0"
        // still resets to "1".
        if (!v->resetString[0]) {
            Z_Free(v->resetString);
            v->resetString = Z_StringCopy(defaultValue);
        } else if (defaultValue[0] && strcmp(v->resetString, defaultValue)) {
            Com_DeveloperPrint("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", name, v->resetString,
                               defaultValue);
        }
        // Registration is the moment a latched change takes effect. The text is detached from the
        // record first, because the forced Cvar_Set2 frees whatever latchedString points to before
        // it copies the value, and here both would be the same block.
        if (v->latchedString) {
            char *latched = v->latchedString;
            v->latchedString = nullptr;
            Cvar_Set2(name, latched, 1);
            Z_Free(latched);
        }
        return v;
    }

    return Cvar_Create(name, defaultValue, flags);
}

// The shared path for setting a value. An unknown name is created through Cvar_Get and counts as
// user-created unless the set is forced; a null value means the reset text. The record is returned
// even when the change is refused or latched, so a non-null result does not prove that the text
// changed.
cvar_record_t *Cvar_Set2(const char *name, const char *value, int force) {
    Com_DeveloperPrint("Cvar_Set2: %s %s\n", name ? name : "(null)", value ? value : "(null)");
    name = Cvar_CheckName(name);

    cvar_record_t *v = Cvar_Find(name);
    if (!v) {
        // Resetting a variable that does not exist must not create it.
        if (!value) return nullptr;
        return Cvar_Get(name, value, force ? 0 : CVAR_USER_CREATED);
    }
    if (!value) value = v->resetString;
    if (!strcmp(value, v->string)) return v;

    // Comes before the protection checks, so that a change which is only latched counts too:
    // Cvar_WriteArchived saves the pending text and must be reached for it.
    cvar_changedFlags |= v->flags;

    if (!force) {
        if (v->flags & CVAR_ROM) {
            Com_ConsolePrint("%s is read only.\n", name);
            return v;
        }
        if (v->flags & CVAR_INIT) {
            Com_ConsolePrint("%s is write protected.\n", name);
            return v;
        }
        // The new text waits in latchedString while string keeps the old one. With "1" current,
        // setting "2" leaves "1" readable until the next Cvar_Get of that name makes it "2". A
        // different text set meanwhile replaces the waiting one.
        if (v->flags & CVAR_LATCH) {
            if (v->latchedString) {
                if (!strcmp(value, v->latchedString)) return v;
                Z_Free(v->latchedString);
                v->latchedString = nullptr;
            } else if (!strcmp(value, v->string)) {
                return v;
            }
            Com_ConsolePrint("%s will be changed upon restarting.\n", name);
            v->latchedString = Z_StringCopy(value);
            v->modified = 1;
            v->modificationCount++;
            return v;
        }
        // Until Cvar_RegisterBuiltins has set sv_cheats the pointer is null and cheat variables
        // can be changed freely.
        if ((v->flags & CVAR_CHEAT) && sv_cheats && !sv_cheats->integer) {
            Com_ConsolePrint("%s is cheat protected.\n", name);
            return v;
        }
    } else if (v->latchedString) {
        // A forced value supersedes the waiting one; left in place, the old latch would overwrite
        // it at the next Cvar_Get.
        Z_Free(v->latchedString);
        v->latchedString = nullptr;
    }

    // The new text may be the record's own reset text: copy before freeing.
    char *copy = Z_StringCopy(value);
    Z_Free(v->string);
    v->string = copy;
    v->modified = 1;
    v->modificationCount++;
    Cvar_SetReadings(v);
    return v;
}

// Lets a server change only variables shared as systeminfo or ones a server made, and returns null
// for a refusal. The pointer comparison rejects a bad name outright instead of storing it under
// BADNAME.
cvar_record_t *Cvar_SetFromServer(const char *name, const char *value) {
    if (!name || !value || !name[0] || Cvar_CheckName(name) != name) return nullptr;
    cvar_record_t *v = Cvar_Find(name);
    if (v) {
        if (!(v->flags & (CVAR_SYSTEMINFO | CVAR_SERVER_CREATED))) return nullptr;
        // Forced, because a shared variable may be read-only to the user, as sv_cheats is.
        return Cvar_Set2(name, value, 1);
    }
    // Network input never fills the table: that would end the program.
    if (cvar_recordCount >= MAX_CVARS - CVAR_SERVER_RESERVE) {
        Com_DeveloperPrint("Cvar_SetFromServer: %s refused, the table keeps its last %i records\n", name,
                           CVAR_SERVER_RESERVE);
        return nullptr;
    }
    Com_DeveloperPrint("Cvar_Set2: %s %s\n", name, value);
    // Bypasses Cvar_Get, which would strip the server-created mark.
    return Cvar_Create(name, value, CVAR_SERVER_CREATED);
}

cvar_record_t *Cvar_ForceSet(const char *name, const char *value) { return Cvar_Set2(name, value, 1); }
cvar_record_t *Cvar_UserSet(const char *name, const char *value) { return Cvar_Set2(name, value, 0); }

// The range test must come before the cast, since converting a float that does not fit an int is
// undefined. The upper bound is excluded because 2147483648 is one past the largest int. So 3.0 is
// stored as "3" and 0.5 as "0.500000"; a NaN fails the comparisons and takes the second form.
cvar_record_t *Cvar_SetNumber(const char *name, float value) {
    char text[32];
    // Integral values inside the int range print as integers; the rest through the
    // bounded formatter ("%f" of a large float needs more than 32 characters).
    if (value >= -2147483648.0f && value < 2147483648.0f && value == (float)(int)value) {
        Com_sprintf(text, sizeof(text), "%i", (int)value);
    } else {
        Com_sprintf(text, sizeof(text), "%f", value);
    }
    return Cvar_Set2(name, text, 1);
}

// Not forced, so read-only variables refuse the reset and latched ones only queue it.
cvar_record_t *Cvar_ResetToDefault(const char *name) { return Cvar_Set2(name, nullptr, 0); }

float Cvar_FloatValue(const char *name) {
    cvar_record_t *v = Cvar_Find(name);
    return v ? v->value : 0;
}

int Cvar_IntegerValue(const char *name) {
    cvar_record_t *v = Cvar_Find(name);
    return v ? v->integer : 0;
}

// The result points into the record and is valid only until the text next changes; use
// Cvar_CopyStringValue to keep it. An unknown name reads as empty text, not null.
const char *Cvar_StringValue(const char *name) {
    cvar_record_t *v = Cvar_Find(name);
    return v ? v->string : "";
}

void Cvar_CopyStringValue(const char *name, char *buffer, int size) {
    cvar_record_t *v = Cvar_Find(name);
    if (!v) {
        if (size > 0) *buffer = 0;
        return;
    }
    K_strncpyz(buffer, v->string, size);
}

void Cvar_ForEachName(void (*callback)(const char *name)) {
    for (cvar_record_t *v = cvar_list; v; v = v->next) {
        if (v->name) callback(v->name);
    }
}

int Cvar_RecordCount(void) { return cvar_recordCount; }

// Returns 1 when the first token names a variable, so the caller knows the line was handled. The
// name alone prints the value; otherwise just the second token is set and later ones are ignored,
// unlike "set", which joins them.
int Cvar_RunAsCommand(void) {
    cvar_record_t *v = Cvar_Find(Cmd_ArgAt(0));
    if (!v) return 0;
    if (Cmd_ArgCount() == 1) {
        Com_ConsolePrint("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", v->name, v->string, v->resetString);
        if (v->latchedString) Com_ConsolePrint("latched: \"%s\"\n", v->latchedString);
        return 1;
    }
    Cvar_UserSet(v->name, Cmd_ArgAt(1));
    return 1;
}

void Cvar_ResetCheatVariables(void) {
    for (cvar_record_t *v = cvar_list; v; v = v->next) {
        if (!(v->flags & CVAR_CHEAT)) continue;
        // Dropped separately because the set below is skipped when the current text already equals
        // the reset text, and the latch would survive.
        if (v->latchedString) {
            Z_Free(v->latchedString);
            v->latchedString = nullptr;
        }
        // Forced, since with sv_cheats at 0 an ordinary set of a cheat variable is refused.
        if (strcmp(v->resetString, v->string)) Cvar_Set2(v->name, v->resetString, 1);
    }
}

// Collects the variables that have at least one bit of the mask. The result is a static buffer
// overwritten by the next call; Cvar_CopyInfoString gives the caller a copy.
const char *Cvar_BuildInfoString(int bit) {
    cvar_infoString[0] = 0;
    for (cvar_record_t *v = cvar_list; v; v = v->next) {
        if (v->flags & bit) Info_SetValueForKey(cvar_infoString, v->name, v->string);
    }
    return cvar_infoString;
}

const char *Cvar_BuildBigInfoString(int bit) {
    cvar_bigInfoString[0] = 0;
    for (cvar_record_t *v = cvar_list; v; v = v->next) {
        if (v->flags & bit) Info_SetValueForKey_Big(cvar_bigInfoString, v->name, v->string);
    }
    return cvar_bigInfoString;
}

void Cvar_CopyInfoString(int bit, char *buffer, int size) { K_strncpyz(buffer, Cvar_BuildInfoString(bit), size); }

void Cvar_Update(module_cvar_t *copy) {
    // The unsigned comparison rejects negative handles as well, since -1 becomes a very large
    // number.
    if ((unsigned)copy->handle >= (unsigned)cvar_recordCount) {
        Com_RaiseError(ERROR_DROP, "Cvar_Update: handle out of range");
    }
    cvar_record_t *v = &cvar_records[copy->handle];
    // Nothing is copied when the counts match. A record removed by cvar_restart has no name, and
    // the module then keeps the last value it saw.
    if (v->modificationCount == copy->modificationCount || !v->name) return;
    copy->modificationCount = v->modificationCount;
    int len = (int)strlen(v->string);
    if (len + 1 > MAX_CVAR_VALUE_STRING) {
        Com_RaiseError(ERROR_DROP, "Cvar_Update: src %s length %d exceeds MAX_CVAR_VALUE_STRING", v->string, len);
    }
    K_strncpyz(copy->string, v->string, MAX_CVAR_VALUE_STRING);
    copy->value = v->value;
    copy->integer = v->integer;
}

// Gives a module an index instead of a pointer into the table. A null copy is allowed and just
// registers the variable.
void Cvar_BindModuleVariable(module_cvar_t *copy, const char *name, const char *defaultValue, int flags) {
    cvar_record_t *v = Cvar_Get(name, defaultValue, flags);
    if (!copy) return;
    copy->handle = (int)(v - cvar_records);
    copy->modificationCount = -1;
    Cvar_Update(copy);
}

// Writes text so that the command tokenizer reads it back as one quoted token on
// one line: double quotes and line breaks cannot be inside such a token, so they
// are left out (a semicolon inside the quotes stays harmless).
static void Cvar_QuotableCopy(char *out, int size, const char *text) {
    int n = 0;
    // Stops one short of the size to leave room for the terminator.
    for (; *text && n < size - 1; text++) {
        if (*text == '"' || *text == '\n' || *text == '\r') continue;
        out[n++] = *text;
    }
    out[n] = 0;
}

// A name must read back as the one token after "seta": no blanks, quotes,
// separators or comment starts.
static int Cvar_NameIsWritable(const char *name) {
    for (; *name; name++) {
        // Where char is signed, bytes above 127 compare as negative and are refused here along
        // with blanks and control characters.
        if (*name <= ' ' || *name == '"' || *name == ';') return 0;
        if (name[0] == '/' && (name[1] == '/' || name[1] == '*')) return 0;
    }
    return 1;
}

void Cvar_WriteArchived(file_handle_t f) {
    char value[MAX_STRING_CHARS];
    char line[MAX_STRING_CHARS];
    for (cvar_record_t *v = cvar_list; v; v = v->next) {
        if (!(v->flags & CVAR_ARCHIVE) || !v->name) continue;
        if (!Cvar_NameIsWritable(v->name)) continue;
        // A waiting latched text is what the user last asked for, so it is saved in place of the
        // current one.
        Cvar_QuotableCopy(value, sizeof(value), v->latchedString ? v->latchedString : v->string);
        Com_sprintf(line, sizeof(line), "seta %s \"%s\"\n", v->name, value);
        // A cut line lost its closing quote and line feed: end it here.
        int len = (int)strlen(line);
        if (len && line[len - 1] != '\n') {
            // Makes room for the quote, line feed and terminator. A line cut to size - 1
            // characters is pulled back to size - 3, and the three writes then fill exactly the
            // last three bytes.
            if (len > (int)sizeof(line) - 3) len = (int)sizeof(line) - 3;
            line[len] = '"';
            line[len + 1] = '\n';
            line[len + 2] = 0;
        }
        com_layers.filesystem.FS_Write(line, (int)strlen(line), f);
    }
}

// ---------------------------------------------------------------- commands

static void Cvar_Toggle_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("usage: toggle <variable>\n");
        return;
    }
    // Drops the fraction before negating, so "0.5" counts as 0 and becomes "1", while "2" becomes
    // "0". An unknown name reads as 0 and is therefore created with "1".
    int v = (int)Cvar_FloatValue(Cmd_ArgAt(1));
    char text[16];
    Com_sprintf(text, sizeof(text), "%i", !v);
    Cvar_UserSet(Cmd_ArgAt(1), text);
}

// Joins everything after the name with single blanks, so the value needs no quotes: set a b c
// stores "b c".
static void Cvar_Set_f(void) {
    if (Cmd_ArgCount() < 3) {
        Com_ConsolePrint("usage: set <variable> <value>\n");
        return;
    }
    char joined[MAX_STRING_CHARS];
    int length = 0;
    joined[0] = 0;
    for (int i = 2; i < Cmd_ArgCount(); i++) {
        const char *token = Cmd_ArgAt(i);
        int l = (int)strlen(token) + 1;
        // Stops before a token that would not fit, so the value ends at a whole token. Each token
        // counts one extra for its blank.
        if (length + l >= MAX_STRING_CHARS - 2) break;
        if (i > 2) K_strcat(joined, sizeof(joined), " ");
        K_strcat(joined, sizeof(joined), token);
        length += l;
    }
    Cvar_UserSet(Cmd_ArgAt(1), joined);
}

// Needs exactly one value token, so text with blanks must be quoted here. The flag is added even
// if the set itself was refused or changed nothing.
static void Cvar_SetWithFlag(const char *usage, int flag) {
    if (Cmd_ArgCount() != 3) {
        Com_ConsolePrint("%s", usage);
        return;
    }
    Cvar_Set_f();
    cvar_record_t *v = Cvar_Find(Cmd_ArgAt(1));
    // A name with a forbidden character was stored under BADNAME, so looking up the original finds
    // nothing and no flag is set.
    if (!v) return;
    // A variable that becomes archived now must reach the saved configuration
    // even when no other archived change follows before the program ends.
    if ((flag & CVAR_ARCHIVE) && !(v->flags & CVAR_ARCHIVE)) cvar_changedFlags |= CVAR_ARCHIVE;
    v->flags |= flag;
}

static void Cvar_Sets_f(void) { Cvar_SetWithFlag("usage: sets <variable> <value>\n", CVAR_SERVERINFO); }
static void Cvar_Setu_f(void) { Cvar_SetWithFlag("usage: setu <variable> <value>\n", CVAR_USERINFO); }
static void Cvar_Seta_f(void) { Cvar_SetWithFlag("usage: seta <variable> <value>\n", CVAR_ARCHIVE); }

static void Cvar_Reset_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("usage: reset <variable>\n");
        return;
    }
    Cvar_ResetToDefault(Cmd_ArgAt(1));
}

static void Cvar_List_f(void) {
    const char *pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    int total = 0;
    // The total rises in the loop header and so includes variables the pattern skips. The index
    // count printed last can be higher, as it still includes records removed by cvar_restart.
    for (cvar_record_t *v = cvar_list; v; v = v->next, total++) {
        if (pattern && !Com_MatchPattern(pattern, v->name, 0)) continue;
        char columns[8];
        columns[0] = (v->flags & CVAR_SERVERINFO) ? 'S' : ' ';
        columns[1] = (v->flags & CVAR_USERINFO) ? 'U' : ' ';
        columns[2] = (v->flags & CVAR_ROM) ? 'R' : ' ';
        columns[3] = (v->flags & CVAR_INIT) ? 'I' : ' ';
        columns[4] = (v->flags & CVAR_ARCHIVE) ? 'A' : ' ';
        columns[5] = (v->flags & CVAR_LATCH) ? 'L' : ' ';
        columns[6] = (v->flags & CVAR_CHEAT) ? 'C' : ' ';
        columns[7] = 0;
        Com_ConsolePrint("%s", columns);
        Com_ConsolePrint(" %s \"%s\"\n", v->name, v->string);
    }
    Com_ConsolePrint("\n%i total cvars\n", total);
    Com_ConsolePrint("%i cvar indexes\n", cvar_recordCount);
}

// Walks with a pointer to the link that leads to the current record, so unlinking needs no search
// for the previous one. The protected flags are tested first, so a user-created variable that also
// has one of them stays.
static void Cvar_Restart_f(void) {
    cvar_record_t **prev = &cvar_list;
    for (;;) {
        cvar_record_t *v = *prev;
        if (!v) break;
        if (v->flags & (CVAR_ROM | CVAR_INIT | CVAR_NORESTART)) {
            prev = &v->next;
            continue;
        }
        if (v->flags & (CVAR_USER_CREATED | CVAR_SERVER_CREATED)) {
            *prev = v->next;
            Z_Free(v->name);
            Z_Free(v->string);
            if (v->latchedString) Z_Free(v->latchedString);
            Z_Free(v->resetString);
            // The record stays in its bucket (lookups skip it by its null name);
            // anyone still holding it reads an empty value, not freed memory.
            v->name = nullptr;
            v->latchedString = nullptr;
            v->string = Z_StringCopy("");
            v->resetString = Z_StringCopy("");
            v->value = 0;
            v->integer = 0;
            v->next = nullptr;
            // The link behind prev already leads to the following record; advancing here would
            // skip one.
            continue;
        }
        Cvar_Set2(v->name, v->resetString, 1);
        prev = &v->next;
    }
}

// ---------------------------------------------------------------- saved table

// One copy of the whole table, outside the zone (so that saving and restoring leaves the
// zone as it was): programs that run many independent inputs in one process (the fuzz
// targets) put the variables back as they were before each input.
struct cvar_saved_t {
    char *name, *string, *resetString, *latchedString;
    int flags, modified, modificationCount;
    int next, hashNext;   // record indexes, -1 for none
};
static cvar_saved_t *cvar_saved;
// -1 means that nothing is saved, which differs from a saved table of 0 records.
static int cvar_savedCount = -1;
static int cvar_savedList, cvar_savedHash[CVAR_HASH_SIZE], cvar_savedChangedFlags;

// Links are saved as indexes, with -1 for null; Cvar_AtIndex is the inverse.
static int Cvar_IndexOf(const cvar_record_t *v) { return v ? (int)(v - cvar_records) : -1; }
static cvar_record_t *Cvar_AtIndex(int i) { return i < 0 ? nullptr : &cvar_records[i]; }
static char *Cvar_SavedCopy(const char *text) { return text ? strdup(text) : nullptr; }

// Also works before the first save: a count of -1 runs the loop zero times, and free accepts null.
static void Cvar_ReleaseSaved(void) {
    for (int i = 0; i < cvar_savedCount; i++) {
        free(cvar_saved[i].name);
        free(cvar_saved[i].string);
        free(cvar_saved[i].resetString);
        free(cvar_saved[i].latchedString);
    }
    free(cvar_saved);
    cvar_saved = nullptr;
    cvar_savedCount = -1;
}

void Cvar_SaveTable(void) {
    Cvar_ReleaseSaved();
    // The extra entry keeps the request above zero even for an empty table, so a null result can
    // only mean failure.
    cvar_saved = (cvar_saved_t *)calloc(cvar_recordCount + 1, sizeof(cvar_saved_t));
    if (!cvar_saved) Com_RaiseError(ERROR_FATAL, "Cvar_SaveTable: out of memory");
    for (int i = 0; i < cvar_recordCount; i++) {
        const cvar_record_t *v = &cvar_records[i];
        cvar_saved_t *c = &cvar_saved[i];
        c->name = Cvar_SavedCopy(v->name);
        c->string = Cvar_SavedCopy(v->string);
        c->resetString = Cvar_SavedCopy(v->resetString);
        c->latchedString = Cvar_SavedCopy(v->latchedString);
        c->flags = v->flags;
        c->modified = v->modified;
        c->modificationCount = v->modificationCount;
        c->next = Cvar_IndexOf(v->next);
        c->hashNext = Cvar_IndexOf(v->hashNext);
    }
    // Set after the entries are filled. Until then the count stays at -1 and Cvar_RestoreTable
    // does nothing.
    cvar_savedCount = cvar_recordCount;
    cvar_savedList = Cvar_IndexOf(cvar_list);
    for (int h = 0; h < CVAR_HASH_SIZE; h++) cvar_savedHash[h] = Cvar_IndexOf(cvar_hash[h]);
    cvar_savedChangedFlags = cvar_changedFlags;
}

// Rebuilds each record in its old slot, so pointers and handles taken before the save are valid
// again. Variables created since the save lose their texts and their slots are zeroed. Without a
// saved table the call has no effect.
void Cvar_RestoreTable(void) {
    if (cvar_savedCount < 0) return;
    for (int i = 0; i < cvar_recordCount; i++) {
        cvar_record_t *v = &cvar_records[i];
        if (v->name) Z_Free(v->name);
        if (v->string) Z_Free(v->string);
        if (v->resetString) Z_Free(v->resetString);
        if (v->latchedString) Z_Free(v->latchedString);
        memset(v, 0, sizeof(*v));
    }
    for (int i = 0; i < cvar_savedCount; i++) {
        cvar_record_t *v = &cvar_records[i];
        const cvar_saved_t *c = &cvar_saved[i];
        v->name = c->name ? Z_StringCopy(c->name) : nullptr;
        v->string = Z_StringCopy(c->string ? c->string : "");
        v->resetString = Z_StringCopy(c->resetString ? c->resetString : "");
        v->latchedString = c->latchedString ? Z_StringCopy(c->latchedString) : nullptr;
        v->flags = c->flags;
        v->modified = c->modified;
        v->modificationCount = c->modificationCount;
        v->next = Cvar_AtIndex(c->next);
        v->hashNext = Cvar_AtIndex(c->hashNext);
        // The numeric readings are not saved, as they follow from the text.
        Cvar_SetReadings(v);
    }
    cvar_recordCount = cvar_savedCount;
    cvar_list = Cvar_AtIndex(cvar_savedList);
    for (int h = 0; h < CVAR_HASH_SIZE; h++) cvar_hash[h] = Cvar_AtIndex(cvar_savedHash[h]);
    cvar_changedFlags = cvar_savedChangedFlags;
}

// Drops the texts without Z_Free, so it suits only a zone that is itself being discarded.
// sv_cheats must go too, since its record is now blank; Cvar_RegisterBuiltins sets it again. The
// saved table is left alone.
void Cvar_ForgetAll(void) {
    memset(cvar_records, 0, sizeof(cvar_records));
    cvar_recordCount = 0;
    cvar_list = nullptr;
    memset(cvar_hash, 0, sizeof(cvar_hash));
    cvar_changedFlags = 0;
    sv_cheats = nullptr;
}

void Cvar_RegisterBuiltins(void) {
    // Read-only to the console, yet a server may change it through Cvar_SetFromServer because it
    // is systeminfo.
    sv_cheats = Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
    Cmd_AddCommand("toggle", Cvar_Toggle_f);
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("sets", Cvar_Sets_f);
    Cmd_AddCommand("setu", Cvar_Setu_f);
    Cmd_AddCommand("seta", Cvar_Seta_f);
    Cmd_AddCommand("reset", Cvar_Reset_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("cvar_restart", Cvar_Restart_f);
}
