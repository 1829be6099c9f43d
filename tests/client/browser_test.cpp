// The server browser on its own: the local scan and master requests as the bytes and
// addresses handed to the send call, master replies, info answers into ping slots and
// lists, ping slots, status queries and the message of the day.
#include "client/client_local.h"
#include "net/net.h"
#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Plays the network's part for the client's server browser: commands and calls go in, and the
// recorded packets, the cls lists, the ping and status slots and the printed text are compared.
// Answers are built as Packet objects and handed straight to the response handlers with a sender
// address, so a test chooses content, sender and, through cls.realTime, the moment. Order matters,
// because the handlers match an answer with a request that is still waiting. The fixture starts a
// client in a temporary directory for each test and empties the list of sent packets.
netaddr_t Address(const char *text) {
    netaddr_t a;
    EXPECT_TRUE(NET_StringToAddress(text, &a)) << text;
    return a;
}

// The port is stored high byte first, so its bytes are swapped to compare it with a plain number.
// 27960 is 0x6d38; a little-endian machine reads the field as 0x386d, and the swap restores
// 0x6d38.
int HostPort(const netaddr_t &a) { return ((a.port & 0xff) << 8) | (a.port >> 8); }

// An out-of-band packet as the dispatcher hands it over: read past its first line.
struct Packet {
    // The whole packet with its four 0xff bytes; to build the same answer again, cut those four
    // off first, as the constructor adds them.
    std::string bytes;
    byte data[MAX_MSGLEN];
    msg_t msg;
    // The text is copied by size, so it may contain zero bytes, but with the mark it must fit
    // MAX_MSGLEN. The copy goes around the message writer, which is why size is set by hand.
    // Reading the long skips the 0xff mark and reading a line skips the reply's name, so an info
    // or status handler starts at the line below it. The message reads from data in the same
    // object, so use a Packet in place rather than copying it.
    explicit Packet(const std::string &text) : bytes("\xff\xff\xff\xff" + text) {
        MSG_InitBuffer(&msg, data, sizeof(data));
        memcpy(data, bytes.data(), bytes.size());
        msg.size = (int)bytes.size();
        MSG_StartReadingRaw(&msg);
        MSG_ReadLong(&msg);
        MSG_ReadStringLine(&msg);
    }
};

// An entry is seven bytes: a backslash, four address bytes and two port bytes, high byte first.
// The low 24 bits of ip become the last three address bytes, so with firstIp 1 the entry at index
// 255 has ip 256 and reads 10.0.1.0. No closing backslash is added: callers append whatever ends
// their list.
std::string MasterEntries(int count, int firstIp = 1) {
    std::string s;
    for (int i = 0; i < count; i++) {
        int ip = firstIp + i;
        s += '\\';
        s += (char)10;
        s += (char)((ip >> 16) & 0xff);
        s += (char)((ip >> 8) & 0xff);
        s += (char)(ip & 0xff);
        s += (char)0x6d;   // port 27960
        s += (char)0x38;
    }
    return s;
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientTest_Start(dir.path(), 0);
        CL_StartRendererMedia();
        // Anything sent while starting is dropped, so tests count packets from zero.
        ClientTest_SentPackets().clear();
    }
    // Sends globalservers to a master at 127.0.0.1 and clears what was sent.
    netaddr_t AskMaster(int masterNum) {
        // Without a port in the setting the request goes to the default master port. The address
        // returned is the one a reply must come from to be accepted.
        Cvar_ForceSet("cl_masterServer", "127.0.0.1");
        ClientTest_Command("globalservers " + std::to_string(masterNum) + " 68");
        EXPECT_EQ(ClientTest_SentPackets().size(), 1u);
        // The check above does not stop the function, so an empty list gives a zeroed address
        // instead of a read past the end.
        netaddr_t master = ClientTest_SentPackets().empty() ? netaddr_t{} : ClientTest_SentPackets()[0].to;
        ClientTest_SentPackets().clear();
        return master;
    }
    TempDir dir;
};

using BrowserScanTest = BrowserTest;

