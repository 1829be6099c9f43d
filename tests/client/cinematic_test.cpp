// The RoQ player against files made by tools/roqwriter: every picture it draws equals the
// test's own reference decoder's, its audio reaches the raw-sample call, and slots, the
// clock, looping, holding, the full-screen command, video textures and damaged files
// behave as the player's contract says.
#include "client/client_local.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/client/roq_reference_decoder.h"
#include "tests/support/temp_dir.h"
#include "tools/roqwriter/roqwriter.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kStart = 100000;

class CinematicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientTest_InstallUIModule(dir.path());
        ClientTest_Start(dir.path(), 0);
        CL_StartRendererMedia();
        ClientTest_FreezeClock(kStart);
        now = kStart;
        ClientTest_RawSamples().clear();
    }
    void TearDown() override { ClientTest_ThawClock(); }

    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
        dir.write("basevz/video/" + name, std::string(bytes.begin(), bytes.end()));
        return name;
    }
    // Opens a cinematic with the clock at its start (frames are timed from the open).
    int Open(const std::string &name, int x, int y, int w, int h, int flags) {
        ClientTest_FreezeClock(kStart);
        return SCR_PlayCinematic(name.c_str(), x, y, w, h, flags);
    }
    // Moves the clock to the moment frame k is due (the picture of VQ frame k - 1 shows).
    void ClockAtFrame(int k) {
        now = kStart + (k * 100 + 2) / 3;
        ClientTest_FreezeClock(now);
    }
    // The picture the player draws now (its last Draw_StretchRaw), or none.
    std::vector<uint8_t> Drawn(int handle) {
        RecordingRenderer::Clear();
        CIN_Draw(handle);
        std::vector<RenderCall> raws = RecordingRenderer::CallsNamed("DrawStretchRaw");
        return raws.empty() ? std::vector<uint8_t>() : raws.back().pixels;
    }
    // Plays a handle frame by frame from the start and returns every new picture drawn.
    std::vector<std::vector<uint8_t>> PlayAll(int handle, int maxFrames = 2000) {
        std::vector<std::vector<uint8_t>> pictures;
        for (int k = 0; k < maxFrames; k++) {
            ClockAtFrame(k);
            int status = CIN_Run(handle);
            RecordingRenderer::Clear();
            CIN_Draw(handle);
            std::vector<RenderCall> raws = RecordingRenderer::CallsNamed("DrawStretchRaw");
            if (!raws.empty() && raws.back().i[7]) pictures.push_back(raws.back().pixels);   // dirty: a new one
            if (status != CIN_STATUS_PLAYING) break;
        }
        return pictures;
    }
    TempDir dir;
    int now = kStart;
};

double MeanError(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i += 4)
        for (int c = 0; c < 3; c++) sum += std::abs((int)a[i + c] - (int)b[i + c]);
    return sum / (3.0 * a.size() / 4);
}

std::vector<int16_t> Tone(int frames, int channels, double hz) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            s.push_back((int16_t)(9000 * std::sin(2 * M_PI * hz * i / 22050) * (c ? -1 : 1)));
    return s;
}

using CinematicPlaybackTest = CinematicTest;

