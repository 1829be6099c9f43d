// Writes a starting corpus for every fuzz target below the given folder, one subfolder per
// target, with the project's own writers: the zip writer, the map writer, the bytecode
// assembler, and the engine's message writers, delta coders, channel and Huffman coder.
#include "fuzz_common.h"
#include "net/net.h"
#include "kvmasm.h"
#include "map_writer.h"
#include "model_writer.h"
#include "aasgen.h"
#include "botlib_fuzz.h"
#include "tools/roqwriter/roqwriter.h"
#include "tools/zipwriter/zipwriter.h"
#include "tools/wavwriter/wavwriter.h"
#include "image_writer.h"

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// Folder that takes the per-target subfolders. main sets it before the first seed function runs,
// and Put reads it for each file.
static std::string g_root;

// Makes the target's folder on demand. The result of mkdir goes unread because the folder already
// exists from the second seed on; a folder that truly can't be made shows up as a failed fopen,
// which ends the program with status 1. mkdir makes one level only, so g_root has to exist first.
// A second seed with the same target and name replaces the first.
static void Put(const std::string &target, const std::string &name, const void *data, size_t size) {
    std::string dir = g_root + "/" + target;
    mkdir(dir.c_str(), 0777);
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    // An empty vector may hand over a null pointer, so nothing is passed to fwrite at size 0; the
    // file is still created, empty.
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}
// Writes by size and not up to a terminator, so strings with zero bytes inside, such as those that
// start with selector 0, arrive whole.
static void Put(const std::string &target, const std::string &name, const std::string &bytes) {
    Put(target, name, bytes.data(), bytes.size());
}
static void Put(const std::string &target, const std::string &name, const std::vector<uint8_t> &bytes) {
    Put(target, name, bytes.data(), bytes.size());
}

// Repeatable filler: the same n and seed give the same bytes on each run, so the corpus stays
// stable. The state wraps at 32 bits and its upper half picks one of the 18 characters. With seed
// 1 the first state is 1103527590, its upper half is 16838, and 16838 % 18 = 8 picks the space.
static std::string Text(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = "abcdefgh ijklmnop\n"[(seed >> 16) % 18];
    }
    return s;
}

static void ZipSeeds() {
    using namespace zipwriter;
    {
        ZipWriter w;
        w.addStored("readme.txt", "hello world\n");
        w.add("scripts/a.shader", Text(3000, 1));
        EntryOptions d;
        // A data descriptor puts the checksum and sizes behind the entry's data, so a reader can't
        // rely on the local header for them and has to use the central directory.
        d.dataDescriptor = true;
        w.add("maps/x.bsp", Text(700, 2), d);
        Put("zip", "mixed.pkx", w.build());
    }
    {
        ZipWriter w;
        // Bytes ahead of the archive and a comment at its end keep a reader from assuming fixed
        // places. The end record is 22 bytes plus the comment, here 22 + 15 = 37 bytes before the
        // end of the archive, so it must be searched for.
        w.setPrefix("MZ-some-bytes-before");
        w.setComment("archive comment");
        w.add("a/b/c.cfg", "seta x 1\n");
        Put("zip", "prefix-comment.pkx", w.build());
    }
    {
        ZipWriter w;
        // Sizes climb from 20 to 20 + 39 * 7 = 293 bytes, and the seed i gives each entry its own
        // text.
        for (int i = 0; i < 40; i++) w.add("files/f" + std::to_string(i) + ".txt", Text(20 + i * 7, i));
        Put("zip", "many.pkx", w.build());
    }
    {
        ZipWriter w;
        // The two extremes of content: an entry with no bytes at all, and one whose bytes are all
        // zero, where a length taken with strlen would come out as 0.
        w.add("empty.txt", "");
        w.addStored("zero.bin", std::string(64, '\0'));
        Put("zip", "empty-entries.pkx", w.build());
    }
    // Archives as a game folder holds them, for the file system's own reader.
    {
        ZipWriter w;
        w.add("default.cfg", "bind x jump\n");
        w.add("scripts/base.shader", Text(900, 3));
        w.addStored("maps/q.bsp", Text(300, 4));
        w.add("vm/game.kvm", std::string(64, 'k'));
        w.add("sound/a.wav", Text(2000, 5));
        Put("pak", "pak0.pkx", w.build());
    }
    {
        ZipWriter w;
        // i % 3 spreads the files over dir0, dir1 and dir2 in turn, so entries of one folder are
        // not next to each other in the archive.
        for (int i = 0; i < 20; i++)
            w.add("dir" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", Text(30 + i, i));
        Put("pak", "nested.pkx", w.build());
    }
}

static void MapSeeds() {
    using mapwriter::MapBuilder;
    using mapwriter::Vec3;
    MapBuilder room;
    int s = room.AddShader("textures/base/wall", 0, 1);
    // Six slabs, 16 units thick, close off a hollow of 512 x 512 x 256. Floor and ceiling run out
    // to 272 on both axes, the x walls take the full depth, and the y walls stop at 256 so that
    // they touch the x walls without overlapping them. A gap here would open the room to the
    // outside.
    room.AddBoxBrush({-272, -272, -16}, {272, 272, 0}, s);
    room.AddBoxBrush({-272, -272, 256}, {272, 272, 272}, s);
    room.AddBoxBrush({-272, -272, 0}, {-256, 272, 256}, s);
    room.AddBoxBrush({256, -272, 0}, {272, 272, 256}, s);
    room.AddBoxBrush({-256, -272, 0}, {256, -256, 256}, s);
    room.AddBoxBrush({-256, 256, 0}, {256, 272, 256}, s);
    Put("map", "room.bsp", mapwriter::WriteMap(room.Build()));

    // Starts from a copy of the room, so the shader index s stays valid for what is added below.
    MapBuilder rich = room;
    // The extra plane -0.7071x + 0.7071z = 0 is z = x: a 45 degree cut through a box of 200 units
    // a side, which makes a ramp.
    rich.AddBrush({0, -100, 0}, {200, 100, 200}, {{{-0.7071f, 0, 0.7071f}, 0}}, s);
    std::vector<Vec3> arch;
    // Control points go in row by row, 64 units apart. Only the middle column is raised, to 60,
    // which bends the patch into an arch. The point count must equal the 3 x 3 given to AddPatch.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) arch.push_back({64.0f * col, 64.0f * row, col == 1 ? 60.0f : 0.0f});
    rich.AddPatch(3, 3, arch, s);
    rich.BeginModel();
    rich.AddBoxBrush({0, 0, 0}, {16, 16, 16}, s);
    rich.SetMaxPerLeaf(2);
    // Sorts leaves by the signs of their lower corner: x picks the cluster, y the area. A leaf
    // that starts at (-272, 0) lands in cluster 0, area 1. The cluster may only be 0 or 1, since
    // the visibility below is made for two.
    rich.SetClassifier([](const Vec3 &mins, const Vec3 &, int *cluster, int *area) {
        *cluster = mins.x < 0 ? 0 : 1;
        *area = mins.y < 0 ? 0 : 1;
    });
    rich.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n");
    // One list per cluster: cluster 0 sees itself and 1, cluster 1 sees only itself. The relation
    // is one-way on purpose of the data, so a reader gets a different answer when the two points
    // are swapped.
    rich.SetVisibility(mapwriter::MakeVisibility(2, {{0, 1}, {1}}));
    Put("map", "rich.bsp", mapwriter::WriteMap(rich.Build()));
}

static void VmSeeds() {
    // Pairs of file name and assembler source. fib masks its argument with 15, so the recursion
    // stays bounded at fib(15) = 610. floats computes 1.5 * 2.25 = 3.375, cuts it to 3 and asks
    // whether 3 < 3, so it returns 0. loop jumps back to its own label and never reaches its
    // leave, so whatever runs it has to bound it.
    static const char *programs[][2] = {
        {"const.kvm", "enter 8\nconst 7\nleave 8\n.bss 64\n"},
        {"branch.kvm",
         "enter 16\nlocal 24\nload4\nconst 1\neq @one\nconst 10\narg 8\nconst 20\narg 12\nconst -2\ncall\n"
         "leave 16\none: local 28\nload4\nconst 100\nmuli\nleave 16\n.bss 8192\n"},
        {"fib.kvm", "enter 16\nlocal 28\nload4\nconst 15\nband\narg 8\nconst @fib\ncall\nleave 16\n"
                    "fib: enter 16\nlocal 24\nload4\nconst 2\ngei @rec\nlocal 24\nload4\nleave 16\n"
                    "rec: local 24\nload4\nconst 1\nsub\narg 8\nconst @fib\ncall\n"
                    "local 24\nload4\nconst 2\nsub\narg 8\nconst @fib\ncall\nadd\nleave 16\n.bss 0x10000\n"},
        {"syscalls.kvm", "enter 16\nconst 64\narg 8\nconst 32\narg 12\nconst -1\ncall\npop\n"
                         "const 4096\narg 8\nconst -3\ncall\nleave 16\n.data 1 2 3\n.lit \"text\" 0\n.bss 8192\n"},
        {"memory.kvm", "enter 16\nlocal 4\nconst 41\nstore4\nconst 0\nconst 0x20\nblock_copy 16\n"
                       "local 4\nload4\nconst 1\nadd\nsex8\nleave 16\n.data 5 6 7 8 9 10\n.bss 4096\n"},
        {"floats.kvm", "enter 8\nconst f:1.5\nconst f:2.25\nmulf\ncvfi\ncvif\nconst f:3\nltf @lt\nconst 0\nleave 8\n"
                       "lt: const 1\nleave 8\n.bss 64\n"},
        {"loop.kvm", "enter 8\nl: const 1\npop\nconst @l\njump\nleave 8\n.bss 64\n"},
    };
    for (const auto &p : programs) Put("vm", p[0], kvmasm::Assemble(p[1]));
}

// Net inputs: a selector byte, then what each reader takes.
static void PutNet(const std::string &name, int selector, const std::vector<uint8_t> &header, const msg_t &m) {
    // File layout: selector, the header bytes that the chosen reader wants, then the m.size bytes
    // written so far, not the whole buffer.
    std::vector<uint8_t> bytes;
    bytes.push_back((uint8_t)selector);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), m.data, m.data + m.size);
    Put("net", name, bytes);
}

