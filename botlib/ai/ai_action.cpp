// Elementary actions: each writes into the client's input record for this frame or hands
// a client command to the engine. The game module reads the record back once a frame.
#include "botlib/ai/ai_local.h"

#include "core/core.h"

// Gathers what each bot wants to do in one record per client. Flag actions add bits to the record,
// while movement, view and weapon overwrite their fields; BotActionGetInput copies the result out
// and BotActionResetInput prepares the record for the next frame. Text actions bypass the records
// and go straight to the engine as client commands. Record functions look up their client through
// BotAction_Input, and a refused client leaves everything unchanged.
static bot_input_record_t *botinputs;
// The number of records allocated, kept apart from botlibglobals.maxclients so that the index
// check matches the array even if that value changes.
static int botinputcount;

int BotAction_Setup(void) {
    // A negative client limit counts as none.
    botinputcount = botlibglobals.maxclients > 0 ? botlibglobals.maxclients : 0;
    botinputs = (bot_input_record_t *)BotMem_HunkAllocCleared(botinputcount * (int)sizeof(bot_input_record_t));
    return BLERR_NOERROR;
}

void BotAction_Shutdown(void) {
    BotMem_Free(botinputs);
    // With the pointer null, BotAction_Input refuses every client, so actions called after
    // shutdown do nothing.
    botinputs = nullptr;
    botinputcount = 0;
}

// Client numbers come from game modules, possibly bytecode: they index the records.
static bot_input_record_t *BotAction_Input(int client, const char *funcname) {
    // Without records the call is dropped silently, before the client number is looked at.
    if (!botinputs) return nullptr;
    if (client < 0 || client >= botinputcount) {
        // The range test has already decided; this call only passes on the bad number and the name
        // of the action, and its result is ignored.
        BotLibValidClientNumber(client, funcname);
        return nullptr;
    }
    return &botinputs[client];
}

// Commands need no input record, so they are checked against the client limit and work even when
// no records exist.
static int BotAction_ValidCommandClient(int client, const char *funcname) {
    if (client < 0 || client >= botlibglobals.maxclients) {
        BotLibValidClientNumber(client, funcname);
        return 0;
    }
    return 1;
}

// The text actions below all end here, so their client check happens in this one place. A null
// command is sent as an empty one.
void BotActionCommand(int client, const char *command) {
    if (!BotAction_ValidCommandClient(client, "BotActionCommand")) return;
    botimport.BotImport_ClientCommand(client, command ? command : "");
}

void BotActionSay(int client, const char *text) {
    BotActionCommand(client, Com_FormatTemp("say %s", text ? text : ""));
}

void BotActionSayTeam(int client, const char *text) {
    BotActionCommand(client, Com_FormatTemp("say_team %s", text ? text : ""));
}

// Only the sender is checked; the target goes into the text as given. Target 3 and text "hi"
// become "tell 3, hi".
void BotActionTell(int client, int target, const char *text) {
    BotActionCommand(client, Com_FormatTemp("tell %d, %s", target, text ? text : ""));
}

void BotActionUse(int client, const char *item) {
    BotActionCommand(client, Com_FormatTemp("use %s", item ? item : ""));
}

void BotActionDrop(int client, const char *item) {
    BotActionCommand(client, Com_FormatTemp("drop %s", item ? item : ""));
}

// Differs from BotActionUse only in the command word, invuse in place of use.
void BotActionUseInventory(int client, const char *item) {
    BotActionCommand(client, Com_FormatTemp("invuse %s", item ? item : ""));
}

void BotActionDropInventory(int client, const char *item) {
    BotActionCommand(client, Com_FormatTemp("invdrop %s", item ? item : ""));
}

// Bits are added and never removed here, so several actions in one frame combine. They stay set
// until BotActionResetInput.
static void BotAction_SetFlags(int client, int flags, const char *funcname) {
    bot_input_record_t *input = BotAction_Input(client, funcname);
    if (input) input->actionflags |= flags;
}

// Takes a ready mask, so one call can set several flags at once.
void BotActionAddFlags(int client, int flags) { BotAction_SetFlags(client, flags, "BotActionAddFlags"); }

// Each of these passes its own name along, so a bad client number is reported under the action the
// caller used.
void BotActionFlag20000(int client) { BotAction_SetFlags(client, ACTION_FLAG20000, "BotActionFlag20000"); }
void BotActionFlag10000(int client) { BotAction_SetFlags(client, ACTION_FLAG10000, "BotActionFlag10000"); }
void BotActionAttack(int client) { BotAction_SetFlags(client, ACTION_ATTACK, "BotActionAttack"); }
void BotActionFlag0002(int client) { BotAction_SetFlags(client, ACTION_FLAG0002, "BotActionFlag0002"); }
void BotActionFlag0008(int client) { BotAction_SetFlags(client, ACTION_FLAG0008, "BotActionFlag0008"); }
void BotActionFlag0020(int client) { BotAction_SetFlags(client, ACTION_FLAG0020, "BotActionFlag0020"); }
void BotActionFlag0100(int client) { BotAction_SetFlags(client, ACTION_FLAG0100, "BotActionFlag0100"); }
void BotActionFlag0200(int client) { BotAction_SetFlags(client, ACTION_FLAG0200, "BotActionFlag0200"); }
void BotActionFlag0800(int client) { BotAction_SetFlags(client, ACTION_FLAG0800, "BotActionFlag0800"); }
void BotActionFlag1000(int client) { BotAction_SetFlags(client, ACTION_FLAG1000, "BotActionFlag1000"); }
void BotActionFlag2000(int client) { BotAction_SetFlags(client, ACTION_FLAG2000, "BotActionFlag2000"); }
void BotActionCrouch(int client) { BotAction_SetFlags(client, ACTION_CROUCH, "BotActionCrouch"); }
void BotActionWalk(int client) { BotAction_SetFlags(client, ACTION_WALK, "BotActionWalk"); }

