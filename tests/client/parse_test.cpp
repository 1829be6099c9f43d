// Server messages as the client parses them: game states, snapshots, server commands,
// downloads and system info; what the client game module reads back; demo records.
#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"
#include "filesystem/filesystem.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

namespace {

// Fixture shared by the tests below: each test gets its own temporary directory, a started client
// and an open connection. Tests build a server message, send it through the client's parser and
// then look at the client's globals, the printed log or the files left on disk.
class ClientParse : public ::testing::Test {
protected:
    // Constructed before SetUp runs, so its path is there to hand to the client; tests that write
    // files read them back through it.
    TempDir dir;
    // Its sequence is the number of the next message, which tests set when the slot of a snapshot
    // ring matters.
    FakeServer server;
    void SetUp() override {
        ClientTest_Start(dir.path().c_str());
        ClientTest_Connect();
    }
    // Parses one message built by the body; returns the error it raised, if any.
    template <class F>
    CoreTest_Result Message(F &&build) {
        // Only Send runs inside the catch, so an error raised while the body is still writing is
        // not turned into a result. The end marker is added here, so bodies must not write their
        // own.
        server.Begin();
        build(server);
        MSG_WriteByte(&server.msg, svc_EOF);
        return ClientTest_Catch([this] { server.Send(); });
    }
};

// The character with the shortest code, so that a full pool fits one message.
static char ShortestCodedCharacter(void) {
    // 99 is longer than a real code, so 'a' is taken first; a later letter must be strictly
    // shorter to replace it, which leaves ties with the earlier one.
    int best = 'a', bestLength = 99;
    for (int c = 'a'; c <= 'z'; c++) {
        unsigned bits;
        int length;
        Huffman_MessageCode(c, &bits, &length);
        // The comma makes both assignments depend on the condition.
        if (length < bestLength) best = c, bestLength = length;
    }
    return (char)best;
}

// The sum is 1 + (7999 + 1) + (7998 + 1) = 16000 characters. One character more in the second text
// makes 16001, which must be refused.
TEST_F(ClientParse, ConfigstringPoolFillsToItsLastCharacterAndNoFurther) {
    // Offset 0 is the empty string: two texts of 7999 and 7998 with their ends fill the rest.
    static char c;
    // Static storage lets the lambdas read c without capturing it.
    c = ShortestCodedCharacter();
    auto fits = Message([](FakeServer &s) {
        s.WriteGamestate({{2, std::string(7999, c)}, {3, std::string(7998, c)}});
    });
    // Even the pool that fits ends in an error, but a later one: parsing has finished and the
    // client has gone on to start the client game, which this setup does not provide. That error
    // shows the pool was accepted.
    EXPECT_NE(std::string(fits.message).find("VM_Create on cgame failed"), std::string::npos) << fits.message;
    // The first message ended in an error, so the second needs a new connection.
    ClientTest_Connect();
    auto over = Message([](FakeServer &s) {
        s.WriteGamestate({{2, std::string(7999, c)}, {3, std::string(7999, c)}});
    });
    EXPECT_STREQ(over.message, "MAX_GAMESTATE_CHARS exceeded");
}

TEST_F(ClientParse, BadGamestateContentsAreDropErrors) {
    // The builders capture nothing and therefore convert to plain function pointers, which lets
    // the table stay a simple array.
    struct Case {
        const char *name;
        void (*build)(FakeServer &);
        const char *message;
    } cases[] = {
        {"index",
         [](FakeServer &s) {
             // The limit itself is already out of range, so 1024 is refused just like a larger
             // index.
             s.WriteGamestate({{1024, "x"}});
         },
         "configstring > MAX_CONFIGSTRINGS"},
        {"negative index",
         [](FakeServer &s) {
             s.WriteGamestate({{-1, "x"}});
         },
         "configstring > MAX_CONFIGSTRINGS"},
        {"op",
         [](FakeServer &s) {
             // Written by hand: the operation and its sequence number are well formed, then a
             // snapshot operation stands where an entry of the game state or its end is expected.
             MSG_WriteByte(&s.msg, svc_gamestate);
             MSG_WriteLong(&s.msg, 0);
             MSG_WriteByte(&s.msg, svc_snapshot);
         },
         "CL_ParseGamestate: bad command byte"},
        {"illegible", [](FakeServer &s) { MSG_WriteByte(&s.msg, 9); },
         "CL_ParseServerMessage: Illegible server message\n"},
    };
    for (const Case &c : cases) {
        // Each case ends in an error, so the next one starts from a fresh connection.
        ClientTest_Connect();
        CoreTest_Result r = Message(c.build);
        EXPECT_TRUE(r.raised) << c.name;
        EXPECT_STREQ(r.message, c.message) << c.name;
    }
}

// Commands are kept in a ring of 64 slots, picked by the low six bits of their sequence: 70 & 63
// is slot 6. The second command carries the same number, so it is not newer and must leave "first"
// in place.
TEST_F(ClientParse, ServerCommandSequencesAreMaskedAndRepeatsDropped) {
    Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_serverCommand);
        MSG_WriteLong(&s.msg, 70);
        MSG_WriteString(&s.msg, "first");
        MSG_WriteByte(&s.msg, svc_serverCommand);
        MSG_WriteLong(&s.msg, 70);
        MSG_WriteString(&s.msg, "repeat");
    });
    EXPECT_EQ(clconn.serverCommandSequence, 70);
    EXPECT_STREQ(clconn.serverCommands[70 & 63], "first");
    // A negative sequence is never stored (it is not newer) and never indexes outside.
    CoreTest_Result r = Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_serverCommand);
        // Masked, -5 would give slot 59, but the comparison with the stored 70 already rules the
        // command out.
        MSG_WriteLong(&s.msg, -5);
        MSG_WriteString(&s.msg, "negative");
    });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_EQ(clconn.serverCommandSequence, 70);
}