static void NetSeeds() {
    // One buffer serves all the messages below. Each init call starts it over, so a message has to
    // be handed to PutNet before the next one begins.
    static byte buffer[MAX_MSGLEN];
    msg_t m;

    MSG_InitBuffer(&m, buffer, sizeof(buffer));
    // A reader must ask for values in the order and widths used here. The header of this seed
    // lists one op per write and starts with 7, the number of those ops; a write added here needs
    // its op at the same place and a higher count.
    MSG_WriteBits(&m, 5, 3);
    MSG_WriteByte(&m, 200);
    MSG_WriteShort(&m, -1234);
    MSG_WriteLong(&m, 0x12345678);
    MSG_WriteString(&m, "hello");
    MSG_WriteBigString(&m, "a bigger string");
    MSG_WriteString(&m, "line\nnext");
    // Ops: bits(3), byte, short, long, string, big string, string line.
    PutNet("reads.msg", 0, {7, (2 << 3) | 0, 1, 2, 3, 5, 6, 7}, m);

    MSG_InitRawBuffer(&m, buffer, sizeof(buffer));
    MSG_WriteLong(&m, -1);
    MSG_WriteString(&m, "getinfo xxx");
    // The top bit goes with the raw buffer, and the low bits, 2, match the two ops behind it: 3
    // reads the long, 7 reads the string as a line.
    PutNet("raw.msg", 0, {0x80 | 2, 3, 7}, m);

    entity_state_t zero, e;
    memset(&zero, 0, sizeof(zero));
    memset(&e, 0, sizeof(e));
    e.number = 17;
    // The field table gives places as indexes of 32-bit words, so the struct is filled through a
    // word pointer.
    int32_t *ew = (int32_t *)&e;
    // Gives the fields values that differ from the zero base, since a delta carries only what
    // changed. A field with bits 0 is a float: at i = 4 it gets 13.0, while an integer field there
    // gets 5.
    for (int i = 0; i < ENTITY_FIELD_COUNT; i++) {
        const delta_field_t &f = msg_entityFields[i];
        // Word 0 is the entity number; filling it from the table would overwrite the 17 set above.
        if (f.word == 0) continue;   // the number travels ahead of the fields
        if (f.bits == 0) {
            float v = i * 3.25f;
            // Copies the float's bit pattern. A plain assignment to the integer word would convert
            // 13.0 to the integer 13, which is another float altogether.
            memcpy(&ew[f.word], &v, 4);
        } else {
            ew[f.word] = i + 1;
        }
    }
    MSG_InitBuffer(&m, buffer, sizeof(buffer));
    MSG_WriteDeltaEntity(&m, &zero, &e, 0);
    PutNet("entity.msg", 1, {(uint8_t)(17 + 30), 0}, m);

    player_state_t pz, p;
    memset(&pz, 0, sizeof(pz));
    memset(&p, 0, sizeof(p));
    int32_t *pw = (int32_t *)&p;
    for (int i = 0; i < PLAYER_FIELD_COUNT; i++) {
        const delta_field_t &f = msg_playerFields[i];
        if (f.bits == 0) {
            // The added 0.25 keeps the value off zero even at i = 0, so each float field differs
            // from the base and is sent.
            float v = i * 1.5f + 0.25f;
            memcpy(&pw[f.word], &v, 4);
        } else {
            pw[f.word] = i + 2;
        }
    }
    MSG_InitBuffer(&m, buffer, sizeof(buffer));
    MSG_WriteDeltaPlayerstate(&m, &pz, &p);
    PutNet("player.msg", 2, {}, m);

    user_cmd_t c0, c1;
    memset(&c0, 0, sizeof(c0));
    memset(&c1, 0, sizeof(c1));
    c1.time = 1000;
    c1.angles[0] = 300;
    c1.buttons = 5;
    c1.forwardMove = 127;
    MSG_InitBuffer(&m, buffer, sizeof(buffer));
    MSG_WriteDeltaUsercmdKey(&m, 0x1234, &c0, &c1);
    // The first command becomes the base of the second, so the second delta holds just the 16 ms
    // step in time and the new weapon. A reader must chain its commands the same way.
    c0 = c1;
    c1.time = 1016;
    c1.weapon = 3;
    MSG_WriteDeltaUsercmdKey(&m, 0x1234, &c0, &c1);
    // The header opens with the key 0x1234, low byte first. It must stay equal to the key given to
    // both writes, or the reader decodes the fields with the wrong key.
    PutNet("usercmd.msg", 3, {0x34, 0x12, 0, 0}, m);

    // Channel packets: one small message and one fragmented, as a client sends them to
    // the server side (selector byte 1) and as the server sends them (0).
    for (int side = 0; side < 2; side++) {
        netaddr_t loop;
        memset(&loop, 0, sizeof(loop));
        loop.type = ADDR_LOOPBACK;
        static net_channel_t chan;
        // The channel takes the sender's role, so side 1 opens as a client and its packets turn up
        // in the server's loopback queue.
        Netchan_Open(side == 1 ? NS_CLIENT : NS_SERVER, &chan, loop, 12345);
        static byte payload[3000];
        for (int i = 0; i < (int)sizeof(payload); i++) payload[i] = (byte)(i * 7);
        Netchan_Transmit(&chan, 40, payload);
        // The large payload leaves fragments pending after this call; the loop below sends them
        // until none is left. That must be done before the queue is emptied, or the seed would end
        // in the middle of a message.
        Netchan_Transmit(&chan, (int)sizeof(payload), payload);
        while (chan.fragmentsPending) Netchan_TransmitNextFragment(&chan);
        std::vector<uint8_t> bytes = {4, (uint8_t)side};
        static byte rx[MAX_LOOPBACK_PACKET];
        msg_t r;
        MSG_InitBuffer(&r, rx, sizeof(rx));
        netaddr_t from;
        // Packets wait at the receiving end, hence the opposite role to the one the channel was
        // opened with.
        int target = side == 1 ? NS_SERVER : NS_CLIENT;
        while (NET_TakeLoopbackPacket(target, &from, &r)) {
            // Each packet is preceded by its length in 16 bits, low byte first: 1400 bytes would
            // give 0x78, 0x05. This lets the target split the input into packets again.
            bytes.push_back((uint8_t)(r.size & 255));
            bytes.push_back((uint8_t)(r.size >> 8));
            bytes.insert(bytes.end(), rx, rx + r.size);
        }
        Put("net", side ? "channel-to-server.msg" : "channel-to-client.msg", bytes);
    }

    // The literal is split because a hex escape takes all hex digits that follow: joined up, the c
    // of connect would become part of the last \xff.
    std::string plain = "\xff\xff\xff\xff"
                        "connect \"\\name\\player\\rate\\25000\"";
    memset(buffer, 0, sizeof(buffer));
    memcpy(buffer, plain.data(), plain.size());
    MSG_InitBuffer(&m, buffer, sizeof(buffer));
    // The bytes were copied in without the MSG writers, so the length has to be set by hand, after
    // the init call.
    m.size = (int)plain.size();
    // Coding starts at byte 12: the 4 marker bytes and the 8 of "connect " stay plain. The header
    // repeats the offset so that the reader starts at the same place. When compression returns
    // zero, no seed is written.
    if (Huffman_CompressMessage(&m, 12)) PutNet("huffman.msg", 5, {12}, m);
    std::string text = Text(500, 9);
    memcpy(buffer, text.data(), text.size());
    // The size must be set again, as the message was compressed in place before and no longer has
    // its old length.
    m.size = (int)text.size();
    if (Huffman_CompressMessage(&m, 0)) PutNet("huffman-text.msg", 5, {0}, m);
}

