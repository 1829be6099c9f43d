// The zip reader against archives built by the zip writer, well-formed and damaged.
#include "filesystem/zip.h"
#include "core/core.h"
#include "tools/zipwriter/zipwriter.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zipwriter::EntryOptions;
using zipwriter::Layout;
using zipwriter::Method;
using zipwriter::ZipWriter;

namespace {

// The fixture puts the engine's zone memory in place before a test body runs and gives each test
// its own directory for the archives it writes. GoogleTest builds a new fixture object per test,
// so files of one test do not meet those of another.
class ZipReader : public ::testing::Test {
protected:
    void SetUp() override { FsTestStartMemory(); }
    std::string Write(const std::string &name, const std::string &bytes) { return dir.write(name, bytes); }
    TempDir dir;

    // The zones belong to the process while fixtures come and go, so the static flag lets the
    // first test set them up and the later ones pass through. The flag is not guarded by a lock in
    // shared use; tests run one after another here.
    static void FsTestStartMemory() {
        static bool started = false;
        if (!started) {
            Z_InitSmallZone();
            Z_InitMainZone();
            started = true;
        }
    }
};

// The result depends on n and seed alone, so a test can call this again with the same arguments to
// get the expected bytes instead of keeping them. With one seed, a shorter pattern is a prefix of
// a longer one.
std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned v = seed;
    for (size_t i = 0; i < n; i++) {
        // The unsigned product wraps by definition. The character comes from the upper half
        // because the low bits of such a generator repeat quickly. For seed 1, v becomes
        // 1103527590, v >> 16 is 16838, and 16838 % 18 is 8, the space.
        v = v * 1103515245u + 12345u;
        // Text-like so that deflate has something to do, with some noise.
        s[i] = static_cast<char>("abcdefgh ijklmnop\n"[(v >> 16) % 18]);
    }
    return s;
}

// Opens the entry at index and reads it whole with reads of the given piece size.
std::string ReadEntry(zip_archive_t *a, int index, int piece, int *lastResult) {
    // Starting over from the first entry makes index absolute, wherever an earlier call left the
    // archive.
    EXPECT_EQ(Zip_FirstFile(a), ZIP_OK);
    for (int i = 0; i < index; i++) EXPECT_EQ(Zip_NextFile(a), ZIP_OK);
    EXPECT_EQ(Zip_OpenCurrent(a), ZIP_OK);
    std::string out;
    std::vector<char> buf(piece);
    // The last result is kept outside the loop because it tells a normal end (0) from an error
    // (negative), which the returned bytes alone cannot show.
    int r;
    while ((r = Zip_ReadCurrent(a, buf.data(), piece)) > 0) out.append(buf.data(), r);
    *lastResult = r;
    EXPECT_EQ(Zip_CloseCurrent(a), ZIP_OK);
    return out;
}

}   // namespace