// Follows a delta snapshot whose base is as far back as message 10 while the current message is
// 50, more than one turn of the 32-slot snapshot ring.
TEST_F(ClientParse, SnapshotsMergeRemoveAndInvalidateSkippedSlots) {
    server.sequence = 10;
    // A delta of 0 means a full snapshot, which needs no base and can serve as one.
    Message([](FakeServer &s) { s.WriteSnapshot(1000, 0, {3, 7, 9}); });
    ASSERT_TRUE(cl.snap.valid);
    EXPECT_EQ(cl.snap.numEntities, 3);
    // Pretends that the skipped messages left valid snapshots. The 39 numbers cover all 32 slots,
    // so each slot the parser fails to clear shows up in the count at the end.
    for (int i = 11; i < 50; i++) cl.snapshots[i & 31].valid = 1;
    // 40 messages later, deltaed on the first: entity 7 removed, 8 added from its baseline.
    server.sequence = 50;
    Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_snapshot);
        MSG_WriteLong(&s.msg, 1100);
        // The base is given as a distance: 50 - 40 = 10, which lies in slot 10.
        MSG_WriteByte(&s.msg, 40);
        MSG_WriteByte(&s.msg, 0);
        MSG_WriteByte(&s.msg, 0);
        player_state_t ps = {};
        // Both sides must work from the same base, so the difference is written against the player
        // state the client itself stored for message 10.
        MSG_WriteDeltaPlayerstate(&s.msg, &cl.snapshots[10 & 31].ps, &ps);
        // The entities of a snapshot lie in a row in a ring of 2048; the first is 3, so an offset
        // of 1 finds 7. Writing it without a new state means removal.
        entity_state_t gone = cl.parseEntities[(cl.snap.parseEntitiesNum + 1) & 2047];
        MSG_WriteDeltaEntity(&s.msg, &gone, nullptr, 0);
        entity_state_t zero = {}, added = {};
        added.number = 8;
        // The last argument forces the entity out even if no field differs from the zero state it
        // is compared with.
        MSG_WriteDeltaEntity(&s.msg, &zero, &added, 1);
        // This number ends the entity list. Entities 3 and 9 are not mentioned at all, and the
        // client has to carry them over from the base.
        MSG_WriteBits(&s.msg, ENTITYNUM_NONE, ENTITYNUM_BITS);
    });
    ASSERT_TRUE(cl.snap.valid);
    ASSERT_EQ(cl.snap.numEntities, 3);
    int numbers[3];
    for (int i = 0; i < 3; i++) numbers[i] = cl.parseEntities[(cl.snap.parseEntitiesNum + i) & 2047].number;
    // The added entity has to be merged between the carried ones, so the list stays in ascending
    // order.
    EXPECT_EQ(numbers[0], 3);
    EXPECT_EQ(numbers[1], 8);
    EXPECT_EQ(numbers[2], 9);
    int stillValid = 0;
    // Adds up the flags; the one left is slot 50 & 31 = 18, the new snapshot's own.
    for (int i = 0; i < 32; i++) stillValid += cl.snapshots[i].valid;
    EXPECT_EQ(stillValid, 1);   // the 31 slots before the new one were cleared, its base among them
}

