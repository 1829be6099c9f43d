// Initial chats (per bot, from its chat file, cached by file and chat name), reply chats
// (one file shared by all bots), the construction of a chat text from a message, and the
// set-up and shutdown of the chat AI.
//
// Variable texts come from the network (player names, what they said): they are cut to
// what the 256-byte match text can hold, and their starts stay below 255 (0xFF is unset).
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

#include "core/core.h"

#include <string.h>

// Reads chat files into linked lists and turns a chosen message into the text a bot says. An
// initial chat picks a message by type name, while a reply chat is chosen by testing its keys
// against the incoming message and comparing priorities. Both then gather variable texts in a
// match record and expand the message's escapes in rounds into the state's chat text. Initial
// chats may be shared between states through a cache, so states must be released before the cache
// is emptied; the reply list is global.
#define MAX_CHATTYPE_NAME 32
#define MAX_CHAT_FILES 64
#define CHAT_LOCK_TIME 20
// Lies below zero, so a freshly loaded message counts as unlocked even when the clock reads 0.
#define CHAT_INITIAL_LOCK -40
// Random texts may themselves contain escapes; the limit ends texts that keep producing new ones.
#define MAX_EXPANSION_ROUNDS 10

// AND and NOT are prefixes added to one of the kind flags below them. A key with neither prefix is
// an alternative, of which at least one must hold.
#define RCKFL_AND 0x1
#define RCKFL_NOT 0x2
#define RCKFL_NAME 0x4
#define RCKFL_STRING 0x8
#define RCKFL_VARIABLES 0x10
#define RCKFL_BOTNAMES 0x20
#define RCKFL_GENDERFEMALE 0x40
#define RCKFL_GENDERMALE 0x80
#define RCKFL_GENDERLESS 0x100

// The record owns its text. The time is compared with AAS_CurrentTime, and a message is free once
// its time is not later than that clock.
struct bot_chatmessage_t {
    char *chatmessage;
    float time;   // locked until then
    bot_chatmessage_t *next;
};

struct bot_chattype_t {
    char name[MAX_CHATTYPE_NAME];
    int numchatmessages;
    bot_chatmessage_t *firstchatmessage;
    bot_chattype_t *next;
};

struct bot_initial_chat_t {
    bot_chattype_t *types;   // newest first
};

// A null chat marks a free entry. The two names are the key, since one file can hold several named
// chats.
struct bot_ichatdata_t {
    bot_initial_chat_t *chat;
    char filename[BOTAI_MAX_PATH];
    char chatname[BOTAI_MAX_PATH];
};

// The string is set for string and bot-name keys and the match for template keys; for other kinds
// both stay null from the cleared allocation.
struct bot_replychatkey_t {
    int flags;
    char *string;
    bot_match_piece_t *match;
    bot_replychatkey_t *next;
};

// Lists are built by pushing at the head, so walking them visits the file's entries in reverse.
struct bot_replychat_t {
    bot_replychatkey_t *keys;   // newest first
    float priority;
    int numchatmessages;
    bot_chatmessage_t *firstchatmessage;   // newest first
    bot_replychat_t *next;
};

static bot_ichatdata_t ichatdata[MAX_CHAT_FILES];
static bot_replychat_t *replychats;

static int BotChat_Reloading(void) { return BotLibVar_GetValue("bot_reloadcharacters") != 0; }

static char *BotChat_CopyText(const char *text) {
    int length = (int)strlen(text);
    char *copy = (char *)BotMem_Alloc(length + 1);
    Com_CopyBytes(copy, text, length + 1);
    return copy;
}

// Returns the new head of the list; the caller must store it back, as the old head is reachable
// only through it.
static bot_chatmessage_t *BotChat_NewMessage(const char *text, bot_chatmessage_t *next) {
    bot_chatmessage_t *m = (bot_chatmessage_t *)BotMem_AllocCleared((int)sizeof(bot_chatmessage_t));
    m->chatmessage = BotChat_CopyText(text);
    m->time = CHAT_INITIAL_LOCK;
    m->next = next;
    return m;
}

static void BotChat_FreeMessages(bot_chatmessage_t *m) {
    while (m) {
        // The link is saved first because the record holding it is about to be freed.
        bot_chatmessage_t *next = m->next;
        BotMem_Free(m->chatmessage);
        BotMem_Free(m);
        m = next;
    }
}

// ---------------------------------------------------------------- initial chats

static void BotChat_FreeInitialChat(bot_initial_chat_t *chat) {
    if (!chat) return;
    for (bot_chattype_t *t = chat->types; t;) {
        bot_chattype_t *next = t->next;
        BotChat_FreeMessages(t->firstchatmessage);
        BotMem_Free(t);
        t = next;
    }
    BotMem_Free(chat);
}

