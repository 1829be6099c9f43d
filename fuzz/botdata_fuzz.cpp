// The bot AI's data files on arbitrary bytes, every name opening the input: fuzzy weights
// (evaluated, mutated, scaled and interbred), characters at several skills with every
// getter, the chat vocabulary, initial and reply chats with replies built from input text,
// and the item and weapon configurations through set-up. Everything must end in a
// message, never a crash, a read outside a buffer or a chat text past its 256 bytes.
#include "botlib_fuzz.h"

#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"

static bot_export_table_t *botlib;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(16);
    botlib = botfuzz::Start();
    return 0;
}

static void Weights(Fuzz_Reader &in) {
    BotWeightConfig *a = BotWeight_LoadConfig("w.c");
    BotWeightConfig *b = BotWeight_LoadConfig("w.c");
    BotWeightConfig *c = BotWeight_LoadConfig("w.c");
    if (a) {
        int inventory[BOT_MAX_INVENTORY];
        for (int &v : inventory) v = (int8_t)in.byte() * 37;
        for (int i = 0; i < a->numweights; i++) {
            BotWeight_Eval(inventory, a, i);
            BotWeight_EvalRandom(inventory, a, i);
        }
        BotWeight_MutateConfig(a);
        if (a->numweights) BotWeight_ScaleNamed(a, a->weights[0].name, 0.5f);
        BotWeight_ScaleRanges(a, 2);
        BotWeight_CrossConfigs(a, b, c);
    }
    BotWeight_ReleaseConfig(a);
    BotWeight_ReleaseConfig(b);
    BotWeight_ReleaseConfig(c);
}

static void Characters(void) {
    for (float skill : {1.0f, 2.5f, 4.0f, 4.5f, 5.0f}) {
        int h = BotChar_Load("c.c", skill);
        char text[16];
        for (int i = -1; i <= 81; i++) {
            BotChar_Float(h, i);
            BotChar_Integer(h, i);
            BotChar_BoundedFloat(h, i, 0, 1);
            BotChar_BoundedInteger(h, i, -5, 5);
            BotChar_String(h, i, text, sizeof(text));
        }
        if (h) BotChar_Free(h);
    }
    BotChar_Shutdown();
}

static void Chats(Fuzz_Reader &in) {
    BotChat_LoadVocabulary();
    BotChat_LoadReplyChats();
    BotChat_BuildMessagePool();
    int cs = BotChat_AllocState();
    BotChat_SetName(cs, "fuzz", 0);
    BotChat_LoadFile(cs, "i.c", "fuzz");
    // Texts from the input, as other players would type them.
    char text[MAX_MESSAGE_SIZE + 64];
    int n = 0;
    while (n < (int)sizeof(text) - 1 && in.left()) {
        int c = in.byte();
        if (c) text[n++] = (char)c;
    }
    text[n] = 0;
    const char *var = text + (n > 40 ? 40 : n);
    for (const char *type : {(const char *)"fuzz", (const char *)"enter_game", (const char *)text}) {
        BotChat_InitialChatCount(cs, type);
        BotChat_Initial(cs, type, -1, var, text, nullptr, var, text, nullptr, var, text);
        char out[MAX_MESSAGE_SIZE];
        BotChat_GetMessage(cs, out, sizeof(out));
    }
    BotChat_Reply(cs, text, -1, -1, var, text, var, nullptr, nullptr, text, nullptr, var);
    bot_chat_match_t match;
    if (BotChat_FindMatch(text, &match, -1)) {
        char value[MAX_MESSAGE_SIZE];
        for (int v = 0; v < MAX_MATCHVARIABLES; v++) BotMatchVariable(&match, v, value, sizeof(value));
    }
    char swap[MAX_MESSAGE_SIZE];
    K_strncpyz(swap, text, sizeof(swap));
    BotChat_ReplaceSynonyms(swap, -1);
    BotChat_CollapseWhiteSpace(swap);
    BotChat_QueueConsoleMessage(cs, 1, text);
    bot_console_line_t line;
    BotChat_NextConsoleMessage(cs, &line);
    BotChat_Shutdown();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botfuzz::fileData = data;
    botfuzz::fileSize = (int)size;
    srand(1);   // the weights' and chats' random choices start alike for every input
    Fuzz_Run([&] {
        Fuzz_Reader in(data, size);
        botlib->BotLib_SetVariable("bot_reloadcharacters", "1");   // nothing kept between inputs
        Weights(in);
        Characters();
        Chats(in);
        BotWeight_Shutdown();
        // The item and weapon configurations are read at set-up.
        if (botlib->BotLib_Setup() == 0) botlib->BotLibShutdown();
    });
    // Everything the input loaded goes, also when an error cut the input short.
    Fuzz_Run([] {
        BotChat_Shutdown();
        BotMove_Shutdown();
        BotGoal_Shutdown();
        BotWeapon_Shutdown();
        BotWeight_Shutdown();
        BotChar_Shutdown();
        BotLibVar_FreeAll();
    });
    Hunk_Clear();
    if (Precomp_TokenCopiesAlive() != 0) abort();   // every token copy returned
    return 0;
}