// Message 5 with a delta of 3 refers to message 2, which this client never received. That is no
// error: the body is still read, a line is printed and the current snapshot stays invalid.
TEST_F(ClientParse, DeltaFromAGoneFrameIsReadAndDiscarded) {
    server.sequence = 5;
    CoreTest_PrintLog log;
    CoreTest_Result r = Message([](FakeServer &s) { s.WriteSnapshot(1000, 3, {}); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_TRUE(log.contains("Delta from invalid frame (not supposed to happen!).\n"));
    EXPECT_FALSE(cl.snap.valid);
}

// Two lengths that the message itself announces, each checked before the bytes are copied. The
// tests look for a part of the error text only, enough to tell which check raised it.
TEST_F(ClientParse, LengthsBeyondTheirBuffersAreRefused) {
    CoreTest_Result mask = Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_snapshot);
        MSG_WriteLong(&s.msg, 1000);
        MSG_WriteByte(&s.msg, 0);
        MSG_WriteByte(&s.msg, 0);
        MSG_WriteByte(&s.msg, 33);
        // The announced 33 bytes really follow, so the refusal comes from the length and not from
        // a message that ends too soon.
        for (int i = 0; i < 33; i++) MSG_WriteByte(&s.msg, 0xff);
    });
    EXPECT_TRUE(mask.raised);
    EXPECT_NE(std::string(mask.message).find("areamask"), std::string::npos) << mask.message;
    ClientTest_Connect();
    CoreTest_Result block = Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_download);
        // Block 1 is used because block 0 would carry the file size ahead of its length. No data
        // follows: 16385 has to be refused on its own.
        MSG_WriteShort(&s.msg, 1);
        MSG_WriteShort(&s.msg, 16385);
    });
    EXPECT_TRUE(block.raised);
    EXPECT_NE(std::string(block.message).find("download chunk"), std::string::npos) << block.message;
}

// A complete first block: number 0, file size 4, length 4 and the data. The client has no download
// open, so it must read past the data without an error and answer with "stopdl".
TEST_F(ClientParse, ADownloadBlockNobodyAskedForIsDroppedNotWritten) {
    CoreTest_PrintLog log;
    CoreTest_Result r = Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_download);
        MSG_WriteShort(&s.msg, 0);
        MSG_WriteLong(&s.msg, 4);
        MSG_WriteShort(&s.msg, 4);
        MSG_WriteData(&s.msg, "data", 4);
    });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_TRUE(log.contains("Server sending download, but no download was requested\n"));
    // The handle is still 0, so no file was opened for the data.
    EXPECT_EQ(clconn.download, 0);
    EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "stopdl");
}