// The core check: test movies of every kind play to their end, each picture equal to the
// reference decoder's, and close to the frames they were made from.
TEST_F(CinematicPlaybackTest, EveryPictureEqualsTheReferenceDecodersToTheEnd) {
    struct Movie {
        const char *name;
        std::vector<roq::Frame> frames;
        roq::EncodeOptions options;
    };
    std::vector<Movie> movies;
    {
        Movie m{"solid.roq", {}, {}};
        for (int n = 0; n < 6; n++)
            m.frames.push_back(roq::SolidFrame(32, 32, (uint8_t)(n * 50), 40, (uint8_t)(255 - n * 40)));
        movies.push_back(m);
    }
    {
        Movie m{"gradient.roq", {}, {}};
        for (int n = 0; n < 3; n++) m.frames.push_back(roq::GradientFrame(64, 48));
        movies.push_back(m);
    }
    {
        Movie m{"square.roq", {}, {}};
        for (int n = 0; n < 12; n++) m.frames.push_back(roq::MovingSquareFrame(64, 64, 4 + n * 3, 20, 16, 255, 255, 0));
        movies.push_back(m);
    }
    {
        Movie m{"scroll.roq", {}, {}};
        m.options.groups = true;
        m.options.audio = Tone(22050 / 3, 2, 440);
        m.options.stereo = true;
        for (int n = 0; n < 10; n++) m.frames.push_back(roq::ScrollingFrame(128, 64, n * 2, n, 40 + n, 16, 12));
        movies.push_back(m);
    }
    {
        Movie m{"wide.roq", {}, {}};   // 4:1: motion steps are doubled
        m.options.motionHigh = -2;
        m.options.audio = Tone(22050 / 4, 1, 220);
        for (int n = 0; n < 8; n++) m.frames.push_back(roq::ScrollingFrame(128, 32, n * 4, 0, 8, 8, 8));
        movies.push_back(m);
    }
    {
        Movie m{"shortbook.roq", {}, {}};
        m.options.shortFinalCodebook = true;
        m.options.skip = false;
        for (int n = 0; n < 4; n++) m.frames.push_back(roq::MovingSquareFrame(48, 32, n * 5, 8, 10, 0, 255, 255));
        movies.push_back(m);
    }
    for (const Movie &m : movies) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> file = roq::Encode(m.frames, m.options);
        RoqReference reference = DecodeRoqReference(file);
        ASSERT_EQ(reference.pictures.size(), m.frames.size());
        ClientTest_RawSamples().clear();
        int handle = Open(Write(m.name, file), 0, 0, 640, 480, 0);
        ASSERT_GE(handle, 0);
        std::vector<std::vector<uint8_t>> played = PlayAll(handle);
        ASSERT_EQ(played.size(), reference.pictures.size());
        for (size_t k = 0; k < played.size(); k++) {
            EXPECT_EQ(played[k], reference.pictures[k]) << "picture " << k;
            EXPECT_LT(MeanError(played[k], m.frames[k].rgba), 24.0) << "picture " << k;
        }
        std::vector<int16_t> heard;
        for (const RawSamplesCall &c : ClientTest_RawSamples()) {
            EXPECT_EQ(c.rate, 22050);
            EXPECT_EQ(c.width, 2);
            EXPECT_EQ(c.channels, 2);
            EXPECT_EQ(c.volume, 1.0f);
            heard.insert(heard.end(), c.data.begin(), c.data.end());
        }
        EXPECT_EQ(heard, reference.audio);
        EXPECT_EQ(CIN_Run(handle), CIN_STATUS_IDLE);   // finished
    }
}

TEST_F(CinematicPlaybackTest, LongAudioChunksReachTheSoundInPiecesOfAtMost16384Frames) {
    roq::Writer w;
    w.Info(16, 16);
    w.Mono(Tone(40000, 1, 300));
    w.Stereo(Tone(20000, 2, 300));
    w.Chunk(roq::kAudioStereo, std::vector<uint8_t>(7, 0x05), 0x1020);   // an odd byte is left out
    w.End();
    RoqReference reference = DecodeRoqReference(w.Bytes());
    int handle = SCR_PlayCinematic(Write("audio.roq", w.Bytes()).c_str(), 0, 0, 64, 64, 0);
    PlayAll(handle, 3);
    std::vector<int> sizes;
    std::vector<int16_t> heard;
    for (const RawSamplesCall &c : ClientTest_RawSamples()) {
        sizes.push_back(c.samples);
        heard.insert(heard.end(), c.data.begin(), c.data.end());
    }
    EXPECT_EQ(sizes, (std::vector<int>{16384, 16384, 7232, 16384, 3616, 3}));
    EXPECT_EQ(heard, reference.audio);
    EXPECT_EQ(heard[0], heard[1]);   // mono: the same on both sides
}

TEST_F(CinematicPlaybackTest, ASilentCinematicSendsNoAudio) {
    roq::EncodeOptions o;
    o.audio = Tone(8000, 1, 300);
    std::vector<roq::Frame> frames(3, roq::SolidFrame(16, 16, 9, 9, 9));
    int handle = SCR_PlayCinematic(Write("quiet.roq", roq::Encode(frames, o)).c_str(), 0, 0, 64, 64, CIN_SILENT);
    EXPECT_EQ(PlayAll(handle).size(), 3u);
    EXPECT_TRUE(ClientTest_RawSamples().empty());
}