// BotActionResetInput does not touch the weapon, so a choice holds over the following frames until
// another is made.
void BotActionSelectWeapon(int client, int weapon) {
    bot_input_record_t *input = BotAction_Input(client, "BotActionSelectWeapon");
    if (input) input->weapon = weapon;
}

// The flag 0x80 left by a reset after a jump keeps a bot from jumping two frames running.
static void BotAction_SetUnlessJumped(int client, int flag, const char *funcname) {
    bot_input_record_t *input = BotAction_Input(client, funcname);
    if (!input) return;
    // BotActionCrouch sets this same bit, so the order of calls matters: after a crouch in the
    // same frame the flag is refused, while one set before the crouch stays.
    if (input->actionflags & ACTION_CROUCH) {
        // Refusing also takes the flag out again if it had been set earlier in the frame, for
        // example through BotActionAddFlags.
        input->actionflags &= ~flag;
    } else {
        input->actionflags |= flag;
    }
}

// With one reset per frame, a bot that asks for a jump every frame gets every second one. Frame 1
// sets ACTION_JUMP and the reset leaves only the blocking bit; frame 2 is refused and its reset
// clears everything; frame 3 jumps again.
void BotActionJump(int client) { BotAction_SetUnlessJumped(client, ACTION_JUMP, "BotActionJump"); }

// Held back after a jump just as a jump is. It does not block itself in the next frame, since the
// reset looks only at ACTION_JUMP.
void BotActionToggle8000(int client) { BotAction_SetUnlessJumped(client, ACTION_TOGGLE8000, "BotActionToggle8000"); }

void BotActionMove(int client, const vec3_t dir, float speed) {
    bot_input_record_t *input = BotAction_Input(client, "BotActionMove");
    // A null direction leaves both the old direction and the old speed in place.
    if (!input || !dir) return;
    // The direction is stored as given, without being normalized.
    VectorCopy(dir, input->dir);
    // Speed is limited to 400 either way: 650 becomes 400 and -500 becomes -400.
    if (speed > 400) speed = 400;
    if (speed < -400) speed = -400;
    input->speed = speed;
}

// The angles survive a reset, so a bot keeps looking the same way until new ones are set.
void BotActionView(int client, const vec3_t viewangles) {
    bot_input_record_t *input = BotAction_Input(client, "BotActionView");
    if (!input || !viewangles) return;
    VectorCopy(viewangles, input->viewangles);
}

void BotActionEndInput(int client, float thinktime) {}

// Copies the record out without clearing it; the flags would pile up over the frames if
// BotActionResetInput were not called in between. For a refused client, out is not written.
void BotActionGetInput(int client, float thinktime, bot_input_record_t *out) {
    bot_input_record_t *input = BotAction_Input(client, "BotActionGetInput");
    if (!input) return;
    // Stored before the copy, so the caller's record carries the think time too.
    input->thinktime = thinktime;
    if (out) Com_CopyBytes(out, input, sizeof(bot_input_record_t));
}

void BotActionResetInput(int client) {
    bot_input_record_t *input = BotAction_Input(client, "BotActionResetInput");
    if (!input) return;
    // Read before the flags are overwritten below, because the jump decides what is left of them.
    int jumped = input->actionflags & ACTION_JUMP;
    input->thinktime = 0;
    VectorClear(input->dir);
    input->speed = 0;
    // All flags go except the mark of a jump, which BotAction_SetUnlessJumped looks for in the
    // next frame.
    input->actionflags = jumped ? ACTION_CROUCH : 0;
}

// Fills only the slots named here and leaves the rest of the table as it was.
void BotAI_FillActionPart(bot_export_table_t *e) {
    e->BotActionCommand = BotActionCommand;
    e->BotActionSay = BotActionSay;
    e->BotActionSayTeam = BotActionSayTeam;
    e->BotActionAddFlags = BotActionAddFlags;
    e->BotActionFlag20000 = BotActionFlag20000;
    e->BotActionFlag10000 = BotActionFlag10000;
    e->BotActionAttack = BotActionAttack;
    e->BotActionFlag0002 = BotActionFlag0002;
    e->BotActionFlag0008 = BotActionFlag0008;
    e->BotActionFlag0020 = BotActionFlag0020;
    e->BotActionFlag0100 = BotActionFlag0100;
    e->BotActionFlag0200 = BotActionFlag0200;
    e->BotActionFlag0800 = BotActionFlag0800;
    e->BotActionFlag1000 = BotActionFlag1000;
    e->BotActionFlag2000 = BotActionFlag2000;
    e->BotActionCrouch = BotActionCrouch;
    e->BotActionSelectWeapon = BotActionSelectWeapon;
    e->BotActionJump = BotActionJump;
    e->BotActionToggle8000 = BotActionToggle8000;
    e->BotActionMove = BotActionMove;
    e->BotActionView = BotActionView;
    e->BotActionEndInput = BotActionEndInput;
    e->BotActionGetInput = BotActionGetInput;
    e->BotActionResetInput = BotActionResetInput;
}
