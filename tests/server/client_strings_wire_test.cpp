// What a client writes in its userinfo, against a real bromak process through the outside
// wire client: the server's "ip" always wins, passwords stay masked in any case of their
// key, and control bytes never reach the console, the log, status or an answer.
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "map_writer.h"
#include "tests/server/box_level.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include "tests/support/std_regex.h"

namespace {

struct ClientStrings : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;
    void SetUp() override {
        wire::PrepareGameDirectory(dir.path(), {wire::TestModulePath(), CompanionPath()});
        std::vector<uint8_t> map = BoxMap();
        dir.write("basevz/maps/box.bsp", std::string(map.begin(), map.end()));
        std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "box");
        // The log written unbuffered, and the developer prints that show client text.
        std::vector<std::string> settings = {"+set", "sv_pure",   "0", "+set", "sv_master1", "", "+set",
                                             "logfile", "2",   "+set", "developer",  "1"};
        a.insert(a.begin(), settings.begin(), settings.end());
        ASSERT_TRUE(server.start(dir.path(), a));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
        ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();
    }

    // The console's answer to a command: everything from the command on until a line
    // holding the end marker.
    std::string Ask(const std::string &command, const std::string &end) {
        size_t from = server.outputSize();
        server.command(command);
        EXPECT_TRUE(server.waitForOutput(end, 5000, from)) << command << "\n" << server.output();
        return server.output().substr(from);
    }

    // The userinfo the server holds, as dumpuser prints it (the game module reads the
    // same); the status after it marks the end of its lines.
    std::string DumpUser(const std::string &name) {
        size_t from = server.outputSize();
        server.command("dumpuser " + name);
        server.command("status");
        EXPECT_TRUE(server.waitForOutput("map: box", 5000, from)) << server.output().substr(from);
        std::string out = server.output().substr(from);
        return out.substr(0, out.find("map: box"));
    }

    void SecondPlayerIsServed() {
        wire::Client late(port, 5252);
        ASSERT_TRUE(late.handshake(wire::Client::DefaultUserinfo("late")).accepted) << server.output();
        ASSERT_TRUE(late.enterGame(8000)) << server.output();
        EXPECT_TRUE(late.waitForSnapshots(5, 5000)) << server.output();
    }
};