TEST_F(BrowserScanTest, TheLocalScanBroadcastsTwiceToFourPortsOverIpAndIpx) {
    // Entry 3 stands for an earlier scan's result. A new scan resets the count and the pings but
    // leaves visible as it was, which is why both are checked below.
    cls.localServers[3].visible = 1;
    cls.localServers[3].ping = 55;
    cls.numLocalServers = 4;
    cls.pingUpdateSource = AS_GLOBAL;
    CoreTest_PrintLog log;
    ClientTest_Command("localservers");
    EXPECT_TRUE(log.contains("Scanning for servers on the local network...\n"));
    EXPECT_EQ(cls.numLocalServers, 0);
    EXPECT_EQ(cls.pingUpdateSource, AS_LOCAL);
    EXPECT_EQ(cls.localServers[3].visible, 1);
    EXPECT_EQ(cls.localServers[3].ping, 0);

    const std::vector<SentPacket> &sent = ClientTest_SentPackets();
    // Two rounds of four ports, each over two protocols: 2 * 4 * 2 = 16 packets.
    ASSERT_EQ(sent.size(), 16u);
    for (size_t i = 0; i < sent.size(); i++) {
        // The length is given so that nothing may follow the text: 4 mark bytes, 7 for getinfo, a
        // blank and 3 for xxx make 15.
        EXPECT_EQ(sent[i].bytes, std::string("\xff\xff\xff\xffgetinfo xxx", 15));
        EXPECT_EQ(sent[i].to.type, i % 2 ? ADDR_BROADCAST_IPX : ADDR_BROADCAST) << i;
        // The protocol changes fastest, then the port, then the round: packets 0 and 1 go to
        // 27960, 6 and 7 to 27963, and 8 begins again at 27960.
        EXPECT_EQ(HostPort(sent[i].to), 27960 + (int)(i / 2) % 4) << i;
    }
}

TEST_F(BrowserScanTest, TheMasterIsOnlyAskedWhenItsHostIsSet) {
    CoreTest_PrintLog log;
    ClientTest_Command("globalservers 0");
    EXPECT_TRUE(log.contains("usage: globalservers <master# 0-1> <protocol> [keywords]\n"));
    ClientTest_Command("globalservers 2 68");   // only masters 0 and 1 have a list
    ClientTest_Command("globalservers 0 68");
    EXPECT_TRUE(log.contains("No master server set (cl_masterServer)\n"));
    // Three refusals came before this: too few arguments, a master number out of range and an
    // unset host. None of them may reach the send call.
    EXPECT_TRUE(ClientTest_SentPackets().empty());
    EXPECT_STREQ(Cvar_StringValue("cl_masterServer"), "");

    Cvar_ForceSet("cl_masterServer", "127.0.0.1");
    ClientTest_Command("globalservers 0 68 full empty");
    ASSERT_EQ(ClientTest_SentPackets().size(), 1u);
    // This reference is not used after the next command, since another sent packet may move the
    // vector's elements.
    const SentPacket &p = ClientTest_SentPackets()[0];
    EXPECT_EQ(p.bytes, "\xff\xff\xff\xffgetservers 68 full empty");
    EXPECT_EQ(p.to.type, ADDR_IP);
    EXPECT_EQ(HostPort(p.to), 27950);
    // -1 means asked and not yet answered, which differs from an empty list with 0.
    EXPECT_EQ(cls.numGlobalServers, -1);
    EXPECT_EQ(cls.pingUpdateSource, AS_GLOBAL);

    // A port in the setting replaces the default 27950, and master 1 fills the Mplayer list
    // instead of the global one.
    Cvar_ForceSet("cl_masterServer", "127.0.0.1:5555");
    ClientTest_Command("globalservers 1 68");
    EXPECT_EQ(HostPort(ClientTest_SentPackets().back().to), 5555);
    EXPECT_EQ(cls.numMplayerServers, -1);
    EXPECT_EQ(cls.pingUpdateSource, AS_MPLAYER);

    // The keywords come to 10 * 9 + 90 * 10 + 20 * 11 = 1210 characters with their blanks. The
    // request must be refused whole, not cut short and sent.
    std::string keywords;
    for (int i = 0; i < 120; i++) keywords += " keyword" + std::to_string(i);
    size_t before = ClientTest_SentPackets().size();
    Cmd_RunLine(("globalservers 0 68" + keywords).c_str());   // longer than a command buffer line
    EXPECT_TRUE(log.contains("globalservers: request too long\n"));
    EXPECT_EQ(ClientTest_SentPackets().size(), before);
}

