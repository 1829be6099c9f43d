// Pure-server lists, archive references, the validation string and missing archives.
#include "filesystem/fs_local.h"

#include <string.h>
#include <stdlib.h>

// Parses two archive lists given as text, checksums beside names, and compares them with the
// search path. The loaded list limits which archives may be used and gives their order; the
// referenced list drives the report of missing archives. Setting the loaded list moves nothing by
// itself: FS_MovePurePaksFirst does that at start-up, and emptying the list restarts the file
// system to undo it. The listing functions work the other way and turn the search path into text.
int fs_pureCount;
int fs_pureChecksums[FS_MAX_PURE_PAKS];
static char *fs_pureNames[FS_MAX_PURE_PAKS];
int fs_referencedCount;
int fs_referencedChecksums[FS_MAX_PURE_PAKS];
// Entry i belongs to fs_referencedChecksums[i]. Entries past the last name received are null, and
// the missing-archive list passes over them.
char *fs_referencedNames[FS_MAX_PURE_PAKS];
// Set while the search path stands in pure-list order. The earlier order is not kept, so going
// back means a rebuild.
int fs_reorderPending;

static int FS_TokenizeChecksums(const char *text, int *out) {
    Cmd_Tokenize(text ? text : "");
    int count = Cmd_ArgCount();
    if (count > FS_MAX_PURE_PAKS) count = FS_MAX_PURE_PAKS;
    // Parsing in 64 bits lets a sum written as unsigned keep its bits through the cast:
    // "4294967295" becomes -1.
    for (int i = 0; i < count; i++) out[i] = (int)strtoll(Cmd_ArgAt(i), nullptr, 10);
    return count;
}

// Every stored name is freed, however many the previous text held.
static void FS_StoreNames(char **names, const char *text, int checkNames) {
    for (int i = 0; i < FS_MAX_PURE_PAKS; i++) {
        if (names[i]) {
            Z_Free(names[i]);
            names[i] = nullptr;
        }
    }
    if (!text || !text[0]) return;
    Cmd_Tokenize(text);
    int count = Cmd_ArgCount();
    if (count > FS_MAX_PURE_PAKS) count = FS_MAX_PURE_PAKS;
    for (int i = 0; i < count; i++) {
        const char *name = Cmd_ArgAt(i);
        // Referenced names become local file and download names: an unsafe one is kept
        // empty, which the missing-archive list skips.
        if (checkNames &&
            (!FS_NameIsSafe(name) || strchr(name, '@') || strchr(name, ':') || name[0] == '/' || name[0] == '\\')) {
            // The slot is still filled, so that later names keep the index of their checksums. An
            // '@' inside a name would also break the "@"-separated download pairs.
            name = "";
        }
        int length = (int)strlen(name);
        names[i] = (char *)Z_SmallMalloc(length + 1);
        memcpy(names[i], name, length + 1);
    }
}

void FS_SetPureLoadedPaks(const char *checksums, const char *names) {
    int count = FS_TokenizeChecksums(checksums, fs_pureChecksums);
    fs_pureCount = count;
    if (count) {
        Com_DeveloperPrint("Connected to a pure server.\n");
    } else if (fs_reorderPending) {
        // Cleared before the restart: FS_Reinitialize calls back here with empty lists when
        // default.cfg is missing, and a flag still set would begin yet another restart.
        fs_reorderPending = 0;
        Com_DeveloperPrint("FS search reorder is required\n");
        FS_Reinitialize(fs_checksumFeed);
        return;
    }
    FS_StoreNames(fs_pureNames, names, 0);
}

void FS_SetPureReferencedPaks(const char *checksums, const char *names) {
    fs_referencedCount = FS_TokenizeChecksums(checksums, fs_referencedChecksums);
    FS_StoreNames(fs_referencedNames, names, 1);
}

int FS_PureListIsActive(void) { return fs_pureCount != 0; }

int FS_PakAllowedByPureList(const pak_t *pak) {
    // No list means no restriction.
    if (!fs_pureCount) return 1;
    for (int i = 0; i < fs_pureCount; i++) {
        if (pak->checksum == fs_pureChecksums[i]) return 1;
    }
    return 0;
}

// With the path A B C D and the sums of C and A listed, C goes to the front and A behind it,
// giving C A B D. Everything not listed keeps its relative order.
void FS_MovePurePaksFirst(void) {
    if (!fs_pureCount) return;
    fs_reorderPending = 0;
    searchpath_entry_t **insert = &fs_searchPaths;
    for (int i = 0; i < fs_pureCount; i++) {
        for (searchpath_entry_t **link = insert; *link; link = &(*link)->next) {
            searchpath_entry_t *s = *link;
            if (!s->pak || s->pak->checksum != fs_pureChecksums[i]) continue;
            *link = s->next;
            // Read only after the unlink above: if the archive already stands at the insertion
            // point, the old value would make the node point to itself.
            s->next = *insert;
            *insert = s;
            insert = &s->next;
            fs_reorderPending = 1;
            // One listed sum moves one archive; a second copy with the same sum stays where it is.
            break;
        }
    }
}

// text must be a buffer of BIG_INFO_STRING bytes, since its size cannot be taken from the pointer.
static void FS_AppendNumber(char *text, int value) {
    char number[32];
    Com_sprintf(number, sizeof(number), "%i ", value);
    K_strcat(text, BIG_INFO_STRING, number);
}

const char *FS_ListLoadedPakChecksums(void) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak) FS_AppendNumber(text, s->pak->checksum);
    }
    return text;
}