static void TextSeeds() {
    // The zero bytes are added as characters because a literal would end at the first one. They
    // part the input into three strings: the info string, the key rate and the value 8000.
    std::string info = std::string("\\name\\player\\rate\\25000\\snaps\\20") + '\0' + "rate" + '\0' + "8000";
    Put("text", "info.txt", info);
    Put("text", "config.txt",
        "// settings\nseta name \"a b\" ; bind x \"say hi\"\n/* block\ncomment */ textures/a\n{\n\tmap $lightmap\n"
        "\t{ blendfunc add }\n}\nset x 1\\\nvstr y\n");
    Put("text", "entities.txt", "{\n\"classname\" \"worldspawn\"\n\"message\" \"x\"\n}\n{\n\"origin\" \"1 2 3\"\n}\n");
}

// Each file behind the byte that picks its reader (0 shader body, 1 shader file, 2 skin, 3 font).
static void PutShading(const std::string &name, int reader, const std::string &file) {
    Put("shading", name, std::string(1, (char)reader) + file);
}

static void ShadingSeeds() {
    PutShading("stages.txt", 0,
               "{\nsurfaceParm nomarks\ncull none\nsort additive\ndeformVertexes wave 100 sin 0 2 0 1\n"
               "deformVertexes text3\n{\nmap $lightmap\nrgbGen identity\n}\n{\nmap $whiteimage\nblendfunc filter\n"
               "rgbGen identity\ntcMod scroll 0.1 0.2\ntcMod turb 0 0.1 0 1\n}\n{\nanimMap 5 a.tga b.tga\n"
               "blendfunc GL_SRC_ALPHA GL_ONE\nalphaGen wave noise 0 1 0 1\ntcGen vector ( 1 0 0 ) ( 0 1 0 )\n"
               "alphaFunc GE128\ndepthfunc equal\ndepthwrite\ndetail\n}\n}\n");
    PutShading("sky.txt", 0,
               "{\nskyparms env/sky 256 -\nvzmap_sun 1 1 1 2 45 60\nfogParms ( 1 0 0 ) 300\n{\nmap $whiteimage\n"
               "blendfunc add\ntcMod stretch sin 1 0.5 0 1\ntcMod rotate 30\ntcMod transform 1 0 0 1 0 0\n}\n}\n");
    // textures/a is defined twice with different bodies, so the reader also meets a duplicate
    // name.
    PutShading("file.txt", 1,
               "textures/a\n{\n{\nmap $whiteimage\n}\n}\ntextures/b\n{\nsurfaceParm fog\nfogParms ( 0 0 1 ) 64\n}\n"
               "textures/a\n{\npolygonOffset\n{\nvideoMap intro.roq\nrgbGen const ( 1 2 3 )\n}\n}\n");
    PutShading("skin.txt", 2,
               "head,models/head.tga\n\"lower arm\", models/arm.tga\ntag_weapon,\n/* c */ legs , x\n// end\n");
    // 256 glyph records of 80 bytes take 20480, and 68 bytes follow them. The name fills 16 bytes
    // from offset 48 of a record and is copied without a terminator; the zeros the string was
    // filled with end it.
    std::string font(20548, '\0');
    for (int g = 0; g < 256; g++) memcpy(&font[(size_t)g * 80 + 48], "gfx/fonts/glyphs", 16);
    PutShading("font.dat", 3, font);
}