// Entries beyond a codebook's counts keep what the previous codebook put there.
TEST_F(CinematicPlaybackTest, CodebookArgumentsSetOnlyTheEntriesTheyCount) {
    std::vector<roq::Cell2> cells(256);
    for (int i = 0; i < 256; i++) cells[i] = {{(uint8_t)i, (uint8_t)i, (uint8_t)i, (uint8_t)i}, 128, 128};
    std::vector<roq::Quad4> quads(256);
    for (int i = 0; i < 256; i++) quads[i] = {{(uint8_t)i, (uint8_t)i, (uint8_t)i, (uint8_t)i}};
    std::vector<roq::Cell2> mid(256, roq::Cell2{{100, 100, 100, 100}, 128, 128});
    std::vector<roq::Cell2> bright(256);
    for (int i = 0; i < 256; i++)
        bright[i] = {{(uint8_t)(255 - i), (uint8_t)(255 - i), (uint8_t)(255 - i), (uint8_t)(255 - i)}, 128, 128};
    std::vector<roq::Quad4> to200(256, roq::Quad4{{200, 200, 200, 200}});
    // One 16x16 frame: its four 8x8 blocks from the given 8x8 entries.
    auto frame = [](std::vector<int> entries) {
        roq::VqBuilder vq;
        for (int e : entries) {
            vq.Code(2);
            vq.Byte(e);
        }
        return vq.Finish();
    };
    roq::Writer w;
    w.Info(16, 16);
    w.Codebook(cells, quads, 0);   // 256 of each: entry i is grey i
    w.Vq(frame({10, 20, 30, 3}), 0, 0);
    w.Codebook(mid, quads, 0x0100);   // one 2x2 entry (0 turns grey 100), no 4x4 entries
    w.Vq(frame({10, 20, 30, 0}), 0, 0);
    w.Codebook(bright, to200, 0x0005);   // every 2x2 entry (i turns 255 - i), 4x4 entries 0 to 4
    w.Vq(frame({10, 20, 30, 3}), 0, 0);
    w.End();
    RoqReference reference = DecodeRoqReference(w.Bytes());
    int handle = Open(Write("books.roq", w.Bytes()), 0, 0, 64, 64, 0);
    std::vector<std::vector<uint8_t>> played = PlayAll(handle);
    ASSERT_EQ(played.size(), 3u);
    for (size_t k = 0; k < 3; k++) EXPECT_EQ(played[k], reference.pictures[k]) << k;
    // The red of a grey of luma y (U and V at the middle).
    auto red = [](int y) { return (((y << 6) | (y >> 2)) + (int)(45.364f * 1 + 32)) >> 6; };
    auto at = [&](int k, int bx, int by) { return (int)played[k][((by * 8) * 16 + bx * 8) * 4]; };
    EXPECT_EQ(at(0, 0, 0), red(10));
    EXPECT_EQ(at(0, 1, 1), red(3));
    // 4x4 and 8x8 entries hold colours: one not set again keeps the colours it was made with.
    EXPECT_EQ(at(1, 0, 0), red(10));
    EXPECT_EQ(at(1, 1, 1), red(0));    // entry 0 kept, though its 2x2 entry 0 turned grey 100
    EXPECT_EQ(at(2, 0, 0), red(10));   // entry 10 kept, though every 2x2 entry changed
    EXPECT_EQ(at(2, 1, 1), red(55));   // entry 3 set again: from 2x2 entry 200, now 55
}

TEST_F(CinematicPlaybackTest, AFrameNumberOf1SurvivesALaterInfoChunk) {
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 4; n++) frames.push_back(roq::MovingSquareFrame(32, 32, n * 4, 8, 8, 255, 0, 0));
    std::vector<uint8_t> file = roq::Encode(frames);
    // Another info chunk after the first VQ frame: the frame number stays 1.
    std::vector<uint8_t> info = roq::ChunkBytes(roq::kInfo, {32, 0, 32, 0, 8, 0, 4, 0}, 0);
    RoqReference plain = DecodeRoqReference(file);
    size_t at = 16 + 8;   // after the first info chunk
    int seen = 0;
    while (at + 8 <= file.size()) {
        int type = file[at] | (file[at + 1] << 8);
        int size = file[at + 2] | (file[at + 3] << 8) | (file[at + 4] << 16);
        at += 8 + size;
        if (type == roq::kVq && ++seen == 1) break;
    }
    file.insert(file.begin() + at, info.begin(), info.end());
    RoqReference reference = DecodeRoqReference(file);
    ASSERT_EQ(reference.pictures.size(), 4u);
    EXPECT_EQ(reference.pictures, plain.pictures);
    int handle = SCR_PlayCinematic(Write("twoinfo.roq", file).c_str(), 0, 0, 64, 64, 0);
    EXPECT_EQ(PlayAll(handle), reference.pictures);
}

// The last chunk of a file that starts with its 8-byte info chunk is read but never
// handled; with hold at end the last picture stays and the status is 0.
TEST_F(CinematicPlaybackTest, HoldAtEndKeepsTheLastHandledPicture) {
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 3; n++) frames.push_back(roq::SolidFrame(16, 16, (uint8_t)(n * 100), 0, 0));
    std::vector<uint8_t> file = roq::Encode(frames);
    file.resize(file.size() - 8);   // without the trailing chunk: the last VQ frame is never handled
    RoqReference reference = DecodeRoqReference(file);
    ASSERT_EQ(reference.pictures.size(), 2u);
    int handle = SCR_PlayCinematic(Write("held.roq", file).c_str(), 0, 0, 64, 64, CIN_HOLD);
    std::vector<std::vector<uint8_t>> played = PlayAll(handle);
    EXPECT_EQ(played, reference.pictures);
    EXPECT_EQ(CIN_Run(handle), CIN_STATUS_IDLE);
    ClockAtFrame(50);
    EXPECT_EQ(CIN_Run(handle), CIN_STATUS_IDLE);
    SCR_DrawFullScreenCinematic();
    CIN_SetScreenRect(handle, 0, 0, 64, 64);   // dirty again: drawn again
    EXPECT_EQ(Drawn(handle), reference.pictures.back());
    EXPECT_EQ(CIN_Stop(handle), CIN_STATUS_STOPPED);
    EXPECT_TRUE(Drawn(handle).empty());
}

