// Button commands, user commands, packet pacing and layout, the reliable command ring
// and the client channel's payload scrambling.
#include "client/client_local.h"
#include "platform/platform.h"
#include "vm/vm.h"

#include <math.h>
#include <utility>
#include <stdlib.h>
#include <string.h>

// Turns key, mouse and joystick events into user commands and sends them to the server along with
// reliable text commands. Events gather in in_buttons and in the mouse and joystick fields of cl;
// CL_SendCommandsIfDue then builds one command for the frame, stores it in the cl.cmds ring and
// asks CL_PacketDue whether a packet may go. CL_SendUserCommandPacket encodes recent commands and
// passes them to CL_ChannelTransmit, which scrambles the payload. Reading a button with
// CL_ButtonFraction uses up its held time, so the order of steps and the choice of who reads a
// button matter.
struct input_button_t {
    // A slot of 0 is free. Two slots let two keys share one action, which ends when both are
    // released.
    int down[2];   // keys holding it; -1 a press typed at the console
    // Time of the press, moved forward to com_frameClock at each sampling while the button stays
    // down; 0 means the press gave no time.
    int downtime;
    int msec;   // held and released during this input frame
    int active;
    // Latched by a press and cleared when CL_CollectButtonBits reads a numbered button, so a tap
    // that begins and ends between two commands still sets its bit.
    int wasPressed;
};

enum {
    BTN_MOVEUP,
    BTN_MOVEDOWN,
    BTN_LEFT,
    BTN_RIGHT,
    BTN_FORWARD,
    BTN_BACK,
    BTN_LOOKUP,
    BTN_LOOKDOWN,
    BTN_MOVELEFT,
    BTN_MOVERIGHT,
    BTN_SPEED,
    BTN_STRAFE,
    // Must stay the last group: numbered buttons are addressed as BTN_NUMBERED + i, and i is also
    // their bit in cmd->buttons.
    BTN_NUMBERED,   // then 16 numbered buttons
    BTN_COUNT = BTN_NUMBERED + 16,
};

static input_button_t in_buttons[BTN_COUNT];
static int in_mlooking;
static int in_frameMsec = 1;   // never 0: it divides
static int in_oldFrameTime;

// These are bits 1, 4 and 11 of cmd->buttons, the same bits that +button1, +button4 and +button11
// set.
#define BUTTON_TALK 2
#define BUTTON_WALKING 16
#define BUTTON_ANY 2048

// ---------------------------------------------------------------- buttons

static void CL_ButtonDown(input_button_t *b) {
    const char *c = Cmd_ArgAt(1);
    int k = c[0] ? atoi(c) : -1;
    // A key already in a slot is a repeat and must not take the second slot, or one release would
    // leave the button stuck down.
    if (k == b->down[0] || k == b->down[1]) return;
    if (!b->down[0])
        b->down[0] = k;
    else if (!b->down[1])
        b->down[1] = k;
    else {
        Com_ConsolePrint("Three keys down for a button!\n");
        return;
    }
    // A second key on a button already held keeps the first press time; restarting it would lose
    // the time held so far.
    if (b->active) return;
    b->downtime = atoi(Cmd_ArgAt(2));
    b->active = 1;
    b->wasPressed = 1;
}

static void CL_ButtonUp(input_button_t *b) {
    const char *c = Cmd_ArgAt(1);
    // A typed release names no key, so it frees both slots at once and adds no held time.
    if (!c[0]) {
        b->down[0] = b->down[1] = 0;
        b->active = 0;
        return;
    }
    int k = atoi(c);
    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return;
    // Another key still holds the button, so the action goes on and its time keeps running.
    if (b->down[0] || b->down[1]) return;
    b->active = 0;
    const char *t = Cmd_ArgAt(2);
    // Without a release time the hold counts as half a frame: 10 ms when in_frameMsec is 20.
    int uptime = atoi(t);
    if (uptime)
        b->msec += uptime - b->downtime;
    else
        b->msec += in_frameMsec / 2;
}

