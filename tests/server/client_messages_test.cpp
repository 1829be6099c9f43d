// A client's messages over the loopback queues: game state, entering the game, moves the
// module applies, reliable commands in both directions, drops and time-outs, userinfo.
#include "loopback_client.h"
#include "filesystem/filesystem.h"
#include "zipwriter.h"


#include <algorithm>

namespace {

// A reliable command item written byte by byte, past what a client's own writer allows.
std::vector<uint8_t> CommandItem(int seq, const std::string &text) {
    std::vector<uint8_t> item = {clc_clientCommand, (uint8_t)seq, (uint8_t)(seq >> 8), (uint8_t)(seq >> 16),
                                 (uint8_t)(seq >> 24)};
    for (char c : text) item.push_back((uint8_t)c);
    item.push_back(0);
    item.push_back(clc_EOF);
    return item;
}

// The client acts when Send or Pump is called, and the server when a message arrives or
// SvTest_Frames runs. The order of these calls in a test is therefore the order of events on the
// wire.
struct ClientMessages : ::testing::Test {
    TempDir dir;
    SvLoopClient client;
    void SetUp() override {
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
        // With sv_pure off, Enter can reach the active state without answering a cp request.
        Cvar_ForceSet("sv_pure", "0");
    }
    sv_client_t *Slot() { return &svs.clients[0]; }
    user_cmd_t Move(int forward) {
        user_cmd_t c = {};
        // Ten past the server's time makes the move newer than those already run. Two calls
        // without a frame between them give equal times, so a test sending two moves at once must
        // shift one.
        c.time = svs.time + 10;
        c.forwardMove = (signed char)forward;
        return c;
    }
    // Connected, game state received, first move sent: in the game.
    void Enter() {
        ASSERT_TRUE(client.Connect("\\name\\Tester"));
        // An empty message is enough to make the server answer with the game state, which moves
        // the slot from connected to primed.
        client.Send({}, {});
        client.Pump();
        ASSERT_TRUE(client.gotGamestate);
        ASSERT_EQ(Slot()->state, CS_PRIMED);
        // The first move after the game state turns primed into active.
        client.Send({}, {Move(0)});
        ASSERT_EQ(Slot()->state, CS_ACTIVE);
        // One frame and one pump deliver a first snapshot, so tests start with something to
        // acknowledge.
        SvTest_Frames(1);
        client.Pump();
    }
};

TEST_F(ClientMessages, FirstPacketBringsTheGameState) {
    ASSERT_TRUE(client.Connect("\\name\\Tester"));
    EXPECT_EQ(Slot()->state, CS_CONNECTED);
    client.Send({}, {});
    client.Pump();
    ASSERT_TRUE(client.gotGamestate);
    EXPECT_EQ(client.clientNum, 0);
    EXPECT_EQ(client.checksumFeed, sv.pureFeed);
    EXPECT_EQ(client.levelId, sv.levelId);
    EXPECT_EQ(client.configstrings[CS_SERVERINFO], sv.configstrings[CS_SERVERINFO]);
    EXPECT_EQ(client.configstrings.count(2), 0u) << "empty configstrings are left out";
    // Entity 64 stands in the level at x = 100 and so has a baseline; number 0 is the client's own
    // entity and has none.
    ASSERT_EQ(client.baselines.count(64), 1u);
    EXPECT_FLOAT_EQ(client.baselines[64].origin[0], 100);
    EXPECT_EQ(client.baselines.count(0), 0u);
    EXPECT_EQ(Slot()->state, CS_PRIMED);
}

TEST_F(ClientMessages, MovesReachTheModuleAndSnapshotsFollow) {
    Enter();
    std::vector<int> commands = SvFixture::Get().Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), GM_CLIENT_BEGIN), commands.end());
    float before = SvFixture::Get().Client(0)->origin[0];
    for (int i = 0; i < 3; i++) {
        // A frame follows each move so the next one gets a later time; otherwise it would be
        // skipped as already run.
        client.Send({}, {Move(10)});
        SvTest_Frames(1);
        client.Pump();
    }
    ASSERT_TRUE(client.snapshot.valid);
    // The fixture module adds forwardMove to x, so three moves of 10 give 30.
    EXPECT_FLOAT_EQ(client.snapshot.ps.origin[0], before + 30);
    EXPECT_EQ(client.snapshot.ps.clientNum, 0);
    EXPECT_EQ(client.snapshot.entities.count(0), 0u) << "a client never gets its own entity";
    EXPECT_EQ(client.snapshot.entities.count(64), 1u);
    EXPECT_EQ(client.snapshot.entities.count(65), 1u);
    EXPECT_NE(client.snapshot.deltaNum, 0) << "acknowledged frames are delta bases";
    EXPECT_EQ(client.snapshot.flags & 2, 0);
    EXPECT_EQ(client.snapshot.serverTime, svs.time);
}