// Sounds and music as games ship them, and the damage a hostile file may carry.
static void WavSeeds() {
    using namespace wavwriter;
    // The optional hook runs after the samples are in and before the file is built, so it can add
    // chunks or cut the result.
    auto put = [](const char *name, Format f, const std::vector<int> &samples, void (*more)(WavWriter &) = nullptr) {
        WavWriter w(f);
        w.samples(samples);
        if (more) more(w);
        Put("wav", name, w.build());
    };
    Format mono;
    put("mono16-22k.wav", mono, Tone(440, 8000, 22050, 0.05));
    Format slow;
    slow.rate = 11025;
    slow.bits = 8;
    std::vector<int> bytes;
    // 8-bit WAV samples are unsigned with silence at 128. A tone of amplitude 100 moves to 28..228
    // and so fits in a byte.
    for (int v : Tone(300, 100, 11025, 0.05)) bytes.push_back(v + 128);
    put("mono8-11k.wav", slow, bytes);
    Format fast;
    fast.rate = 44100;
    // The chunk body has 7 bytes. RIFF pads odd chunks to an even length, so a reader must step
    // over 8 to find the data chunk.
    put("mono16-44k-odd-chunk.wav", fast, Tone(1000, 3000, 44100, 0.02),
        [](WavWriter &w) { w.chunkBeforeData("LIST", "INFOabc"); });
    Format stereo;
    stereo.channels = 2;
    // The last argument of Tone is the channel count and must match the format, or the samples
    // would not pair up.
    put("stereo16-22k-music.wav", stereo, Tone(220, 5000, 22050, 0.1, 2));
    Format music11;
    music11.channels = 2;
    music11.rate = 11025;
    put("stereo16-11k-music.wav", music11, Tone(220, 5000, 11025, 0.1, 2));
    put("truncated.wav", mono, Tone(440, 8000, 22050, 0.01), [](WavWriter &w) { w.truncateBy(5000); });
    Format adpcm;
    // Only the tag in the header says ADPCM, where plain PCM has 1; the samples are written as
    // usual. A reader has to decide by the tag.
    adpcm.format = 17;
    put("not-pcm.wav", adpcm, Tone(440, 8000, 22050, 0.01));
    Format rate0;
    // Only the header claims rate 0; the tone itself is made at 22050.
    rate0.rate = 0;
    put("rate0.wav", rate0, Tone(440, 8000, 22050, 0.01));
    Format longFmt;
    // Two bytes more than the plain 16-byte PCM form, so the data chunk sits 2 bytes further on
    // and is found only by following the chunk's stated length.
    longFmt.fmtLength = 18;
    put("fmt18.wav", longFmt, Tone(440, 8000, 22050, 0.01));
}

// Each file behind the byte that picks its reader (0 TGA, 1 BMP, 2 PCX, 3 JPEG).
static void PutImage(const std::string &name, int reader, const std::vector<uint8_t> &file) {
    // Parentheses matter: this is one element holding the reader number. With braces it would be
    // two elements, 1 and the number.
    std::vector<uint8_t> bytes(1, (uint8_t)reader);
    bytes.insert(bytes.end(), file.begin(), file.end());
    Put("image", name, bytes);
}

static void ImageSeeds() {
    using namespace imagewriter;
    Image pattern = Gradient(13, 7);
    // One pixel gets its own alpha, which a 32-bit file can carry and a 24-bit one can't.
    pattern.at(3, 2)[3] = 100;
    // The first number in the braces is the TGA image type (2 true colour, 3 grey, 10 run-length
    // true colour), the second the bits per pixel.
    PutImage("true32.tga", 0, WriteTga(pattern, {2, 32}));
    PutImage("true24.tga", 0, WriteTga(pattern, {2, 24, true, 5}));
    PutImage("grey.tga", 0, WriteTga(pattern, {3, 8}));
    PutImage("rle.tga", 0, WriteTga(Solid(20, 6, 9, 8, 7), {10, 24, false, 0, 0, 7}));
    PutImage("rle32.tga", 0, WriteTga(pattern, {10, 32}));
    // BMP rows are padded to 4 bytes. At 13 pixels wide, 16 bits give 26 bytes padded to 28, 24
    // bits give 39 padded to 40, and 32 bits give 52 with no padding.
    for (int bits : {16, 24, 32}) PutImage("depth" + std::to_string(bits) + ".bmp", 1, WriteBmp(pattern, {bits}));
    Image few = Solid(6, 4, 1, 2, 3);
    few.at(5, 3)[0] = 200;
    PutImage("palette.bmp", 1, WriteBmp(few, {8}));
    // A PCX run holds at most 63 pixels, so a row of 70 equal ones needs two runs, 63 + 7.
    PutImage("runs.pcx", 2, WritePcx(Solid(70, 3, 200, 100, 50)));
    PutImage("few.pcx", 2, WritePcx(few));
    PutImage("colour.jpg", 3, WriteJpeg(Gradient(24, 16), {80}));
    PutImage("grey.jpg", 3, WriteJpeg(Gradient(16, 16), {80, true}));
    PutImage("progressive.jpg", 3, WriteJpeg(Gradient(32, 24), {70, false, true}));
}

static void PutScene(const std::string &name, int reader, const std::vector<uint8_t> &file) {
    std::vector<uint8_t> bytes(1, (uint8_t)reader);
    bytes.insert(bytes.end(), file.begin(), file.end());
    Put("scene", name, bytes);
}