// Compares pointers and not names, as a chat read while reloading can bear the same names as a
// cached one.
static int BotChat_IsCached(const bot_initial_chat_t *chat) {
    for (int i = 0; i < MAX_CHAT_FILES; i++) {
        if (ichatdata[i].chat == chat) return 1;
    }
    return 0;
}

// Leaves the caller's pointer as it is, so the caller must clear it or free the state around it.
void BotChat_ReleaseChat(bot_initial_chat_t *chat) {
    // A chat in the cache is shared (also when characters started reloading after it was
    // read); any other one (read while reloading, or under a cut name) has this one owner.
    if (chat && !BotChat_IsCached(chat)) BotChat_FreeInitialChat(chat);
}

// States must be gone by now. Once the entries are cleared, BotChat_IsCached no longer recognises
// these chats, and a state released later would free its chat a second time.
void BotChat_FreeChatCache(void) {
    for (int i = 0; i < MAX_CHAT_FILES; i++) {
        BotChat_FreeInitialChat(ichatdata[i].chat);
        Com_FillBytes(&ichatdata[i], 0, sizeof(ichatdata[i]));
    }
}

// One record of reported names is passed along for the whole chat, so the checks of its messages
// share it.
static void BotChat_CheckInitialChat(const bot_initial_chat_t *chat) {
    bot_reported_names_t reported;
    reported.count = 0;
    for (const bot_chattype_t *t = chat->types; t; t = t->next) {
        for (const bot_chatmessage_t *m = t->firstchatmessage; m; m = m->next) {
            BotCheckChatMessageIntegrety(m->chatmessage, &reported);
        }
    }
}

// Skips the body of a chat with another name. Returns 0 when the opening brace is missing or the
// tokens end before the depth is back to 0.
static int BotChat_SkipBlock(PrecompSource *source) {
    PrecompToken token;
    if (!Precomp_ExpectTokenString(source, "{")) return 0;
    int depth = 1;
    while (depth > 0) {
        if (!Precomp_ReadToken(source, &token)) return 0;
        if (!strcmp(token.string, "{")) depth++;
        if (!strcmp(token.string, "}")) depth--;
    }
    return 1;
}

static int BotChat_ReadChatTypes(PrecompSource *source, bot_initial_chat_t *chat) {
    PrecompToken token;
    char message[MAX_MESSAGE_SIZE];
    if (!Precomp_ExpectTokenString(source, "{")) return 0;
    while (1) {
        if (!Precomp_ExpectAnyToken(source, &token)) return 0;
        if (!strcmp(token.string, "}")) return 1;
        if (strcmp(token.string, "type")) {
            Precomp_SourceError(source, "expected type found %s\n", token.string);
            return 0;
        }
        if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) return 0;
        Script_StripDoubleQuotes(token.string);
        bot_chattype_t *type = (bot_chattype_t *)BotMem_AllocCleared((int)sizeof(bot_chattype_t));
        K_strncpyz(type->name, token.string, sizeof(type->name));
        // Linked in before its messages are read, so that after an error BotChat_FreeInitialChat
        // finds the unfinished type as well.
        type->next = chat->types;
        chat->types = type;
        if (!Precomp_ExpectTokenString(source, "{")) return 0;
        while (!Precomp_CheckTokenString(source, "}")) {
            if (!BotChat_ParseMessage(source, message, sizeof(message))) return 0;
            // Each message goes to the front, so the last one in the file is the first to be
            // visited by BotChat_PickMessage.
            type->firstchatmessage = BotChat_NewMessage(message, type->firstchatmessage);
            type->numchatmessages++;
        }
    }
}

// Reads the file up to the first chat with the wanted name and returns it to the caller, who then
// owns it. Blocks before it are skipped, and what follows it is not read.
static bot_initial_chat_t *BotChat_ParseChatBlock(const char *chatfile, const char *chatname) {
    PrecompSource *source = BotAI_LoadSource(chatfile);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", chatfile);
        return nullptr;
    }
    bot_initial_chat_t *chat = nullptr;
    int failed = 0;
    PrecompToken token;
    while (!chat && Precomp_ReadToken(source, &token)) {
        if (strcmp(token.string, "chat")) {
            Precomp_SourceError(source, "unknown definition %s\n", token.string);
            failed = 1;
            break;
        }
        if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) {
            failed = 1;
            break;
        }
        Script_StripDoubleQuotes(token.string);
        // The name is matched without regard to case here, whereas the cache in BotChat_LoadFile
        // compares it exactly; two spellings of one chat take two cache entries.
        if (K_stricmp(token.string, chatname)) {
            if (!BotChat_SkipBlock(source)) {
                failed = 1;
                break;
            }
            continue;
        }
        chat = (bot_initial_chat_t *)BotMem_AllocCleared((int)sizeof(bot_initial_chat_t));
        if (!BotChat_ReadChatTypes(source, chat)) failed = 1;
    }
    Precomp_FreeSource(source);
    // The chat may be partly filled or still null at this point; the free handles both.
    if (failed) {
        BotChat_FreeInitialChat(chat);
        return nullptr;
    }
    if (!chat) {
        botimport.BotImport_Print(PRT_ERROR, "couldn't find chat %s in %s\n", chatname, chatfile);
        return nullptr;
    }
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s from %s\n", chatname, chatfile);
    if (botlibglobals.developer) BotChat_CheckInitialChat(chat);
    return chat;
}