TEST_F(CinematicPlaybackTest, ALoopingCinematicStartsOverAtItsEnd) {
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 3; n++) frames.push_back(roq::SolidFrame(16, 16, 0, (uint8_t)(60 + n * 60), 0));
    std::vector<uint8_t> file = roq::Encode(frames);
    RoqReference reference = DecodeRoqReference(file);
    int handle = Open(Write("loop.roq", file), 0, 0, 64, 64, CIN_LOOP);
    // Steps shorter than a frame: every picture is drawn once, in order, round and round.
    std::vector<int> order;
    for (int t = 0; t <= 800; t += 5) {
        ClientTest_FreezeClock(kStart + t);
        EXPECT_EQ(CIN_Run(handle), CIN_STATUS_PLAYING) << t;
        RecordingRenderer::Clear();
        CIN_Draw(handle);
        std::vector<RenderCall> raws = RecordingRenderer::CallsNamed("DrawStretchRaw");
        if (raws.empty() || !raws.back().i[7]) continue;
        int which = -1;
        for (int i = 0; i < 3; i++) {
            if (raws.back().pixels == reference.pictures[i]) which = i;
        }
        order.push_back(which);
    }
    ASSERT_GE(order.size(), 12u);
    for (size_t k = 0; k < order.size(); k++) EXPECT_EQ(order[k], (int)(k % 3)) << k;
}

// A video texture (the shader flag) not run for a while resumes where it stopped; any
// other cinematic catches up with the clock by decoding what it missed.
TEST_F(CinematicPlaybackTest, AfterAPauseAVideoTextureResumesAndOthersCatchUp) {
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 240; n++) frames.push_back(roq::SolidFrame(16, 16, (uint8_t)n, (uint8_t)(n * 3), 0));
    std::vector<uint8_t> file = roq::Encode(frames);
    RoqReference reference = DecodeRoqReference(file);
    Write("long.roq", file);
    for (int flags : {CIN_SHADER | CIN_SILENT, 0}) {
        SCOPED_TRACE(flags);
        int handle = Open("long.roq", 0, 0, 64, 64, flags);
        for (int k = 0; k <= 10; k++) {
            ClockAtFrame(k);
            CIN_Run(handle);
        }
        EXPECT_EQ(Drawn(handle), reference.pictures[9]);
        ClockAtFrame(10 + 150);   // five seconds later
        CIN_Run(handle);
        EXPECT_EQ(Drawn(handle), reference.pictures[flags ? 9 : 159]);
        ClientTest_AdvanceClock(34);
        CIN_Run(handle);
        EXPECT_EQ(Drawn(handle), reference.pictures[flags ? 10 : 160]);
        CIN_Stop(handle);
    }
}

// ---------------------------------------------------------------- slots

using CinematicSlotTest = CinematicTest;

TEST_F(CinematicSlotTest, TheSamePathSharesASlotUnlessFullScreen) {
    std::vector<roq::Frame> frames(2, roq::SolidFrame(16, 16, 1, 2, 3));
    Write("same.roq", roq::Encode(frames));
    int a = SCR_PlayCinematic("same.roq", 0, 0, 64, 64, 0);
    int b = SCR_PlayCinematic("same.roq", 10, 10, 64, 64, 0);
    int c = SCR_PlayCinematic("video/same.roq", 10, 10, 64, 64, 0);   // the same path written out
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    int d = SCR_PlayCinematic("same.roq", 0, 0, 640, 480, CIN_FULLSCREEN);
    EXPECT_NE(d, a);
    EXPECT_EQ(cls.state, CONN_CINEMATIC);
}