// The archive a server names, fetched block by block; its "default.cfg" states a size
// beyond 2 GB, so the file system's restart after the download must pass it over. Marked
// as downloaded, the archive is not even asked for its start-up scripts (the damaged
// entry itself is passed over by the file system's own tests).
TEST_F(ClientParse, ADownloadedArchiveWithAnUnreadableDefaultCfgLeavesTheRestartStanding) {
    zipwriter::ZipWriter zip;
    zip.add("default.cfg", "quit\n");
    zipwriter::Layout layout;
    // Static so that the lambda below, which captures nothing, can still reach the bytes.
    static std::string archive;
    archive = zip.build(&layout);
    // The uncompressed size stands twice in a zip file, 22 bytes into the local header and 24
    // bytes into the central one, and both are changed alike. 0x90000000 is 2415919104, above the
    // signed 32-bit limit of 2147483647. The offsets come from the layout, so the archive must be
    // built first.
    zipwriter::Put32(archive, layout.entries[0].localHeaderOffset + 22, 0x90000000u);
    zipwriter::Put32(archive, layout.entries[0].centralHeaderOffset + 24, 0x90000000u);
    Cvar_ForceSet("cl_allowDownload", "1");
    CoreTest_PrintLog log;
    // String 0 is the server info and string 1 the system info. The latter names an archive the
    // client does not have, which starts a download in place of the client game.
    CoreTest_Result r = Message([](FakeServer &s) {
        s.WriteGamestate({{0, "\\mapname\\nomap"},
                          {1, "\\sv_serverid\\3\\sv_referencedPaks\\12345 \\sv_referencedPakNames\\basevz/fresh"}});
    });
    ASSERT_FALSE(r.raised) << r.message;
    // While the download is pending the client stays in this state and does not go on to load the
    // map.
    EXPECT_EQ(cls.state, CONN_CONNECTED);
    EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "download basevz/fresh.pkx");
    // The archive fits one block, so data and end travel in one message: block 0 brings size,
    // length and bytes, and block 1 with length 0 closes the file.
    r = Message([](FakeServer &s) {
        MSG_WriteByte(&s.msg, svc_download);
        MSG_WriteShort(&s.msg, 0);
        MSG_WriteLong(&s.msg, (int)archive.size());
        MSG_WriteShort(&s.msg, (int)archive.size());
        MSG_WriteData(&s.msg, archive.data(), (int)archive.size());
        MSG_WriteByte(&s.msg, svc_download);
        MSG_WriteShort(&s.msg, 1);
        MSG_WriteShort(&s.msg, 0);
    });
    ASSERT_FALSE(r.raised) << r.message;   // a fatal error here ends the test process
    // The finished file stands under its final name with a marker beside it, and the temporary one
    // is gone.
    EXPECT_EQ(dir.read("basevz/fresh.pkx"), archive);
    EXPECT_TRUE(dir.exists("basevz/fresh.pkx.downloaded"));
    EXPECT_FALSE(dir.exists("basevz/fresh.pkx.tmp"));
    EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "donedl");
    EXPECT_FALSE(log.contains("WARNING: default.cfg in ")) << log.text();
    void *buffer = nullptr;
    // A default.cfg must still be found after the restart, and the next check shows by its text
    // that it is not the one from the archive.
    ASSERT_GT(FS_ReadFile("default.cfg", &buffer), 0);
    EXPECT_EQ(strstr((const char *)buffer, "quit"), nullptr);
    FS_FreeFile(buffer);
}

// One system info string meets variables of different standing. Those flagged as system info and
// unknown names are set, the others keep their values; names whose text would be run as commands,
// such as nextdemo, stay empty even though the server sends one.
TEST_F(ClientParse, SystemInfoForcesOnlySystemInfoOrUnknownVariablesAndNoCommandText) {
    Cvar_ForceSet("rconPassword", "secret");
    Cvar_Get("cl_allowDownload", "0", CVAR_ARCHIVE);
    Cvar_ForceSet("cl_allowDownload", "0");   // the download tests turn it on
    Cvar_Get("sv_cheats", "0", CVAR_ROM | CVAR_SYSTEMINFO);
    Cvar_ForceSet("name", "Player");
    // This one carries the system info flag and is still not set, because of its value: ".." is
    // not accepted as a game directory.
    Cvar_Get("fs_game", "", CVAR_INIT | CVAR_SYSTEMINFO);
    const char *info = "\\sv_serverid\\42\\sv_cheats\\1\\activeAction\\quit\\nextdemo\\quit\\rconPassword\\x"
                       "\\cl_allowDownload\\1\\name\\Hacked\\brandnew\\7\\fs_game\\..\\r_glDriver\\evil.so";
    // Puts the text straight into the client's game state without a message: string 1 is the
    // system info, and offset 1 is the first place after the empty string at 0.
    cl.gameState.dataCount = 1;
    cl.gameState.stringOffsets[1] = 1;
    strcpy(cl.gameState.stringData + 1, info);
    CL_ApplySystemInfo();
    EXPECT_EQ(cl.serverId, 42);
    EXPECT_STREQ(Cvar_StringValue("sv_cheats"), "1");
    EXPECT_STREQ(Cvar_StringValue("brandnew"), "7");
    EXPECT_STREQ(Cvar_StringValue("activeAction"), "");
    EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");
    EXPECT_STREQ(Cvar_StringValue("rconPassword"), "secret");
    EXPECT_STREQ(Cvar_StringValue("cl_allowDownload"), "0");
    EXPECT_STREQ(Cvar_StringValue("name"), "Player");
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "");
    EXPECT_STREQ(Cvar_StringValue("r_glDriver"), "");
}