TEST_F(ClientMessages, RepeatedAndFutureMovesAreSkipped) {
    Enter();
    user_cmd_t a = Move(10), b = Move(10);
    // Both moves come from the same server time, so the second is put 5 later to count as new.
    b.time = a.time + 5;
    client.Send({}, {a, b});
    float x = SvFixture::Get().Client(0)->origin[0];
    client.Send({}, {a, b});   // both already run
    // The times still lie at or before lastCmd.time, so nothing runs and x stays. Without this
    // rule a repeated packet would move the player twice.
    EXPECT_FLOAT_EQ(SvFixture::Get().Client(0)->origin[0], x);
    EXPECT_EQ(Slot()->lastCmd.time, b.time);
}

TEST_F(ClientMessages, CommandsGoToTheModuleAndRepliesComeBack) {
    Enter();
    client.Send({"fixture_echo"}, {});
    EXPECT_STREQ(SvFixture::Get().lastCommand, "fixture_echo");
    SvTest_Frames(1);
    client.Pump();
    EXPECT_EQ(client.serverCommands[client.serverCommandSeq], "print \"echo\"");
    // sent again with the next message: run once
    int count = *SvFixture::Get().logCount;
    client.Send({}, {});
    EXPECT_EQ(*SvFixture::Get().logCount, count);
}

TEST_F(ClientMessages, LostClientCommandsDropTheClient) {
    Enter();
    client.Send({"a", "b", "c", "d", "e"}, {});
    EXPECT_EQ(Slot()->clientCmdSeq, 5);
    client.reliable.push_back("f");
    client.reliable.push_back("g");
    // The list counts from zero, so index 6 is g, the seventh command. The server has run 5 and
    // expects 6; receiving 7 means 7 - 6 = 1 was lost.
    client.firstReliable = 6;   // only the seventh goes
    CoreTest_PrintLog log;
    client.Send({}, {});
    EXPECT_TRUE(log.contains("Client Tester lost 1 clientCommands\n"));
    EXPECT_EQ(Slot()->state, CS_ZOMBIE);
    // The ring has 64 slots and commandSeq numbers the newest command, so masking with 63 finds
    // the last one queued. That is where the drop leaves its reason.
    EXPECT_NE(std::string(Slot()->commandRing[Slot()->commandSeq & 63]).find("disconnect \"Lost reliable commands\""),
              std::string::npos);
}

TEST_F(ClientMessages, ModuleCommandsFloodingWithinASecondAreIgnored) {
    Enter();
    CoreTest_PrintLog log;
    // Creates the variable if it does not exist yet, so the forced value below has something to
    // act on.
    Cvar_Get("developer", "0", 0);
    Cvar_ForceSet("developer", "1");
    client.Send({"first"}, {});
    // No frame has run since the first command, so the server's time stands still and this one
    // falls within the same second.
    client.Send({"second"}, {});
    EXPECT_STREQ(SvFixture::Get().lastCommand, "first");
    EXPECT_TRUE(log.contains("client text ignored for Tester: second\n"));
    // The flood limit covers text passed on to the module. The engine handles userinfo itself, so
    // it works inside the same second.
    client.Send({"userinfo \"\\name\\Renamed\""}, {});
    EXPECT_STREQ(Slot()->name, "Renamed") << "engine commands still run";
    // Moves the clock by hand, one millisecond past the full second.
    svs.time += 1001;
    client.Send({"third"}, {});
    EXPECT_STREQ(SvFixture::Get().lastCommand, "third");
}

TEST_F(ClientMessages, ABurstOfCommandsReachesTheModuleOnceASecond) {
    Enter();
    std::vector<std::string> burst;
    // Sixty stays below the 64 slots of the command ring, so the burst is legal by its count and
    // tests the rate limit alone.
    for (int i = 0; i < 60; i++) burst.push_back("burst" + std::to_string(i));
    int before = 0;
    for (int c : SvFixture::Get().Commands()) before += c == GM_CLIENT_COMMAND;
    client.Send(burst, {});
    int after = 0;
    for (int c : SvFixture::Get().Commands()) after += c == GM_CLIENT_COMMAND;
    EXPECT_EQ(after - before, 1);
    // Ignored commands must still advance the sequence. Otherwise the client would keep repeating
    // them, and the next new one would look like a gap.
    EXPECT_EQ(Slot()->clientCmdSeq, 60) << "every command counted as run";
    EXPECT_EQ(Slot()->state, CS_ACTIVE);
}