// The render form of maps (faces, a curved grid, a soup, a flare, a fog, a lightmap, a
// light grid) behind reader 0, and MD3 and MD4 models behind reader 1.
static void SceneSeeds() {
    using mapwriter::MakeVert;
    mapwriter::MapBuilder b;
    int wall = b.AddShader("textures/wall", 0, 1), fogShader = b.AddShader("textures/fog", 0, 0x40);
    b.AddBoxFaces({-256, -256, 0}, {256, 256, 256}, {wall, wall, wall, wall, wall, wall}, 0);
    std::vector<mapwriter::DrawVert> grid;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            grid.push_back(MakeVert({64.0f * c, 64.0f * r, c == 1 ? 40.0f : 0.0f}, 0, 0, {0, 0, 1}));
    b.AddPatchVerts(3, 3, grid, wall, 0);
    b.AddTriangleSoup({MakeVert({0, 0, 10}, 0, 0, {0, 0, 1}), MakeVert({32, 0, 10}, 1, 0, {0, 0, 1}),
                       MakeVert({0, 32, 10}, 0, 1, {0, 0, 1})},
                      {0, 1, 2}, wall);
    b.AddFlare({0, 0, 200}, {1, 1, 1}, {0, 0, -1}, wall);
    // The fog refers to its brush by the index returned here, so the brush has to be added first.
    int brush = b.AddBoxBrush({128, -256, 0}, {256, 256, 256}, fogShader);
    b.AddFog("textures/fog", brush, 0);
    // One lightmap page of 128 x 128 RGB, the page 0 that the faces and the patch above refer to.
    b.SetLightmaps(std::vector<uint8_t>(128 * 128 * 3, 90));
    std::vector<uint8_t> cells;
    // The cell count follows from the room and the gridsize key below: 512 / 64 + 1 = 9 on x and
    // y, 256 / 128 + 1 = 3 on z. A change to either needs a new count here.
    for (int i = 0; i < 9 * 9 * 3; i++) mapwriter::AppendLightGridCell(cells, 20, 20, 20, 200, 200, 200, 64, 128);
    b.SetLightGrid(cells);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"64 64 128\"\n}\n");
    PutScene("world.bsp", 0, mapwriter::WriteMap(b.Build()));

    modelwriter::Md3Model box = modelwriter::BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}, 2, {4, 0, 0});
    // MD3 stores the same set of tags for each frame, so the tag goes into all of them.
    for (modelwriter::Md3Frame &f : box.frames) f.tags.push_back({"tag_head", {0, 0, 8}});
    PutScene("box.md3", 1, modelwriter::WriteMd3(box));
    modelwriter::Md4Model skel;
    skel.name = "skel";
    skel.numBones = 2;
    for (int f = 0; f < 2; f++) {
        modelwriter::Md4Frame fr;
        fr.maxs = {8, 8, 8};
        // Covers the corner of the box: the length of (8, 8, 8) is about 13.86.
        fr.radius = 14;
        // There must be numBones entries. Bone 0 moves 10 units along x from the first frame to
        // the second; bone 1 stays 10 units up.
        fr.bones = {modelwriter::Bone({10.0f * f, 0, 0}), modelwriter::Bone({0, 0, 10})};
        skel.frames.push_back(fr);
    }
    modelwriter::Md4Surface surf;
    surf.name = "skin";
    surf.shader = "models/skel";
    for (int v = 0; v < 3; v++) {
        modelwriter::Md4Vertex vert;
        vert.st = {(float)v, 0};
        // Each vertex hangs half on either bone, the weights adding up to 1, with an offset in
        // each bone's space. With bones that only shift, vertex 2 in the second frame is half of
        // (12, 2, 3) plus half of (0, 2, 10), which is (6, 2, 6.5).
        vert.weights = {{0, 0.5f, {1.0f * v, 2, 3}}, {1, 0.5f, {0, 1.0f * v, 0}}};
        surf.verts.push_back(vert);
    }
    surf.triangles.push_back({0, 1, 2});
    skel.lods = {{surf}, {surf}};
    PutScene("skel.md4", 1, modelwriter::WriteMd4(skel));
}

// Steps of the server target: kind, 16-bit length, bytes.
static void PutServer(const std::string &name, const std::vector<std::pair<int, std::string>> &steps) {
    std::string bytes;
    for (const auto &st : steps) {
        bytes += (char)st.first;
        // The length goes low byte first and has to fit in 16 bits: 202 bytes give 0xCA, 0x00.
        bytes += (char)(st.second.size() & 0xff);
        bytes += (char)(st.second.size() >> 8);
        bytes += st.second;
    }
    Put("server", name, bytes);
}

// A command carries its own length byte, so the text may have at most 255 characters. PutServer
// adds the step's length around it: "nextdl 0" becomes 4, 9, 0, then 8 and the text.
static std::string Cmd(const std::string &text) { return std::string(1, (char)text.size()) + text; }

// The client's target: a selector byte (0 connectionless, 1 server message, 2 demo file)
// and the bytes. Messages are written as the server writes them, in Huffman bit mode.
static void ClientSeeds() {
    for (const char *text : {"challengeResponse 1234", "connectResponse", "print\nhello\n", "echo hi", "disconnect",
                             "getserversResponse\\"}) {
        std::string bytes = std::string(1, '\0') + text;
        // The file name is built from the text's length, so all the lengths must differ. These are
        // 22, 15, 12, 7, 10 and 19; a new text with one of them would overwrite that seed.
        Put("client", std::string("oob-") + std::to_string(strlen(text)), bytes);
    }
    static byte buffer[MAX_MSGLEN];
    msg_t m;
    // Restarts the shared buffer, which drops the message before it; message() has to copy the
    // bytes out first. Each message opens with a 32-bit 0 ahead of its first command byte.
    auto begin = [&] {
        MSG_InitBuffer(&m, buffer, sizeof(buffer));
        MSG_SetBitMode(&m);
        MSG_WriteLong(&m, 0);
    };
    auto message = [&] { return std::string((const char *)m.data, m.size); };
    entity_state_t zero, e;
    memset(&zero, 0, sizeof(zero));

    begin();
    MSG_WriteByte(&m, 2);   // svc_gamestate
    MSG_WriteLong(&m, 0);
    const char *strings[2] = {"\\mapname\\room\\sv_hostname\\fuzz", "\\sv_serverid\\7\\sv_cheats\\1"};
    // Each config string is the byte 3, its 16-bit index and the text. The entity baselines after
    // them are the byte 4 and a delta from the zero state.
    for (int i = 0; i < 2; i++) {
        MSG_WriteByte(&m, 3);
        MSG_WriteShort(&m, i);
        MSG_WriteBigString(&m, strings[i]);
    }
    for (int n = 1; n <= 3; n++) {
        e = zero;
        e.number = n;
        e.eType = n;
        e.origin[0] = (float)n * 8;
        MSG_WriteByte(&m, 4);
        MSG_WriteDeltaEntity(&m, &zero, &e, 1);
    }
    // The byte 8 closes the list of strings and baselines inside the game state. Another 8 at the
    // very end closes the message, as it does in the other messages here.
    MSG_WriteByte(&m, 8);
    MSG_WriteLong(&m, 0);
    MSG_WriteLong(&m, 0);
    MSG_WriteByte(&m, 5);   // svc_serverCommand
    MSG_WriteLong(&m, 1);
    MSG_WriteString(&m, "cs 3 hello");
    MSG_WriteByte(&m, 8);
    std::string gamestate = message();
    Put("client", "gamestate.msg", std::string(1, '\1') + gamestate);

    begin();
    MSG_WriteByte(&m, 7);   // svc_snapshot, full
    MSG_WriteLong(&m, 1000);
    MSG_WriteByte(&m, 0);
    MSG_WriteByte(&m, 0);
    MSG_WriteByte(&m, 1);
    MSG_WriteByte(&m, 0xff);
    player_state_t ps;
    memset(&ps, 0, sizeof(ps));
    ps.commandTime = 990;
    ps.origin[2] = 40;
    MSG_WriteDeltaPlayerstate(&m, nullptr, &ps);
    for (int n = 1; n <= 3; n++) {
        e = zero;
        e.number = n;
        e.pos.trBase[1] = (float)n;
        MSG_WriteDeltaEntity(&m, &zero, &e, 1);
    }
    // Ends the entity list: where the next entity number would stand, in the same width, comes the
    // number that means no entity.
    MSG_WriteBits(&m, ENTITYNUM_NONE, ENTITYNUM_BITS);
    MSG_WriteByte(&m, 8);
    std::string snapshot = message();
    Put("client", "snapshot.msg", std::string(1, '\1') + snapshot);

    begin();
    MSG_WriteByte(&m, 6);   // svc_download: block 0 with its size, then the end
    MSG_WriteShort(&m, 0);
    MSG_WriteLong(&m, 4);
    MSG_WriteShort(&m, 4);
    MSG_WriteData(&m, "data", 4);
    MSG_WriteByte(&m, 6);
    // Block 1 with length 0 marks the end of the file. Only block 0 carries the total size, so no
    // long follows the block number here.
    MSG_WriteShort(&m, 1);
    MSG_WriteShort(&m, 0);
    MSG_WriteByte(&m, 8);
    Put("client", "download.msg", std::string(1, '\1') + message());

    // A demo: the game state, the snapshot and the end record.
    std::string demo(1, '\2');
    auto record = [&](int sequence, const std::string &bytes) {
        // Each record is a sequence number and a byte count, both 32 bits in the machine's own
        // byte order, then the message.
        int32_t header[2] = {sequence, (int32_t)bytes.size()};
        demo.append((const char *)header, sizeof(header));
        demo += bytes;
    };
    record(1, gamestate);
    record(2, snapshot);
    // Read as a record header, these 8 bytes are sequence -1 and length -1, which ends the demo.
    demo.append(8, '\xff');
    Put("client", "demo.dm_68", demo);
}