using MasterReplyTest = BrowserTest;

TEST_F(MasterReplyTest, AReplyFillsTheListUpTo256EntriesAPacket) {
    netaddr_t master = AskMaster(0);
    // 300 entries in one packet, so the last 44 lie beyond the limit and are left out.
    Packet reply("getserversResponse" + MasterEntries(300) + "\\");
    CoreTest_PrintLog log;
    CL_ServersResponsePacket(master, &reply.msg);
    EXPECT_TRUE(log.contains("CL_ServersResponsePacket\n256 servers parsed (total 256)\n")) << log.text();
    ASSERT_EQ(cls.numGlobalServers, 256);
    const server_info_record_t &e = cls.globalServers[255];
    EXPECT_EQ(e.adr.type, ADDR_IP);
    EXPECT_EQ(e.adr.ip[0], 10);
    EXPECT_EQ(e.adr.ip[3], 0);   // the 256th: 10.0.1.0
    EXPECT_EQ(e.adr.ip[2], 1);
    EXPECT_EQ(HostPort(e.adr), 27960);
    // A listed server starts at -1, not pinged yet; 0 would mean that it was pinged and gave no
    // answer.
    EXPECT_EQ(e.ping, -1);
}

TEST_F(MasterReplyTest, TheEndMarkStopsTheScanAndEndsTheRequest) {
    netaddr_t master = AskMaster(1);
    // The two entries behind the end mark must not be counted.
    Packet reply("getserversResponse" + MasterEntries(3) + "\\EOT" + MasterEntries(2, 100));
    CL_ServersResponsePacket(master, &reply.msg);
    EXPECT_EQ(cls.numMplayerServers, 3);
    // The first end mark closed the request, so even the right master's next list is refused.
    Packet late("getserversResponse" + MasterEntries(2, 200) + "\\EOT");
    CL_ServersResponsePacket(master, &late.msg);
    EXPECT_EQ(cls.numMplayerServers, 3);
}

TEST_F(MasterReplyTest, MalformedEntriesEndTheScanAndKeepWhatCameBefore) {
    netaddr_t master = AskMaster(0);
    const std::string cases[] = {
        MasterEntries(2) + "\\abc",                            // too short for an entry
        MasterEntries(2) + "\\" + std::string(6, 'x') + "x",   // not followed by a backslash
    };
    // Neither reply has an end mark, so the request stays open and the second adds to the first, 2
    // and then 4. The same two addresses count again: the list does not merge duplicates.
    int expected = 0;
    for (const std::string &entries : cases) {
        Packet reply("getserversResponse" + entries);
        CL_ServersResponsePacket(master, &reply.msg);
        expected += 2;
        EXPECT_EQ(cls.numGlobalServers, expected);
    }
}

// Anyone can send a list: it is taken only from the master asked, while it is asked.
TEST_F(MasterReplyTest, AListFromAnyoneElseOrUnaskedIsIgnored) {
    Packet reply("getserversResponse" + MasterEntries(5) + "\\EOT");
    CL_ServersResponsePacket(Address("127.0.0.1:27950"), &reply.msg);   // nothing asked
    EXPECT_EQ(cls.numGlobalServers, 0);

    netaddr_t master = AskMaster(0);
    // Address and port must both match the master asked; these two calls get one of them wrong
    // each.
    CL_ServersResponsePacket(Address("127.0.0.2:27950"), &reply.msg);
    CL_ServersResponsePacket(Address("127.0.0.1:27951"), &reply.msg);
    // Still -1: a refused list leaves the request waiting, and so the real master's reply is
    // accepted next.
    EXPECT_EQ(cls.numGlobalServers, -1);
    CL_ServersResponsePacket(master, &reply.msg);
    EXPECT_EQ(cls.numGlobalServers, 5);
}