// A server may create a limited number of variables. The test sends far more names than that, then
// registers two of the created ones as the program would and sends system info once more.
TEST_F(ClientParse, SystemInfoCreatesFewVariablesAndTheirFirstRegistrationDecidesTheirValue) {
    Cvar_ForceSet("developer", "1");
    ASSERT_STREQ(Cvar_StringValue("com_blindlyLoadDLLs"), "1");   // the harness loads its modules so
    // These come first so that they are created before the limit is reached.
    std::vector<std::string> names = {"sv_serverid", "pwned_archived", "pwned_shared"};
    // The 1100 entries take about 7700 characters, so they pass the limit on variables and still
    // fit the 16000 characters of the game state.
    for (int i = 0; i < 1100; i++) names.push_back("u" + std::to_string(i));
    std::string info = "\\com_blindlyLoadDLLs\\0";
    std::vector<std::string> absent;
    for (const std::string &name : names) {
        // compare gives 0 for names that begin with "pwned", so those get "PWN" and the others
        // "9".
        info += "\\" + name + "\\" + (name.compare(0, 5, "pwned") ? "9" : "PWN");
        // Names that exist already are left out, since setting them creates nothing and would
        // spoil the count.
        if (!Cvar_Find(name.c_str())) absent.push_back(name);
    }
    CoreTest_PrintLog log;
    CoreTest_Result r = Message([&info](FakeServer &s) { s.WriteGamestate({{0, "\\mapname\\nomap"}, {1, info}}); });
    // The game state ends in the missing client game module's drop, never in a fatal error.
    EXPECT_NE(r.code, ERROR_FATAL) << r.message;
    int created = 0;
    for (const std::string &name : absent) created += Cvar_Find(name.c_str()) != nullptr;
    EXPECT_EQ(created, MAX_SERVER_CREATED_VARIABLES);
    EXPECT_TRUE(log.contains("not created, 64 already")) << log.text().substr(0, 2000);
    EXPECT_STREQ(Cvar_StringValue("com_blindlyLoadDLLs"), "1");
    ASSERT_NE(Cvar_Find("pwned_archived"), nullptr);
    EXPECT_STREQ(Cvar_StringValue("pwned_archived"), "PWN");

    // A later registration takes its own default; one shared with servers keeps the value.
    cvar_record_t *archived = Cvar_Get("pwned_archived", "1", CVAR_ARCHIVE);
    EXPECT_STREQ(archived->string, "1");
    EXPECT_STREQ(archived->resetString, "1");
    EXPECT_EQ(archived->integer, 1);
    cvar_record_t *shared = Cvar_Get("pwned_shared", "0", CVAR_SYSTEMINFO);
    EXPECT_STREQ(shared->string, "PWN");
    EXPECT_STREQ(shared->resetString, "0");
    // Joining both flag words checks the two variables at once: registration has taken the
    // server-created mark from each.
    EXPECT_FALSE((archived->flags | shared->flags) & CVAR_SERVER_CREATED);
    // Registered without the systeminfo flag, the variable is no server's to set any more.
    info = "\\sv_serverid\\9\\pwned_archived\\again\\pwned_shared\\again\\u0\\2";
    cl.gameState.dataCount = 1;
    cl.gameState.stringOffsets[1] = 1;
    strcpy(cl.gameState.stringData + 1, info.c_str());
    CL_ApplySystemInfo();
    EXPECT_STREQ(archived->string, "1");
    EXPECT_STREQ(shared->string, "again");
    EXPECT_STREQ(Cvar_StringValue("u0"), "2");   // still the server's own
}