static void ServerSeeds() {
    const std::string frame(1, '\2');
    PutServer("queries.srv", {{0, "getchallenge"},
                              {0, "getinfo xyz"},
                              {0, "getstatus abc"},
                              {0, "rcon pw status"},
                              {0, "disconnect"},
                              {5, frame}});
    PutServer("connects.srv",
              {{1, "\"\\name\\other\\protocol\\68\\challenge\\1\\kport\\99\""}, {1, "\"\\protocol\\67\""}, {5, frame}});
    PutServer("commands.srv", {{4, Cmd("userinfo \"\\name\\y\\rate\\1\\snaps\\100\"")},
                               {5, frame},
                               {4, Cmd("download basevz/extra.pkx")},
                               {5, frame},
                               {5, frame},
                               {4, Cmd("nextdl 0")},
                               {4, Cmd("stopdl")},
                               {4, Cmd("disconnect")}});
    // "\2\40" is two octal escapes, the bytes 2 and 32, so this step has 202 bytes with its text.
    PutServer("items.srv", {{3, Text(64, 3)}, {2, Text(40, 4)}, {3, std::string("\2\40") + Text(200, 5)}, {5, frame}});
}

// Records files as the companion writes them (CR LF), as an editor may leave them (LF, a
// short last line), and one row with a long name.
static void RecordsSeeds() {
    Put("records", "table.rec", "01. 00:58:123 Racer\r\n02. 01:05:432 ^1Bob\r\n03. 12:00:000 A B C\r\n");
    Put("records", "lf.rec", "01. 00:01:002 x\n02. 00:01:00");
    Put("records", "long.rec", "01. 99:59:999 " + std::string(600, 'n') + "\r\n");
}

// Area files of both versions, with pillars, a crouch zone, water and clusters.
static void AasSeeds() {
    aasgen::World w;
    w.bounds = aasgen::Box{{-200, -200, 0}, {200, 200, 200}};
    // The pillar goes past the bounds at both ends, from -100 to 300 against 0 to 200, so it
    // closes the full height and leaves no space above or below.
    w.solids.push_back(aasgen::Box{{-40, -40, -100}, {40, 40, 300}});
    Put("aas", "room-v5.aas", aasgen::Build(w).file);
    // The same world is changed and built again, so the second file still has the pillar.
    w.version = 4;
    aasgen::Zone crouch;
    crouch.box = aasgen::Box{{100, -200, 0}, {200, 200, 200}};
    crouch.presencetype = 4;
    crouch.contents = 1;
    crouch.ladderSide = 1;
    w.zones.push_back(crouch);
    Put("aas", "zones-v4.aas", aasgen::Build(w).file);
    aasgen::World c;
    c.bounds = aasgen::Box{{0, 0, 0}, {300, 100, 100}};
    c.clusters = true;
    // Three boxes side by side along x fill the bounds exactly. The middle one is the portal
    // between the cluster of the left box, left at its default number, and cluster 2 on the right.
    aasgen::Zone left, door, right;
    left.box = aasgen::Box{{0, 0, 0}, {100, 100, 100}};
    door.box = aasgen::Box{{100, 0, 0}, {200, 100, 100}};
    door.portal = true;
    right.box = aasgen::Box{{200, 0, 0}, {300, 100, 100}};
    right.cluster = 2;
    c.zones = {left, door, right};
    aasgen::Reach r;
    // The link leads from the middle of the left box, at x = 50, to the middle of the portal box,
    // at x = 150.
    float from[3] = {50, 50, 10}, to[3] = {150, 50, 10};
    memcpy(r.from, from, sizeof(from));
    memcpy(r.to, to, sizeof(to));
    memcpy(r.start, from, sizeof(from));
    memcpy(r.end, to, sizeof(to));
    c.reachabilities.push_back(r);
    Put("aas", "clusters.aas", aasgen::Build(c).file);
}

// Bot scripts that use every directive, the evaluator and a record block.
static void BotScriptSeeds() {
    // The condition 1 + 2 * 3 == 7 holds, so A(ab, 1) is pasted to ab1 and S(q r) becomes a
    // string. B is not defined, so #error is passed over. By C precedence 5 % 3 << 2 is (5 % 3) <<
    // 2 = 8.
    Put("botscript", "directives.c",
        "#define A(x, y) x ## y\n#define S(x) #x\n#if defined(A) && (1 + 2 * 3 == 7)\nA(ab, 1) S(q r)\n#elif 0\n#else\n"
        "#endif\n#ifdef B\n#error no\n#endif\n#ifndef B\n#eval 5 % 3 << 2\n#evalfloat 1.5 * 2\n#endif\n"
        "$evalint(1 + (2 * 3)) $evalfloat(0.5 / 4)\n#undef A\n#pragma x\n#include \"fuzz.c\"\n#include <other.h>\n"
        "__LINE__ \"a\" \"b\" 'c' 0x1F 0b11 017 1.5e 10ul\n");
    Put("botscript", "record.c", "{ c 200 i 40 f { 1, 2.5, -3 } s \"name\\\"q\" }\n{ c 'x' i -5 f { 0 } }\n");
}

