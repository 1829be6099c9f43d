// Downloads from a real bromak process through the outside wire client: what is offered
// (only the archives of the search path the level uses, in whatever spelling a name is
// asked), and how fast it comes (the client's rate, blocks that fit their message).
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_client.h"
#include "tests/support/temp_dir.h"
#include "map_writer.h"
#include "tests/server/box_level.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Bytes as varied as compressed archive data: they take as much room in a message.
std::string Noise(size_t size, unsigned seed) {
    std::string s(size, 0);
    for (size_t i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

struct DownloadsOnTheWire : ::testing::Test {
    TempDir dir;
    wire::ServerProcess server;
    uint16_t port = 0;
    std::string level;   // the archive the map is loaded from: the level uses it

    // basevz/level.pkx holds the map (and noise of the given size); basevz/unused.pkx is
    // on the search path, but nothing is read from it.
    void Start(size_t noise, std::vector<std::string> extra = {}) {
        wire::PrepareGameDirectory(dir.path(), {wire::TestModulePath(), CompanionPath()});
        std::vector<uint8_t> map = BoxMap();
        zipwriter::ZipWriter zip;
        zip.addStored("maps/box.bsp", std::string(map.begin(), map.end()));
        zip.addStored("models/noise.md3", Noise(noise, 7));
        level = zip.build();
        dir.write("basevz/level.pkx", level);
        zipwriter::ZipWriter other;
        other.addStored("models/unused.md3", Noise(3000, 8));
        dir.write("basevz/unused.pkx", other.build());
        dir.write("private/secrets.pkx", "the secret");
        dir.write("basevz/pak0.pkx", "stock");

        std::vector<std::string> a = wire::DedicatedArgs(dir.path(), wire::FreeUdpPort(), "box");
        std::vector<std::string> settings = {"+set", "sv_pure", "0", "+set", "sv_master1", "", "+set",
                                             "sv_allowDownload", "1"};
        a.insert(a.begin(), settings.begin(), settings.end());
        a.insert(a.begin(), extra.begin(), extra.end());
        ASSERT_TRUE(server.start(dir.path(), a));
        port = server.boundPort(10000);
        ASSERT_NE(port, 0) << server.output();
        ASSERT_TRUE(server.waitForOutput("fixture: spawn point", 10000)) << server.output();
    }

    // A client with its own rate and snapshot rate, in the game.
    void Enter(wire::Client &c, const std::string &name, int rate = 25000, int snaps = 20) {
        std::string info = wire::Client::DefaultUserinfo(name);
        wire::InfoSet(&info, "rate", std::to_string(rate));
        wire::InfoSet(&info, "snaps", std::to_string(snaps));
        wire::ConnectResult r = c.handshake(info);
        ASSERT_TRUE(r.accepted) << r.reply << server.output();
        ASSERT_TRUE(c.enterGame(8000)) << server.output();
    }

    // The level runs on: a player who comes now gets snapshots.
    void SecondPlayerIsServed() {
        wire::Client late(port, 5151);
        Enter(late, "late");
        EXPECT_TRUE(late.waitForSnapshots(5, 5000)) << server.output();
        EXPECT_EQ(late.badSnapshots(), 0);
    }
};

// The name goes in quotes: "//" would otherwise start a comment for the command reader.
std::string Quoted(const std::string &name) { return "\"" + name + "\""; }

TEST_F(DownloadsOnTheWire, OnlyArchivesTheLevelUsesAreOfferedInAnySpelling) {
    Start(1000);
    wire::Client c(port, 4001);
    Enter(c, "fetcher");
    struct Case {
        const char *name;
        const char *refusal;   // a part of the refusal; null: the archive comes whole
    } cases[] = {
        {"basevz/level.pkx", nullptr},
        {"./basevz/level.pkx", nullptr},
        {"basevz\\level.pkx", nullptr},
        {"private/secrets.pkx", "not found on server"},
        {"basevz/unused.pkx", "not found on server"},
        {"basevz\\unused.pkx", "not found on server"},
        {"./basevz/pak0.pkx", "Cannot autodownload Kelvar pkx file"},
        {"basevz//pak0.pkx", "Cannot autodownload Kelvar pkx file"},
        {"basevz/./pak0.pkx", "Cannot autodownload Kelvar pkx file"},
    };
    for (const Case &k : cases) {
        wire::Download d = c.download(Quoted(k.name), 10000);
        if (!k.refusal) {
            ASSERT_TRUE(d.done) << k.name << ": " << d.refusal << server.output();
            EXPECT_EQ(std::string(d.data.begin(), d.data.end()), level) << k.name;
        } else {
            ASSERT_TRUE(d.refused) << k.name << " came: " << d.data.size() << " bytes\n" << server.output();
            EXPECT_NE(d.refusal.find(k.refusal), std::string::npos) << k.name << ": " << d.refusal;
            EXPECT_TRUE(d.data.empty()) << k.name;
        }
    }
    EXPECT_EQ(server.output().find("the secret"), std::string::npos);
    SecondPlayerIsServed();
    EXPECT_TRUE(c.waitForSnapshots(3, 5000)) << "the first player is still served";
}

// A rate-1000 client gets about 1000 bytes a second while it downloads, not the file.
TEST_F(DownloadsOnTheWire, TheClientsRateHoldsWhileItDownloads) {
    Start(300000, {"+set", "sv_lanForceRate", "0"});
    wire::Client slow(port, 4002);
    Enter(slow, "slow", 1000, 20);
    auto begin = std::chrono::steady_clock::now();
    wire::Download d = slow.download(Quoted("basevz/level.pkx"), 5000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_FALSE(d.refused) << d.refusal;
    EXPECT_FALSE(d.done) << "the whole archive came in " << seconds << " s";
    EXPECT_GE(d.data.size(), 2048u) << "the download runs";
    // The first block goes at once; after it the rate paces every byte sent.
    EXPECT_LE((double)d.data.size(), 3 * 2048 + 1000 * seconds) << d.data.size() << " bytes in " << seconds << " s";
    SecondPlayerIsServed();
}

// Rate 25000 and one snapshot a second ask for more blocks than a message holds: those
// that fit go, the rest follow, and the download ends.
TEST_F(DownloadsOnTheWire, BlocksFitTheirMessageAndTheDownloadEnds) {
    Start(40000, {"+set", "sv_lanForceRate", "0"});
    wire::Client c(port, 4003);
    Enter(c, "patient", 25000, 1);
    wire::Download d = c.download(Quoted("basevz/level.pkx"), 40000);
    ASSERT_TRUE(d.done) << d.data.size() << " of " << level.size() << " bytes\n" << server.output();
    EXPECT_EQ(std::string(d.data.begin(), d.data.end()), level);
    EXPECT_EQ(server.output().find("msg overflowed"), std::string::npos) << server.output();
    SecondPlayerIsServed();
}

}   // namespace