TEST_F(ClientMessages, StaleLevelIdResendsTheGameStateOnceForEachGameState) {
    Enter();
    // Far below the running level's identifier, so the server takes the message as coming from a
    // client still in another level.
    int stale = sv.levelId - 100000;
    int seq = Slot()->gamestateSeq;
    // an acknowledgement of a message never sent changes nothing
    client.SendRaw(stale, 1000000, client.serverCommandSeq, {clc_EOF});
    EXPECT_EQ(Slot()->gamestateSeq, seq);
    // acknowledgements of real messages: one resend, and no more until a message follows it
    int resends = 0;
    for (int i = 0; i < 20; i++) {
        int before = Slot()->gamestateSeq;
        // outgoingSeq is the number the next message will get, so one less is the newest already
        // numbered. After the resend that is the game state itself, and a further resend needs an
        // acknowledgement beyond it.
        client.SendRaw(stale, Slot()->channel.outgoingSeq - 1, client.serverCommandSeq, {clc_EOF});
        resends += Slot()->gamestateSeq != before;
    }
    EXPECT_EQ(resends, 1);
    SvTest_Frames(1);
    // The frame may have put a message after the game state, which would permit another resend.
    // The check therefore asks just that the queue stays bounded.
    client.SendRaw(stale, Slot()->channel.outgoingSeq - 1, client.serverCommandSeq, {clc_EOF});
    EXPECT_LE(Slot()->queueLength, MAX_QUEUED_MESSAGES);
}

TEST_F(ClientMessages, AcknowledgementsPastWhatWasSentRefuseTheMessage) {
    Enter();
    SV_PostServerCommand(Slot(), "print \"queued\"");   // in no message yet
    // Settles both acknowledgements at true values, which are saved to show that the refused
    // messages leave them alone.
    client.Send({}, {});
    int commandAck = Slot()->commandAck, messageAck = Slot()->messageAck;
    const sv_client_t *cl = Slot();
    // Each case spoils one of the two numbers and keeps the other true, so a refusal can be blamed
    // on that one.
    struct Case {
        const char *what;
        int messageAck, commandAck;
    } cases[] = {
        {"command ack at the top of the range", client.incomingSeq, 0x7fffffff},
        {"command ack one past the last sent", client.incomingSeq, cl->commandSent + 1},
        {"command ack of the queued, unsent command", client.incomingSeq, cl->commandSeq},
        {"message ack of the message not yet sent", cl->channel.outgoingSeq, client.serverCommandSeq},
        {"message ack at the top of the range", 0x7fffffff, client.serverCommandSeq},
    };
    for (const Case &c : cases) {
        // The attached command has sequence 1, exactly what the server expects next. It would run
        // if the body were read, so clientCmdSeq staying at 0 proves the refusal came first.
        client.SendRaw(client.levelId, c.messageAck, c.commandAck, CommandItem(1, "fixture_echo"));
        EXPECT_EQ(cl->clientCmdSeq, 0) << c.what << ": the message was read";
        EXPECT_EQ(cl->commandAck, commandAck) << c.what;
        EXPECT_EQ(cl->messageAck, messageAck) << c.what;
    }
    // the next message is composed as before, with the queued command
    ASSERT_FALSE(SvTest_Frames(1).raised);
    client.Pump();
    EXPECT_EQ(client.serverCommands[client.serverCommandSeq], "print \"queued\"");
    EXPECT_EQ(cl->state, CS_ACTIVE);
    // The same command with true acknowledgements is accepted, so the refusals above did no
    // lasting harm to the connection.
    client.Send({"fixture_echo"}, {});
    EXPECT_EQ(cl->clientCmdSeq, 1) << "a true message is read";
    EXPECT_EQ(cl->commandAck, client.serverCommandSeq);
}

