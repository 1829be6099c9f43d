// Edit fields and completion of command and variable names.
#include "core/core_local.h"

#include <string.h>

// Completes the first word of an edit field against the command and variable names. Two passes run
// over both name lists: one counts the matches and narrows them to their common beginning, the
// other prints them when there are several. The callbacks receive only a name, so the search state
// is shared here, and partial points to a local of EditField_CompleteCommand, valid only during
// that call.
static struct {
    const char *partial;
    int partialLength;
    int matchCount;
    char shortest[MAX_STRING_CHARS];
} completion;

void EditField_Clear(edit_field_t *field) {
    memset(field->text, 0, sizeof(field->text));
    field->cursor = 0;
    field->scroll = 0;
}

// The first match is taken whole and each later one cuts it where they differ: for "ma", "map"
// followed by "maxfps" leaves "ma". Case is ignored, and the first match's spelling is kept.
static void EditField_FindMatches(const char *name) {
    if (K_stricmpn(name, completion.partial, completion.partialLength)) return;
    if (completion.matchCount == 0) {
        K_strncpyz(completion.shortest, name, sizeof(completion.shortest));
    } else {
        int i;
        for (i = 0; completion.shortest[i]; i++) {
            if (!name[i]) break;
            if (K_stricmpn(completion.shortest + i, name + i, 1)) break;
        }
        completion.shortest[i] = 0;
    }
    completion.matchCount++;
}

static void EditField_PrintMatches(const char *name) {
    if (!K_stricmpn(name, completion.shortest, (int)strlen(completion.shortest))) {
        Com_ConsolePrint("    %s\n", name);
    }
}

// Carries over what followed the typed word. If the word is not found literally in the old text,
// the arguments are rebuilt from the tokens, with quotes around those that contain blanks.
static void EditField_AppendRest(edit_field_t *field, const edit_field_t *old, const char *partial) {
    const char *found = strstr(old->text, partial);
    if (found) {
        K_strcat(field->text, sizeof(field->text), found + strlen(partial));
        return;
    }
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        const char *token = Cmd_ArgAt(i);
        K_strcat(field->text, sizeof(field->text), " ");
        if (strchr(token, ' ')) {
            K_strcat(field->text, sizeof(field->text), "\"");
            K_strcat(field->text, sizeof(field->text), token);
            K_strcat(field->text, sizeof(field->text), "\"");
        } else {
            K_strcat(field->text, sizeof(field->text), token);
        }
    }
}

void EditField_CompleteCommand(edit_field_t *field) {
    char partial[MAX_STRING_CHARS];
    Cmd_Tokenize(field->text);
    const char *token = Cmd_ArgAt(0);
    if (*token == '\\' || *token == '/') token++;
    K_strncpyz(partial, token, sizeof(partial));
    if (!partial[0]) return;

    completion.partial = partial;
    completion.partialLength = (int)strlen(partial);
    completion.matchCount = 0;
    completion.shortest[0] = 0;
    Cmd_ForEachCommandName(EditField_FindMatches);
    Cvar_ForEachName(EditField_FindMatches);
    if (!completion.matchCount) return;

    // The field is overwritten next, while its old arguments are still needed.
    edit_field_t old = *field;
    if (completion.matchCount == 1) {
        Com_sprintf(field->text, sizeof(field->text), "\\%s", completion.shortest);
        if (Cmd_ArgCount() == 1) {
            K_strcat(field->text, sizeof(field->text), " ");
        } else {
            EditField_AppendRest(field, &old, partial);
        }
        field->cursor = (int)strlen(field->text);
        return;
    }

    Com_sprintf(field->text, sizeof(field->text), "\\%s", completion.shortest);
    // Set before the arguments are appended, so typing continues at the end of the common
    // beginning.
    field->cursor = (int)strlen(field->text);
    EditField_AppendRest(field, &old, partial);
    Com_ConsolePrint("]%s\n", field->text);
    Cmd_ForEachCommandName(EditField_PrintMatches);
    Cvar_ForEachName(EditField_PrintMatches);
}
