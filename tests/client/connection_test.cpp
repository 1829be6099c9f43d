// Handshake, out-of-band answers, packet entry, the reliable ring, start-up and shutdown.
#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Drives the client's connection code without a real server. Tests type commands through
// Cmd_RunLine or hand-built packets into CL_HandlePacket, then read the result from the globals
// cls and clconn, the print log and the packets queued for the server. Over IP the state goes from
// CONN_CONNECTING through CONN_CHALLENGING to CONN_CONNECTED, and a packet that comes out of turn
// or from another address must leave it where it was. Those globals outlive a test, so SetUp
// starts the client first and then clears what the last test left.
class ClientConnection : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        ClientTest_Start(dir.path().c_str());
        // What an earlier test in this process left: the last server named, unread packets.
        cls.servername[0] = 0;
        // The packets returned are dropped on purpose: taking them empties the queue, so tests
        // that count packets, such as the rcon one, see their own and no older ones.
        ClientTest_TakeServerPackets();
    }

    // Hands the client a connectionless packet as if it came from the given address: four 0xFF
    // bytes, then the text. The copy is unchecked, so text may be at most 2044 bytes.
    static void OutOfBand(netaddr_t from, const std::string &text) {
        // The buffer is static, so bytes past m.size can be left over from a longer earlier
        // packet. A text that needs its end marked brings its own '\0', as the print packets below
        // do.
        static byte data[2048];
        memset(data, 0xff, 4);
        memcpy(data + 4, text.data(), text.size());
        msg_t m;
        MSG_InitBuffer(&m, data, sizeof(data));
        // Set by hand because the bytes were copied straight into data and not written through the
        // message.
        m.size = 4 + (int)text.size();
        CL_HandlePacket(from, &m);
    }
    static netaddr_t Ip(int a, int b, int c, int d, int port) {
        netaddr_t n;
        memset(&n, 0, sizeof(n));
        n.type = ADDR_IP;
        n.ip[0] = (byte)a, n.ip[1] = (byte)b, n.ip[2] = (byte)c, n.ip[3] = (byte)d;
        // Addresses hold the port in network byte order. On a little-endian machine 27960 (0x6D38)
        // is stored as 0x386D, and checks swap it back before comparing.
        n.port = (uint16_t)__builtin_bswap16(port);
        return n;
    }
    void StartConnecting() {
        Cmd_RunLine("connect 127.0.0.1:27960");
        ASSERT_EQ(cls.state, CONN_CONNECTING);
    }
};

TEST_F(ClientConnection, LoopbackConnectSendsTheCompressedRequestAndTheAnswerOpensTheChannel) {
    std::string request = ClientTest_Connect();
    // Searching backwards from position 0 can match at index 0 or not at all, so this is a test
    // for the prefix.
    EXPECT_EQ(request.rfind("connect \"", 0), 0u) << request;
    EXPECT_NE(request.find("\\protocol\\68"), std::string::npos) << request;
    EXPECT_NE(request.find("\\challenge\\0"), std::string::npos) << request;
    EXPECT_NE(request.find("\\name\\UnnamedPlayer"), std::string::npos) << request;
    EXPECT_EQ(cls.state, CONN_CONNECTED);
    EXPECT_EQ(clconn.netchan.remote.type, ADDR_LOOPBACK);
}

TEST_F(ClientConnection, ChallengeIsTakenOnlyFromTheWholeAddressBeingConnectedTo) {
    StartConnecting();
    // The right port on the wrong host: a matching port alone must not be enough.
    OutOfBand(Ip(10, 0, 0, 9, 27960), "challengeResponse 777");
    EXPECT_EQ(cls.state, CONN_CONNECTING);
    EXPECT_EQ(clconn.challenge, 0);
    // Another port of the server's machine is another program.
    OutOfBand(Ip(127, 0, 0, 1, 27961), "challengeResponse 555");
    EXPECT_EQ(cls.state, CONN_CONNECTING);
    EXPECT_EQ(clconn.challenge, 0);
    OutOfBand(Ip(127, 0, 0, 1, 27960), "challengeResponse 556");
    EXPECT_EQ(cls.state, CONN_CHALLENGING);
    EXPECT_EQ(clconn.challenge, 556);
    EXPECT_EQ(__builtin_bswap16(clconn.serverAddress.port), 27960);
    CoreTest_PrintLog log;
    // The client is now past waiting for a challenge, so even the right server cannot replace the
    // number; 556 has to survive.
    OutOfBand(Ip(127, 0, 0, 1, 27960), "challengeResponse 999");
    EXPECT_TRUE(log.contains("Unwanted challenge response received.  Ignored.\n"));
    EXPECT_EQ(clconn.challenge, 556);
}