TEST_F(ClientMessages, PendingCommandsAreWrittenOnlyAsFarAsTheRingHolds) {
    Enter();
    sv_client_t *cl = Slot();
    for (int i = 0; i < 10; i++) SV_QueueServerCommand(cl, Com_FormatTemp("print \"%d\"", i));
    static byte buffer[MAX_MSGLEN];
    struct Case {
        int ack;
        int written;
    } cases[] = {{cl->commandSeq - 5, 5}, {cl->commandSeq, 0}, {0x7fffffff, 0}, {-2000000000, 64}};
    for (const Case &c : cases) {
        cl->commandAck = c.ack;
        msg_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteServerCommands(cl, &msg);
        // each item starts with its operation byte; count them back
        MSG_SetBitMode(&msg);
        // The buffer was just written, so the cursors go back to the start to read the same items.
        msg.readpos = 0;
        msg.bitpos = 0;
        int items = 0;
        // Stops before the last byte, where leftover bits could be taken for another item. The
        // long and the string must be read in this order to land on the next operation byte.
        while (msg.bitpos < msg.size * 8 - 8 && MSG_ReadByte(&msg) == svc_serverCommand) {
            MSG_ReadLong(&msg);
            MSG_ReadString(&msg);
            items++;
        }
        EXPECT_EQ(items, c.written) << c.ack;
    }
}

TEST_F(ClientMessages, AGameStateWithManyPendingCommandsStillFitsTheChannel) {
    Enter();
    // Twice the client stops acknowledging while long commands pile up, then asks for the
    // game state: by "donedl", then by a stale level identifier acknowledging a later message.
    for (int round = 0; round < 2; round++) {
        // Held fixed for the round: the client goes on sending, but admits to no command after
        // this one.
        int ack = client.serverCommandSeq;
        for (int i = 0; i < 20; i++)
            SV_PostServerCommand(Slot(), "print \"%d %s\"", i, std::string(1000, 'a' + i).c_str());
        int gamestates = client.gamestates;
        CoreTest_PrintLog log;
        if (round == 0) {
            // Reliable commands are numbered from 1, so the next number is the list's size plus
            // one. The text also joins the client's own list, to keep its numbering in step with
            // the server's.
            int seq = (int)client.reliable.size() + 1;
            client.reliable.push_back("donedl");
            client.SendRaw(client.levelId, client.incomingSeq, ack, CommandItem(seq, "donedl"));
        } else {
            // A stale level identifier brings a new game state just when the acknowledged message
            // is later than the last one, so this must hold before the second request.
            ASSERT_GT(client.incomingSeq, Slot()->gamestateSeq);
            client.SendRaw(client.levelId - 1000000, client.incomingSeq, ack, {clc_EOF});
        }
        // The game state may leave in fragments over several frames, so the loop waits for it, up
        // to 40 frames.
        for (int i = 0; i < 40 && client.gamestates == gamestates; i++) {
            ASSERT_FALSE(SvTest_Frames(1).raised) << log.text();
            client.Pump();
        }
        EXPECT_EQ(client.gamestates, gamestates + 1) << round << log.text();
        EXPECT_TRUE(log.contains("pending server commands\n")) << round << log.text();
        EXPECT_FALSE(log.contains("Netchan_Transmit")) << round << log.text();
        EXPECT_EQ(sv.state, SS_GAME);
        EXPECT_EQ(Slot()->state, CS_PRIMED);
        // The command right after the frozen acknowledgement is number 0 of the batch, and its
        // first nine characters end with the space after the digit. Commands must go in oldest
        // first, as the client needs them without a gap.
        EXPECT_EQ(client.serverCommands[ack + 1].substr(0, 9), "print \"0 ") << "the oldest went in";
        // a message after the game state, which the second round acknowledges
        for (int i = 0; i < 40 && client.incomingSeq <= Slot()->gamestateSeq; i++) {
            SvTest_Frames(1);
            client.Pump();
        }
    }
}

TEST_F(ClientMessages, ALevelWhoseGameStateCannotFitDropsOnlyTheClient) {
    Enter();
    // About 20,000 characters of configstrings. Pending commands can be left for later messages,
    // but a game state needs all its configstrings, so here there is nothing to leave out.
    for (int i = 0; i < 20; i++) SV_SetConfigstring(100 + i, std::string(1000, 'k').c_str());
    CoreTest_PrintLog log;
    client.Send({"donedl"}, {});
    EXPECT_TRUE(log.contains("WARNING: game state overflowed for Tester\n")) << log.text();
    EXPECT_EQ(Slot()->state, CS_ZOMBIE);
    // The overflow belongs to one client's message, so it must end that connection and not the
    // level.
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_FALSE(SvTest_Frames(2).raised);
}