// Walks the path in the same order as the checksum list, so the nth name belongs to the nth sum.
const char *FS_ListLoadedPakNames(void) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (!s->pak) continue;
        if (text[0]) K_strcat(text, sizeof(text), " ");
        K_strcat(text, sizeof(text), s->pak->baseName);
    }
    return text;
}

const char *FS_ListLoadedPakPureChecksums(void) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak) FS_AppendNumber(text, s->pak->pureChecksum);
    }
    return text;
}

// The comparison is non-zero on a difference, so an archive whose game directory does not begin
// with "basevz" counts even with no reference bit set.
static int FS_PakCountsAsReferenced(const pak_t *pak) {
    return pak->referenced || K_stricmpn(pak->gameDir, "basevz", 6);
}

const char *FS_ListReferencedPakChecksums(void) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak && FS_PakCountsAsReferenced(s->pak)) FS_AppendNumber(text, s->pak->checksum);
    }
    return text;
}

const char *FS_ListReferencedPakNames(void) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (!s->pak || !FS_PakCountsAsReferenced(s->pak)) continue;
        if (text[0]) K_strcat(text, sizeof(text), " ");
        K_strcat(text, sizeof(text), s->pak->gameDir);
        K_strcat(text, sizeof(text), "/");
        K_strcat(text, sizeof(text), s->pak->baseName);
    }
    return text;
}

// Writes one pure checksum for bit 4, one for bit 2, an "@", then those of all archives with bit
// 1, and last a closing number. A bit that no archive carries leaves no gap or filler in the text.
const char *FS_ListReferencedPakPureChecksums(void) {
    static char text[BIG_INFO_STRING];
    text[0] = 0;
    int running = fs_checksumFeed, count = 0;
    for (int bit = 4; bit; bit >>= 1) {
        if (bit == 1) K_strcat(text, sizeof(text), "@ ");
        for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
            if (!s->pak || !(s->pak->referenced & bit)) continue;
            FS_AppendNumber(text, s->pak->pureChecksum);
            // Bits 4 and 2 report just the first archive on the path that carries them, and stay
            // out of the closing number.
            if (bit != 1) break;
            running ^= s->pak->pureChecksum;
            count++;
        }
        if (fs_fakeChecksum) FS_AppendNumber(text, fs_fakeChecksum);
    }
    // The feed, the sums behind the "@" and their count are folded together. With feed 5 and sums
    // 10 and 12: 5 ^ 10 ^ 12 is 3, and 3 ^ 2 gives 1.
    FS_AppendNumber(text, running ^ count);
    return text;
}

void FS_ResetPakReferences(int bits) {
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (!s->pak) continue;
        if (bits == 0)
            s->pak->referenced = 0;
        else
            s->pak->referenced &= ~bits;
    }
}

int FS_IsStockPak(const char *name, const char *gameDir) {
    if (!name || !gameDir) return 0;
    char stock[MAX_OSPATH];
    // Covers pak0 to pak8, compared as "directory/pakN" without an extension.
    for (int digit = 0; digit < 9; digit++) {
        Com_sprintf(stock, sizeof(stock), "%s/pak%d", gameDir, digit);
        if (FS_SamePath(name, stock)) return 1;
    }
    return 0;
}

static int FS_ChecksumIsOnSearchPath(int checksum) {
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak && s->pak->checksum == checksum) return 1;
    }
    return 0;
}

int FS_FindMissingPaks(char *buffer, int size, int downloadForm) {
    // The buffer is not even cleared on this path, so callers must look at the result before
    // reading it.
    if (!fs_referencedCount) return 0;
    buffer[0] = 0;
    for (int i = 0; i < fs_referencedCount; i++) {
        const char *name = fs_referencedNames[i];
        if (!name) continue;
        if (FS_IsStockPak(name, "basevz") || FS_IsStockPak(name, "addonpack")) continue;
        // The checksum decides, not the name: the same archive under another file name is not
        // missing.
        if (FS_ChecksumIsOnSearchPath(fs_referencedChecksums[i])) continue;
        if (!name[0]) continue;

        char localName[MAX_OSPATH];
        Com_sprintf(localName, sizeof(localName), "%s.pkx", name);
        int localExists = FS_HomeFileIsPresent(localName);
        if (downloadForm) {
            char entry[3 * MAX_OSPATH];
            if (localExists) {
                // The pair is the name to fetch and the name to store it under. For "addon/map"
                // with sum 0xab it reads "@addon/map.pkx@addon/map.000000ab.pkx", which leaves the
                // existing local file alone.
                Com_sprintf(entry, sizeof(entry), "@%s@%s.%08x.pkx", localName, name,
                            (unsigned int)fs_referencedChecksums[i]);
            } else {
                Com_sprintf(entry, sizeof(entry), "@%s@%s", localName, localName);
            }
            // A pair cut to fit would name another file (of "x.pkx.pkx", "x.pkx"): only
            // whole pairs go into the list.
            if ((int)(strlen(buffer) + strlen(entry)) >= size) {
                Com_ConsolePrint("WARNING: download list full: %s left out\n", localName);
                // Goes on rather than stopping, as a later, shorter pair may still fit.
                continue;
            }
            K_strcat(buffer, size, entry);
        } else {
            K_strcat(buffer, size, localName);
            if (localExists) K_strcat(buffer, size, " (local file exists with wrong checksum)");
            K_strcat(buffer, size, "\n");
        }
    }
    return buffer[0] ? 1 : 0;
}