TEST_F(CinematicSlotTest, OpeningWhenAllSlotsAreTakenIsADropError) {
    std::vector<roq::Frame> frames(2, roq::SolidFrame(16, 16, 1, 2, 3));
    std::vector<uint8_t> file = roq::Encode(frames);
    for (int i = 0; i <= MAX_CINEMATICS; i++) Write("s" + std::to_string(i) + ".roq", file);
    for (int i = 0; i < MAX_CINEMATICS; i++)
        EXPECT_EQ(SCR_PlayCinematic(("s" + std::to_string(i) + ".roq").c_str(), 0, 0, 64, 64, 0), i);
    CoreTest_Result r = CoreTest_Catch([] { SCR_PlayCinematic("s16.roq", 0, 0, 64, 64, 0); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "CIN_HandleForVideo: none free");
    // The player is usable after the error (its lock was let go); the recovery's hunk
    // clear stopped every cinematic.
    Com_ResetErrorState();
    EXPECT_EQ(SCR_PlayCinematic("s16.roq", 0, 0, 64, 64, 0), 0);
}

TEST_F(CinematicSlotTest, MissingAndForeignFilesOpenNothingAndKeepNoFile) {
    Cvar_ForceSet("developer", "1");
    CoreTest_PrintLog log;
    EXPECT_EQ(SCR_PlayCinematic("missing.roq", 0, 0, 64, 64, 0), -1);
    EXPECT_TRUE(log.contains("play(missing.roq), ROQSize<=0\n"));
    Write("empty.roq", {});
    EXPECT_EQ(SCR_PlayCinematic("empty.roq", 0, 0, 64, 64, 0), -1);
    Write("foreign.roq", {0x11, 0x11, 0, 0, 0, 0, 0, 0, 1, 0x10, 8, 0, 0, 0, 0, 0});
    // More failed opens than the file system has handles: none is kept open.
    for (int i = 0; i < 100; i++) ASSERT_EQ(SCR_PlayCinematic("foreign.roq", 0, 0, 64, 64, 0), -1) << i;
    EXPECT_TRUE(log.contains("trFMV::play(), invalid RoQ ID\n"));
    std::vector<roq::Frame> frames(2, roq::SolidFrame(16, 16, 1, 2, 3));
    EXPECT_EQ(SCR_PlayCinematic(Write("good.roq", roq::Encode(frames)).c_str(), 0, 0, 64, 64, 0), 0);
}

// A cinematic that never showed a picture still gives its slot and file back.
TEST_F(CinematicSlotTest, StoppingOrEndingBeforeTheFirstPictureFreesTheSlot) {
    std::vector<roq::Frame> frames(2, roq::SolidFrame(16, 16, 1, 2, 3));
    Write("early.roq", roq::Encode(frames));
    roq::Writer broken;
    broken.Info(16, 16);
    broken.Chunk(0x7777, {1, 2, 3}, 0);   // an unknown chunk ends it at once
    broken.End();
    Write("broken.roq", broken.Bytes());
    for (int i = 0; i < 40; i++) {
        int a = SCR_PlayCinematic("early.roq", 0, 0, 64, 64, CIN_FULLSCREEN);
        ASSERT_GE(a, 0) << i;
        EXPECT_EQ(CIN_Stop(a), CIN_STATUS_STOPPED);
        int b = SCR_PlayCinematic("broken.roq", 0, 0, 64, 64, 0);
        ASSERT_GE(b, 0) << i;
        for (int k = 0; k < 3 && CIN_Run(b) == CIN_STATUS_PLAYING; k++) ClockAtFrame(k + 1);
    }
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);   // every full-screen one gave the state back
}

TEST_F(CinematicSlotTest, HandlesOutsideTheSlotsAreRefused) {
    ClientTest_StartModules();
    for (int h : {-1, -100, 16, 1 << 30}) {
        EXPECT_EQ(CIN_Run(h), CIN_STATUS_STOPPED);
        EXPECT_EQ(CIN_Stop(h), CIN_STATUS_STOPPED);
        CIN_Draw(h);
        CIN_Upload(h);
        CIN_SetScreenRect(h, 1, 2, 3, 4);
        CoreTest_PrintLog log;
        ClientTest_Command("uifix_cinrun " + std::to_string(h));
        EXPECT_TRUE(log.contains("uifixture: cinematic run 2\n"));
    }
    EXPECT_TRUE(RecordingRenderer::CallsNamed("DrawStretchRaw").empty());
    EXPECT_TRUE(RecordingRenderer::CallsNamed("UploadCinematicFrame").empty());
}

TEST_F(CinematicSlotTest, TheUserInterfacePlaysDrawsAndStopsThroughItsCalls) {
    ClientTest_StartModules();
    std::vector<roq::Frame> frames(4, roq::GradientFrame(32, 32));
    Write("menu.roq", roq::Encode(frames));
    CoreTest_PrintLog log;
    ClientTest_Command("uifix_cin menu.roq 0");
    EXPECT_TRUE(log.contains("uifixture: cinematic 0\n"));
    ClientTest_Command("uifix_cinrun 0");   // the info chunk: the clock starts here
    ClockAtFrame(2);
    ClientTest_Command("uifix_cinrun 0");
    EXPECT_TRUE(log.contains("uifixture: cinematic run 1\n"));
    std::vector<RenderCall> raws = RecordingRenderer::CallsNamed("DrawStretchRaw");
    ASSERT_FALSE(raws.empty());
    EXPECT_EQ(std::vector<int>(raws.back().i.begin(), raws.back().i.begin() + 6),
              (std::vector<int>{0, 0, 320, 240, 32, 32}));
    ClientTest_Command("uifix_cinstop 0");
    EXPECT_TRUE(log.contains("uifixture: cinematic stop 2\n"));
}