TEST_F(ClientMessages, GameStateRequestsAreAnsweredOnceForEachGameState) {
    Enter();
    int gamestates = client.gamestates;
    // Sixty requests in one message: the first is answered, and the others find a game state that
    // has not been acknowledged yet.
    std::vector<std::string> burst(60, "donedl");
    client.Send(burst, {});
    SvTest_Frames(2);
    client.Pump();
    EXPECT_EQ(client.gamestates, gamestates + 1);
    // asked again before that game state was acknowledged: nothing
    int seq = (int)client.reliable.size() + 1;
    client.reliable.push_back("donedl");
    // Acknowledges the message just before the game state, as a client would that has not received
    // it yet.
    client.SendRaw(client.levelId, Slot()->gamestateSeq - 1, client.serverCommandSeq, CommandItem(seq, "donedl"));
    SvTest_Frames(2);
    client.Pump();
    EXPECT_EQ(client.gamestates, gamestates + 1);
    // acknowledged: one more, however often asked within a frame
    client.Send({"donedl", "donedl", "donedl"}, {});
    client.Send({"donedl"}, {});
    SvTest_Frames(2);
    client.Pump();
    EXPECT_EQ(client.gamestates, gamestates + 2);
    EXPECT_EQ(Slot()->queueLength, 0);
}

TEST_F(ClientMessages, MoveKeyHoldsForCommandsWithPercentAndHighBytes) {
    Enter();
    SV_PostServerCommand(Slot(), "print \"100%% sure \xc8\xe9 done\"");
    SvTest_Frames(1);
    client.Pump();
    // Formatting turns the doubled percent into one, and the client's reader then replaces it and
    // both high bytes with dots. The client thus holds a different text from the server's, and the
    // key must come out equal all the same.
    ASSERT_EQ(client.serverCommands[client.serverCommandSeq], "print \"100. sure .. done\"");
    user_cmd_t m = Move(20);
    // Moves are coded with a key drawn from the last acknowledged server command. Distinct values
    // in several fields would come out wrong if the two sides' keys differed.
    m.angles[1] = 1234;
    m.buttons = 5;
    client.Send({}, {m});
    EXPECT_EQ(Slot()->commandAck, client.serverCommandSeq);
    EXPECT_EQ(Slot()->lastCmd.forwardMove, 20);
    EXPECT_EQ(Slot()->lastCmd.angles[1], 1234);
    EXPECT_EQ(Slot()->lastCmd.buttons, 5);
}

TEST_F(ClientMessages, DropMakesAZombieThatTheFrameFreesLater) {
    Enter();
    client.Send({"disconnect"}, {});
    EXPECT_EQ(Slot()->state, CS_ZOMBIE);
    EXPECT_EQ(SvFixture::Get().Commands().back(), GM_CLIENT_DISCONNECT);
    // The userinfo is emptied at the drop, while the slot itself stays taken until the zombie time
    // is over.
    EXPECT_STREQ(Slot()->userinfo, "");
    // A zombie is still sent its pending commands; this frame carries the disconnect reason to the
    // client.
    SvTest_Frames(1);
    client.Pump();
    bool told = false;
    for (auto &c : client.serverCommands) told |= c.second == "disconnect \"disconnected\"";
    EXPECT_TRUE(told);
    // A frame is 50 ms, so two seconds are 2000 / 50 = 40 frames; two more carry the clock past
    // the limit.
    SvTest_Frames(2000 / 50 + 2);
    EXPECT_EQ(Slot()->state, CS_FREE);
}

TEST_F(ClientMessages, SilentClientTimesOutOnTheSixthFrame) {
    Enter();
    Cvar_ForceSet("sv_timeout", "1");
    // 20 frames of 50 ms make exactly the one second allowed, so the client must still be there.
    SvTest_Frames(20);   // one second without packets
    EXPECT_GE(Slot()->state, CS_CONNECTED);
    int frames = 0;
    while (Slot()->state != CS_FREE && frames < 10) {
        SvTest_Frames(1);
        frames++;
    }
    EXPECT_EQ(Slot()->state, CS_FREE);
    // Several late frames in a row are needed before the drop, so one long pause does not cost a
    // client its place. The range of 5 to 6 leaves room for whether the first late frame was
    // already among the 20 above. The slot goes straight to free, without the two seconds of a
    // zombie.
    EXPECT_LE(frames, 6);
    EXPECT_GE(frames, 5);
}

TEST_F(ClientMessages, BotsNeverTimeOut) {
    Enter();
    int bot = SV_AllocateBotClient();
    ASSERT_GT(bot, 0);
    // Set by hand, as no module code does it for this slot; the flag is what tells the server that
    // silence is normal here.
    svs.clients[bot].gameEntity->r.svFlags |= SVF_BOTCLIENT;
    Cvar_ForceSet("sv_timeout", "1");
    // the silent human times out; the bot, which never sends a packet, stays
    for (int i = 0; i < 40 && Slot()->state != CS_FREE; i++) SvTest_Frames(1);
    EXPECT_EQ(Slot()->state, CS_FREE);
    // Another two seconds, twice the limit, to show the bot was not just slower to time out.
    SvTest_Frames(40);
    EXPECT_EQ(svs.clients[bot].state, CS_ACTIVE);
}

