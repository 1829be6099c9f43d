// Downloads: the name rules, block framing and acknowledgement, refusals, the count of
// downloading clients and how many blocks a message carries.
#include "loopback_client.h"
#include "filesystem/filesystem.h"
#include "zipwriter.h"

namespace {

// Bytes as varied as compressed data (they take as much room in a message).
std::string Noise(size_t size, unsigned seed) {
    // The same seed gives the same bytes on every run, so an archive can be built once and
    // compared with what arrives.
    std::string s(size, 0);
    for (size_t i = 0; i < size; i++) {
        // The product wraps modulo 2^32. The low bits of such a generator repeat after a few
        // steps, so the byte is taken from bit 16 up.
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

// An archive of exactly size bytes (its comment fills it up) holding member.
std::string ArchiveOfSize(const std::string &member, size_t size, unsigned seed) {
    zipwriter::ZipWriter zip;
    zip.addStored(member, Noise(64, seed));
    // The size with an empty comment: each comment byte then adds exactly one byte to the archive.
    // The wanted size must not be below this, or the subtraction wraps, and a zip comment holds at
    // most 65535 bytes.
    size_t bare = zip.build().size();
    zip.setComment(Noise(size - bare, seed + 1));
    std::string bytes = zip.build();
    if (bytes.size() != size) abort();   // a fixture that misses its size is a broken test
    return bytes;
}

// Each test starts with a running level and one connected client that has its gamestate and no
// download open. Tests drive the server through client commands or by setting the fields of the
// slot directly.
struct Downloads : ::testing::Test {
    TempDir dir;
    SvLoopClient client;
    // On the search path from the start of the level, and used by it: the archives the
    // server offers. "unused" is on the search path too, but nothing of it is read.
    std::string extra = ArchiveOfSize("models/extra.md3", 4096, 1);
    // 49152 bytes are 24 blocks of 2048, three windows of 8, so neither the read-ahead nor a
    // single message reaches the end of the file.
    std::string big = ArchiveOfSize("models/big.md3", 8 * 2048 * 3, 2);
    std::string unused = ArchiveOfSize("models/unused.md3", 3000, 3);
    void SetUp() override {
        dir.write("basevz/extra.pkx", extra);
        dir.write("basevz/big.pkx", big);
        dir.write("basevz/unused.pkx", unused);
        // The archives must be on disk before this: one written later is not on the search path
        // and is refused, as basevz/loose.pkx shows below.
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
        // Reading a member is what makes its archive count as used. Without this, extra.pkx and
        // big.pkx would be refused just as unused.pkx is.
        for (const char *member : {"models/extra.md3", "models/big.md3"}) {
            void *buffer = nullptr;
            ASSERT_GT(FS_ReadFile(member, &buffer), 0) << member;
            FS_FreeFile(buffer);
        }
        Cvar_ForceSet("sv_pure", "0");
        ASSERT_TRUE(client.Connect("\\name\\Loader"));
        client.Send({}, {});
        client.Pump();
        ASSERT_TRUE(client.gotGamestate);
    }
    sv_client_t *Slot() { return &svs.clients[0]; }
    // Frames and acknowledgements until the end block is acknowledged.
    std::string Fetch(int maxRounds = 40) {
        // Gives the whole file, "refused: " with the server's reason, or, when the rounds run out,
        // whatever came so far, so a stalled download fails the caller's comparison instead of
        // hanging.
        std::string data;
        for (int round = 0; round < maxRounds; round++) {
            SvTest_Frames(1);
            // The client's list keeps the blocks of earlier rounds, so only those added by this
            // Pump are handled.
            size_t seen = client.downloads.size();
            client.Pump();
            for (size_t i = seen; i < client.downloads.size(); i++) {
                const SvDownloadBlock &b = client.downloads[i];
                // A refusal comes as block 0 with a negative size and the reason as its data. It
                // is not acknowledged.
                if (b.block == 0 && b.size < 0) return "refused: " + b.data;
                // A block counts only where the data so far ends: block 1 needs 2048 bytes
                // collected. Block 0 sent again at that point is not added twice.
                if ((int)data.size() == b.block * MAX_DOWNLOAD_BLKSIZE) data += b.data;
                client.Send({"nextdl " + std::to_string(b.block)}, {});
                // The empty end block is acknowledged before returning, since that acknowledgement
                // is what lets the server close the download and clear dlName.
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
    // Only the form of the name is judged here, not whether the file exists. The extension passes
    // in all lower or all upper case but not mixed, and a parent step, a drive colon or a leading
    // slash of either kind is refused.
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
    client.Send({"download basevz/extra.pkx"}, {});
    // The count rises when the command is handled, before any frame has sent a block.
    EXPECT_EQ(sv_clientDownloadFile->integer, 1);
    std::string got = Fetch();
    EXPECT_EQ(got, extra);
    // 4096 bytes fill blocks 0 and 1 exactly, so block 2 comes empty to mark the end. The size
    // sent with block 0 is that of the whole file, not of the block.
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
    // A file of the wrong type and a missing one get the same text, while pak0.pkx has its own
    // answer. Each text repeats the name as the client asked for it.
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
    client.Send({"download basevz/extra.pkx"}, {});
    SvTest_Frames(1);
    // Block 0 is the one awaiting acknowledgement, so 3 is out of order. The server drops the
    // client, and the download count must fall with it.
    client.Send({"nextdl 3"}, {});
    EXPECT_EQ(Slot()->state, CS_ZOMBIE);
    EXPECT_EQ(sv_clientDownloadFile->integer, 0);
}

TEST_F(Downloads, BlocksPerMessageFollowTheRate) {
    Cvar_ForceSet("sv_lanForceRate", "0");
    struct Case {
        int rate;
        int blocks;
    };
    // At 50 ms a snapshot, 25000 bytes a second allow 1250 bytes, rounded up to one block of 2048;
    // 90000 allow 4500, rounded up to three.
    const Case cases[] = {{25000, 1}, {90000, 3}};
    for (const Case &c : cases) {
        Slot()->rate = c.rate;
        Slot()->snapInterval = 50;
        // Ending the previous case's download first makes the blocks count from zero again. The
        // name is set afterwards because ending a download clears it.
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

// Backslashes become slashes, then empty and "." steps and a trailing slash drop out. A dot that
// begins a longer step stays, as in .hidden.
TEST_F(Downloads, NamesAreComparedInOneSpelling) {
    struct Case {
        const char *name, *normal;
    } cases[] = {
        {"basevz/extra.pkx", "basevz/extra.pkx"},
        {"./basevz/extra.pkx", "basevz/extra.pkx"},
        {"basevz//extra.pkx", "basevz/extra.pkx"},
        {"basevz\\extra.pkx", "basevz/extra.pkx"},
        {"basevz/./.\\extra.pkx", "basevz/extra.pkx"},
        {"basevz/extra.pkx/", "basevz/extra.pkx"},
        {".hidden/x.pkx", ".hidden/x.pkx"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[MAX_KPATH];
        SV_NormaliseDownloadName(c.name, out, sizeof(out));
        EXPECT_STREQ(out, c.normal) << c.name;
    }
}

// Only the archives the level uses are offered, in any spelling of their names; nothing
// else below a root is, archive or not.
TEST_F(Downloads, OnlyArchivesOfTheSearchPathInUseAreOffered) {
    // None of these three may be offered: the first lies outside the game directory, the second
    // has a valid name but is not on the search path, and the third is refused by name in any
    // spelling.
    dir.write("private/secrets.pkx", "the secret");
    dir.write("basevz/loose.pkx", "written after start-up");
    dir.write("basevz/pak0.pkx", "stock");
    struct Case {
        std::string name, refusal;   // no refusal: the archive comes whole
    } cases[] = {
        {"basevz/extra.pkx", ""},
        {"BASEVZ/Extra.PKX", ""},
        {"./basevz/extra.pkx", ""},
        {"basevz//extra.pkx", ""},
        {"basevz\\extra.pkx", ""},
        {"private/secrets.pkx", "File \"private/secrets.pkx\" not found on server for autodownloading.\n"},
        {"basevz/loose.pkx", "File \"basevz/loose.pkx\" not found on server for autodownloading.\n"},
        {"basevz/unused.pkx", "File \"basevz/unused.pkx\" not found on server for autodownloading.\n"},
        {"basevz\\unused.pkx", "File \"basevz\\unused.pkx\" not found on server for autodownloading.\n"},
        {"./basevz/pak0.pkx", "Cannot autodownload Kelvar pkx file \"./basevz/pak0.pkx\""},
        {"basevz//pak0.pkx", "Cannot autodownload Kelvar pkx file \"basevz//pak0.pkx\""},
        {"basevz\\pak0.pkx", "Cannot autodownload Kelvar pkx file \"basevz\\pak0.pkx\""},
    };
    for (const auto &c : cases) {
        client.downloads.clear();
        client.Send({"download \"" + c.name + "\""}, {});
        std::string got = Fetch();
        // A refusal quotes the spelling the client sent, not the normalised one.
        if (c.refusal.empty())
            EXPECT_EQ(got, extra) << c.name;
        else
            EXPECT_EQ(got, "refused: " + c.refusal) << c.name;
        EXPECT_STREQ(Slot()->dlName, "") << c.name;
    }
}

TEST_F(Downloads, BlocksOfAMessageFitTheRoomLeftInIt) {
    Cvar_ForceSet("sv_lanForceRate", "0");
    // Rate 25000 and one snapshot a second ask for 13 blocks: the whole window of 8.
    Slot()->rate = 25000;
    Slot()->snapInterval = 1000;
    K_strncpyz(Slot()->dlName, "basevz/big.pkx", sizeof(Slot()->dlName));
    static byte buffer[MAX_MSGLEN];
    // One message is nearly empty and one already holds 9000 bytes. In both, the room left must be
    // what stops the blocks, before the window of 8 does.
    for (int used : {4, 9000}) {
        SV_EndDownload(Slot());
        K_strncpyz(Slot()->dlName, "basevz/big.pkx", sizeof(Slot()->dlName));
        msg_t msg;
        MSG_InitBuffer(&msg, buffer, sizeof(buffer));
        // An overflow then sets the flag checked below instead of raising an error.
        msg.overflowok = 1;
        for (int i = 0; i < used; i++) MSG_WriteByte(&msg, svc_nop);
        int before = msg.size;
        SV_WriteDownloadBlocks(Slot(), &msg);
        EXPECT_FALSE(msg.overflowed) << used;
        EXPECT_LE(msg.size, MAX_CHANNEL_MESSAGE - 2) << used;
        EXPECT_GE(Slot()->dlSendBlock, 1) << used;
        EXPECT_LT(Slot()->dlSendBlock, MAX_DOWNLOAD_WINDOW) << used;
        // What was sent is what the message holds: the blocks read back whole.
        MSG_WriteByte(&msg, svc_EOF);
        // The copy shares the buffer but has its own read position, which must go back to the
        // start in both bytes and bits.
        msg_t in = msg;
        in.readpos = 0;
        in.bitpos = 0;
        for (int i = 0; i < used; i++) ASSERT_EQ(MSG_ReadByte(&in), svc_nop);
        // Each block is the command byte, its number, the file's size in block 0 only, its length
        // and its bytes.
        for (int b = 0; b < Slot()->dlSendBlock; b++) {
            ASSERT_EQ(MSG_ReadByte(&in), svc_download) << used << " block " << b;
            ASSERT_EQ(MSG_ReadShort(&in), b);
            if (b == 0) {
                EXPECT_EQ(MSG_ReadLong(&in), (int)big.size());
            }
            ASSERT_EQ(MSG_ReadShort(&in), MAX_DOWNLOAD_BLKSIZE);
            // Archive bytes may be negative as char, while the reader gives 0 to 255, hence the
            // cast.
            for (int i = 0; i < MAX_DOWNLOAD_BLKSIZE; i++)
                ASSERT_EQ(MSG_ReadByte(&in), (byte)big[b * MAX_DOWNLOAD_BLKSIZE + i]) << b << " " << i;
        }
        // The end mark right after the last counted block shows that no part of a block that did
        // not fit was left behind.
        EXPECT_EQ(MSG_ReadByte(&in), svc_EOF) << used;
        EXPECT_GT(msg.size, before);
    }
}

}   // namespace