int BotChat_LoadFile(int handle, const char *chatfile, const char *chatname) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return BLERR_CANNOTLOADICHAT;
    if (!chatfile) chatfile = "";
    if (!chatname) chatname = "";
    // The old chat is let go before the new one is looked up, so after a failed load the state has
    // no chat at all.
    BotChat_ReleaseChat(cs->chat);
    cs->chat = nullptr;
    int reload = BotChat_Reloading();
    int avail = -1;
    // Longer names would be cut in the entry and could then stand for a different file, so such
    // chats are neither searched for nor stored. They belong to this state alone.
    int cacheable = strlen(chatfile) < BOTAI_MAX_PATH && strlen(chatname) < BOTAI_MAX_PATH;
    if (!reload) {
        for (int i = 0; i < MAX_CHAT_FILES; i++) {
            if (!ichatdata[i].chat) {
                // Remembers the first hole but keeps looking, as a matching entry may stand behind
                // it.
                if (avail < 0) avail = i;
                continue;
            }
            if (cacheable && !strcmp(ichatdata[i].filename, chatfile) && !strcmp(ichatdata[i].chatname, chatname)) {
                cs->chat = ichatdata[i].chat;
                return BLERR_NOERROR;
            }
        }
        // Reaching this point means there was no hit, and without a free entry the load is refused
        // before the file is read.
        if (avail < 0) {
            botimport.BotImport_Print(PRT_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatname,
                                      chatfile);
            return BLERR_CANNOTLOADICHAT;
        }
    }
    bot_initial_chat_t *chat = BotChat_ParseChatBlock(chatfile, chatname);
    if (!chat) {
        botimport.BotImport_Print(PRT_FATAL, "couldn't load chat %s from %s\n", chatname, chatfile);
        return BLERR_CANNOTLOADICHAT;
    }
    cs->chat = chat;
    // Here avail is a valid index, because without reloading a full table has already returned
    // above.
    if (!reload && cacheable) {
        ichatdata[avail].chat = chat;
        BotAI_CopyName(ichatdata[avail].filename, chatfile);
        BotAI_CopyName(ichatdata[avail].chatname, chatname);
    }
    return BLERR_NOERROR;
}

// Ignores case. The list starts with the newest type, so when a file defines a name twice the
// later definition is found.
static const bot_chattype_t *BotChat_FindType(const BotChatState *cs, const char *type) {
    if (!cs->chat || !type) return nullptr;
    for (const bot_chattype_t *t = cs->chat->types; t; t = t->next) {
        if (!K_stricmp(t->name, type)) return t;
    }
    return nullptr;
}

// Counts the type's messages whether locked or not. A missing chat or an unknown type gives 0.
int BotChat_InitialChatCount(int handle, const char *type) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return 0;
    const bot_chattype_t *t = BotChat_FindType(cs, type);
    int count = t ? t->numchatmessages : 0;
    if (BotLibVar_GetValue("bot_testichat")) {
        botimport.BotImport_Print(PRT_MESSAGE, "%s has %d chat lines\n", type ? type : "", count);
        botimport.BotImport_Print(PRT_MESSAGE, "-------------------\n");
    }
    return count;
}

// The ⌊random × free⌋-th unlocked message, locked for 20 s; all locked: the one whose
// lock ends first, lock unchanged.
static bot_chatmessage_t *BotChat_PickMessage(bot_chatmessage_t *first, int lock) {
    // The clock is read once, so counting and choosing agree on which messages are free.
    float now = AAS_CurrentTime();
    int numfree = 0;
    for (bot_chatmessage_t *m = first; m; m = m->next) {
        if (m->time <= now) numfree++;
    }
    if (numfree > 0) {
        int n = BotAI_RandomIndex(numfree);
        for (bot_chatmessage_t *m = first; m; m = m->next) {
            if (m->time > now) continue;
            // Counts down over free messages only: with n = 2 two of them are passed and the third
            // is taken.
            if (n-- == 0) {
                // Reply chats pass 0, because a candidate may still lose to a chat of higher
                // priority; BotChat_Reply locks the winner itself.
                if (lock) m->time = now + CHAT_LOCK_TIME;
                return m;
            }
        }
    }
    bot_chatmessage_t *best = nullptr;
    for (bot_chatmessage_t *m = first; m; m = m->next) {
        // The strict comparison keeps the earlier message on a tie. An empty list leaves best
        // null, which callers must check.
        if (!best || m->time < best->time) best = m;
    }
    return best;
}