TEST_F(ClientMessages, CommandOverflowDropsOnTheSixtyFifthUnacknowledged) {
    Enter();
    sv_client_t *cl = Slot();
    // Starts with nothing pending, so the next 64 commands fill the ring exactly. The 65th would
    // overwrite one the client has not confirmed, and the client could never catch up.
    cl->commandAck = cl->commandSeq;
    CoreTest_PrintLog log;
    for (int i = 0; i < 64; i++) SV_QueueServerCommand(cl, Com_FormatTemp("c%d", i));
    EXPECT_EQ(cl->state, CS_ACTIVE);
    SV_QueueServerCommand(cl, "one too many");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    EXPECT_TRUE(log.contains("===== pending server commands =====\n"));
    // The command that did not fit is listed with the pending ones, so the log shows what broke
    // the limit.
    EXPECT_TRUE(log.contains("one too many\n"));
}

TEST_F(ClientMessages, AClientThatAcknowledgesNothingIsDropped) {
    Enter();
    int ack = client.serverCommandSeq;
    for (int i = 0; i < 80 && Slot()->state == CS_ACTIVE; i++) {
        SV_PostServerCommand(Slot(), "print \"%d\"", i);
        // The client keeps talking and acknowledges messages, so it is no time-out case; just its
        // command acknowledgement stands still. Eighty passes are enough to go beyond the 64
        // slots.
        client.SendRaw(client.levelId, client.incomingSeq, ack, {clc_EOF});
    }
    EXPECT_EQ(Slot()->state, CS_ZOMBIE);
    EXPECT_NE(std::string(Slot()->commandRing[Slot()->commandSeq & 63]).find("Server command overflow"),
              std::string::npos);
}

TEST_F(ClientMessages, OverLongTextsAreCut) {
    Enter();
    // the client keeps each command as the server ran it: its messages are scrambled with it
    auto command = [&](const std::string &text) {
        int seq = (int)client.reliable.size() + 1;
        client.SendRaw(client.levelId, client.incomingSeq, client.serverCommandSeq, CommandItem(seq, text));
        // Cut to the length the server keeps. The full text would give the client another key, and
        // its next message would be unreadable to the server.
        client.reliable.push_back(text.substr(0, MAX_STRING_CHARS - 1));
    };
    // The name comes first in the string, so it survives the cut that falls in the long junk
    // value. It is then shortened itself, from 200 characters to 31 and a closing zero.
    command("userinfo \"\\name\\" + std::string(200, 'n') + "\\junk\\" + std::string(3000, 'j') + "\"");
    EXPECT_LT(strlen(Slot()->userinfo), (size_t)MAX_INFO_STRING);
    EXPECT_EQ(strlen(Slot()->name), 31u);
    command("download " + std::string(300, 'd') + ".pkx");
    EXPECT_LT(strlen(Slot()->dlName), (size_t)MAX_KPATH);
    SvTest_Frames(1);
    client.Pump();
    ASSERT_FALSE(client.downloads.empty());
    // A size of -1 is how the server says no to a download.
    EXPECT_EQ(client.downloads.back().size, -1) << "a name cut short is refused";
    command(std::string(5000, 'x'));
    // Three commands were sent, and all count as run although each was cut.
    EXPECT_EQ(Slot()->clientCmdSeq, 3);
    EXPECT_EQ(strlen(Slot()->clientCmdText), (size_t)MAX_STRING_CHARS - 1);
    EXPECT_EQ(Slot()->state, CS_ACTIVE);
}