TEST_F(MasterReplyTest, AFullGlobalListSpillsIntoTheAddressListUsedForUnansweredEntries) {
    netaddr_t master = AskMaster(0);
    // 17 packets of 256 different addresses make 4352 entries. The first 16 fill the global list
    // with 4096, and the last goes whole to the spilled addresses. Without an end mark the request
    // stays open across all of them.
    for (int packet = 0; packet < 17; packet++) {
        Packet reply("getserversResponse" + MasterEntries(256, 1 + packet * 256) + "\\");
        CL_ServersResponsePacket(master, &reply.msg);
    }
    EXPECT_EQ(cls.numGlobalServers, MAX_GLOBAL_SERVERS);
    EXPECT_EQ(cls.numGlobalServerAddresses, 256);

    // An entry that got no answer (ping 0) takes the last spilled address and is pinged.
    Browser_SetVisible(AS_GLOBAL, -1, 0);
    // The call above hid the whole list with -1, so this entry alone can be pinged.
    cls.globalServers[7].visible = 1;
    cls.globalServers[7].ping = 0;
    // Copied now, because the update takes this address off the end of the spilled list.
    server_address_t last = cls.globalServerAddresses[255];
    EXPECT_EQ(Ping_UpdateVisible(AS_GLOBAL), 1);
    EXPECT_EQ(cls.numGlobalServerAddresses, 255);
    EXPECT_EQ(memcmp(cls.globalServers[7].adr.ip, last.ip, 4), 0);
    EXPECT_EQ(cls.globalServers[7].visible, 1);
    ASSERT_EQ(ClientTest_SentPackets().size(), 1u);
    EXPECT_EQ(ClientTest_SentPackets()[0].bytes, "\xff\xff\xff\xffgetinfo xxx");
    EXPECT_EQ(memcmp(ClientTest_SentPackets()[0].to.ip, last.ip, 4), 0);
}

// A client shut down and started again in the process (dedicated set, then cleared) takes
// none of the answers its predecessor was waiting for.
TEST_F(MasterReplyTest, AClientStartedAgainTakesNoAnswerToTheRequestsBeforeIt) {
    netaddr_t master = AskMaster(0);
    netaddr_t server = Address("127.0.0.1:27961");
    // With the master's list, this leaves three kinds of request open when the client shuts down:
    // a list, a ping and a status query.
    ClientTest_Command("ping 127.0.0.1:27961");
    ClientTest_Command("serverstatus 127.0.0.1:27961");
    ASSERT_EQ(Ping_QueueCount(), 1);
    CL_Shutdown();
    CL_Startup();
    CL_StartRendererMedia();

    CoreTest_PrintLog log;
    Packet list("getserversResponse" + MasterEntries(5) + "\\EOT");
    CL_ServersResponsePacket(master, &list.msg);
    // Startup set the count back to 0; a request surviving it would have given 5.
    EXPECT_EQ(cls.numGlobalServers, 0);
    Packet info("infoResponse\n\\protocol\\68\\hostname\\before");
    CL_HandleInfoResponse(server, &info.msg);
    EXPECT_EQ(Ping_QueueCount(), 0);
    char text[MAX_INFO_STRING];
    Ping_GetInfo(0, text, sizeof(text));
    EXPECT_STREQ(text, "");
    Packet status("statusResponse\n\\sv_hostname\\before\n");
    CL_HandleStatusResponse(server, &status.msg);
    // A status asked for by command prints its settings when answered, so silence shows that the
    // old query is gone.
    EXPECT_FALSE(log.contains("Server settings")) << log.text();
}

// ---------------------------------------------------------------- info answers and pings

using PingTest = BrowserTest;