// ---------------------------------------------------------------- construction

static int BotChat_ReadEscapeText(const char **p, char *out, int size) {
    // Reads up to the closing escape and moves the cursor behind it. Text beyond size is dropped,
    // but the cursor still passes over it, so the message continues at the right place.
    int n = 0;
    while (**p && **p != CHAT_ESCAPE) {
        if (n < size - 1) out[n++] = **p;
        (*p)++;
    }
    out[n] = 0;
    if (**p == CHAT_ESCAPE) (*p)++;
    return n;
}

// Builds one round of a chat text: plain bytes are copied, random escapes become a drawn text and
// variable escapes a piece of the match. Returns 1 when a random text went in, which asks for
// another round, and 0 when finished or after an error. The result ends in a terminator on each
// path.
static int BotConstructChat(char *out, const char *message, int mcontext, const bot_chat_match_t *match, int vcontext,
                            int reply) {
    int len = 0;
    int expanded = 0;
    const char *p = message;
    char text[MAX_MESSAGE_SIZE];
    while (*p) {
        if (*p == CHAT_ESCAPE) {
            p++;
            if (*p == CHAT_ESCAPE_RANDOM) {
                p++;
                BotChat_ReadEscapeText(&p, text, sizeof(text));
                const char *random = BotChat_DrawRandomText(text);
                if (!random) {
                    botimport.BotImport_Print(PRT_ERROR, "BotConstructChat: unknown random string %s\n", text);
                    out[len] = 0;
                    return 0;
                }
                int rlen = (int)strlen(random);
                // One byte is kept for the terminator: with 256 bytes and len 250, a text of 5
                // still fits and one of 6 is refused.
                if (len + rlen > MAX_MESSAGE_SIZE - 1) {
                    botimport.BotImport_Print(PRT_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
                    out[len] = 0;
                    return 0;
                }
                Com_CopyBytes(out + len, random, rlen);
                len += rlen;
                // Drawn texts can bring escapes of their own, and those are resolved only when the
                // result is read again as a message.
                expanded = 1;
                continue;
            }
            if (*p == CHAT_ESCAPE_VARIABLE) {
                p++;
                BotChat_ReadEscapeText(&p, text, sizeof(text));
                int num = 0;
                // Stopping at 1000 keeps long digit strings from overflowing: 99999 ends as 9999
                // and fails the range check below. Without any digits the number is 0.
                for (const char *d = text; *d >= '0' && *d <= '9' && num < 1000; d++) num = num * 10 + (*d - '0');
                if (num < 0 || num >= MAX_MATCHVARIABLES) {
                    botimport.BotImport_Print(PRT_ERROR, "BotConstructChat: message %s variable %d out of range\n",
                                              message, num);
                    out[len] = 0;
                    return 0;
                }
                // An unset variable leaves no trace in the text, and the message goes on behind
                // it.
                if (!match || match->variables[num].offset == 0xFF) continue;
                BotMatchVariable(match, num, text, sizeof(text));
                // Words taken from a player's message are normalised for a reply; for an initial
                // chat just their synonyms are replaced. Both work within the buffer.
                if (reply) {
                    BotChat_NormaliseReplyWords(text, sizeof(text), vcontext);
                } else {
                    BotChat_ReplaceSynonymsIn(text, sizeof(text), vcontext);
                }
                // Measured after the replacement, as that can change the length.
                int vlen = (int)strlen(text);
                if (len + vlen > MAX_MESSAGE_SIZE - 1) {
                    botimport.BotImport_Print(PRT_ERROR, "BotConstructChat: message %s too long\n", message);
                    out[len] = 0;
                    return 0;
                }
                Com_CopyBytes(out + len, text, vlen);
                len += vlen;
                continue;
            }
            botimport.BotImport_Print(PRT_FATAL, "BotConstructChat: message \"%s\" invalid escape char\n", message);
            if (!*p) break;   // the byte after the escape is copied as plain text
        }
        // Plain text that is too long is cut and kept, unlike an inserted text that does not fit,
        // which ends the construction with 0.
        if (len >= MAX_MESSAGE_SIZE - 1) {
            botimport.BotImport_Print(PRT_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
            break;
        }
        out[len++] = *p++;
    }
    out[len] = 0;
    // Runs on the finished text of each round, so inserted texts take part in the choice of
    // synonyms too.
    BotChat_PickSynonymsByWeight(out, MAX_MESSAGE_SIZE, mcontext);
    return expanded;
}

// Repeats the construction until a round inserts no random text. A message without random escapes
// is finished after the first round.
static void BotChat_ExpandRounds(BotChatState *cs, const char *message, int mcontext, const bot_chat_match_t *match,
                                 int vcontext, int reply) {
    char source[MAX_MESSAGE_SIZE];
    K_strncpyz(source, message, sizeof(source));
    for (int round = 0; round < MAX_EXPANSION_ROUNDS; round++) {
        if (!BotConstructChat(cs->chatmessage, source, mcontext, match, vcontext, reply)) return;
        // Each round reads from a copy, because the output buffer is written from its start while
        // the message is still being read.
        K_strncpyz(source, cs->chatmessage, sizeof(source));
    }
    // Reached after ten rounds that each inserted a random text; the last result stays in the
    // state and is still used.
    botimport.BotImport_Print(PRT_WARNING, "too many expansions in chat message\n");
    botimport.BotImport_Print(PRT_WARNING, "%s\n", cs->chatmessage);
}

// Appends a given variable text to the match text; what does not fit is cut, and a
// variable that would start at 255 or later is left unset.
static void BotChat_AddVariable(bot_chat_match_t *match, int variable, const char *text) {
    // The text is appended behind whatever the match already holds: after "hi" a variable "Bob"
    // gets offset 2 and length 3, and the string becomes "hiBob".
    int start = (int)strlen(match->string);
    // At 255 there is room for the terminator alone, and that offset stored in a byte would equal
    // the unset mark 0xFF.
    if (start >= MAX_MESSAGE_SIZE - 1) {
        match->variables[variable].offset = 0xFF;
        match->variables[variable].length = 0;
        return;
    }
    K_strncpyz(match->string + start, text, MAX_MESSAGE_SIZE - start);
    match->variables[variable].offset = (unsigned char)start;
    // Measured in the buffer and not on the input, so the length is right when the text was cut.
    match->variables[variable].length = (int)strlen(match->string + start);
}

static void BotChat_AddVariables(bot_chat_match_t *match, const char *const vars[MAX_MATCHVARIABLES]) {
    for (int i = 0; i < MAX_MATCHVARIABLES; i++) {
        // A null argument leaves its variable alone, so one captured by a reply template survives.
        if (vars[i]) BotChat_AddVariable(match, i, vars[i]);
    }
}

// Zero would be a valid offset, so clearing the record is not enough and each variable needs the
// unset mark.
static void BotChat_EmptyMatch(bot_chat_match_t *match) {
    Com_FillBytes(match, 0, sizeof(*match));
    for (int i = 0; i < MAX_MATCHVARIABLES; i++) match->variables[i].offset = 0xFF;
}

// Constructs a text of the given type and leaves it in the state for BotChat_Enter or
// BotChat_GetMessage. An unknown type or a type without messages leaves the previous text in
// place.
void BotChat_Initial(int handle, const char *type, int mcontext, const char *var0, const char *var1, const char *var2,
                     const char *var3, const char *var4, const char *var5, const char *var6, const char *var7) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs) return;
    const bot_chattype_t *t = BotChat_FindType(cs, type);
    if (!t) return;
    // The chosen message is locked at once, as nothing else competes with it here.
    bot_chatmessage_t *m = BotChat_PickMessage(t->firstchatmessage, 1);
    if (!m) return;
    const char *vars[MAX_MATCHVARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
    bot_chat_match_t match;
    BotChat_EmptyMatch(&match);
    BotChat_AddVariables(&match, vars);
    BotChat_ExpandRounds(cs, m->chatmessage, mcontext, &match, 0, 0);
}

// ---------------------------------------------------------------- reply chats

static int BotChat_KeyHolds(const bot_replychatkey_t *key, const BotChatState *cs, const char *message,
                            bot_chat_match_t *match) {
    // The bot's name may stand anywhere in the message, even inside a longer word, and case is
    // ignored.
    if (key->flags & RCKFL_NAME) return BotChat_StringContains(message, cs->name, 0) != -1;
    // Searches the key's joined list of names for this bot's name; the message plays no part.
    if (key->flags & RCKFL_BOTNAMES) return BotChat_StringContains(key->string, cs->name, 0) != -1;
    if (key->flags & RCKFL_GENDERFEMALE) return cs->gender == 1;
    if (key->flags & RCKFL_GENDERMALE) return cs->gender == 2;
    if (key->flags & RCKFL_GENDERLESS) return cs->gender == 0;
    // A matching template also writes the variables it captured into match, which the construction
    // uses later.
    if (key->flags & RCKFL_VARIABLES) return BotChat_PiecesMatch(key->match, match);
    // Unlike the name keys, a string key has to appear as a whole word.
    if (key->flags & RCKFL_STRING) return BotChat_FindWord(message, key->string, 0) != nullptr;
    return 0;
}

// Finds the reply chat with the highest priority whose keys fit the message, and constructs one of
// its messages into the state. Returns 1 when there was one, otherwise 0 with the state's text
// unchanged.
int BotChat_Reply(int handle, const char *message, int mcontext, int vcontext, const char *var0, const char *var1,
                  const char *var2, const char *var3, const char *var4, const char *var5, const char *var6,
                  const char *var7) {
    BotChatState *cs = BotChat_ResolveHandle(handle);
    if (!cs || !message) return 0;
    bot_chat_match_t match, bestmatch;
    BotChat_EmptyMatch(&match);
    K_strncpyz(match.string, message, MAX_MESSAGE_SIZE);
    // Below zero, so that a chat with priority 0 can still be chosen.
    float bestpriority = -1;
    bot_chatmessage_t *bestmessage = nullptr;
    bot_replychat_t *bestchat = nullptr;
    for (bot_replychat_t *rchat = replychats; rchat; rchat = rchat->next) {
        int found = 0, rejected = 0;
        for (const bot_replychatkey_t *key = rchat->keys; key && !rejected; key = key->next) {
            int holds = BotChat_KeyHolds(key, cs, match.string, &match);
            // Keys with & must hold, keys with ! must not, and at least one without prefix must
            // hold. For the keys &name, "hello" and !"bye", a message needs the bot's name and
            // "hello" and must lack "bye".
            if (key->flags & RCKFL_AND) {
                if (!holds) rejected = 1;
            } else if (key->flags & RCKFL_NOT) {
                if (holds) rejected = 1;
            } else if (holds) {
                found = 1;
            }
        }
        // An equal priority does not replace the current best. As the list runs from newest to
        // oldest, the chat standing later in the file wins a tie.
        if (rejected || !found || rchat->priority <= bestpriority) continue;
        bot_chatmessage_t *m = BotChat_PickMessage(rchat->firstchatmessage, 0);
        if (!m) continue;
        bestmessage = m;
        bestchat = rchat;
        bestpriority = rchat->priority;
        // The match is saved with its chat, since the templates of later chats write into the same
        // record.
        Com_CopyBytes(&bestmatch, &match, sizeof(match));
    }
    if (!bestmessage) return 0;
    const char *vars[MAX_MATCHVARIABLES] = {var0, var1, var2, var3, var4, var5, var6, var7};
    // Added after the choice, so the caller's texts cannot influence the keys. A given variable
    // replaces a captured one with the same number.
    BotChat_AddVariables(&bestmatch, vars);
    if (!BotLibVar_GetValue("bot_testrchat")) {
        bestmessage->time = AAS_CurrentTime() + CHAT_LOCK_TIME;
        BotChat_ExpandRounds(cs, bestmessage->chatmessage, mcontext, &bestmatch, vcontext, 1);
    } else {
        // Test mode constructs and prints each message of the winning chat and sets no locks. The
        // text of the last one stays in the state.
        for (bot_chatmessage_t *m = bestchat->firstchatmessage; m; m = m->next) {
            BotChat_ExpandRounds(cs, m->chatmessage, mcontext, &bestmatch, vcontext, 1);
            BotChat_StripTildes(cs->chatmessage);
            botimport.BotImport_Print(PRT_MESSAGE, "%s\n", cs->chatmessage);
        }
    }
    return 1;
}

// Time 0 frees a message as soon as the clock is at 0 or beyond, which undoes the locks set by
// BotChat_Reply.
void BotChat_UnlockReplies(void) {
    for (bot_replychat_t *rchat = replychats; rchat; rchat = rchat->next) {
        for (bot_chatmessage_t *m = rchat->firstchatmessage; m; m = m->next) m->time = 0;
    }
}

static void BotChat_FreeReplyChat(bot_replychat_t *rchat) {
    for (bot_replychatkey_t *key = rchat->keys; key;) {
        bot_replychatkey_t *next = key->next;
        BotMem_Free(key->string);
        BotChat_DeletePieces(key->match);
        BotMem_Free(key);
        key = next;
    }
    BotChat_FreeMessages(rchat->firstchatmessage);
    BotMem_Free(rchat);
}

// Advances the global head as it frees, so it ends as null and a repeated call does nothing.
void BotChat_FreeReplyChats(void) {
    while (replychats) {
        bot_replychat_t *next = replychats->next;
        BotChat_FreeReplyChat(replychats);
        replychats = next;
    }
}

static int BotChat_PiecesHaveVariable(const bot_match_piece_t *mp) {
    for (; mp; mp = mp->next) {
        if (mp->type == MT_VARIABLE) return 1;
    }
    return 0;
}

// The first alternative of the pieces that holds the text (case-insensitive), or null.
static const char *BotChat_AlternativeHolding(const bot_match_piece_t *mp, const char *text) {
    // Variable pieces are passed over, since their text is not known until a message is matched.
    for (; mp; mp = mp->next) {
        if (mp->type != MT_STRING) continue;
        for (const bot_match_string_t *ms = mp->firststring; ms; ms = ms->next) {
            if (BotChat_StringContains(ms->string, text, 0) != -1) return ms->string;
        }
    }
    return nullptr;
}

// Points out key sets that can hardly match or may give broken texts. It prints warnings and
// changes nothing, so the load goes on.
static void BotChat_WarnKeySet(PrecompSource *source, const bot_replychatkey_t *keys) {
    int hasunprefixed = 0, hasvariables = 0, hasstrings = 0;
    for (const bot_replychatkey_t *key = keys; key; key = key->next) {
        int prefixed = key->flags & (RCKFL_AND | RCKFL_NOT);
        if (!prefixed) hasunprefixed = 1;
        // Notes unprefixed templates that capture something; a template made of fixed strings
        // alone has no variables to lose.
        if (!prefixed && (key->flags & RCKFL_VARIABLES) && BotChat_PiecesHaveVariable(key->match)) hasvariables = 1;
        if (!prefixed && (key->flags & RCKFL_STRING)) hasstrings = 1;
        if ((key->flags & RCKFL_AND) && (key->flags & RCKFL_STRING)) {
            for (const bot_replychatkey_t *m = keys; m; m = m->next) {
                if ((m->flags & (RCKFL_AND | RCKFL_NOT)) || !(m->flags & RCKFL_VARIABLES)) continue;
                // A template without variables accepts its fixed strings only. If none of them
                // contains the & key, the two can hardly hold for the same message.
                if (!BotChat_PiecesHaveVariable(m->match) && !BotChat_AlternativeHolding(m->match, key->string)) {
                    Precomp_SourceWarning(
                        source, "one of the match templates does not leave space for the key %s with the & prefix",
                        key->string);
                }
            }
        }
        if ((key->flags & RCKFL_NOT) && (key->flags & RCKFL_STRING)) {
            for (const bot_replychatkey_t *m = keys; m; m = m->next) {
                if (m == key || (m->flags & RCKFL_NOT)) continue;
                // With !"you" next to "thank you", a message that satisfies the second key also
                // contains the first and is rejected.
                if ((m->flags & RCKFL_STRING) && BotChat_StringContains(m->string, key->string, 0) != -1) {
                    Precomp_SourceWarning(source, "the key %s with prefix ! is inside the key %s", key->string,
                                          m->string);
                }
                const char *alt = (m->flags & RCKFL_VARIABLES) ? BotChat_AlternativeHolding(m->match, key->string)
                                                               : nullptr;
                if (alt) {
                    Precomp_SourceWarning(source, "the key %s with prefix ! is inside the match template string %s",
                                          key->string, alt);
                }
            }
        }
    }
    // In such a set nothing can raise found in BotChat_Reply, so the chat would not be chosen.
    if (!hasunprefixed) Precomp_SourceWarning(source, "all keys have a & or ! prefix");
    // The chat can be picked through a string key while no template matched, and the variables in
    // its messages then have nothing to stand for.
    if (hasvariables && hasstrings) {
        Precomp_SourceWarning(
            source, "variables from the match template(s) could be invalid when outputting one of the chat messages");
    }
}

// Reads an optional & or ! and then one kind of key: a reserved word, a template in parentheses, a
// list of bot names in angle brackets, or a plain string. Returns null after an error, with the
// key already freed.
static bot_replychatkey_t *BotChat_ReadKey(PrecompSource *source) {
    bot_replychatkey_t *key = (bot_replychatkey_t *)BotMem_AllocCleared((int)sizeof(bot_replychatkey_t));
    PrecompToken token;
    if (Precomp_CheckTokenString(source, "&")) {
        key->flags |= RCKFL_AND;
    } else if (Precomp_CheckTokenString(source, "!")) {
        key->flags |= RCKFL_NOT;
    }
    if (Precomp_CheckTokenString(source, "name")) {
        key->flags |= RCKFL_NAME;
    } else if (Precomp_CheckTokenString(source, "female")) {
        key->flags |= RCKFL_GENDERFEMALE;
    } else if (Precomp_CheckTokenString(source, "male")) {
        key->flags |= RCKFL_GENDERMALE;
    } else if (Precomp_CheckTokenString(source, "it")) {
        key->flags |= RCKFL_GENDERLESS;
    } else if (Precomp_CheckTokenString(source, "(")) {
        key->flags |= RCKFL_VARIABLES;
        key->match = BotChat_ParsePieces(source, ")");
        if (!key->match) {
            // Match and string are still null on this path, so freeing the record alone is enough.
            BotMem_Free(key);
            return nullptr;
        }
    } else if (Precomp_CheckTokenString(source, "<")) {
        key->flags |= RCKFL_BOTNAMES;
        char names[MAX_MESSAGE_SIZE * 4] = "";
        do {
            if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) {
                BotMem_Free(key);
                return nullptr;
            }
            Script_StripDoubleQuotes(token.string);
            // The backslash keeps neighbouring names apart, so the end of one and the start of the
            // next cannot read as a third name.
            if (names[0]) K_strcat(names, sizeof(names), "\\");
            K_strcat(names, sizeof(names), token.string);
        } while (Precomp_CheckTokenString(source, ","));
        if (!Precomp_ExpectTokenString(source, ">")) {
            BotMem_Free(key);
            return nullptr;
        }
        key->string = BotChat_CopyText(names);
    } else {
        if (!Precomp_ExpectTokenType(source, TT_STRING, 0, &token)) {
            BotMem_Free(key);
            return nullptr;
        }
        Script_StripDoubleQuotes(token.string);
        key->flags |= RCKFL_STRING;
        key->string = BotChat_CopyText(token.string);
    }
    return key;
}