// Returns the share of the frame, 0 to 1, that the button was down, and consumes it: a second call
// in the same frame finds next to nothing. With a 20 ms frame ending at clock 1020, a key pressed
// at 1015 gives 5 / 20 = 0.25.
static float CL_ButtonFraction(input_button_t *b) {
    int held = b->msec;
    b->msec = 0;
    if (b->active) {
        // An untimed press counts the whole clock as held, which the clamp below normally brings
        // down to a full frame.
        if (!b->downtime)
            held = com_frameClock;
        else
            held += com_frameClock - b->downtime;
        // The part up to now has been counted, so the next sampling starts from here.
        b->downtime = com_frameClock;
    }
    float value = (float)held / in_frameMsec;
    // A press stamped later than com_frameClock gives a negative time, which counts as not held.
    if (value < 0) value = 0;
    if (value > 1) value = 1;
    return value;
}

// One press/release pair per button; the handlers are generated from the button's index.
template <int N>
static void ButtonDown_f(void) {
    CL_ButtonDown(&in_buttons[N]);
}
template <int N>
static void ButtonUp_f(void) {
    CL_ButtonUp(&in_buttons[N]);
}

// Sets pitch to the negative of the server's delta angle, so that their sum is level. Delta angles
// use 65536 units per turn: a delta of 16384 gives -90 degrees.
void CL_CenterView_f(void) { cl.viewangles[PITCH_ANGLE] = -(cl.snap.ps.delta_angles[PITCH_ANGLE] * 360.0f / 65536.0f); }

static void CL_MLookDown_f(void) { in_mlooking = 1; }
static void CL_MLookUp_f(void) {
    in_mlooking = 0;
    // Without free look the mouse stops steering pitch at this point, so the view is levelled
    // again.
    if (!cl_freelook->integer) CL_CenterView_f();
}

template <int... N>
static void CL_AddNumberedButtons(std::integer_sequence<int, N...>) {
    // Static, so the name text outlives this call. "+button14" needs 10 bytes with its terminator
    // and fits in 12.
    static char names[15][2][12];
    auto add = [](int n, command_handler_t down, command_handler_t up) {
        Com_sprintf(names[n][0], sizeof(names[n][0]), "+button%i", n);
        Com_sprintf(names[n][1], sizeof(names[n][1]), "-button%i", n);
        CL_AddCommand(names[n][0], down);
        CL_AddCommand(names[n][1], up);
    };
    (add(N, ButtonDown_f<BTN_NUMBERED + N>, ButtonUp_f<BTN_NUMBERED + N>), ...);
}

void CL_RegisterInputCommands(void) {
    CL_AddCommand("centerview", CL_CenterView_f);
    CL_AddCommand("+moveup", ButtonDown_f<BTN_MOVEUP>);
    CL_AddCommand("-moveup", ButtonUp_f<BTN_MOVEUP>);
    CL_AddCommand("+movedown", ButtonDown_f<BTN_MOVEDOWN>);
    CL_AddCommand("-movedown", ButtonUp_f<BTN_MOVEDOWN>);
    CL_AddCommand("+left", ButtonDown_f<BTN_LEFT>);
    CL_AddCommand("-left", ButtonUp_f<BTN_LEFT>);
    CL_AddCommand("+right", ButtonDown_f<BTN_RIGHT>);
    CL_AddCommand("-right", ButtonUp_f<BTN_RIGHT>);
    CL_AddCommand("+forward", ButtonDown_f<BTN_FORWARD>);
    CL_AddCommand("-forward", ButtonUp_f<BTN_FORWARD>);
    CL_AddCommand("+back", ButtonDown_f<BTN_BACK>);
    CL_AddCommand("-back", ButtonUp_f<BTN_BACK>);
    CL_AddCommand("+lookup", ButtonDown_f<BTN_LOOKUP>);
    CL_AddCommand("-lookup", ButtonUp_f<BTN_LOOKUP>);
    CL_AddCommand("+lookdown", ButtonDown_f<BTN_LOOKDOWN>);
    CL_AddCommand("-lookdown", ButtonUp_f<BTN_LOOKDOWN>);
    CL_AddCommand("+strafe", ButtonDown_f<BTN_STRAFE>);
    CL_AddCommand("-strafe", ButtonUp_f<BTN_STRAFE>);
    CL_AddCommand("+moveleft", ButtonDown_f<BTN_MOVELEFT>);
    CL_AddCommand("-moveleft", ButtonUp_f<BTN_MOVELEFT>);
    CL_AddCommand("+moveright", ButtonDown_f<BTN_MOVERIGHT>);
    CL_AddCommand("-moveright", ButtonUp_f<BTN_MOVERIGHT>);
    CL_AddCommand("+speed", ButtonDown_f<BTN_SPEED>);
    CL_AddCommand("-speed", ButtonUp_f<BTN_SPEED>);
    // Attack shares its state with +button0, so either command sets bit 0 and a key on each counts
    // as two keys on one button.
    CL_AddCommand("+attack", ButtonDown_f<BTN_NUMBERED>);
    CL_AddCommand("-attack", ButtonUp_f<BTN_NUMBERED>);
    CL_AddNumberedButtons(std::make_integer_sequence<int, 15>());
    CL_AddCommand("+mlook", CL_MLookDown_f);
    CL_AddCommand("-mlook", CL_MLookUp_f);
    cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
    cl_debugMove = Cvar_Get("cl_debugMove", "0", 0);
    // Starts with no button held, whatever was pressed before registration.
    memset(in_buttons, 0, sizeof(in_buttons));
    in_mlooking = 0;
}