// Message is not used for the first part because the acknowledgement has to be chosen by hand;
// Begin without an argument acknowledges what the client has queued so far.
TEST_F(ClientParse, AnAcknowledgementOfCommandsNotYetSentIsRefused) {
    CL_QueueReliableCommand("say first");
    int sequence = clconn.reliableSequence, acknowledge = clconn.reliableAcknowledge;
    // Something must still be unacknowledged, or a wrongly accepted number could not be told from
    // the right one.
    ASSERT_LT(acknowledge, sequence);
    server.Begin(0x7FFFFFF0);
    MSG_WriteByte(&server.msg, svc_EOF);
    CoreTest_Result r = ClientTest_Catch([this] { server.Send(); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_EQ(clconn.reliableAcknowledge, acknowledge);
    // Queueing goes on, and an acknowledgement of what was sent is still taken.
    for (int i = 0; i < 70; i++) {
        r = ClientTest_Catch([] { CL_QueueReliableCommand("say more"); });
        if (r.raised) break;
        server.Begin();
        MSG_WriteByte(&server.msg, svc_EOF);
        server.Send();
    }
    EXPECT_FALSE(r.raised) << r.message;
    // One command was added per round and each was acknowledged, so the count ends exactly 70
    // above the first command.
    EXPECT_EQ(clconn.reliableAcknowledge, sequence + 70);
}

// The server announces 1000 bytes and then sends three blocks of 2000. The file must hold the
// first 1000 only, and the download still ends normally.
TEST_F(ClientParse, ADownloadStopsAtItsAnnouncedSize) {
    Cvar_ForceSet("cl_allowDownload", "1");
    CoreTest_Result r = Message([](FakeServer &s) {
        s.WriteGamestate({{0, "\\mapname\\nomap"},
                          {1, "\\sv_serverid\\3\\sv_referencedPaks\\12345 \\sv_referencedPakNames\\basevz/long"}});
    });
    ASSERT_FALSE(r.raised) << r.message;
    ASSERT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "download basevz/long.pkx");
    static std::string bytes;
    // The static string outlives the test, so it is emptied in case the test is run again in the
    // same process.
    bytes.clear();
    // The repeating alphabet makes a shifted or misplaced piece visible in the comparison.
    for (int i = 0; i < 3 * 2000; i++) bytes += (char)('a' + i % 26);
    for (int block = 0; block < 4; block++) {
        r = Message([block](FakeServer &s) {
            MSG_WriteByte(&s.msg, svc_download);
            MSG_WriteShort(&s.msg, block);
            // Only block 0 carries the file size.
            if (block == 0) MSG_WriteLong(&s.msg, 1000);
            // Block 3 is the empty one that ends the download; its data pointer stands at the end
            // of the string, and no byte is read from it.
            int n = block < 3 ? 2000 : 0;
            MSG_WriteShort(&s.msg, n);
            MSG_WriteData(&s.msg, bytes.data() + block * 2000, n);
        });
        ASSERT_FALSE(r.raised) << r.message;
    }
    EXPECT_EQ(dir.read("basevz/long.pkx"), bytes.substr(0, 1000));
    EXPECT_EQ(clconn.downloadCount, 1000);
    EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "donedl");
}

