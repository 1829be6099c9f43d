// Downloads: the name rules, block framing and acknowledgement, refusals, the count of
// downloading clients and how many blocks a message carries.
#include "loopback_client.h"

namespace {

struct Downloads : ::testing::Test {
    TempDir dir;
    SvLoopClient client;
    void SetUp() override {
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
        Cvar_ForceSet("sv_pure", "0");
        ASSERT_TRUE(client.Connect("\\name\\Loader"));
        client.Send({}, {});
        client.Pump();
        ASSERT_TRUE(client.gotGamestate);
    }
    sv_client_t *Slot() { return &svs.clients[0]; }
    // Frames and acknowledgements until the end block is acknowledged.
    std::string Fetch(int maxRounds = 40) {
        std::string data;
        for (int round = 0; round < maxRounds; round++) {
            SvTest_Frames(1);
            size_t seen = client.downloads.size();
            client.Pump();
            for (size_t i = seen; i < client.downloads.size(); i++) {
                const SvDownloadBlock &b = client.downloads[i];
                if (b.block == 0 && b.size < 0) return "refused: " + b.data;
                if ((int)data.size() == b.block * MAX_DOWNLOAD_BLKSIZE) data += b.data;
                client.Send({"nextdl " + std::to_string(b.block)}, {});
                if (b.data.empty()) return data;
            }
        }
        return data;
    }
};

TEST_F(Downloads, NamesMustBeArchivesBelowTheBaseDirectories) {
    struct Case {
        const char *name;
        int allowed;
    };
    const Case cases[] = {
        {"basevz/maps.pkx", 1},
        {"basevz/MAPS.PKX", 1},
        {"x.Pkx", 0},
        {"../x.pkx", 0},
        {"basevz/../../x.pkx", 0},
        {"a:b.pkx", 0},
        {"/x.pkx", 0},
        {"\\x.pkx", 0},
        {"x.txt", 0},
        {".pkx", 1},
        {"pkx", 0},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(SV_DownloadNameIsAllowed(c.name), c.allowed) << c.name;
}

TEST_F(Downloads, FileOfTwoBlocksEndsWithAnEmptyBlock) {
    std::string contents(4096, 0);
    for (int i = 0; i < 4096; i++) contents[i] = (char)(i * 7);
    dir.write("basevz/extra.pkx", contents);
    client.Send({"download basevz/extra.pkx"}, {});
    EXPECT_EQ(sv_clientDownloadFile->integer, 1);
    std::string got = Fetch();
    EXPECT_EQ(got, contents);
    ASSERT_GE(client.downloads.size(), 3u);
    EXPECT_EQ(client.downloads[0].block, 0);
    EXPECT_EQ(client.downloads[0].size, 4096);
    EXPECT_EQ(client.downloads[0].data.size(), 2048u);
    EXPECT_EQ(client.downloads[2].block, 2);
    EXPECT_EQ(client.downloads[2].data.size(), 0u);
    EXPECT_STREQ(Slot()->dlName, "");
    EXPECT_EQ(sv_clientDownloadFile->integer, 0);
}

TEST_F(Downloads, RefusalsSayWhyAndLowerTheDownloadCount) {
    dir.write("basevz/pak0.pkx", "stock");
    dir.write("basevz/notes.txt", "text");
    struct Case {
        std::string name, text;
        int allow;
    };
    const Case cases[] = {
        {"basevz/notes.txt", "File \"basevz/notes.txt\" not found on server for autodownloading.\n", 1},
        {"basevz/missing.pkx", "File \"basevz/missing.pkx\" not found on server for autodownloading.\n", 1},
        {"basevz/pak0.pkx", "Cannot autodownload Kelvar pkx file \"basevz/pak0.pkx\"", 1},
        {"basevz/other.pkx",
         "Could not download \"basevz/other.pkx\" because autodownloading is disabled on the server.\n\nThe server "
         "you are connecting to is not a pure server, set autodownload to No in your settings and you might be able "
         "to join the game anyway.\n",
         0},
    };
    for (const Case &c : cases) {
        Cvar_ForceSet("sv_allowDownload", c.allow ? "1" : "0");
        client.Send({"download " + c.name}, {});
        EXPECT_EQ(Fetch(3), "refused: " + c.text) << c.name;
        EXPECT_EQ(sv_clientDownloadFile->integer, 0) << c.name << ": a refused request leaves no count";
    }
}

TEST_F(Downloads, WrongAcknowledgementBreaksTheDownload) {
    dir.write("basevz/extra.pkx", std::string(5000, 'x'));
    client.Send({"download basevz/extra.pkx"}, {});
    SvTest_Frames(1);
    client.Send({"nextdl 3"}, {});
    EXPECT_EQ(Slot()->state, CS_ZOMBIE);
    EXPECT_EQ(sv_clientDownloadFile->integer, 0);
}

TEST_F(Downloads, BlocksPerMessageFollowTheRate) {
    Cvar_ForceSet("sv_lanForceRate", "0");
    dir.write("basevz/big.pkx", std::string(8 * 2048 * 3, 'y'));
    struct Case {
        int rate;
        int blocks;
    };
    const Case cases[] = {{25000, 1}, {90000, 3}};
    for (const Case &c : cases) {
        Slot()->rate = c.rate;
        Slot()->snapInterval = 50;
        SV_EndDownload(Slot());
        K_strncpyz(Slot()->dlName, "basevz/big.pkx", sizeof(Slot()->dlName));
        static byte buffer[MAX_MSGLEN];
        msg_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        SV_WriteDownloadBlocks(Slot(), &msg);
        EXPECT_EQ(Slot()->dlSendBlock, c.blocks) << c.rate;
        EXPECT_EQ(Slot()->dlReadBlock, MAX_DOWNLOAD_WINDOW) << "the window is read ahead";
    }
}

}   // namespace