// ---------------------------------------------------------------- one user command

static void CL_TurnFromKeys(void) {
    // Seconds in this frame, so the speed cvars are degrees per second: 20 ms at a yaw speed of
    // 140 turns 2.8 degrees for a key held throughout.
    float speed = 0.001f * cls.frameTime;
    if (in_buttons[BTN_SPEED].active) speed *= cl_anglespeedkey->value;
    // While strafing, left and right are not sampled here, which leaves their held time for
    // CL_MoveFromKeys to use as sideways movement.
    if (!in_buttons[BTN_STRAFE].active) {
        cl.viewangles[YAW_ANGLE] -= speed * cl_yawspeed->value * CL_ButtonFraction(&in_buttons[BTN_RIGHT]);
        cl.viewangles[YAW_ANGLE] += speed * cl_yawspeed->value * CL_ButtonFraction(&in_buttons[BTN_LEFT]);
    }
    cl.viewangles[PITCH_ANGLE] -= speed * cl_pitchspeed->value * CL_ButtonFraction(&in_buttons[BTN_LOOKUP]);
    cl.viewangles[PITCH_ANGLE] += speed * cl_pitchspeed->value * CL_ButtonFraction(&in_buttons[BTN_LOOKDOWN]);
}

static void CL_CollectButtonBits(user_cmd_t *cmd) {
    for (int i = 0; i < 15; i++) {
        input_button_t *b = &in_buttons[BTN_NUMBERED + i];
        // A button counts if it is down now or was pressed since the last command.
        if (b->active || b->wasPressed) cmd->buttons |= 1 << i;
        b->wasPressed = 0;
    }
    // Any key catcher, such as a menu, marks the player as talking; BUTTON_ANY is reported just
    // when no catcher takes the keys.
    if (cls.keyCatchers) cmd->buttons |= BUTTON_TALK;
    if (keys_downCount && !cls.keyCatchers) cmd->buttons |= BUTTON_ANY;
}

// The speed key inverts cl_run: with cl_run 0 the player walks unless it is held, with cl_run 1
// the player walks while it is held. The comparison expects cl_run to be 0 or 1.
static int CL_Walking(void) { return cl_run->integer == in_buttons[BTN_SPEED].active; }

static void CL_MoveFromKeys(user_cmd_t *cmd) {
    int speed;
    if (CL_Walking()) {
        cmd->buttons |= BUTTON_WALKING;
        speed = 64;
    } else {
        // Clears the bit that +button4 may have set, so walking follows CL_Walking alone.
        cmd->buttons &= ~BUTTON_WALKING;
        speed = 127;
    }
    int side = 0, up, forward;
    if (in_buttons[BTN_STRAFE].active) {
        // Each share of the frame scales the full speed and is cut to a whole number: running for
        // half a frame gives 63. Opposite keys cancel out.
        side = (int)(side + speed * CL_ButtonFraction(&in_buttons[BTN_RIGHT]));
        side = (int)(side - speed * CL_ButtonFraction(&in_buttons[BTN_LEFT]));
    }
    side = (int)(side + speed * CL_ButtonFraction(&in_buttons[BTN_MOVERIGHT]));
    side = (int)(side - speed * CL_ButtonFraction(&in_buttons[BTN_MOVELEFT]));
    up = (int)(speed * CL_ButtonFraction(&in_buttons[BTN_MOVEUP]));
    up = (int)(up - speed * CL_ButtonFraction(&in_buttons[BTN_MOVEDOWN]));
    forward = (int)(speed * CL_ButtonFraction(&in_buttons[BTN_FORWARD]));
    forward = (int)(forward - speed * CL_ButtonFraction(&in_buttons[BTN_BACK]));
    // Sums can pass the signed byte range: strafing with both right and moveright held gives 254,
    // which is limited to 127.
    cmd->forwardMove = ClampToSignedByte(forward);
    cmd->rightMove = ClampToSignedByte(side);
    cmd->upMove = ClampToSignedByte(up);
}