static void BotChat_CheckReplyChats(void) {
    bot_reported_names_t reported;
    reported.count = 0;
    for (const bot_replychat_t *rchat = replychats; rchat; rchat = rchat->next) {
        for (const bot_chatmessage_t *m = rchat->firstchatmessage; m; m = m->next) {
            BotCheckChatMessageIntegrety(m->chatmessage, &reported);
        }
    }
}

// Reads entries made of keys in brackets, an equals sign, a priority and messages in braces. One
// bad entry discards the whole list. A file without entries also returns null, though it is
// reported as loaded.
static bot_replychat_t *BotChat_ParseReplyFile(const char *filename) {
    PrecompSource *source = BotAI_LoadSource(filename);
    if (!source) {
        botimport.BotImport_Print(PRT_ERROR, "counldn't load %s\n", filename);
        return nullptr;
    }
    bot_replychat_t *list = nullptr;
    PrecompToken token;
    char message[MAX_MESSAGE_SIZE];
    int failed = 0;
    while (!failed && Precomp_ReadToken(source, &token)) {
        if (strcmp(token.string, "[")) {
            Precomp_SourceError(source, "expected [, found %s", token.string);
            failed = 1;
            break;
        }
        bot_replychat_t *rchat = (bot_replychat_t *)BotMem_AllocCleared((int)sizeof(bot_replychat_t));
        // Joins the list before its contents are read, so the cleanup below also reaches an
        // unfinished entry.
        rchat->next = list;
        list = rchat;
        while (!Precomp_CheckTokenString(source, "]")) {
            bot_replychatkey_t *key = BotChat_ReadKey(source);
            if (!key) {
                failed = 1;
                break;
            }
            key->next = rchat->keys;
            rchat->keys = key;
            // The result is ignored, which makes the comma between keys optional.
            Precomp_CheckTokenString(source, ",");
        }
        // The break above left just the key loop; this one leaves the loop over the entries.
        if (failed) break;
        BotChat_WarnKeySet(source, rchat->keys);
        if (!Precomp_ExpectTokenString(source, "=") || !Precomp_ExpectTokenType(source, TT_NUMBER, 0, &token)) {
            failed = 1;
            break;
        }
        rchat->priority = (float)token.floatvalue;
        if (!Precomp_ExpectTokenString(source, "{")) {
            failed = 1;
            break;
        }
        while (!Precomp_CheckTokenString(source, "}")) {
            if (!BotChat_ParseMessage(source, message, sizeof(message))) {
                failed = 1;
                break;
            }
            rchat->firstchatmessage = BotChat_NewMessage(message, rchat->firstchatmessage);
            // Counted along with the list, though choosing a message walks the list itself.
            rchat->numchatmessages++;
        }
    }
    Precomp_FreeSource(source);
    if (failed) {
        // Each entry is freed with its keys, templates and messages, and the next link is saved
        // before that.
        while (list) {
            bot_replychat_t *next = list->next;
            BotChat_FreeReplyChat(list);
            list = next;
        }
        return nullptr;
    }
    botimport.BotImport_Print(PRT_MESSAGE, "loaded %s\n", filename);
    return list;
}

// Overwrites the global head, so the list must be empty beforehand, as BotChat_FreeReplyChats
// leaves it. A file that cannot be read is reported but is no failure: bots then have no replies.
int BotChat_LoadReplyChats(void) {
    replychats = BotChat_ParseReplyFile(BotLibVar_StringDefault("rchatfile", "rchat.c"));
    if (botlibglobals.developer) BotChat_CheckReplyChats();
    if (!replychats) botimport.BotImport_Print(PRT_MESSAGE, "no rchats\n");
    return 0;
}

// ---------------------------------------------------------------- lifecycle

int BotChat_Setup(void) {
    BotChat_LoadVocabulary();
    // A nonzero nochat skips the reply file only; vocabulary and message pool are still set up.
    if (!BotLibVar_Value("nochat", "0")) BotChat_LoadReplyChats();
    BotChat_BuildMessagePool();
    return BLERR_NOERROR;
}

// The states go first: they return their records to the pool and ask the cache whether their chat
// is shared, so both must still exist.
void BotChat_Shutdown(void) {
    BotChat_FreeAllStates();
    BotChat_FreeChatCache();
    BotChat_FreeMessagePool();
    BotChat_FreeVocabulary();
    BotChat_FreeReplyChats();
}