// On a live connection each such block queues a "stopdl". Eighty of them, with no server to
// acknowledge any, would overrun the 64 slots, so playback must not queue them.
TEST_F(ClientParse, ADemoQueuesNoCommandForAServer) {
    // Eighty records, each a download block nobody asked for.
    file_handle_t f = FS_FOpenFileWrite("demos/blocks.dm_68");
    for (int i = 0; i < 80; i++) {
        static byte data[256];
        msg_t m;
        MSG_InitBuffer(&m, data, sizeof(data));
        MSG_SetBitMode(&m);
        // A message starts with the acknowledged command number; here the test writes it itself
        // because no FakeServer is involved.
        MSG_WriteLong(&m, 0);
        MSG_WriteByte(&m, svc_download);
        MSG_WriteShort(&m, 0);
        MSG_WriteLong(&m, 4);
        MSG_WriteShort(&m, 4);
        MSG_WriteData(&m, "data", 4);
        MSG_WriteByte(&m, svc_EOF);
        // A demo record is the message number and the length, followed by that many bytes. The
        // file simply stops after the last record.
        int32_t header[2] = {i + 1, m.size};
        FS_Write(header, sizeof(header), f);
        FS_Write(data, m.size, f);
    }
    FS_CloseFile(f);
    CoreTest_PrintLog log;
    CoreTest_Result r = ClientTest_Catch([] { Cmd_RunLine("demo blocks"); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_TRUE(log.contains("Server sending download, but no download was requested\n"));
    EXPECT_FALSE(log.contains("Client command overflow")) << log.text().substr(0, 2000);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);   // played to its end
}

// A good name is a directory, a slash and a file ending in .pkx in either letter case. The refused
// ones cover another ending, absolute and parent paths, foreign separators and characters, a
// missing directory or base name, and empty or dot parts.
TEST_F(ClientParse, DownloadNamesFollowTheServersRule) {
    struct Case {
        const char *name;
        int safe;
    } cases[] = {
        {"basevz/maps1.pkx", 1}, {"mod/a.PKX", 1},  {"basevz/autoexec.cfg", 0},
        {"../x.pkx", 0},         {"/etc/x.pkx", 0}, {"\\x.pkx", 0},
        {"c:x.pkx", 0},          {"a@b.pkx", 0},    {".pkx", 0},
        {"basevz/a..b.pkx", 0},  {"x.pkx", 0},      {"basevz/./x.pkx", 0},
        {"basevz//x.pkx", 0},    {"a b/x.pkx", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(CL_DownloadNameIsSafe(c.name), c.safe) << c.name;
}

// Reads through the functions that serve the client game module, with the rings filled partly by
// messages and partly by hand.
TEST_F(ClientParse, ModuleReadsOfSnapshotsAndCommandsKeepToTheirRings) {
    server.sequence = 100;
    Message([](FakeServer &s) { s.WriteSnapshot(1000, 0, {1}); });
    static cgame_snapshot_t snap;
    // 68 and 100 share slot 4 of the 32 snapshots. The older number must give 0 and not the
    // contents of the newer one.
    EXPECT_EQ(CL_GetSnapshot(68, &snap), 0);
    EXPECT_EQ(CL_GetSnapshot(100, &snap), 1);
    EXPECT_EQ(snap.numEntities, 1);
    EXPECT_EQ(snap.entities[0].number, 1);
    EXPECT_EQ(snap.serverTime, 1000);

    // bcs0, bcs1, bcs2 join into one configstring.
    const char *pieces[] = {"bcs0 5 abc", "bcs1 5 def", "bcs2 5 ghi"};
    for (int i = 0; i < 3; i++) {
        // The sequence has to be raised along with the slot, since a command above it counts as
        // not yet received.
        clconn.serverCommandSequence = i + 1;
        strcpy(clconn.serverCommands[i + 1], pieces[i]);
        // The first two pieces are kept back with 0; only the last completes the string and gives
        // the module something to handle.
        EXPECT_EQ(CL_GetServerCommand(i + 1), i == 2 ? 1 : 0);
    }
    EXPECT_STREQ(CL_ConfigString(5), "abcdefghi");
    clconn.serverCommandSequence = 4;
    // An empty text takes up no room of its own: the string's offset goes back to 0, the shared
    // empty one.
    strcpy(clconn.serverCommands[4], "cs 5 \"\"");
    EXPECT_EQ(CL_GetServerCommand(4), 1);
    EXPECT_EQ(cl.gameState.stringOffsets[5], 0);
    clconn.serverCommandSequence = 5;
    strcpy(clconn.serverCommands[5], "disconnect \"kicked\"");
    // This command does not return to the module; it raises an error that carries the server's
    // reason.
    CoreTest_Result r = ClientTest_Catch([] { CL_GetServerCommand(5); });
    EXPECT_EQ(r.code, ERROR_SERVER_DISCONNECT);
    EXPECT_STREQ(r.message, "Server Disconnected - kicked");
    ClientTest_Connect();
    server.sequence = 100;
    Message([](FakeServer &s) { s.WriteSnapshot(1000, 0, {1}); });
    // A number older than the ring gives 0, but one the client has not reached yet is an error.
    CoreTest_Result ahead = ClientTest_Catch([] { CL_GetSnapshot(101, &snap); });
    EXPECT_STREQ(ahead.message, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
}

// Only the header is written, so the length must be refused before an attempt to read the message.
TEST_F(ClientParse, DemoRecordsWithANegativeLengthAreRefused) {
    int32_t header[2] = {1, -2};
    file_handle_t f = FS_FOpenFileWrite("demos/bad.dm_68");
    FS_Write(header, sizeof(header), f);
    FS_CloseFile(f);
    CoreTest_Result r = ClientTest_Catch([] { Cmd_RunLine("demo bad"); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "CL_ReadDemoMessage: demoMsglen < 0");
}

TEST_F(ClientParse, DemoNamesWithAndWithoutAProtocolEnding) {
    // Two empty files are enough: a exists for protocol 67 only and b for 66 only, while c does
    // not exist.
    for (const char *name : {"demos/a.dm_67", "demos/b.dm_66"}) FS_CloseFile(FS_FOpenFileWrite(name));
    struct Case {
        const char *line;
        std::vector<std::string> printed;
        const char *error;
    };
    // A name with a supported ending is opened as it stands. Without one, 66, 67 and 68 are tried
    // in turn; with an unsupported one the ending is cut off and the same search follows. For
    // "c.dm_xy" the number reads as 0, and the error names the last file tried.
    const Case cases[] = {
        {"demo a.dm_67", {}, nullptr},
        {"demo a", {"Not found: demos/a.dm_66\n", "Demo file: demos/a.dm_67\n"}, nullptr},
        {"demo b.DM_12", {"Protocol 12 not supported for demos\n", "Demo file: demos/b.dm_66\n"}, nullptr},
        {"demo c.dm_xy",
         {"Protocol 0 not supported for demos\n", "Not found: demos/c.dm_66\n", "Not found: demos/c.dm_67\n",
          "Not found: demos/c.dm_68\n"},
         "couldn't open demos/c.dm_68"},
        {"demo c.dm_68", {}, "couldn't open demos/c.dm_68"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CoreTest_PrintLog log;
        CoreTest_Result r = ClientTest_Catch([&c] { Cmd_RunLine(c.line); });
        size_t at = 0;
        for (const std::string &p : c.printed) {
            // Each search starts where the previous text was found, so the lines must appear in
            // the listed order.
            at = log.text().find(p, at);
            EXPECT_NE(at, std::string::npos) << p << log.text();
        }
        // A case with no expected lines must not have searched through the protocols.
        if (c.printed.empty()) {
            EXPECT_FALSE(log.contains("Not found")) << log.text();
        }
        EXPECT_EQ(r.raised, c.error != nullptr) << r.message;
        if (c.error) {
            EXPECT_STREQ(r.message, c.error);
        }
        EXPECT_EQ(cls.state, CONN_DISCONNECTED);   // an empty demo ends at once
    }
}

TEST_F(ClientParse, ANextdemoChainOverEmptyDemosEnds) {
    // An empty demo ends at once and runs nextdemo, which names the same demo again.
    file_handle_t f = FS_FOpenFileWrite("demos/empty.dm_68");
    FS_CloseFile(f);
    // Each pass sets nextdemo again before it starts the demo, so the chain would go on for ever
    // without a limit.
    Cmd_RunLine("set loop \"set nextdemo vstr loop; demo empty\"");
    Cvar_ForceSet("nextdemo", "vstr loop");
    CoreTest_PrintLog log;
    CoreTest_Result r = ClientTest_Catch([] { CL_NextDemo(); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_TRUE(log.contains("too many demos in a chain")) << log.text();
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

}   // namespace