// Must follow CL_MoveFromKeys, because it adds to the movement that function assigns.
static void CL_MoveFromMouse(user_cmd_t *cmd) {
    float mx, my;
    if (m_filter->integer) {
        // The two slots hold the motion of this command and of the one before, so the filter
        // averages them.
        mx = (cl.mouseDx[0] + cl.mouseDx[1]) * 0.5f;
        my = (cl.mouseDy[0] + cl.mouseDy[1]) * 0.5f;
    } else {
        mx = (float)cl.mouseDx[cl.mouseIndex];
        my = (float)cl.mouseDy[cl.mouseIndex];
    }
    // Switches slots and empties the one about to be filled. The other keeps this command's motion
    // for the next average.
    cl.mouseIndex ^= 1;
    cl.mouseDx[cl.mouseIndex] = 0;
    cl.mouseDy[cl.mouseIndex] = 0;

    // Mouse counts per millisecond: a move of 30 and 40 in 10 ms gives 5. With sensitivity 5,
    // acceleration 0.1 and a cgame factor of 1, the motion is scaled by 5.5.
    float rate = sqrtf(mx * mx + my * my) / in_frameMsec;
    float factor = (cl_sensitivity->value + rate * cl_mouseAccel->value) * cl.cgameSensitivity;
    if (rate && cl_showmouserate->integer) Com_ConsolePrint("%f : %f\n", rate, factor);
    mx *= factor;
    my *= factor;
    // Also leaves when the cgame factor is 0, so the mouse then has no effect on view or movement.
    if (!mx && !my) return;
    if (in_buttons[BTN_STRAFE].active)
        cmd->rightMove = ClampToSignedByte((int)(cmd->rightMove + m_side->value * mx));
    else
        cl.viewangles[YAW_ANGLE] -= m_yaw->value * mx;
    // Vertical motion changes pitch just when mouse look or free look is on and strafe is up;
    // otherwise it becomes forward or backward movement.
    if ((in_mlooking || cl_freelook->integer) && !in_buttons[BTN_STRAFE].active)
        cl.viewangles[PITCH_ANGLE] += m_pitch->value * my;
    else
        cmd->forwardMove = ClampToSignedByte((int)(cmd->forwardMove - m_forward->value * my));
}

// Axes hold a level rather than a distance: turning is scaled by frame time, while movement takes
// the value as it is. Unlike the mouse, the stick steers pitch while +mlook is held, and
// cl_freelook has no part in it.
static void CL_MoveFromJoystick(user_cmd_t *cmd) {
    if (CL_Walking()) cmd->buttons |= BUTTON_WALKING;
    float speed = 0.001f * cls.frameTime;
    if (in_buttons[BTN_SPEED].active) speed *= cl_anglespeedkey->value;
    if (in_buttons[BTN_STRAFE].active)
        cmd->rightMove = ClampToSignedByte(cmd->rightMove + cl.joystickAxis[0]);
    else
        cl.viewangles[YAW_ANGLE] += speed * cl_yawspeed->value * cl.joystickAxis[0];
    if (in_mlooking)
        cl.viewangles[PITCH_ANGLE] += speed * cl_pitchspeed->value * cl.joystickAxis[1];
    else
        cmd->forwardMove = ClampToSignedByte(cmd->forwardMove + cl.joystickAxis[1]);
    cmd->upMove = ClampToSignedByte(cmd->upMove + cl.joystickAxis[2]);
}

// Maps a turn onto 16 bits and wraps it: 90 gives 16384, -90 gives 49152 and 360 gives 0.
static int CL_AngleToShort(float a) { return (int)(a * 65536 / 360) & 65535; }