// No client connects here: slot 0 is filled by hand and the command lines go straight to
// SV_RunClientCommand, so each rule of the answer can be broken alone.
TEST(PureCheck, ClientsMustNameLoadedArchivesOnceWithTheRightCheckValue) {
    TempDir dir;
    SvTest_Start(dir);
    for (const char *pak : {"pak1", "pak2"}) {
        zipwriter::ZipWriter zip;
        // The fourth character of the archive's name is its digit. It picks the file inside and
        // fills its 64 bytes, so the two archives differ in content and in checksum.
        zip.add(std::string("vm/") + (pak[3] == '1' ? "cgame" : "ui") + ".kvm", std::string(64, pak[3]));
        dir.write(std::string("basevz/") + pak + ".pkx", zip.build());
    }
    SvTest_WriteMap(dir, "room", SvTest_RoomMap());
    ASSERT_FALSE(SvTest_Command("map room").raised);
    int cgame = 0, ui = 0;
    // The second argument receives the checksum of the archive holding the file, which is the
    // number a client has to name.
    ASSERT_EQ(FS_PakContainsFile("vm/cgame.kvm", &cgame), 1);
    ASSERT_EQ(FS_PakContainsFile("vm/ui.kvm", &ui), 1);

    sv_client_t *cl = &svs.clients[0];
    // A failed answer drops the client and changes the slot, so each case begins with a fresh one.
    auto reset = [&] {
        Com_FillBytes(cl, 0, sizeof(*cl));
        cl->state = CS_PRIMED;
        cl->channel.remote.type = ADDR_BOT;   // the failure's message goes nowhere
        cl->channel.outgoingSeq = 1;
        cl->queueTail = &cl->queueHead;
    };
    // Builds the answer in the order the server reads it: level, the archives of cgame and ui, a
    // separator, the archives in use, and the check value last.
    auto cp = [&](const std::vector<int> &paks, int check) {
        std::string line = "cp " + std::to_string(sv.feedLevelId) + " " + std::to_string(cgame) + " " +
                           std::to_string(ui) + " @";
        for (int v : paks) line += " " + std::to_string(v);
        line += " " + std::to_string(check);
        SV_RunClientCommand(cl, line.c_str(), 1);
    };
    // the fake peer is a bot address, so a drop frees the slot at once: its last queued
    // command tells
    auto dropped = [&] {
        return std::string(cl->commandRing[cl->commandSeq & 63]).find("Unpure client detected") != std::string::npos;
    };
    // The feed xor each checksum xor their count; for two archives that is feed ^ cgame ^ ui ^ 2.
    auto checkValue = [&](const std::vector<int> &paks) {
        int v = sv.pureFeed;
        for (int p : paks) v ^= p;
        return v ^ (int)paks.size();
    };
    reset();
    cp({cgame, ui}, checkValue({cgame, ui}));
    EXPECT_EQ(cl->pureReplied, 1);
    EXPECT_EQ(cl->pureOk, 1);

    reset();
    // Equal checksums cancel out in the xor, leaving feed ^ 2, which is still the right check
    // value. The value cannot reveal a repeated name, so the server must look for repeats
    // separately.
    cp({cgame, cgame}, checkValue({cgame, cgame}));
    EXPECT_EQ(cl->pureOk, 0) << "an archive named twice";
    EXPECT_TRUE(dropped());

    reset();
    cp({cgame, ui}, checkValue({cgame, ui}) ^ 1);
    EXPECT_TRUE(dropped()) << "a wrong check value";
    reset();
    // The check value is right for this list, so the unknown archive is the sole reason for the
    // refusal.
    cp({cgame, 12345}, checkValue({cgame, 12345}));
    EXPECT_TRUE(dropped()) << "an archive the server has not loaded";

    reset();
    SV_RunClientCommand(cl, Com_FormatTemp("cp %d", sv.feedLevelId - 1), 1);
    EXPECT_EQ(cl->pureReplied, 0) << "an answer for an earlier level changes nothing";
    EXPECT_EQ(cl->state, CS_PRIMED);
}

TEST_F(ClientMessages, PingsAverageTheAcknowledgedFrames) {
    Enter();
    sv_client_t *cl = Slot();
    // An ackTime of -1 marks a frame the client has not acknowledged. With no frame left to
    // average, the ping reads 999.
    for (int i = 0; i < PACKET_BACKUP; i++) cl->frames[i].ackTime = -1;
    SV_UpdatePings();
    EXPECT_EQ(cl->ping, 999);
    // The two frames took 140 - 100 = 40 and 160 - 100 = 60, averaging 50. The unacknowledged
    // frames must stay out of the sum and the count.
    cl->frames[3].sentTime = 100;
    cl->frames[3].ackTime = 140;
    cl->frames[4].sentTime = 100;
    cl->frames[4].ackTime = 160;
    SV_UpdatePings();
    EXPECT_EQ(cl->ping, 50);
    EXPECT_EQ(SvFixture::Get().Client(0)->ping, 50) << "written into the player state";
}