TEST_F(ClientConnection, ConnectResponseFromAnotherHostOrPortIsRefused) {
    StartConnecting();
    // The challenge has to be answered first: it moves the client to CONN_CHALLENGING, the state
    // in which a connectResponse can open the channel.
    OutOfBand(Ip(127, 0, 0, 1, 27960), "challengeResponse 5");
    // Two near misses, the right port on another host and another port on the right host. The log
    // is made anew in each round, so the first refusal cannot satisfy the second check.
    for (netaddr_t other : {Ip(10, 1, 2, 3, 27960), Ip(127, 0, 0, 1, 4000)}) {
        CoreTest_PrintLog log;
        OutOfBand(other, "connectResponse");
        EXPECT_TRUE(log.contains("connectResponse from a different address.  Ignored.\n"));
        EXPECT_EQ(cls.state, CONN_CHALLENGING);
    }
    OutOfBand(Ip(127, 0, 0, 1, 27960), "connectResponse");
    EXPECT_EQ(cls.state, CONN_CONNECTED);
    EXPECT_EQ(__builtin_bswap16(clconn.netchan.remote.port), 27960);
    CoreTest_PrintLog log;
    OutOfBand(Ip(127, 0, 0, 1, 27960), "connectResponse");
    EXPECT_TRUE(log.contains("Dup connect received.  Ignored.\n"));
}

TEST_F(ClientConnection, PrintAndEchoAreAnsweredOnlyForTheServerConnectedTo) {
    StartConnecting();
    CoreTest_PrintLog log;
    for (netaddr_t other : {Ip(10, 9, 9, 9, 27960), Ip(127, 0, 0, 1, 27961)})
        OutOfBand(other, std::string("print\n") + "spoofed" + '\0');
    EXPECT_FALSE(log.contains("spoofed"));
    // Not printing the text is not enough; it must not be kept as the server's message either.
    EXPECT_STREQ(clconn.serverMessage, "");
    // The zero byte is added as a character, since a '\0' inside the literal would end the text
    // there when it is converted to a string.
    OutOfBand(Ip(127, 0, 0, 1, 27960), std::string("print\n") + "from the server" + '\0');
    EXPECT_TRUE(log.contains("from the server"));
    EXPECT_STREQ(clconn.serverMessage, "from the server");
}

TEST_F(ClientConnection, RconWithoutAConnectionGoesToRconAddressAndShowsItsAnswersOnly) {
    Cvar_ForceSet("rconPassword", "secret");
    Cvar_ForceSet("rconAddress", "localhost");
    Cmd_RunLine("rcon status");
    std::vector<std::vector<byte>> sent = ClientTest_TakeServerPackets();
    ASSERT_EQ(sent.size(), 1u);
    // The length is given so that the closing zero byte is compared too: 4 marker bytes, 18 of
    // "rcon secret status" and the zero make 23.
    EXPECT_EQ(std::string(sent[0].begin(), sent[0].end()), std::string("\xff\xff\xff\xffrcon secret status\0", 23));

    CoreTest_PrintLog log;
    netaddr_t loopback;
    // Resolves the same name as rconAddress, so the answer below comes from the address the
    // command was sent to.
    ASSERT_TRUE(NET_StringToAddress("localhost", &loopback));
    OutOfBand(Ip(10, 9, 9, 9, 27960), std::string("print\n") + "spoofed" + '\0');
    EXPECT_FALSE(log.contains("spoofed"));
    OutOfBand(loopback, std::string("print\n") + "map: room\n" + '\0');
    EXPECT_TRUE(log.contains("map: room\n")) << log.text();
    // An echo request is still answered only for a server connected to.
    OutOfBand(loopback, "echo reflected");
    EXPECT_TRUE(ClientTest_TakeServerPackets().empty());
}