user_cmd_t CL_BuildUserCmd(void) {
    vec3_t old;
    old[PITCH_ANGLE] = cl.viewangles[PITCH_ANGLE];
    old[YAW_ANGLE] = cl.viewangles[YAW_ANGLE];
    CL_TurnFromKeys();
    user_cmd_t cmd;
    // The button steps combine bits with |=, so the command has to start at zero.
    memset(&cmd, 0, sizeof(cmd));
    CL_CollectButtonBits(&cmd);
    CL_MoveFromKeys(&cmd);
    CL_MoveFromMouse(&cmd);
    CL_MoveFromJoystick(&cmd);
    // Limits how far pitch may move within one command to 90 degrees either way; it is not a limit
    // on the pitch itself.
    if (cl.viewangles[PITCH_ANGLE] - old[PITCH_ANGLE] > 90) cl.viewangles[PITCH_ANGLE] = old[PITCH_ANGLE] + 90;
    if (old[PITCH_ANGLE] - cl.viewangles[PITCH_ANGLE] > 90) cl.viewangles[PITCH_ANGLE] = old[PITCH_ANGLE] - 90;
    // One byte is kept, so a value of 256 would be sent as 0.
    cmd.weapon = (byte)cl.cgameUserCmdValue;
    cmd.time = cl.serverTime;
    // Converted last, after keys, mouse, joystick and the pitch limit have all changed the angles.
    for (int i = 0; i < 3; i++) cmd.angles[i] = CL_AngleToShort(cl.viewangles[i]);
    if (cl_debugMove->integer == 1)
        SCR_AddGraphSample((float)abs((int)(cl.viewangles[YAW_ANGLE] - old[YAW_ANGLE])), 0);
    else if (cl_debugMove->integer == 2)
        SCR_AddGraphSample((float)abs((int)(cl.viewangles[PITCH_ANGLE] - old[PITCH_ANGLE])), 0);
    return cmd;
}

static void CL_BuildFrameUserCmd(void) {
    if (cls.state < CONN_PRIMED) return;
    int msec = com_frameClock - in_oldFrameTime;
    // A long stall, or a clock that went backwards, counts as 200 ms, as does a first frame far
    // from the initial old time of 0.
    if (msec < 0 || msec > 200) msec = 200;
    // Two frames in one millisecond would divide by zero in the fractions and the mouse rate.
    if (msec < 1) msec = 1;
    // Has to be set before CL_BuildUserCmd, since the button fractions and the mouse rate divide
    // by it.
    in_frameMsec = msec;
    in_oldFrameTime = com_frameClock;
    // Raised first, so cl.cmdNumber names the newest command in the ring and the packet code can
    // count back from it.
    cl.cmdNumber++;
    cl.cmds[cl.cmdNumber & CMD_MASK] = CL_BuildUserCmd();
}

// ---------------------------------------------------------------- events

void CL_MouseMoveEvent(int dx, int dy, int time) {
    if ((cls.keyCatchers & KEYS_TO_UI) && cl_uiModule)
        VM_Call(cl_uiModule, UIM_MOUSE_EVENT, dx, dy);
    else if ((cls.keyCatchers & KEYS_TO_CGAME) && cl_cgameModule)
        VM_Call(cl_cgameModule, CGM_MOUSE_EVENT, dx, dy);
    else {
        // Added rather than stored, because several moves can arrive before the next command is
        // built.
        cl.mouseDx[cl.mouseIndex] += dx;
        cl.mouseDy[cl.mouseIndex] += dy;
    }
}