TEST_F(PingTest, AnInfoAnswerFillsTheWaitingSlotAndEveryEntryOfItsAddress) {
    netaddr_t server = Address("127.0.0.1:27961");
    Browser_AddServer(AS_FAVORITES, "fav", "127.0.0.1:27961");
    // Placed straight into the table without raising the local count: the answer is matched with
    // entries by address, whichever list they are in.
    cls.localServers[9].adr = server;
    cls.realTime = 1000;
    ClientTest_Command("ping 127.0.0.1:27961");
    ASSERT_EQ(ClientTest_SentPackets().size(), 1u);
    EXPECT_EQ(ClientTest_SentPackets()[0].bytes, "\xff\xff\xff\xffgetinfo xxx");
    EXPECT_EQ(cls.favoriteServers[0].ping, 0);

    cls.realTime = 1042;
    Packet answer("infoResponse\n\\protocol\\68\\hostname\\A Server\\mapname\\box\\clients\\3\\sv_maxclients\\8"
                  "\\gametype\\4\\game\\basevz\\minping\\5\\maxping\\900\\punkbuster\\1");
    CL_HandleInfoResponse(server, &answer.msg);
    char info[MAX_INFO_STRING];
    Ping_GetInfo(0, info, sizeof(info));
    // The answer has no nettype key. The client adds it to the stored text, and the lists take the
    // same value.
    EXPECT_STREQ(Info_ValueForKey(info, "nettype"), "1");
    for (const server_info_record_t *e : {&cls.favoriteServers[0], &cls.localServers[9]}) {
        // Sent at 1000 and answered at 1042: the ping is the difference plus one, 43. An answer
        // within the same millisecond thus gives 1 and cannot be mistaken for 0, no answer.
        EXPECT_EQ(e->ping, 43);
        EXPECT_STREQ(e->hostName, "A Server");
        EXPECT_STREQ(e->mapName, "box");
        EXPECT_EQ(e->clients, 3);
        EXPECT_EQ(e->maxClients, 8);
        EXPECT_EQ(e->gameType, 4);
        EXPECT_EQ(e->minPing, 5);
        EXPECT_EQ(e->maxPing, 900);
        EXPECT_EQ(e->netType, 1);
        EXPECT_EQ(e->punkbuster, 1);
    }
    // A second answer finds no waiting slot.
    cls.realTime = 1500;
    // The first message has been read already, so a new one is built, without the four mark bytes
    // that Packet adds itself.
    Packet again(answer.bytes.substr(4));
    CL_HandleInfoResponse(server, &again.msg);
    // Had the slot still been waiting, the ping would now be 501.
    EXPECT_EQ(cls.favoriteServers[0].ping, 43);
}

TEST_F(PingTest, AnswersOfAnotherProtocolOrUnaskedAreDropped) {
    netaddr_t server = Address("127.0.0.1:27961");
    ClientTest_Command("ping 127.0.0.1:27961");
    // The client speaks protocol 68. An answer with 67 leaves the slot's info empty even though
    // the address was asked.
    Packet other("infoResponse\n\\protocol\\67\\hostname\\old");
    CL_HandleInfoResponse(server, &other.msg);
    char info[MAX_INFO_STRING];
    Ping_GetInfo(0, info, sizeof(info));
    EXPECT_STREQ(info, "");

    // Browsing the global list: an answer nobody waits for adds nothing.
    cls.pingUpdateSource = AS_GLOBAL;
    Packet unasked("infoResponse\n\\protocol\\68\\hostname\\stray");
    CL_HandleInfoResponse(Address("127.0.0.9:27960"), &unasked.msg);
    EXPECT_EQ(cls.numLocalServers, 0);
}

TEST_F(PingTest, WhileScanningLocallyNewServersJoinTheLocalList) {
    // The scan makes the local list the ping source, and that lets answers without a ping slot add
    // servers.
    ClientTest_Command("localservers");
    // More servers than the list holds; those beyond MAX_LOCAL_SERVERS are dropped.
    for (int i = 0; i < 130; i++) {
        Packet answer("infoResponse\n\\protocol\\68\\hostname\\lan");
        std::string address = "127.0.1." + std::to_string(i + 1) + ":27960";
        CL_HandleInfoResponse(Address(address.c_str()), &answer.msg);
    }
    EXPECT_EQ(cls.numLocalServers, MAX_LOCAL_SERVERS);
    Packet known("infoResponse\n\\protocol\\68\\hostname\\lan");
    CL_HandleInfoResponse(Address("127.0.1.1:27960"), &known.msg);   // known: nothing new
    EXPECT_EQ(cls.numLocalServers, MAX_LOCAL_SERVERS);
    // Joining the list records only the address and its type. The name in the answer is not taken,
    // and the ping stays -1 until the server is pinged itself.
    EXPECT_EQ(cls.localServers[0].ping, -1);
    EXPECT_EQ(cls.localServers[0].netType, ADDR_IP);
    EXPECT_STREQ(cls.localServers[0].hostName, "");
}

