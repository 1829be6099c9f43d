// Chat states with their console message queues, the message heap they share, and the
// text operations of the chat AI. Texts handed in here are what players typed: every
// operation that grows a text is told the size of its buffer and never passes it.
#include "botlib/ai/ai_local.h"

#include "core/core.h"

#include <string.h>

// Keeps the chat states of the bots, queues console messages for them and edits chat texts in
// place. Message records come from one preallocated pool: queueing moves a record from the free
// list to the end of a state's list, and removing it or freeing the state moves it back. A
// finished chat text waits in the state until it is sent or fetched, which empties it. The pool
// must be built before messages are queued, and states must be freed before the pool is dropped.
#define MAX_CONSOLE_HANDLE 8192
#define MAX_CHAT_NAME 32

static BotChatState *botchatstates[BOTAI_MAX_HANDLES + 1];
static bot_console_line_t *consolemessageheap;
// Head of the unused records, linked through the same prev and next fields that the state queues
// use; a record is in one list at a time.
static bot_console_line_t *freeconsolemessages;

// ---------------------------------------------------------------- message heap

int BotChat_BuildMessagePool(void) {
    int count = (int)BotLibVar_Value("max_messages", "1024");
    consolemessageheap = nullptr;
    freeconsolemessages = nullptr;
    // With no pool the free list is null, and queueing reports an empty heap instead of failing
    // harder.
    if (count <= 0) return 0;
    consolemessageheap = (bot_console_line_t *)BotMem_HunkAllocCleared(count * (int)sizeof(bot_console_line_t));
    for (int i = 0; i < count; i++) {
        // Chains neighbouring records into a doubly linked free list, with null at both ends.
        consolemessageheap[i].prev = i > 0 ? &consolemessageheap[i - 1] : nullptr;
        consolemessageheap[i].next = i < count - 1 ? &consolemessageheap[i + 1] : nullptr;
    }
    freeconsolemessages = consolemessageheap;
    return count;
}

// Records still queued in a state would point into the dropped block, so BotChat_Shutdown frees
// the states first.
void BotChat_FreeMessagePool(void) {
    BotMem_Free(consolemessageheap);   // a hunk block: nothing to return
    consolemessageheap = nullptr;
    freeconsolemessages = nullptr;
}

static bot_console_line_t *BotChat_TakeMessageRecord(void) {
    bot_console_line_t *m = freeconsolemessages;
    if (!m) return nullptr;
    freeconsolemessages = m->next;
    // The new head must not keep pointing back at the record just handed out.
    if (freeconsolemessages) freeconsolemessages->prev = nullptr;
    m->prev = m->next = nullptr;
    return m;
}

// The record must already be unlinked from its queue, because both of its links are overwritten
// here.
static void BotChat_ReturnMessageRecord(bot_console_line_t *m) {
    m->prev = nullptr;
    m->next = freeconsolemessages;
    if (freeconsolemessages) freeconsolemessages->prev = m;
    freeconsolemessages = m;
}

// ---------------------------------------------------------------- states

BotChatState *BotChat_ResolveHandle(int handle) {
    return BotAI_ResolveHandle(botchatstates, handle, "chat state handle %d out of range\n", "invalid chat state %d\n");
}

int BotChat_AllocState(void) { return BotAI_AllocHandle(botchatstates); }

// Returns the queued records to the pool before the state goes; they belong to the shared block
// and cannot be freed one by one.
void BotChat_FreeState(int handle) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    BotChat_ReleaseChat(cs->chat);   // frees it only when no cache shares it
    while (cs->firstmessage) {
        bot_console_line_t *m = cs->firstmessage;
        // The successor is read before the record is returned, since returning it redirects its
        // next link into the free list.
        cs->firstmessage = m->next;
        BotChat_ReturnMessageRecord(m);
    }
    BotMem_Free(cs);
    botchatstates[handle] = nullptr;
}

void BotChat_FreeAllStates(void) {
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        // Empty slots are skipped here so that resolving them does not print an error for each.
        if (botchatstates[h]) BotChat_FreeState(h);
    }
}