void CL_JoystickEvent(int axis, int value, int time) {
    if (axis < 0 || axis >= 6) Com_RaiseError(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
    // The axis value replaces the old one and stays in force until the next event for that axis.
    cl.joystickAxis[axis] = value;
}

// ---------------------------------------------------------------- packets

static int CL_PacketDue(void) {
    if (clconn.demoPlaying || cls.state == CONN_CINEMATIC) return 0;
    // During a download packets may go every 50 ms; before the client is primed, without one, just
    // once a second.
    int sinceSent = cls.realTime - clconn.lastPacketSentTime;
    if (clconn.downloadTempName[0]) {
        if (sinceSent < 50) return 0;
    } else if (cls.state < CONN_PRIMED) {
        if (sinceSent < 1000) return 0;
    }
    // Nearby servers get a packet each time a command is built, with no regard to cl_maxpackets.
    if (NET_IsLoopbackAddress(clconn.netchan.remote) || Sys_AddressIsLocalNetwork(clconn.netchan.remote)) return 1;
    // The range also keeps the division below from meeting 0. A setting of 30 allows a packet
    // every 33 ms, 125 every 8 ms.
    if (cl_maxpackets->integer < 15)
        Cvar_ForceSet("cl_maxpackets", "15");
    else if (cl_maxpackets->integer > 125)
        Cvar_ForceSet("cl_maxpackets", "125");
    // CL_SendUserCommandPacket noted this time under the sequence number used before the current
    // one.
    int last = cl.outPackets[(clconn.netchan.outgoingSeq - 1) & PACKET_MASK].realTime;
    return cls.realTime - last >= 1000 / cl_maxpackets->integer;
}

void CL_SendCommandsIfDue(void) {
    if (cls.state < CONN_CONNECTED) return;
    // Nothing is built or sent while a local server is running and both sides are paused.
    if (Cvar_IntegerValue("sv_running") && Cvar_IntegerValue("sv_paused") && Cvar_IntegerValue("cl_paused")) return;
    // A command is built even if no packet is due; the next packet then carries those that have
    // piled up.
    CL_BuildFrameUserCmd();
    if (CL_PacketDue())
        CL_SendUserCommandPacket();
    else if (cl_showSend->integer)
        Com_ConsolePrint(". ");
}

void CL_SendUserCommandPacket(void) {
    if (clconn.demoPlaying || cls.state == CONN_CINEMATIC) return;
    byte data[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    MSG_SetBitMode(&msg);
    // CL_ScrambleOutgoing reads these three values back from the start of the message, so their
    // order is fixed.
    MSG_WriteLong(&msg, cl.serverId);
    MSG_WriteLong(&msg, clconn.serverMessageSequence);
    MSG_WriteLong(&msg, clconn.serverCommandSequence);
    // Repeats the reliable commands not yet acknowledged in each packet, so a lost one arrives
    // later. With 10 acknowledged and 13 queued, 11 to 13 go out.
    for (int i = clconn.reliableAcknowledge + 1; i <= clconn.reliableSequence; i++) {
        MSG_WriteByte(&msg, clc_clientCommand);
        MSG_WriteLong(&msg, i);
        MSG_WriteString(&msg, clconn.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }

    if (cl_packetdup->integer < 0)
        Cvar_ForceSet("cl_packetdup", "0");
    else if (cl_packetdup->integer > 5)
        Cvar_ForceSet("cl_packetdup", "5");
    // Goes back cl_packetdup packets further than the last. With outgoingSeq 100 and a value of 1
    // it looks at packet 98; if that ended at command 200 and the newest is 204, then 201 to 204
    // are sent, including those already in packet 99. One lost packet then costs no commands.
    int oldPacket = (clconn.netchan.outgoingSeq - 1 - cl_packetdup->integer) & PACKET_MASK;
    int count = cl.cmdNumber - cl.outPackets[oldPacket].cmdNumber;
    // The oldest commands are left out, as the loop below counts back from the newest.
    if (count > MAX_PACKET_USERCMDS) {
        count = MAX_PACKET_USERCMDS;
        Com_ConsolePrint("MAX_PACKET_USERCMDS\n");
    }
    int lastTime = 0;
    if (count >= 1) {
        if (cl_showSend->integer) Com_ConsolePrint("(%i)", count);
        // A delta snapshot is asked for just when the latest server message was itself a valid
        // snapshot to build on, and no new recording is waiting for a full one.
        int delta = !cl_nodelta->integer && cl.snap.valid && !clconn.demoWaiting &&
                    clconn.serverMessageSequence == cl.snap.messageNum;
        MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
        MSG_WriteByte(&msg, count);
        // The message and command numbers used here are also in the header, so the receiver can
        // tell which values went into the key.
        int key = clconn.checksumFeed ^ clconn.serverMessageSequence ^
                  Com_StringHash(clconn.serverCommands[clconn.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)], 32);
        user_cmd_t nullcmd;
        memset(&nullcmd, 0, sizeof(nullcmd));
        const user_cmd_t *oldcmd = &nullcmd;
        for (int i = 0; i < count; i++) {
            // Runs from oldest to newest: with cmdNumber 10 and count 3 it takes 8, 9 and 10. The
            // first is coded against a zero command and the others against the one before.
            const user_cmd_t *cmd = &cl.cmds[(cl.cmdNumber - count + i + 1) & CMD_MASK];
            MSG_WriteDeltaUsercmdKey(&msg, key, oldcmd, cmd);
            oldcmd = cmd;
        }
        lastTime = oldcmd->time;
    }

    // Filled before transmitting, while outgoingSeq is still the number of this packet.
    // CL_PacketDue reads the time, and later packets use cmdNumber to work out their count.
    outgoing_packet_t *packet = &cl.outPackets[clconn.netchan.outgoingSeq & PACKET_MASK];
    packet->realTime = cls.realTime;
    packet->serverTime = lastTime;
    packet->cmdNumber = cl.cmdNumber;
    clconn.lastPacketSentTime = cls.realTime;
    if (cl_showSend->integer) Com_ConsolePrint("%i ", msg.size);
    CL_ChannelTransmit(&clconn.netchan, &msg);
    // Sends the remaining pieces now, so the next packet does not begin with part of this one
    // pending.
    while (clconn.netchan.fragmentsPending) {
        Com_DeveloperPrint("WARNING: #462 unsent fragments (not supposed to happen!)\n");
        CL_ChannelTransmitNextFragment(&clconn.netchan);
    }
}

void CL_QueueReliableCommand(const char *text) {
    // A demo has no server to read commands: queued ones would only fill the ring
    // until its overflow drops the playback.
    if (clconn.demoPlaying) return;
    // With the ring full, another command would overwrite one the server has not acknowledged.
    if (clconn.reliableSequence - clconn.reliableAcknowledge >= MAX_RELIABLE_COMMANDS)
        Com_RaiseError(ERROR_DROP, "Client command overflow");
    clconn.reliableSequence++;
    K_strncpyz(clconn.reliableCommands[clconn.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
}

// ---------------------------------------------------------------- channel and scrambling

void CL_ScrambleOutgoing(msg_t *msg) {
    // The first 12 bytes stay readable, so a message no longer than that has nothing to scramble.
    if (msg->size <= 12) return;
    // The message is read from its start in bit mode, so its mode and position are saved and put
    // back afterwards.
    int rawmode = msg->rawmode, readpos = msg->readpos, bitpos = msg->bitpos;
    msg->rawmode = 0;
    msg->readpos = 0;
    msg->bitpos = 0;
    int serverId = MSG_ReadLong(msg);
    int messageAck = MSG_ReadLong(msg);
    int commandAck = MSG_ReadLong(msg);
    msg->rawmode = rawmode;
    msg->readpos = readpos;
    msg->bitpos = bitpos;
    // The command text is picked by the acknowledge number in the header, which tells the server
    // which of its own commands to use.
    Netchan_ScrambleBytes(msg->data, 12, msg->size, clconn.challenge ^ serverId ^ messageAck,
                          clconn.serverCommands[commandAck & (MAX_RELIABLE_COMMANDS - 1)]);
}

void CL_UnscrambleIncoming(msg_t *msg) {
    int rawmode = msg->rawmode, readpos = msg->readpos, bitpos = msg->bitpos;
    msg->rawmode = 0;
    // Read from the current position, which Netchan_Receive leaves past the packet header. This
    // value stays unscrambled, because it selects our reliable command used as key text.
    int reliableAck = MSG_ReadLong(msg);
    msg->rawmode = rawmode;
    msg->readpos = readpos;
    msg->bitpos = bitpos;
    // Nothing follows the acknowledge value, so there is nothing to unscramble.
    if (readpos + 4 >= msg->size) return;
    Netchan_ScrambleBytes(msg->data, readpos + 4, msg->size, clconn.challenge ^ msg->data[0],
                          clconn.reliableCommands[reliableAck & (MAX_RELIABLE_COMMANDS - 1)]);
}

void CL_ChannelTransmit(net_channel_t *channel, msg_t *msg) {
    // Added before scrambling, so the end mark is covered too and the size is final.
    MSG_WriteByte(msg, clc_EOF);
    CL_ScrambleOutgoing(msg);
    Netchan_Transmit(channel, msg->size, msg->data);
}

// No scrambling here: the fragments belong to a message that CL_ChannelTransmit has already
// scrambled, and a second pass would spoil it.
void CL_ChannelTransmitNextFragment(net_channel_t *channel) { Netchan_TransmitNextFragment(channel); }

int CL_ChannelProcess(net_channel_t *channel, msg_t *msg) {
    // With a result of 0 there is no message to hand on, and the payload is left as it is.
    if (!Netchan_Receive(channel, msg)) return 0;
    CL_UnscrambleIncoming(msg);
    return 1;
}