TEST_F(PingTest, APingYoungerThan500MsKeepsItsSlot) {
    cls.realTime = 10000;
    ClientTest_Command("ping 127.0.0.1:1000");
    // The same address again takes a second slot: requests are not merged.
    ClientTest_Command("ping 127.0.0.1:1000");
    EXPECT_EQ(Ping_QueueCount(), 2);
    // The first ping is now exactly 500 ms old, which is enough for its slot to be reused, so the
    // count stays at 2.
    cls.realTime = 10500;
    ClientTest_Command("ping 127.0.0.1:1001");   // the first slot is old enough to take
    EXPECT_EQ(Ping_QueueCount(), 2);
    EXPECT_EQ(HostPort(cl_pinglist[0].adr), 1001);
}

TEST_F(PingTest, AnUnansweredPingReportsNothingUntilItTimesOutAndLeavesZeroInTheLists) {
    Browser_AddServer(AS_FAVORITES, "silent", "127.0.0.1:1002");
    cls.realTime = 0;
    ClientTest_Command("ping 127.0.0.1:1002");
    Cvar_ForceSet("cl_maxPing", "50");   // at least 100 ms
    // Neither a ping nor the mark for none, so the check shows that the call writes the value even
    // with nothing to report.
    int ping = -5;
    char address[64];
    // One millisecond before the limit: the address is given already, but the ping is 0, still
    // waiting.
    cls.realTime = 99;
    Ping_GetResult(0, address, sizeof(address), &ping);
    EXPECT_EQ(ping, 0);
    EXPECT_STREQ(address, "127.0.0.1:1002");
    cls.realTime = 100;
    Ping_GetResult(0, address, sizeof(address), &ping);
    // Once the limit is reached, the time waited is returned as the ping. The list keeps 0, by
    // which an unanswered server is told apart.
    EXPECT_EQ(ping, 100);
    EXPECT_EQ(cls.favoriteServers[0].ping, 0);
    EXPECT_STREQ(cls.favoriteServers[0].hostName, "silent");   // no info to apply
}

TEST_F(PingTest, ASlotTakenAgainForgetsTheInfoOfItsLastServer) {
    netaddr_t first = Address("127.0.0.1:2001");
    ClientTest_Command("ping 127.0.0.1:2001");
    Packet answer("infoResponse\n\\protocol\\68\\hostname\\first");
    CL_HandleInfoResponse(first, &answer.msg);
    Ping_Clear(0);   // harvested, as the module does
    Browser_AddServer(AS_FAVORITES, "second", "127.0.0.1:2002");
    ClientTest_Command("ping 127.0.0.1:2002");   // takes slot 0 again
    ASSERT_EQ(HostPort(cl_pinglist[0].adr), 2002);
    int ping;
    // Fetching the result also applies the slot's info to the lists. Info left from the first
    // server would rename this favourite to first. A null buffer of size 0 is accepted when only
    // the ping is wanted.
    Ping_GetResult(0, nullptr, 0, &ping);
    EXPECT_STREQ(cls.favoriteServers[0].hostName, "second");
}

TEST_F(PingTest, SlotNumbersAndSourcesOutsideTheirTablesAreRefused) {
    ClientTest_Command("ping 127.0.0.1:3000");
    // -1 and 32 lie just outside the table; the huge values catch an index that is multiplied
    // before it is checked. Outputs must be emptied, not left as they were.
    for (int n : {-1, 32, 1 << 30, -(1 << 30)}) {
        char text[16] = "unchanged";
        int ping = 7;
        Ping_GetResult(n, text, sizeof(text), &ping);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(ping, 0);
        strcpy(text, "unchanged");
        Ping_GetInfo(n, text, sizeof(text));
        EXPECT_STREQ(text, "");
        Ping_Clear(n);
    }
    // Clearing the bad numbers must not have touched the one real slot.
    EXPECT_EQ(Ping_QueueCount(), 1);
    for (int source : {-1, 4, 1 << 20}) EXPECT_EQ(Ping_UpdateVisible(source), 0);
}