// Appends at the tail, so messages are read oldest first. When the pool is empty the message is
// dropped and the state stays as it was, its handle counter included.
void BotChat_QueueConsoleMessage(int handle, int type, const char *message) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    bot_console_line_t *m = BotChat_TakeMessageRecord();
    if (!m) {
        botimport.BotImport_Print(PRT_ERROR, "empty console message heap\n");
        return;
    }
    int next = cs->handle + 1;
    // Handles run from 1 to 8192 and then start again at 1. Zero is left out because
    // BotChat_NextConsoleMessage returns it for an empty queue.
    if (next <= 0 || next > MAX_CONSOLE_HANDLE) next = 1;
    cs->handle = next;
    m->handle = next;
    m->time = AAS_CurrentTime();
    m->type = type;
    K_strncpyz(m->message, message ? message : "", sizeof(m->message));
    m->next = nullptr;
    m->prev = cs->lastmessage;
    if (cs->lastmessage) {
        cs->lastmessage->next = m;
    } else {
        cs->firstmessage = m;
    }
    cs->lastmessage = m;
    cs->numconsolemessages++;
}

// Removes the first message with this handle; an unknown handle changes nothing.
void BotChat_RemoveConsoleMessage(int handle, int msghandle) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    for (bot_console_line_t *m = cs->firstmessage; m; m = m->next) {
        if (m->handle != msghandle) continue;
        if (m->prev) {
            m->prev->next = m->next;
        } else {
            cs->firstmessage = m->next;
        }
        if (m->next) {
            m->next->prev = m->prev;
        } else {
            cs->lastmessage = m->prev;
        }
        BotChat_ReturnMessageRecord(m);
        cs->numconsolemessages--;
        // Leaving here is needed: the record's next link now leads into the free list, not along
        // the queue.
        return;
    }
}

// Looks at the oldest message without removing it. The caller passes the returned handle to
// BotChat_RemoveConsoleMessage, or it gets the same message again.
int BotChat_NextConsoleMessage(int handle, bot_console_line_t *cm) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs || !cs->firstmessage) return 0;
    if (cm) {
        Com_CopyBytes(cm, cs->firstmessage, sizeof(bot_console_line_t));
        // The copy is no list member, so the caller gets no pointers into the shared pool.
        cm->prev = cm->next = nullptr;
    }
    return cs->firstmessage->handle;
}

int BotChat_ConsoleMessageCount(int handle) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    return cs ? cs->numconsolemessages : 0;
}

void BotChat_SetGender(int handle, int gender) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    // BotChat_KeyHolds reads 1 as female, 2 as male and 0 as neither; other values are folded into
    // 0.
    cs->gender = (gender == 1 || gender == 2) ? gender : 0;
}

void BotChat_SetName(int handle, const char *name, int client) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    cs->client = client;
    Com_FillBytes(cs->name, 0, sizeof(cs->name));
    K_strncpyz(cs->name, name ? name : "", MAX_CHAT_NAME);
}

int BotChat_Length(int handle) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    return cs ? (int)strlen(cs->chatmessage) : 0;
}

// Sends the waiting text as a command of the state's own client; the client argument is just the
// receiver of a tell. With bot_testichat set, the text is printed instead.
void BotChat_Enter(int handle, int client, int sendto) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs || !cs->chatmessage[0]) return;
    BotChat_StripTildes(cs->chatmessage);
    if (BotLibVar_GetValue("bot_testichat")) {
        botimport.BotImport_Print(PRT_MESSAGE, "%s\n", cs->chatmessage);
    } else if (sendto == CHAT_TEAM) {
        BotActionCommand(cs->client, Com_FormatTemp("say_team %s", cs->chatmessage));
    } else if (sendto == CHAT_TELL) {
        BotActionCommand(cs->client, Com_FormatTemp("tell %d %s", client, cs->chatmessage));
    } else {
        BotActionCommand(cs->client, Com_FormatTemp("say %s", cs->chatmessage));
    }
    // Emptied in test mode as well, so one constructed text is delivered once.
    cs->chatmessage[0] = 0;
}

void BotChat_GetMessage(int handle, char *buf, int size) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    BotChat_StripTildes(cs->chatmessage);
    BotLib_CopyText(buf, cs->chatmessage, size);
    cs->chatmessage[0] = 0;
}

// ---------------------------------------------------------------- text operations

// Everything but letters, digits and ' ( ) + , - . / : = ? [ ] _ separates words here.
static int BotChat_IsGapChar(unsigned char c) {
    if (c >= 'a' && c <= 'z') return 0;
    if (c >= 'A' && c <= 'Z') return 0;
    if (c >= '0' && c <= '9') return 0;
    // strchr also finds the terminator, so zero needs its own test to count as a gap. Bytes from
    // 128 up are in none of the ranges and count as gaps.
    return strchr("'()+,-./:=?[]_", c) == nullptr || c == 0;
}

// Narrower than the gap test: an apostrophe or a question mark is no edge, so "you" is not found
// as a word in "you're".
static int BotChat_IsWordEdge(char c) { return c == ' ' || c == '!' || c == ',' || c == '.'; }