// ---------------------------------------------------------------- the command and full screen

using CinematicCommandTest = CinematicTest;

TEST_F(CinematicCommandTest, PlaysFullScreenToTheEndAndRunsTheNextMap) {
    ClientTest_StartModules();
    ClientTest_ThawClock();
    std::vector<roq::Frame> frames(3, roq::SolidFrame(16, 16, 200, 0, 0));
    Write("intro.roq", roq::Encode(frames));
    Cvar_Get("nextmap", "", 0);
    Cvar_ForceSet("nextmap", "set cinematicdone yes");
    CoreTest_PrintLog log;
    ClientTest_Command("cinematic intro.roq");
    EXPECT_EQ(cls.state, CONN_CINEMATIC);
    EXPECT_TRUE(log.contains("uifixture: menu 0\n"));
    RecordingRenderer::Clear();
    SCR_UpdateScreen();   // the first picture is there before the next screen
    EXPECT_FALSE(RecordingRenderer::CallsNamed("DrawStretchRaw").empty());
    ClientTest_FreezeClock(now);
    for (int k = 0; k < 200 && cls.state == CONN_CINEMATIC; k++) {
        ClientTest_AdvanceClock(34);
        SCR_RunFullScreenCinematic();
    }
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
    Cbuf_ExecuteAll();
    EXPECT_STREQ(Cvar_StringValue("cinematicdone"), "yes");
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "");
}

TEST_F(CinematicCommandTest, EndNamesHoldAndTheSecondArgumentLoopsOrHolds) {
    ClientTest_ThawClock();
    std::vector<roq::Frame> frames(2, roq::SolidFrame(16, 16, 0, 0, 200));
    std::vector<uint8_t> file = roq::Encode(frames);
    Write("END.ROQ", file);   // opened under video/ exactly as typed, no extension added
    Write("x.roq", file);
    const struct {
        const char *line;
        int endState;   // the connection state once the file ended
    } cases[] = {
        {"cinematic END.ROQ", CONN_CINEMATIC},   // held
        {"cinematic x.roq 1", CONN_CINEMATIC},   // held
        {"cinematic x.roq 2", CONN_CINEMATIC},   // looping
        {"cinematic x.roq", CONN_DISCONNECTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        cls.state = CONN_DISCONNECTED;
        ClientTest_Command(c.line);
        ASSERT_EQ(cls.state, CONN_CINEMATIC);
        ClientTest_FreezeClock(now);
        for (int k = 0; k < 100; k++) {
            ClientTest_AdvanceClock(34);
            SCR_RunFullScreenCinematic();
        }
        EXPECT_EQ(cls.state, c.endState);
        SCR_StopFullScreenCinematic();
        EXPECT_EQ(cls.state, CONN_DISCONNECTED);
        ClientTest_ThawClock();
    }
}

TEST_F(CinematicCommandTest, WaitingForTheFirstPictureEndsWhenTheGameClockStandsStill) {
    std::vector<roq::Frame> frames(2, roq::SolidFrame(16, 16, 0, 0, 200));
    Write("paused.roq", roq::Encode(frames));
    Cvar_ForceSet("timescale", "0");
    ClientTest_Command("cinematic paused.roq");   // returns although no picture can come
    EXPECT_EQ(cls.state, CONN_CINEMATIC);
    Cvar_ForceSet("timescale", "1");
}

// ---------------------------------------------------------------- video textures

using VideoTextureTest = CinematicTest;

TEST_F(VideoTextureTest, WithoutInGameVideoATextureUploadsItsFirstPicturesAndFreezes) {
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 6; n++) frames.push_back(roq::SolidFrame(16, 16, (uint8_t)(n * 40), 0, 0));
    Write("texture.roq", roq::Encode(frames));
    Cvar_ForceSet("r_inGameVideo", "0");
    int handle = SCR_PlayCinematic("texture.roq", 0, 0, 256, 256, CIN_LOOP | CIN_SILENT | CIN_SHADER);
    std::vector<int> dirty;
    std::vector<uint8_t> firstRed;
    for (int k = 0; k < 6; k++) {
        ClockAtFrame(k);
        CIN_Run(handle);
        RecordingRenderer::Clear();
        CIN_Upload(handle);
        std::vector<RenderCall> ups = RecordingRenderer::CallsNamed("UploadCinematicFrame");
        if (ups.empty()) continue;
        EXPECT_EQ(std::vector<int>(ups[0].i.begin(), ups[0].i.begin() + 5),
                  (std::vector<int>{256, 256, 256, 256, handle}));
        dirty.push_back(ups[0].i[5]);
        firstRed.push_back(ups[0].pixels[0]);
    }
    // Two pictures are uploaded; after that nothing new is decoded or marked changed.
    EXPECT_EQ(dirty, (std::vector<int>{1, 1, 0, 0, 0}));
    EXPECT_EQ(firstRed[2], firstRed[1]);
    EXPECT_EQ(firstRed[4], firstRed[1]);

    Cvar_ForceSet("r_inGameVideo", "1");
    int other = SCR_PlayCinematic("video/texture.roq", 0, 0, 256, 256, CIN_SHADER | CIN_SILENT | CIN_FULLSCREEN);
    EXPECT_NE(other, handle);
}