TEST_F(PingTest, UpdatingVisiblePingsSendsOncePerAddressAndHarvestsAnswers) {
    for (int i = 0; i < 40; i++) {
        std::string address = "127.0.2." + std::to_string(i + 1) + ":27960";
        Browser_AddServer(AS_FAVORITES, "s", address.c_str());
    }
    Browser_ResetPings(AS_FAVORITES);         // none pinged yet
    Browser_SetVisible(AS_FAVORITES, 1, 0);   // one hidden
    // 39 servers are visible but there are 32 slots, so 32 are pinged. The result 1 tells the
    // caller to go on calling.
    EXPECT_EQ(Ping_UpdateVisible(AS_FAVORITES), 1);
    EXPECT_EQ(Ping_QueueCount(), 32);
    EXPECT_EQ(ClientTest_SentPackets().size(), 32u);
    // Entry 1, the hidden one, has an address ending in 2.
    for (const SentPacket &p : ClientTest_SentPackets()) EXPECT_NE(p.to.ip[3], 2);   // not the hidden one

    ClientTest_SentPackets().clear();
    EXPECT_EQ(Ping_UpdateVisible(AS_FAVORITES), 1);   // all slots busy: nothing more sent
    EXPECT_TRUE(ClientTest_SentPackets().empty());

    // Answers come back: their slots are harvested, the rest get pinged.
    cls.realTime += 20;
    // Each slot is answered from the address it holds, so the test does not depend on which server
    // got which slot.
    for (int i = 0; i < 32; i++) {
        Packet answer("infoResponse\n\\protocol\\68\\hostname\\up");
        CL_HandleInfoResponse(cl_pinglist[i].adr, &answer.msg);
    }
    // This call only empties the answered slots. They are filled again by the next call, so a full
    // round takes two.
    EXPECT_EQ(Ping_UpdateVisible(AS_FAVORITES), 1);   // harvests
    EXPECT_EQ(Ping_QueueCount(), 0);
    EXPECT_TRUE(ClientTest_SentPackets().empty());
    EXPECT_EQ(Ping_UpdateVisible(AS_FAVORITES), 1);   // pings the rest
    // 39 visible less the 32 already answered.
    EXPECT_EQ(ClientTest_SentPackets().size(), 7u);
    EXPECT_EQ(Ping_QueueCount(), 7);
    // 20 ms passed, plus the one that is always added; the hidden server below stays at -1.
    EXPECT_EQ(cls.favoriteServers[0].ping, 21);
    EXPECT_EQ(cls.favoriteServers[1].ping, -1);
}

// ---------------------------------------------------------------- status

using StatusTest = BrowserTest;

// The settings line, then a line for each player with score, ping and quoted name, then an empty
// line. The last player has a single blank, so no ping or name can be found after it.
const char *kStatus = "statusResponse\n\\sv_hostname\\Box\\mapname\\box\n"
                      "5 20 \"Alpha\"\n"
                      "7 35 \"Beta Two\"\n"
                      "9 oneblank\n"
                      "\n";

TEST_F(StatusTest, TheStatusCommandPrintsSettingsAndPlayers) {
    CoreTest_PrintLog log;
    ClientTest_Command("serverstatus");
    EXPECT_TRUE(log.contains("Not connected to a server.\nUsage: serverstatus [server]\n"));
    ClientTest_Command("serverstatus 127.0.0.1:4000");
    ASSERT_EQ(ClientTest_SentPackets().size(), 1u);
    EXPECT_EQ(ClientTest_SentPackets()[0].bytes, "\xff\xff\xff\xffgetstatus");
    log.clear();
    Packet answer(kStatus);
    CL_HandleStatusResponse(Address("127.0.0.1:4000"), &answer.msg);
    // Players are numbered by their place in the answer. The malformed line is still listed, with
    // its score 9, ping 0 and the name unknown.
    EXPECT_EQ(log.text(), "Server settings:\n"
                          "sv_hostname             Box\n"
                          "mapname                 box\n"
                          "\nPlayers:\n"
                          "num: score: ping: name:\n"
                          "0    5      20    \"Alpha\"\n"
                          "1    7      35    \"Beta Two\"\n"
                          "2    9      0     unknown\n");
    status_slot_t *slot = CL_FindStatusSlot(Address("127.0.0.1:4000"));
    // The slot keeps the answer as one string: two backslashes part the settings from the players,
    // and one follows each player.
    EXPECT_STREQ(slot->string, "\\sv_hostname\\Box\\mapname\\box\\\\5 20 \"Alpha\"\\7 35 \"Beta Two\"\\9 oneblank\\");
    EXPECT_EQ(slot->pending, 0);
    // Printing the answer for the command counts as handing it over.
    EXPECT_EQ(slot->retrieved, 1);
}