void BotChat_StripTildes(char *text) {
    if (!text) return;
    for (char *p = text; *p; p++) {
        if (*p != '~') continue;
        memmove(p, p + 1, strlen(p + 1) + 1);
        // After a tilde at the very end is removed, p stands on the terminator, and the loop's
        // increment would step past it.
        if (!*p) break;   // the next character is not examined
    }
}

void BotChat_CollapseWhiteSpace(char *text) {
    if (!text) return;
    int i = 0;
    while (text[i]) {
        int start = i;
        int end = i;
        while (text[end] && BotChat_IsGapChar((unsigned char)text[end])) end++;
        if (end > start) {
            // A run at the start or end of the text vanishes, and one in between becomes a single
            // space: "a   b" turns into "a b".
            if (start != 0 && text[end]) text[start++] = ' ';
            if (start < end) memmove(text + start, text + end, strlen(text + end) + 1);
        }
        // Scanning goes on from where the run ended before the move, as the text always did.
        i = end;
        while (text[i] && !BotChat_IsGapChar((unsigned char)text[i])) i++;
    }
}

// Compares exactly length characters without looking for a terminator, so both texts must hold
// that many.
static int BotChat_SameText(const char *a, const char *b, int length, int casesensitive) {
    for (int i = 0; i < length; i++) {
        if (casesensitive ? a[i] != b[i] : K_ToUpper((unsigned char)a[i]) != K_ToUpper((unsigned char)b[i])) return 0;
    }
    return 1;
}

// Returns the index of the first occurrence or -1. A part longer than the text makes len negative
// and skips the loop; an empty part matches at 0.
int BotChat_StringContains(const char *text, const char *part, int casesensitive) {
    if (!text || !part) return -1;
    int len = (int)strlen(text) - (int)strlen(part);
    int partlen = (int)strlen(part);
    for (int i = 0; i <= len; i++) {
        if (BotChat_SameText(text + i, part, partlen, casesensitive)) return i;
    }
    return -1;
}

// The first whole-word occurrence at or after index `from`; word starts are judged on the
// whole text.
static const char *BotChat_FindWordFrom(const char *text, int from, const char *word, int casesensitive) {
    if (!text || !word) return nullptr;
    int wordlen = (int)strlen(word);
    int len = (int)strlen(text) - wordlen;
    for (int i = from; i <= len; i++) {
        if (i > 0 && !BotChat_IsWordEdge(text[i - 1])) continue;
        if (!BotChat_SameText(text + i, word, wordlen, casesensitive)) continue;
        // Stays inside the text: i is at most len, so this reads the terminator at the furthest.
        char after = text[i + wordlen];
        if (!after || BotChat_IsWordEdge(after)) return text + i;
    }
    return nullptr;
}

const char *BotChat_FindWord(const char *text, const char *word, int casesensitive) {
    return BotChat_FindWordFrom(text, 0, word, casesensitive);
}

// Replaces whole words, ignoring case, unless the word already sits inside an occurrence of the
// replacement. Changing "you" to "thank you" thus leaves an existing "thank you" alone.
void BotChat_SwapWords(char *text, int size, const char *word, const char *replacement) {
    if (!text || !word || !replacement || !word[0]) return;
    int wordlen = (int)strlen(word);
    int repllen = (int)strlen(replacement);
    char *pos = text;
    while (*pos) {
        char *w = (char *)BotChat_FindWord(pos, word, 0);
        if (!w) return;
        // The replacement's occurrences from the start of the text: one holding this word
        // is skipped (every one is looked at, not only the first).
        const char *r = nullptr;
        for (const char *at = repllen ? BotChat_FindWord(text, replacement, 0) : nullptr; at && at <= w;
             at = BotChat_FindWordFrom(text, (int)(at - text) + 1, replacement, 0)) {
            // For "thank you" the word is at 6 and the replacement spans 0 to 9, so 6 < 9 marks
            // the word as covered and scanning resumes at 9.
            if (w < at + repllen) {
                r = at;
                break;
            }
        }
        if (r) {
            pos = (char *)r + repllen;
            continue;
        }
        // A replacement that would not fit the buffer ends the swapping here.
        if ((int)strlen(text) - wordlen + repllen >= size) return;
        // Moves the tail together with its terminator before the new word is written, as a longer
        // replacement would overwrite it otherwise.
        memmove(w + repllen, w + wordlen, strlen(w + wordlen) + 1);
        Com_CopyBytes(w, replacement, repllen);
        // Going on behind the inserted text keeps a replacement that contains the word from being
        // expanded again without end.
        pos = w + repllen;
    }
}