TEST_F(VideoTextureTest, WeakHardwareGetsAHalvedPicture) {
    RecordingRenderer::SetHardware(GLHW_RAGEPRO, 2048);
    CL_StartRendererMedia();
    // Colours in squares of 64 pixels: made of 8x8 entries, the frame fits one chunk.
    roq::Frame tiles = roq::SolidFrame(512, 512, 0, 0, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t *p = &tiles.rgba[(y * 512 + x) * 4];
            p[0] = (uint8_t)(x / 64 * 32), p[1] = (uint8_t)(y / 64 * 32), p[2] = 128;
        }
    std::vector<roq::Frame> frames(2, tiles);
    std::vector<uint8_t> file = roq::Encode(frames);
    RoqReference reference = DecodeRoqReference(file);
    int handle = SCR_PlayCinematic(Write("big.roq", file).c_str(), 0, 0, 640, 480, 0);
    CoreTest_PrintLog log;
    CIN_Run(handle);   // the info chunk: the clock starts here
    ClockAtFrame(1);
    CIN_Run(handle);
    EXPECT_TRUE(log.contains("HACK: approxmimating cinematic for Rage Pro or Voodoo\n"));
    RecordingRenderer::Clear();
    CIN_Draw(handle);
    std::vector<RenderCall> raws = RecordingRenderer::CallsNamed("DrawStretchRaw");
    ASSERT_EQ(raws.size(), 1u);
    EXPECT_EQ(raws[0].i[4], 256);
    EXPECT_EQ(raws[0].i[5], 256);
    const std::vector<uint8_t> &big = reference.pictures[0];
    for (int y : {0, 77, 255}) {
        for (int x : {0, 130, 255}) {
            for (int c = 0; c < 4; c++) {
                int sum = 0;
                for (int i = 0; i < 4; i++) sum += big[((2 * y + i / 2) * 512 + 2 * x + i % 2) * 4 + c];
                EXPECT_EQ(raws[0].pixels[(y * 256 + x) * 4 + c], sum >> 2) << x << "," << y;
            }
        }
    }
}

// ---------------------------------------------------------------- damaged files

using DamagedCinematicTest = CinematicTest;

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(std::min(n, v.size()));
    return v;
}