TEST_F(StatusTest, TheModulesQueryAsksOnceResendsWhenLateAndHandsOverTheAnswer) {
    char buffer[8192];
    EXPECT_EQ(CL_QueryServerStatus(nullptr, nullptr, 0), 0);   // forget every slot
    // 0 means that no answer is there yet. The first call sends the request, and the caller asks
    // again later with the same address.
    EXPECT_EQ(CL_QueryServerStatus("127.0.0.1:4001", buffer, sizeof(buffer)), 0);
    EXPECT_EQ(ClientTest_SentPackets().size(), 1u);
    EXPECT_EQ(CL_QueryServerStatus("127.0.0.1:4001", buffer, sizeof(buffer)), 0);
    EXPECT_EQ(ClientTest_SentPackets().size(), 1u);   // asked moments ago

    // With no waiting time the earlier request counts as late, so the same query is sent again
    // from its slot.
    Cvar_ForceSet("cl_serverStatusResendTime", "0");
    EXPECT_EQ(CL_QueryServerStatus("127.0.0.1:4001", buffer, sizeof(buffer)), 0);
    EXPECT_EQ(ClientTest_SentPackets().size(), 2u);

    Packet answer(kStatus);
    CoreTest_PrintLog log;
    CL_HandleStatusResponse(Address("127.0.0.1:4001"), &answer.msg);
    EXPECT_EQ(log.text(), "");   // the module's queries print nothing
    EXPECT_EQ(CL_QueryServerStatus("127.0.0.1:4001", buffer, sizeof(buffer)), 1);
    // The first 16 characters are exactly the first setting: 1 + 11 + 1 + 3.
    EXPECT_EQ(std::string(buffer).substr(0, 16), "\\sv_hostname\\Box");

    // An answer from an address nobody asked is dropped.
    Packet stray(kStatus);
    CL_HandleStatusResponse(Address("127.0.0.1:4999"), &stray.msg);
    // The whole table is searched, because a stray answer must not take a slot of its own.
    for (const status_slot_t &s : cl_serverStatusList) EXPECT_NE(HostPort(s.address), 4999);
}

// ---------------------------------------------------------------- message of the day

using MotdTest = BrowserTest;

TEST_F(MotdTest, TheMessageIsAskedOfTheUpdateServerAndTakenWithItsChallenge) {
    CL_AskMessageOfTheDay();
    EXPECT_TRUE(ClientTest_SentPackets().empty());   // no update server set

    Cvar_ForceSet("cl_updateServer", "127.0.0.1");
    CoreTest_PrintLog log;
    CL_AskMessageOfTheDay();
    EXPECT_TRUE(log.contains("Resolving 127.0.0.1\n127.0.0.1 resolved to 127.0.0.1:27951\n"));
    ASSERT_EQ(ClientTest_SentPackets().size(), 1u);
    const SentPacket &ask = ClientTest_SentPackets()[0];
    EXPECT_EQ(HostPort(ask.to), 27951);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(ask.bytes.rfind("\xff\xff\xff\xffgetmotd \"", 0), 0u);
    std::string challenge = cls.updateChallenge;
    EXPECT_NE(ask.bytes.find("\\challenge\\" + challenge), std::string::npos);
    EXPECT_NE(ask.bytes.find("\\renderer\\recording renderer"), std::string::npos);

    // The handler reads the message from the command tokens and gets only the sender as an
    // argument, so the text is tokenized first.
    auto reply = [](const netaddr_t &from, const std::string &challengeSent) {
        Cmd_Tokenize(("motd \"\\challenge\\" + challengeSent + "\\motd\\Welcome\"").c_str());
        CL_HandleMotdReply(from);
    };
    // First the right challenge from another address, then the right address with one digit too
    // many, which a comparison of the beginning alone would accept. Neither may set the message.
    reply(Address("127.0.0.2:27951"), challenge);
    reply(ask.to, challenge + "0");
    EXPECT_STREQ(Cvar_StringValue("cl_motdString"), "");
    reply(ask.to, challenge);
    EXPECT_STREQ(Cvar_StringValue("cl_motdString"), "Welcome");
    // The whole info string is kept, the challenge included, while the setting holds just the
    // message.
    EXPECT_EQ(std::string(cls.updateInfoString), "\\challenge\\" + challenge + "\\motd\\Welcome");
}

}   // namespace