TEST_F(ClientMessages, UserinfoSetsRateSnapsAndTheServersOwnIp) {
    // Local addresses get the full rate only while it is forced: off here.
    Cvar_ForceSet("sv_lanForceRate", "0");
    // A slot no client uses, with a remote address set by hand, as the limits tested first are
    // those for players who are not local.
    sv_client_t *cl = &svs.clients[3];
    cl->channel.remote.type = ADDR_IP;
    cl->channel.remote.ip[0] = 192;
    cl->channel.remote.ip[1] = 0;
    cl->channel.remote.ip[2] = 2;
    cl->channel.remote.ip[3] = 1;
    struct Case {
        const char *info;
        int rate, snapInterval;
    };
    // Rates are held between 1000 and 90000, with 3000 when none is given. Snaps become an
    // interval of 1000 divided by the count: 20 gives 50, zero and negative counts are raised to 1
    // and give 1000, and 100 is lowered to 30, which gives 33.
    const Case cases[] = {
        {"\\rate\\500", 1000, 50},
        {"\\rate\\100000", 90000, 50},
        {"", 3000, 50},
        {"\\snaps\\0", 3000, 1000},
        {"\\snaps\\100", 3000, 33},
        {"\\snaps\\20", 3000, 50},
        {"\\snaps\\-5\\rate\\25000", 25000, 1000},
    };
    for (const Case &c : cases) {
        // Each case also claims an ip of its own and a handicap of 250, and the server must
        // replace both. Its ip text ends in port 0 because the slot's port was never set.
        K_strncpyz(cl->userinfo, (std::string(c.info) + "\\ip\\6.6.6.6\\handicap\\250").c_str(), sizeof(cl->userinfo));
        SV_ParseUserinfo(cl);
        EXPECT_EQ(cl->rate, c.rate) << c.info;
        EXPECT_EQ(cl->snapInterval, c.snapInterval) << c.info;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "192.0.2.1:0");
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "handicap"), "100");
    }
    Cvar_ForceSet("sv_lanForceRate", "1");
    cl->channel.remote.type = ADDR_LOOPBACK;
    SV_ParseUserinfo(cl);
    // The forced local rate lies above the 90000 that remote clients are held to.
    EXPECT_EQ(cl->rate, 99999) << "a local client gets the full rate";
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "localhost");
}

// Whatever the client wrote, the slot ends with the server's ip alone, a name without
// control bytes, and as much of the client's text as leaves room for the ip.
TEST_F(ClientMessages, UserinfoEndsWithTheServersIpAloneAndACleanName) {
    sv_client_t *cl = &svs.clients[3];
    cl->channel.remote.type = ADDR_IP;
    cl->channel.remote.ip[0] = 192;
    cl->channel.remote.ip[1] = 0;
    cl->channel.remote.ip[2] = 2;
    cl->channel.remote.ip[3] = 1;
    // Long enough to bring the text near the limit, so the server's ip pair fits only if something
    // else makes room.
    const std::string pad = "\\pad\\" + std::string(985, 'p');   // 990 characters
    struct Case {
        std::string info, name, cut;   // cut: a key of the client's that must be gone
    } cases[] = {
        {"\\name\\a\\IP\\6.6.6.6", "a", "IP"},
        {"\\name\\a\\iP\\6.6.6.6\\Ip\\7.7.7.7", "a", "Ip"},
        {"\\name\\a\\IP\\6.6.6.6" + pad, "a", "IP"},                          // 1008 characters
        {"\\name\\a" + pad + "\\x\\" + std::string(23, 'x'), "a", "x"},   // 1023, the last pair goes
        {"\\name\\e\x1b[2Jv\ril\n0 0 x\\IP\\6.6.6.6", "e[2Jvil0 0 x", "IP"},
    };
    for (const Case &c : cases) {
        // Taking the text comes first and parsing second, as parsing works on what the slot
        // already holds and adds the server's ip there.
        SV_TakeUserinfo(cl->userinfo, sizeof(cl->userinfo), c.info.c_str());
        SV_ParseUserinfo(cl);
        std::string info = cl->userinfo;
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "192.0.2.1:0") << c.info.substr(0, 40);
        // This search minds upper and lower case, so the server's own lower-case ip key does not
        // count as the client's IP or Ip.
        EXPECT_EQ(info.find("\\" + c.cut + "\\"), std::string::npos) << c.info.substr(0, 40);
        EXPECT_STREQ(cl->name, c.name.c_str());
        EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "name"), c.name.c_str()) << "the game reads the clean name too";
        if (c.info.find(pad) != std::string::npos) {
            EXPECT_NE(info.find(pad), std::string::npos) << "kept whole";
        }
    }
}

}   // namespace