// Damaged files end their cinematic (or play what is sound in them) and never read or
// write outside the player's buffers (the sanitizer build checks that).
TEST_F(DamagedCinematicTest, DamagedFilesEndTheCinematicWithoutStrayReadsOrWrites) {
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 4; n++) frames.push_back(roq::MovingSquareFrame(32, 32, n * 4, 8, 8, 255, 0, 0));
    const std::vector<uint8_t> good = roq::Encode(frames);
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> v = good;
        for (size_t i = 0; i < bytes.size() && at + i < v.size(); i++) v[at + i] = bytes[i];
        return v;
    };
    roq::VqBuilder codes;   // every 8x8 block split, every 4x4 from four 2x2 entries, with no bytes
    for (int i = 0; i < 16; i++) codes.Code(3);
    auto file = [](std::initializer_list<std::vector<uint8_t>> chunks) {
        roq::Writer w;
        for (const auto &c : chunks) w.Raw(c);
        w.End();
        return w.Bytes();
    };
    std::vector<uint8_t> info32 = roq::ChunkBytes(roq::kInfo, {32, 0, 32, 0, 8, 0, 4, 0}, 0);
    // a codebook chunk of 100 bytes whose header says 60,000
    std::vector<uint8_t> longSub = roq::ChunkBytes(roq::kCodebook, std::vector<uint8_t>(100, 1), 0x0101);
    longSub[2] = 0x60, longSub[3] = 0xea, longSub[4] = 0;
    std::vector<uint8_t> book = roq::ChunkBytes(roq::kCodebook, std::vector<uint8_t>(256 * 10, 0x40), 0);
    std::vector<uint8_t> motionFar = roq::ChunkBytes(roq::kVq, {0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0}, 0x7f80);
    roq::VqBuilder outward;   // motion codes reaching far outside both pictures
    for (int i = 0; i < 16; i++) {
        outward.Code(1);
        outward.Byte(0xff);
    }
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a first chunk of 16 MB", with(10, {0xff, 0xff, 0xff})},
        {"a first chunk of the signature's type", with(8, {0x84, 0x10})},
        {"a later chunk of 16 MB", with(24 + 2, {0xff, 0xff, 0xff})},
        {"cut in a codebook", Cut(good, 40)},
        {"cut in a VQ frame", Cut(good, good.size() / 2)},
        {"VQ codes running past the frame", file({info32, book, roq::ChunkBytes(roq::kVq, codes.Finish(), 0)})},
        {"motion from outside the pictures", file({info32, book, roq::ChunkBytes(roq::kVq, outward.Finish(), 0x7f80),
                                                   roq::ChunkBytes(roq::kVq, outward.Finish(), 0x807f)})},
        {"motion with extreme arguments", file({info32, book, motionFar, motionFar})},
        {"a codebook longer than its data",
         file({info32, roq::ChunkBytes(roq::kCodebook, std::vector<uint8_t>(100, 1), 0)})},
        {"a group whose chunk runs past it", file({info32, roq::ChunkBytes(roq::kGroup, longSub, 2)})},
        {"a group counting more chunks than it holds",
         file({info32, roq::ChunkBytes(roq::kGroup, roq::ChunkBytes(roq::kIgnored, {}, 0), 200)})},
        {"a picture larger than the work area",
         file({roq::ChunkBytes(roq::kInfo, {0, 16, 0, 16, 8, 0, 4, 0}, 0), book})},
        {"a picture whose pixel count overflows",
         file({roq::ChunkBytes(roq::kInfo, {0xe5, 0xe5, 0xe5, 0xe5, 8, 0, 4, 0}, 0), book})},
        {"a picture of no pixels", file({roq::ChunkBytes(roq::kInfo, {0, 0, 0, 0, 8, 0, 4, 0}, 0), book})},
        {"an info chunk too short", file({roq::ChunkBytes(roq::kInfo, {16}, 0), book})},
        {"a VQ frame before any info",
         file({roq::ChunkBytes(roq::kEmpty, {}, 0), roq::ChunkBytes(roq::kVq, {0, 0}, 0)})},
        {"an audio chunk of 64 KB",
         file({info32, roq::ChunkBytes(roq::kAudioStereo, std::vector<uint8_t>(65535, 0x7f), 0)})},
        {"an unknown chunk", file({info32, roq::ChunkBytes(0x2222, {1}, 0), book})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int flags : {0, CIN_LOOP, CIN_HOLD}) {
            int handle = Open(Write("damaged.roq", c.bytes), 0, 0, 64, 64, flags);
            ASSERT_GE(handle, 0);
            for (int k = 0; k < 40; k++) {
                ClockAtFrame(k);
                int status = CIN_Run(handle);
                CIN_Draw(handle);
                CIN_Upload(handle);
                if (status != CIN_STATUS_PLAYING && !(flags & CIN_LOOP)) break;
            }
            CIN_Stop(handle);
            CIN_StopAll();
        }
    }
    // The player still plays a sound file afterwards.
    int handle = Open(Write("good.roq", good), 0, 0, 64, 64, 0);
    EXPECT_EQ(PlayAll(handle), DecodeRoqReference(good).pictures);
}

// ---------------------------------------------------------------- the renderer's back end

// The renderer's back end runs and uploads video textures on its own thread while the
// main thread plays, draws and stops cinematics: the player's state stays whole.
TEST_F(CinematicTest, RunsFromAnotherThreadAreSerialisedWithTheMainThread) {
    ClientTest_ThawClock();
    std::vector<roq::Frame> frames;
    for (int n = 0; n < 30; n++) frames.push_back(roq::MovingSquareFrame(64, 64, n * 2, 20, 12, 255, 0, 255));
    std::vector<uint8_t> file = roq::Encode(frames);
    Write("texture.roq", file);
    Write("menu.roq", file);
    int texture = SCR_PlayCinematic("texture.roq", 0, 0, 256, 256, CIN_LOOP | CIN_SILENT | CIN_SHADER);
    std::atomic<bool> stop{false};
    std::thread backEnd([&] {
        while (!stop) {
            CIN_Run(texture);
            CIN_Upload(texture);
        }
    });
    for (int i = 0; i < 300; i++) {
        int menu = SCR_PlayCinematic("menu.roq", 0, 0, 320, 240, CIN_SILENT);
        CIN_Run(menu);
        CIN_Draw(menu);
        CIN_SetScreenRect(menu, i % 50, 0, 320, 240);
        if (i % 3 == 0) CIN_Stop(menu);
    }
    stop = true;
    backEnd.join();
    CIN_StopAll();
    int handle = Open("menu.roq", 0, 0, 64, 64, 0);
    EXPECT_EQ(PlayAll(handle), DecodeRoqReference(file).pictures);
}

}   // namespace