TEST_F(ClientConnection, RuntAndForeignPacketsAndTheServersListPrefix) {
    ClientTest_Connect();
    CoreTest_PrintLog log;
    // One byte short of the four that mark an out-of-band packet. It is sent from the connected
    // server's own address, so its size is what gets it refused.
    static byte three[3] = {1, 2, 3};
    msg_t m;
    MSG_InitBuffer(&m, three, 3);
    m.size = 3;
    CL_HandlePacket(clconn.netchan.remote, &m);
    EXPECT_TRUE(log.contains(": Runt packet\n"));
    // Four 0xFF bytes are out of band with an empty command.
    Cvar_ForceSet("developer", "1");
    log.clear();
    OutOfBand(clconn.netchan.remote, "");
    EXPECT_TRUE(log.contains("Unknown connectionless packet command.\n"));
    log.clear();
    // In capitals the word does not count as a server list answer and falls through to the unknown
    // commands.
    OutOfBand(clconn.netchan.remote, "GETSERVERSRESPONSE");
    EXPECT_TRUE(log.contains("Unknown connectionless packet command.\n"));
}

TEST_F(ClientConnection, ASixtyFifthUnacknowledgedCommandIsADropAndTheDropStillSendsDisconnect) {
    ClientTest_Connect();
    // Nothing acknowledges these, so they fill all 64 slots of the ring and the next command has
    // no room.
    for (int i = 0; i < 64; i++) CL_QueueReliableCommand("say hi");
    ClientTest_TakeServerPackets();
    CoreTest_Result r = ClientTest_Catch([] { CL_QueueReliableCommand("say one more"); });
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Client command overflow");
    // The recovery drops the connection; its "disconnect" must fit the full ring.
    r = ClientTest_Catch([] { CL_DropConnection(1); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
    auto packets = ClientTest_TakeServerPackets();
    // The queue was emptied before the overflow, so these three packets come from the overflow and
    // the drop, not from the connect.
    EXPECT_EQ(packets.size(), 3u);
}

TEST_F(ClientConnection, TheSixthLateFrameTimesTheConnectionOut) {
    ClientTest_Connect();
    // The silence is measured from here. The first frame of 200001 ms makes the connection late,
    // the four 1 ms frames bring the late ones to five, and the frame after them is the sixth,
    // which drops it.
    clconn.lastPacketTime = cls.realTime;
    CoreTest_PrintLog log;
    CL_RunFrame(200001);
    for (int i = 0; i < 4; i++) CL_RunFrame(1);
    EXPECT_EQ(cls.state, CONN_CONNECTED);
    CL_RunFrame(1);
    EXPECT_TRUE(log.contains("\nServer connection timed out.\n"));
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

TEST_F(ClientConnection, UnclaimedCommandsAndReconnect) {
    CoreTest_PrintLog log;
    // SetUp blanked the server name, so there is no earlier server to go back to.
    Cmd_RunLine("reconnect");
    EXPECT_TRUE(log.contains("Can't reconnect to localhost.\n"));
    Cmd_RunLine("someword");
    EXPECT_TRUE(log.contains("Unknown command \"someword\"\n"));
    ClientTest_Connect();
    int before = clconn.reliableSequence;
    // While connected, an unclaimed word goes to the server as a reliable command, but not one
    // that starts with '-': the sequence number must not move.
    Cmd_RunLine("-dropped");
    EXPECT_EQ(clconn.reliableSequence, before);
    Cmd_RunLine("say hello there");
    // The sequence number is that of the newest command, and its low six bits choose the slot:
    // number 66 would be in slot 2.
    EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "say hello there");
}

TEST_F(ClientConnection, ShutdownRemovesEveryCommandStartUpRegisteredSoARestartAddsNoneTwice) {
    CL_Shutdown();
    EXPECT_EQ(cls.state, CONN_UNINITIALIZED);
    // Static because a lambda without captures can still reach it. It is zeroed in its own
    // statement since a static's initialiser runs once per process, not once per test run.
    static int remaining;
    remaining = 0;
    Cmd_ForEachCommandName([](const char *name) {
        for (const char *n : {"connect", "clientinfo", "reconnect", "fs_openedList", "fs_referencedList", "+forward",
                              "+button14", "centerview", "-mlook"})
            if (!strcmp(name, n)) remaining++;
    });
    EXPECT_EQ(remaining, 0);
    CoreTest_PrintLog log;
    CL_Startup();
    EXPECT_FALSE(log.contains("already defined")) << log.text();
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

// A client started again in the process (dedicated set, then cleared) must not find the
// last one's client game module loaded: the hunk it lived on is cleared in between.
TEST_F(ClientConnection, ShutdownStopsTheClientGameModule) {
    ClientTest_StartRecordingCgame(dir.path());
    ASSERT_NE(cl_cgameModule, nullptr);
    // Drops the calls made while the module started, so the shutdown call is the first one
    // recorded after this.
    ClientTest_CgameCalls().clear();
    CL_Shutdown();
    EXPECT_EQ(cl_cgameModule, nullptr);
    ASSERT_EQ(ClientTest_CgameCalls().size(), 1u);
    EXPECT_EQ(ClientTest_CgameCalls()[0][0], CGM_SHUTDOWN);
    CL_Startup();
    ClientTest_Command("messagemode3");   // would ask the module for the player aimed at
    // Still the one shutdown call: the command did not reach the module that was stopped.
    EXPECT_EQ(ClientTest_CgameCalls().size(), 1u);
    EXPECT_EQ(cls.keyCatchers & KEYS_TO_CHAT, 0);
}

TEST_F(ClientConnection, SetenvJoinsItsValuesAndRefusesBadNames) {
    Cmd_RunLine("setenv BROMAK_TEST_VALUE one two");
    // Each value is followed by a blank, the last one too, hence the blank at the end.
    EXPECT_STREQ(getenv("BROMAK_TEST_VALUE"), "one two ");
    CoreTest_PrintLog log;
    Cmd_RunLine("setenv BROMAK_TEST_VALUE");
    EXPECT_TRUE(log.contains("BROMAK_TEST_VALUE=one two \n"));
    Cmd_RunLine("setenv A=B c");
    EXPECT_TRUE(log.contains("setenv: bad variable name\n"));
    EXPECT_EQ(getenv("A"), nullptr);
}

TEST_F(ClientConnection, SetenvNeverSetsANameThatChoosesLibraries) {
    // The lower-case ld_audit shows that case is ignored in the match. LDX_VALUE below is
    // accepted, so the underscore belongs to the refused LD_ prefix.
    const char *refused[] = {"LD_PRELOAD",          "LD_LIBRARY_PATH",      "ld_audit",           "SDL_OPENGL_LIBRARY",
                             "SDL_VIDEO_GL_DRIVER", "SDL_VIDEO_EGL_DRIVER", "SDL_VULKAN_LIBRARY", "SDL_OPENGL_ES_DRIVER",
                             "LIBGL_DRIVERS_PATH",  "__GLX_VENDOR_LIBRARY_NAME", "__EGL_VENDOR_LIBRARY_FILENAMES",
                             "MESA_LOADER_DRIVER_OVERRIDE", "GCONV_PATH"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        // Copied into a string because a later change to the environment may invalidate getenv's
        // pointer. "(unset)" takes the place of null, from which no string can be built.
        std::string before = getenv(name) ? getenv(name) : "(unset)";
        CoreTest_PrintLog log;
        Cmd_RunLine((std::string("setenv ") + name + " /tmp/evil.so").c_str());
        EXPECT_TRUE(log.contains("chooses libraries to load; not set")) << log.text();
        EXPECT_EQ(getenv(name) ? getenv(name) : "(unset)", before);
    }
    // Other names, SDL's included, are still set; reading a refused name still works.
    for (const char *name : {"BROMAK_PLAIN", "SDL_HINT_OF_NOTHING", "LDX_VALUE"}) {
        Cmd_RunLine((std::string("setenv ") + name + " v").c_str());
        EXPECT_STREQ(getenv(name), "v ") << name;
    }
    CoreTest_PrintLog log;
    Cmd_RunLine("setenv LD_NOT_THERE_AT_ALL");
    EXPECT_TRUE(log.contains("LD_NOT_THERE_AT_ALL undefined\n"));
}

}   // namespace