// The bot AI's data files, one kind a seed (the target opens the input under every name).
static void BotDataSeeds() {
    Put("botdata", "weights.c",
        "#define HEALTH 1\nweight \"item_health\" { switch(HEALTH) { case 50: return balance(100, 50, 150);\n"
        "  case 100: { switch(2) { case 1: return 20; default: return 10; } } default: return 0; } }\n"
        "weight \"Railgun\" return 80;\n");
    Put("botdata", "character.c",
        "skill 1 { 0 \"fuzz\" 1 0.25 2 7 3 \"w.c\" 80 1 }\nskill 4 { 0 \"fuzz\" 1 0.75 2 9 }\nskill 5 { 1 1.0 }\n");
    Put("botdata", "chat.c",
        "chat \"fuzz\" { type \"fuzz\" { \"hello \", 0, \"!\"; \"hi \", greeting; } type \"enter_game\" { \"x\", 1; } }\n"
        "greeting = { \"there\", name; \"you\"; }\nname = { \"pal\"; }\n");
    Put("botdata", "synonyms.c", "1 { [(\"hello\", 1), (\"hi\", 2)] 2 { [(\"you\", 1), (\"u\", 1)] } }\n");
    Put("botdata", "match.c",
        "1 { \"give me \", 0, \" now\" = (1, 2); 0, \" is here\" = (3, 4); \"\" | \"x\", 1 = (5, 5); }\n");
    Put("botdata", "rchat.c",
        "[\"quad\", !name] = 5 { \"nice \", 0; } [&\"please\", (\"give me \", 0)] = 2 { \"sure \", 0; }\n"
        "[<\"fuzz\", \"bob\">, female] = 1 { \"hi\"; }\n");
    Put("botdata", "items.c",
        "iteminfo \"item_health\" { name \"Health\" modelindex 1 respawntime 35 mins {-15,-15,-15} maxs {15,15,15} }\n");
    Put("botdata", "weapons.c",
        "projectileinfo { name \"slug\" damage 100 }\nweaponinfo { number 1 name \"Railgun\" projectile \"slug\" }\n");
}

// A dump the library writes for the route cache target's world (its own generated grid),
// after queries from every area; and one with no caches.
static void RouteCacheSeeds() {
    bot_export_table_t *botlib = botfuzz::Start();
    // The grid's numbers must stay equal to those in the route cache target, as a dump only fits
    // the world it was made from.
    botfuzz::files["maps/fuzz.aas"] = aasgen::Build(aasgen::MakeGrid(8, 3, 3, 1)).file;
    botfuzz::SetUpFiles();
    // A nonzero result means failure, and the map is not tried when the setup has already failed.
    if (botlib->BotLib_Setup() || botlib->BotLoadMap("fuzz")) return;
    botlib->BotStartFrame(0.1f);
    // Pairs each of the areas 1 to 24 with the one mirrored from the other end, 1 with 24 and 12
    // with 13. As 25 is odd, no area is asked for a way to itself.
    for (int i = 1; i < 25; i++) botlib->AAS_GoalAreaTravelTime(i, nullptr, 25 - i, TFL_DEFAULT);
    botlib->BotLib_SetVariable("saveroutingcache", "1");
    // The variable only asks for the dump; it is written during this frame, so the file is looked
    // up afterwards.
    botlib->BotStartFrame(0.2f);
    const std::vector<uint8_t> &dump = botfuzz::written["maps/fuzz.rcd"];
    Put("routecache", "caches.rcd", dump);
    // The first 32 bytes are the header and its last 8 hold the cache counts. With those at zero,
    // the header alone is a complete file. The size check also covers a dump that was never
    // written, which the lookup above turns into an empty one.
    if (dump.size() >= 32) {
        std::vector<uint8_t> empty(dump.begin(), dump.begin() + 32);
        memset(&empty[24], 0, 8);
        Put("routecache", "empty.rcd", empty);
    }
    botlib->BotLibShutdown();
    botfuzz::files.clear();
    Hunk_Clear();
}

// Inputs of the bot call target: 16-bit length, bytes for the image at 0x100, then calls of
// a 16-bit selector (the index of the number among the forwarded ones) and 13 words.
struct BotCall {
    int number;
    // Arguments in order. PutBotCalls writes 13 words for each call, fills missing ones with 0 and
    // drops any beyond that.
    std::vector<int32_t> words;
};
static void PutBotCalls(const std::string &name, const std::vector<BotCall> &calls) {
    // Covers addresses 0x100 to 0x23F. put subtracts the base without a check, so whatever is
    // stored below must end before 0x240; the last string ends at 0x234.
    std::string image(0x140, 0);
    auto put = [&](int address, const void *data, size_t size) { memcpy(&image[address - 0x100], data, size); };
    const float point[3] = {0, 50, 30}, high[3] = {0, 50, 100};
    put(0x100, point, 12);
    put(0x10C, high, 12);
    // The sizes of the strings count their terminator: 15 characters and the zero make 16.
    put(0x200, "botfiles/fuzz.c", 16);
    put(0x220, "glue_var", 9);
    put(0x230, "7.5", 4);
    std::string bytes;
    bytes += (char)(image.size() & 0xff);
    bytes += (char)(image.size() >> 8);
    bytes += image;
    for (const BotCall &c : calls) {
        int n = c.number;
        // Closes the gaps between the number ranges: 202..208 become 0..6, 300..318 become 7..25,
        // 400..423 become 26..49, and 500 onward starts at 50. So 307 gives 14 and 577 gives 127.
        // A number inside a gap gives a wrong index, 250 for instance -43, so only numbers of
        // these ranges may be listed.
        int selector = n <= 208 ? n - 202 : n <= 318 ? 7 + n - 300 : n <= 423 ? 26 + n - 400 : 50 + n - 500;
        bytes += (char)(selector & 0xff);
        bytes += (char)(selector >> 8);
        for (int i = 0; i < 13; i++) {
            int32_t w = i < (int)c.words.size() ? c.words[i] : 0;
            bytes.append((const char *)&w, 4);
        }
    }
    Put("botcalls", name, bytes);
}