TEST_F(ZipReader, ReadsStoredDeflatedAndDescriptorEntriesInAnyPieceSize) {
    ZipWriter w;
    std::string big = Pattern(200000), small = "hello world";
    w.addStored("stored.txt", small);
    w.add("deflated.bin", big);
    EntryOptions descriptor;
    descriptor.dataDescriptor = true;
    w.add("descriptor.bin", big, descriptor);
    std::string path = Write("a.pkx", w.build());

    zip_archive_t *a = Zip_OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    // The start value of -1 means that the 0 expected below has to come from the call.
    int count = 0, commentLength = -1;
    EXPECT_EQ(Zip_GlobalInfo(a, &count, &commentLength), ZIP_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(commentLength, 0);

    struct Case {
        int index;
        int piece;
        const std::string *expect;
    };
    // Piece sizes go from one byte to more than the entry holds. 65536 * 3 is 196608, short of
    // 200000, so that case needs at least two reads; 7 does not divide 200000 and leaves 3 bytes
    // over; 300000 asks for more than there is.
    const Case cases[] = {{0, 1, &small},       {0, 4096, &small}, {1, 1, &big},
                          {1, 65536 * 3, &big}, {2, 7, &big},      {2, 300000, &big}};
    for (const Case &c : cases) {
        int last = 1;
        EXPECT_EQ(ReadEntry(a, c.index, c.piece, &last), *c.expect) << "entry " << c.index << " piece " << c.piece;
        EXPECT_EQ(last, 0);
    }
    EXPECT_EQ(Zip_FirstFile(a), ZIP_OK);
    EXPECT_EQ(Zip_NextFile(a), ZIP_OK);
    EXPECT_EQ(Zip_NextFile(a), ZIP_OK);
    EXPECT_EQ(Zip_NextFile(a), ZIP_END_OF_LIST);
    EXPECT_EQ(Zip_CloseArchive(a), ZIP_OK);
}

TEST_F(ZipReader, InformationNamesPositionsAndTell) {
    ZipWriter w;
    w.add("first/Name.TXT", Pattern(1000));
    w.add("second", Pattern(500, 2));
    std::string path = Write("b.pkx", w.build());
    zip_archive_t *a = Zip_OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Zip_FirstFile(a), ZIP_OK);
    zip_file_info_t info;
    char name[256];
    ASSERT_EQ(Zip_CurrentFileInfo(a, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
    EXPECT_STREQ(name, "first/Name.TXT");
    EXPECT_EQ(info.uncompressedSize, 1000);
    // 8 is the zip format's number for deflate, which the writer uses when no options are given.
    EXPECT_EQ(info.method, 8);
    EXPECT_EQ(static_cast<uint32_t>(info.crc), zipwriter::Crc32(Pattern(1000)));
    // The test sets no date, so these four values are the writer's own defaults and must change
    // along with them.
    EXPECT_EQ(info.hours, 12);
    EXPECT_EQ(info.year, 2025);
    EXPECT_EQ(info.month, 0);
    EXPECT_EQ(info.dayOfMonth, 1);

    unsigned int firstPosition = 0;
    // The position has to be taken while the first entry is current. Setting it after moving on
    // must bring that entry's information back without a new Zip_FirstFile.
    ASSERT_EQ(Zip_GetFilePosition(a, &firstPosition), ZIP_OK);
    ASSERT_EQ(Zip_NextFile(a), ZIP_OK);
    ASSERT_EQ(Zip_CurrentFileInfo(a, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
    EXPECT_STREQ(name, "second");
    ASSERT_EQ(Zip_SetFilePosition(a, firstPosition), ZIP_OK);
    ASSERT_EQ(Zip_CurrentFileInfo(a, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
    EXPECT_STREQ(name, "first/Name.TXT");

    ASSERT_EQ(Zip_OpenCurrent(a), ZIP_OK);
    char buf[100];
    // Reading 100 of the 1000 bytes leaves the entry unfinished, so the close below also covers
    // giving up halfway. The tell value counts uncompressed bytes handed out.
    EXPECT_EQ(Zip_ReadCurrent(a, buf, 100), 100);
    EXPECT_EQ(Zip_TellCurrent(a), 100);
    EXPECT_EQ(Zip_CloseCurrent(a), ZIP_OK);
    // With no entry open, tell, read and a second close must each answer with an error code.
    EXPECT_EQ(Zip_TellCurrent(a), ZIP_PARAM_ERROR);
    EXPECT_EQ(Zip_ReadCurrent(a, buf, 1), ZIP_PARAM_ERROR);
    EXPECT_EQ(Zip_CloseCurrent(a), ZIP_PARAM_ERROR);
    Zip_CloseArchive(a);
    EXPECT_EQ(Zip_CloseArchive(nullptr), ZIP_PARAM_ERROR);
    EXPECT_EQ(Zip_GlobalInfo(nullptr, nullptr, nullptr), ZIP_PARAM_ERROR);
}

TEST_F(ZipReader, NameAsLongAsTheBufferIsCutWithoutTerminator) {
    ZipWriter w;
    w.add(std::string(300, 'n'), "x");
    std::string path = Write("long.pkx", w.build());
    zip_archive_t *a = Zip_OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Zip_FirstFile(a), ZIP_OK);
    char name[20];
    // The fill makes a stray write visible: the reader is told of 16 bytes, so name[16] must still
    // be '#' afterwards.
    memset(name, '#', sizeof(name));
    ASSERT_EQ(Zip_CurrentFileInfo(a, nullptr, name, 16, nullptr, 0, nullptr, 0), ZIP_OK);
    // The explicit length is needed because the 16 bytes hold no terminator; a plain C string read
    // would run on into the fill.
    EXPECT_EQ(std::string(name, 16), std::string(16, 'n'));
    EXPECT_EQ(name[16], '#');   // the reader writes no more than it was given
    Zip_CloseArchive(a);
}

TEST_F(ZipReader, CommentsUpToTheSearchLimitAndPrependedBytes) {
    struct Case {
        size_t comment;
        size_t prefix;
        bool opens;
    };
    // The end record is 22 bytes without its comment. A comment of 65513 bytes makes record and
    // comment 65535 bytes together and still opens; one byte more does not, although the format's
    // 16-bit length allows it. The 70000-byte prefix shows that bytes in front do not count
    // towards this limit.
    const Case cases[] = {{10000, 0, true},  {65535 - 22, 0, true}, {65535 - 21, 0, false},
                          {65535, 0, false}, {0, 5000, true},       {300, 70000, true}};
    for (const Case &c : cases) {
        ZipWriter w;
        w.add("e.txt", Pattern(3000));
        w.setComment(std::string(c.comment, 'c'));
        w.setPrefix(std::string(c.prefix, 'p'));
        std::string path = Write("c.pkx", w.build());
        zip_archive_t *a = Zip_OpenArchive(path.c_str());
        EXPECT_EQ(a != nullptr, c.opens) << "comment " << c.comment << " prefix " << c.prefix;
        if (!a) continue;
        int last = 1;
        // Opening proves just that the end record was found; reading the entry proves that its
        // data is also located correctly behind a prefix.
        EXPECT_EQ(ReadEntry(a, 0, 1000, &last), Pattern(3000));
        Zip_CloseArchive(a);
    }
}

TEST_F(ZipReader, FortyThousandEntriesAreAllListed) {
    ZipWriter w;
    // 40000 is above 32767 but fits the format's unsigned 16-bit count. Taken as a signed 16-bit
    // number it would turn into -25536.
    for (int i = 0; i < 40000; i++) w.addStored("f" + std::to_string(i), "");
    std::string path = Write("many.pkx", w.build());
    zip_archive_t *a = Zip_OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    int count = 0;
    Zip_GlobalInfo(a, &count, nullptr);
    EXPECT_EQ(count, 40000);
    int seen = 0;
    char name[32];
    // The loop stops at any result other than ZIP_OK, so an early error shows up as a low seen
    // count after it. Names are compared with seen to check order as well as number.
    for (int r = Zip_FirstFile(a); r == ZIP_OK; r = Zip_NextFile(a)) {
        ASSERT_EQ(Zip_CurrentFileInfo(a, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
        ASSERT_EQ(std::string(name), "f" + std::to_string(seen));
        seen++;
    }
    EXPECT_EQ(seen, 40000);
    Zip_CloseArchive(a);
}

TEST_F(ZipReader, ReopenedReaderHasItsOwnPosition) {
    ZipWriter w;
    w.add("one", Pattern(100000, 1));
    w.add("two", Pattern(100000, 2));
    std::string path = Write("r.pkx", w.build());
    zip_archive_t *a = Zip_OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(Zip_FirstFile(a), ZIP_OK);
    // The second reader is made while the first stands on "one". Moving the first on to "two" must
    // then leave the second where it was.
    zip_archive_t *b = Zip_ReopenArchive(path.c_str(), a);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Zip_NextFile(a), ZIP_OK);
    ASSERT_EQ(Zip_OpenCurrent(a), ZIP_OK);
    ASSERT_EQ(Zip_OpenCurrent(b), ZIP_OK);
    // Interleaved reads of two entries through two states on one file.
    std::string ra, rb;
    char buf[777];
    for (;;) {
        int na = Zip_ReadCurrent(a, buf, sizeof(buf));
        if (na > 0) ra.append(buf, na);
        int nb = Zip_ReadCurrent(b, buf, sizeof(buf));
        if (nb > 0) rb.append(buf, nb);
        // One entry may finish before the other; its reader is then simply asked again until both
        // have nothing more to give.
        if (na <= 0 && nb <= 0) break;
    }
    EXPECT_EQ(ra, Pattern(100000, 2));
    EXPECT_EQ(rb, Pattern(100000, 1));
    Zip_CloseArchive(b);
    Zip_CloseArchive(a);
    EXPECT_EQ(Zip_OpenArchive((dir.path() + "/missing.pkx").c_str()), nullptr);
}

// Damaged archives: each must end in the reader's result code, never a crash.
TEST_F(ZipReader, DamagedArchivesReportTheirResultCodes) {
    std::string data = Pattern(150000);
    ZipWriter w;
    w.add("d.bin", data);
    w.addStored("s.bin", data);
    Layout layout;
    std::string good = w.build(&layout);
    // These references point into layout, whose offsets describe good. Each case below damages a
    // fresh copy, so the offsets stay valid for it.
    const zipwriter::EntryLayout &d = layout.entries[0], &s = layout.entries[1];

    // The stage is the step at which the damage must show. Steps before it are required to
    // succeed.
    enum Stage { OPEN, OPEN_ENTRY, READ };
    struct Case {
        const char *what;
        std::string bytes;
        Stage stage;
        int entry;
        int expected;   // result of the failing stage; for OPEN, none means the archive does not open
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", "", OPEN, 0, 0});
    cases.push_back({"too short for an end record", good.substr(0, 10), OPEN, 0, 0});
    cases.push_back({"end record missing", good.substr(0, layout.endRecordOffset), OPEN, 0, 0});
    {
        std::string b = good;
        zipwriter::Put32(b, layout.endRecordOffset + 16, 0x7fff0000);   // central offset beyond the record
        cases.push_back({"bad end record offsets", b, OPEN, 0, 0});
    }
    {
        ZipWriter m;
        m.add("d.bin", data);
        m.setDiskNumbers(1, 1);
        cases.push_back({"multi-disk", m.build(), OPEN, 0, 0});
        ZipWriter n;
        n.add("d.bin", data);
        n.add("e.bin", data);
        // Two entries are written, but the end record claims one on this disk, so its two counts
        // disagree.
        n.setEntriesOnThisDisk(1);
        cases.push_back({"entries on this disk differ", n.build(), OPEN, 0, 0});
    }
    {
        std::string b = good;
        zipwriter::Put32(b, d.centralHeaderOffset, 0x12345678);
        cases.push_back({"bad central signature", b, OPEN_ENTRY, 0, ZIP_BAD_ZIPFILE});
    }
    {
        std::string b = good;
        zipwriter::Put32(b, d.localHeaderOffset, 0x12345678);
        cases.push_back({"bad local signature", b, OPEN_ENTRY, 0, ZIP_BAD_ZIPFILE});
        b = good;
        zipwriter::Put16(b, d.localHeaderOffset + 8, 0);   // method disagrees
        cases.push_back({"local method differs", b, OPEN_ENTRY, 0, ZIP_BAD_ZIPFILE});
        b = good;
        // Offset 22 of a local header is the uncompressed size; the central header keeps the true
        // value, so the two differ by one.
        zipwriter::Put32(b, d.localHeaderOffset + 22, d.uncompressedSize + 1);
        cases.push_back({"local sizes differ", b, OPEN_ENTRY, 0, ZIP_BAD_ZIPFILE});
        b = good;
        // "d.bin" has five characters, so a length of 4 contradicts the central header.
        zipwriter::Put16(b, d.localHeaderOffset + 26, 4);
        cases.push_back({"local name length differs", b, OPEN_ENTRY, 0, ZIP_BAD_ZIPFILE});
        b = good;
        // Both headers get the same number so that the mismatch tested above cannot be the reason
        // for the rejection.
        zipwriter::Put16(b, d.centralHeaderOffset + 10, 12);   // method 12 in both headers
        zipwriter::Put16(b, d.localHeaderOffset + 8, 12);
        cases.push_back({"unknown method", b, OPEN_ENTRY, 0, ZIP_BAD_ZIPFILE});
    }
    {
        std::string b = good;
        // The first 100 compressed bytes stay intact, so the entry opens and the damage is met
        // while inflating. The expected code is zlib's own, passed through by the reader.
        for (uint32_t i = d.dataOffset + 100; i < d.dataOffset + 400; i++) b[i] = static_cast<char>(0xff);
        cases.push_back({"corrupted deflate data", b, READ, 0, Z_DATA_ERROR});
    }
    {
        // The central directory and end record survive but the entry data is cut short.
        std::string head = good.substr(0, s.dataOffset + 1000);
        std::string tail = good.substr(layout.centralOffset);
        std::string b = head + tail;
        // Point the directory at its new place: the stored entry now overruns it.
        uint32_t shift = static_cast<uint32_t>(good.size() - b.size());
        // The end record has no comment, so it is the last 22 bytes, with the directory offset at
        // 16 within it. The shift equals the bytes cut out, which makes the new offset the same as
        // head.size().
        zipwriter::Put32(b, b.size() - 22 + 16, layout.centralOffset - shift);
        cases.push_back({"truncated stored entry", b, READ, 1, ZIP_ERRNO});
    }

    {
        // The deflated entry cut short: its compressed bytes run into the end of the file.
        std::string head = good.substr(0, d.dataOffset + 1000);
        std::string b = head + good.substr(layout.centralOffset);
        zipwriter::Put32(b, b.size() - 22 + 16, static_cast<uint32_t>(head.size()));
        cases.push_back({"truncated deflated entry", b, READ, 0, ZIP_ERRNO});
    }
    {
        // Sizes that disagree with the data, in entries whose local header carries none
        // (flag bit 3), so that opening cannot notice.
        ZipWriter dw;
        EntryOptions descriptor;
        descriptor.dataDescriptor = true;
        dw.add("d.bin", data, descriptor);
        descriptor.method = Method::Stored;
        dw.add("s.bin", data, descriptor);
        Layout dl;
        std::string dgood = dw.build(&dl);
        std::string b = dgood;
        // The stream still yields its 150000 bytes while the directory promises 155000. The
        // expected 0 is an ordinary end, so a caller has to compare the byte count to notice.
        zipwriter::Put32(b, dl.entries[0].centralHeaderOffset + 24, dl.entries[0].uncompressedSize + 5000);
        cases.push_back({"deflate data ends before the stated size", b, READ, 0, 0});
        b = dgood;
        // A stored entry has equal compressed and uncompressed sizes, so both fields are raised
        // together.
        zipwriter::Put32(b, dl.entries[1].centralHeaderOffset + 20, 0x40000000);
        zipwriter::Put32(b, dl.entries[1].centralHeaderOffset + 24, 0x40000000);
        cases.push_back({"stored sizes beyond the end of the file", b, READ, 1, ZIP_ERRNO});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write("damaged.pkx", c.bytes);
        zip_archive_t *a = Zip_OpenArchive(path.c_str());
        if (c.stage == OPEN) {
            EXPECT_EQ(a, nullptr);
            if (a) Zip_CloseArchive(a);
            continue;
        }
        ASSERT_NE(a, nullptr);
        int r = Zip_FirstFile(a);
        for (int i = 0; i < c.entry && r == ZIP_OK; i++) r = Zip_NextFile(a);
        if (c.stage == OPEN_ENTRY) {
            // Directory damage may already be reported by Zip_FirstFile, local header damage by
            // Zip_OpenCurrent. Keeping the first failure in r accepts either place.
            if (r == ZIP_OK) r = Zip_OpenCurrent(a);
            EXPECT_EQ(r, c.expected);
        } else {
            ASSERT_EQ(r, ZIP_OK);
            ASSERT_EQ(Zip_OpenCurrent(a), ZIP_OK);
            // The room beyond the real data covers the largest overstated deflate size, 155000 of
            // 160000 bytes, so the loop ends through the reader's result and not through a full
            // buffer.
            std::vector<char> buf(data.size() + 10000);
            int got = 0, n;
            while ((n = Zip_ReadCurrent(a, buf.data() + got, static_cast<int>(buf.size()) - got)) > 0) got += n;
            EXPECT_EQ(n, c.expected);
            // Never the whole entry as the directory states it.
            EXPECT_LT(got, a->info.uncompressedSize);
        }
        Zip_CloseArchive(a);
    }
}