// A connect whose 1008-character userinfo holds its own "IP": the server's address is what
// the slot (and the game module reading it) holds, and nothing of the client's "IP".
TEST_F(ClientStrings, TheServersIpReplacesTheClientsInAFullUserinfo) {
    wire::Client c(port, 4101);
    int challenge = c.getChallenge();
    ASSERT_NE(challenge, -1) << server.output();
    std::string info = "\\name\\full\\rate\\25000\\snaps\\20\\protocol\\68\\kport\\4101\\challenge\\" +
                       std::to_string(challenge) + "\\IP\\6.6.6.6\\pad\\";
    info += std::string(1008 - info.size(), 'p');
    ASSERT_EQ(info.size(), 1008u);
    size_t mark = server.outputSize();
    wire::ConnectResult r = c.connect(info, challenge);
    ASSERT_TRUE(r.accepted) << r.reply << server.output();
    ASSERT_TRUE(c.enterGame(8000)) << server.output();
    EXPECT_TRUE(server.waitForOutput("fixture: connect", 5000, mark));
    EXPECT_EQ(server.output().find("Info string length exceeded", mark), std::string::npos) << server.output();

    std::string dump = DumpUser("full");
    std::string ip = "ip                  127.0.0.1:" + std::to_string(c.socket().port()) + "\n";
    EXPECT_NE(dump.find(ip), std::string::npos) << dump;
    EXPECT_EQ(dump.find("6.6.6.6"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\nIP "), std::string::npos) << dump;

    // A userinfo change later is held to the same rule, in any case of the key.
    mark = server.outputSize();
    c.queueCommand("userinfo \"\\name\\full\\rate\\25000\\snaps\\20\\iP\\6.6.6.6\\Ip\\7.7.7.7\"");
    ASSERT_TRUE(c.run([&] { return server.waitForOutput("fixture: userinfo", 50, mark); }, 5000)) << server.output();
    dump = DumpUser("full");
    EXPECT_NE(dump.find(ip), std::string::npos) << dump;
    EXPECT_EQ(dump.find("6.6.6.6"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("7.7.7.7"), std::string::npos) << dump;
    SecondPlayerIsServed();
}

TEST_F(ClientStrings, DumpuserMasksEveryPasswordKey) {
    wire::Client c(port, 4102);
    std::string info = wire::Client::DefaultUserinfo("keyholder") + "\\Password\\hunter2\\PASSWORD\\swordfish";
    ASSERT_TRUE(c.handshake(info).accepted) << server.output();
    ASSERT_TRUE(c.enterGame(8000)) << server.output();
    std::string dump = DumpUser("keyholder");
    EXPECT_EQ(dump.find("hunter2"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("swordfish"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Password            ********\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("PASSWORD            ********\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("name                keyholder\n"), std::string::npos) << dump;
}

// A name with a line break, a carriage return and terminal escapes: status keeps one line
// for the player, getstatus lists only real players, and no control byte reaches the
// console (or the log, which gets the same text).
TEST_F(ClientStrings, ControlBytesOfANameReachNoConsoleStatusOrAnswer) {
    wire::Client honest(port, 4103), evil(port, 4104);
    ASSERT_TRUE(honest.handshake(wire::Client::DefaultUserinfo("honest")).accepted) << server.output();
    ASSERT_TRUE(honest.enterGame(8000));
    // The connect line ends at a line break; the escapes and the carriage return come with it.
    ASSERT_TRUE(evil.handshake(wire::Client::DefaultUserinfo("ev\x1b[2Jil\r")).accepted) << server.output();
    ASSERT_TRUE(evil.enterGame(8000));
    size_t mark = server.outputSize();
    // The change brings the line break.
    evil.queueCommand("userinfo \"\\name\\ev\x1b[2Jil\x07\n999 0 fake\\rate\\25000\\snaps\\20\"");
    ASSERT_TRUE(evil.run([&] { return server.waitForOutput("fixture: userinfo", 50, mark); }, 5000))
        << server.output();

    std::string status = Ask("status", "\n\n");
    const std::string evilLine = "ev[2Jil999 0 fake";
    size_t at = status.find(evilLine);
    ASSERT_NE(at, std::string::npos) << status;
    std::string line = status.substr(at, status.find('\n', at) - at);
    EXPECT_NE(line.find("127.0.0.1:" + std::to_string(evil.socket().port())), std::string::npos)
        << "the player's row stays whole: " << line;

    wire::Client asker(port, 4105);
    // Unquoted, a control byte parts words; quoted, it stays in the word echoed back.
    wire::Status s = asker.getStatus("\"ch\x1b[1mallenge\"");
    ASSERT_TRUE(s.answered);
    EXPECT_EQ(wire::InfoValue(s.info, "challenge"), "ch[1mallenge");
    const std::regex row("-?[0-9]+ [0-9]+ \"[^\"\\x01-\\x1f\\x7f]*\"");
    ASSERT_EQ(s.players.size(), 2u) << "one line each for the two players";
    for (const std::string &p : s.players) EXPECT_TRUE(std::regex_match(p, row)) << p;

    std::ifstream in(dir.path() + "/basevz/kconsole.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(evilLine), std::string::npos) << "the log has the name, cleaned";
    const std::string console = server.output();
    for (const std::string &all : {console, log}) {
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos);
        EXPECT_EQ(all.find('\r'), std::string::npos);
        EXPECT_EQ(all.find("\n999 0 fake"), std::string::npos) << all;
    }
    SCOPED_TRACE("afterwards");
    SecondPlayerIsServed();
    EXPECT_TRUE(evil.waitForSnapshots(3, 5000));
}

}   // namespace