static void BotCallsSeeds() {
    float tenth = 0.1f, later = 1.5f;
    // Arguments travel as 32-bit words, so floats are passed by their bit pattern; converting 0.1
    // to an integer would send 0.
    int32_t tenthBits, laterBits;
    memcpy(&tenthBits, &tenth, 4);
    memcpy(&laterBits, &later, 4);
    PutBotCalls("queries.calls", {{307, {0x100}},
                                  {302, {1, 0x400}},
                                  {305, {2, 0x500, 0x50C}},
                                  {306, {}},
                                  {309, {0x100}},
                                  {304, {}},
                                  {577, {0}},
                                  {577, {0x100}},
                                  {316, {1, 0x100, 2, 0x11C0FBE}},
                                  {301, {0x100, 0x10C, 0x600, 8}},
                                  {308, {0x100, 0x10C, 0x600, 0x700, 8}},
                                  {303, {64, 0x800}},
                                  {310, {0}},
                                  {311, {1, 0x220, 0x900, 32}}});
    // 0x118 lies just behind the two points in the image, where the bytes are still zero, so it
    // serves as a zero vector. The first call uses all 13 words.
    PutBotCalls("predict.calls", {{318, {0x600, 0, 0x10C, 2, 0, 0x118, 0x118, 20, 20, tenthBits, 1, 0, 0}},
                                  {576, {0x700, 1, 0x100, 2, 0x11C0FBE, 100, 1000, 1, 0, 0, 0}},
                                  {575, {0x100, 1, 0x10C, 2, 0x11C0FBE, 0x800, 4, 1}}});
    // The second call asks for the name that the first one was given, so their order matters.
    PutBotCalls("top.calls", {{202, {0x220, 0x230}},
                              {203, {0x220, 0x800, 16}},
                              {204, {0x230}},
                              {205, {laterBits}},
                              {207, {64, 0}},
                              {208, {0, 0, 0x100, 0x100}}});
    // The calls depend on each other: the first opens the file named at 0x200, the next ones use
    // handle 1, which the first open is expected to return, and the last one gives it back.
    PutBotCalls("scripts.calls",
                {{578, {0x200}}, {580, {1, 0x1000}}, {580, {1, 0x1000}}, {581, {1, 0x1500, 0x1550}}, {579, {1}}});
    // The address lies 16 bytes below 0x10000, so a larger result written there crosses that mark.
    PutBotCalls("edges.calls", {{302, {1, 0xFFF0}}});
}

// Cinematics from the RoQ writer: the first byte is the target's open flags.
static void RoqSeeds() {
    auto put = [](const char *name, int flags, const std::vector<uint8_t> &file) {
        std::vector<uint8_t> bytes(1, (uint8_t)flags);
        bytes.insert(bytes.end(), file.begin(), file.end());
        Put("roq", name, bytes);
    };
    std::vector<roq::Frame> moving;
    for (int n = 0; n < 4; n++) moving.push_back(roq::MovingSquareFrame(32, 32, n * 4, 8, 8, 255, 0, 0));
    put("square.roq", 0, roq::Encode(moving));
    roq::EncodeOptions grouped;
    grouped.groups = true;
    std::vector<roq::Frame> scroll;
    for (int n = 0; n < 3; n++) scroll.push_back(roq::ScrollingFrame(64, 32, n * 2, n, 10, 10, 8));
    put("grouped-loop.roq", 2, roq::Encode(scroll, grouped));
    roq::EncodeOptions sound;
    sound.audio.assign(3000, 0);
    // A sawtooth from -10000 to 9999, which fits 16 bits: i = 206 gives 9982 and i = 207 falls
    // back to -9921. The arithmetic is unsigned, so small i wrap to huge values, and the cast to
    // 16 bits brings back the negative number.
    for (size_t i = 0; i < sound.audio.size(); i++) sound.audio[i] = (int16_t)((i * 97) % 20000 - 10000);
    sound.stereo = true;
    put("stereo-hold.roq", 4, roq::Encode(std::vector<roq::Frame>(2, roq::GradientFrame(16, 16)), sound));
    sound.stereo = false;
    put("mono-texture.roq", 16, roq::Encode(std::vector<roq::Frame>(2, roq::SolidFrame(256, 16, 9, 99, 199)), sound));
}

// Answers to the browser, after the target's selector byte.
static void BrowserSeeds() {
    auto put = [](const char *name, int selector, const std::string &text) {
        Put("browser", name, std::string(1, (char)selector) + text);
    };
    std::string entries;
    // Each entry is 7 bytes: a backslash, four address bytes and the port with its high byte
    // first, 0x6D38 = 27960. The list in braces keeps the zero bytes, where a literal would stop
    // at the first.
    for (int i = 0; i < 5; i++) entries += std::string({'\\', 127, 0, 0, (char)(1 + i), 0x6d, 0x38});
    put("master.txt", 0, entries + "\\EOT");
    put("info.txt", 1, "\\protocol\\68\\hostname\\Box\\mapname\\box\\clients\\2\\sv_maxclients\\8\\gametype\\0");
    put("local.txt", 2, std::string({1, 2, 3, 0, 8}) + "\\protocol\\68\\hostname\\lan server\\mapname\\x");
    put("status.txt", 3, "\\sv_hostname\\Box\\mapname\\box\n5 20 \"Alpha\"\n7 35 \"Beta Two\"\n9 x\n\n");
    put("motd.txt", 4, "motd \"\\challenge\\1\\motd\\Welcome\"\n");
    // The file is a 16-byte header and three lists of 622592, 19456 and 19456 bytes. The header's
    // last word is the size without the header, 0xA1800 = 661504, and must follow any change to
    // the total.
    std::string cache(661520, 0);
    int32_t header[4] = {2, 1, 1, 0xA1800};
    memcpy(&cache[0], header, sizeof(header));
    for (int list = 0; list < 3; list++) {
        // Each list starts where the one before it ends: 16 + 622592 = 622608, and 622608 + 19456
        // = 642064.
        size_t at = list == 0 ? 16 : list == 1 ? 622608 : 642064;
        int32_t ip = 4;   // an IP address
        memcpy(&cache[at], &ip, 4);
        cache[at + 4] = 127, cache[at + 7] = 1, cache[at + 18] = 0x6d, cache[at + 19] = 0x38;
        // Copied without a terminator; the zero-filled file ends the name.
        memcpy(&cache[at + 20], "Cached", 6);
    }
    put("servercache.dat", 5, cache);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // Must come before the first Put, which only creates the level below this one. The folder
    // above the root has to exist already.
    mkdir(g_root.c_str(), 0777);
    // The core and the network channel are set up before any seed function, because several of
    // them use the engine's own message, channel and hunk code.
    Fuzz_InitCore(64);
    Netchan_Startup(12345);
    ZipSeeds();
    MapSeeds();
    VmSeeds();
    NetSeeds();
    TextSeeds();
    ImageSeeds();
    ShadingSeeds();
    SceneSeeds();
    ClientSeeds();
    ServerSeeds();
    RecordsSeeds();
    AasSeeds();
    BotScriptSeeds();
    BotDataSeeds();
    // Ends by clearing the hunk, so nothing that a later step needs may be kept there from before
    // this call.
    RouteCacheSeeds();
    WavSeeds();
    BotCallsSeeds();
    RoqSeeds();
    BrowserSeeds();
    return 0;
}
