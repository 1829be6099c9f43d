// Skins and fonts from files the tests write: the skin file's tokens, tags, case and limits,
// the one-surface skins of other names, the skin table and "skinlist"; the font file read
// field by field, its size rule, its cache and its picture names.
#include "shading_harness.h"

#include "filesystem/filesystem.h"

#include <string.h>

namespace {

// Snapshots of this counter are how the tests tell an answer from the renderer's tables from one
// that went back to the file: equal before and after means nothing was loaded.
int g_reads;
int CountingRead(const char *path, void **buffer) {
    // Only calls that ask for the contents count. A call with a null buffer passes through
    // uncounted, and a missing file still counts, because the step comes before the read.
    if (buffer) g_reads++;
    return FS_ReadFile(path, buffer);
}

// Each test writes its own files first and then calls StartFake itself, so the hook and pictures
// set up here are in place before the renderer starts.
class SkinsAndFonts : public ShadingTest {
protected:
    void SetUp() override {
        ShadingTest::SetUp();
        g_reads = 0;
        // Set after the base SetUp, so nothing done there can replace the hook.
        imports_.FS_ReadFile = CountingRead;
        Picture("models/head.tga", 1, 2, 3);
        Picture("models/body.tga", 4, 5, 6);
        // The capital A is deliberate: surface names come out in lower case, shader names keep
        // theirs.
        Picture("models/Arm.tga", 7, 8, 9);
    }
    // Takes the full game path, unlike Script, and writes the bytes as they are with no
    // terminating zero.
    void Text(const std::string &name, const std::string &text) {
        WriteGameFile(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

TEST_F(SkinsAndFonts, ASkinFileNamesOneShaderPerSurfaceAndSkipsTags) {
    Text("models/red.skin", "// a comment line\nHead,models/head.tga\n  /* a block\n comment */ body, models/body.tga\n"
                            "tag_weapon,\n\"lower arm\",\"models/Arm.tga\"\nlegs , models/head.tga\n");
    StartFake();
    int h = re->RegisterSkin("models/red.skin");
    ASSERT_GT(h, 0);
    const render_skin_t *skin = R_SkinForHandle(h);
    EXPECT_STREQ(skin->name, "models/red.skin");
    struct Row {
        const char *surface, *shader;
    } rows[] = {{"head", "models/head"}, {"body", "models/body"}, {"lower arm", "models/Arm"}, {"legs", ","}};
    // The tag line adds no surface, yet there are five: the stray comma after "legs" shifts the
    // pairing, and the leftover path opens an entry of its own.
    ASSERT_EQ(skin->numSurfaces, 5);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].surface);
        EXPECT_STREQ(skin->surfaces[i]->name, rows[i].surface);
        EXPECT_STREQ(skin->surfaces[i]->shader->name, rows[i].shader);
    }
    // after "legs" and its blank, the comma is a token of its own taken as the shader name
    EXPECT_TRUE(skin->surfaces[3]->shader->defaulted);
    EXPECT_STREQ(skin->surfaces[4]->name, "models/head.tga");
    // The text ends where this entry's shader should be, so it gets the default shader itself. The
    // "," entry above differs: it is a shader with its own name, merely marked as defaulted.
    EXPECT_EQ(skin->surfaces[4]->shader, tr_defaultShader);
    EXPECT_EQ(skin->surfaces[0]->shader->lightmapIndex, LIGHTMAP_NONE);

    // the same name again, in other case: the same handle, the file not read again
    int reads = g_reads;
    EXPECT_EQ(re->RegisterSkin("MODELS/RED.SKIN"), h);
    EXPECT_EQ(g_reads, reads);
}

TEST_F(SkinsAndFonts, OtherNamesAreOneSurfaceSkinsAndFailuresAnswerZero) {
    StartFake();
    // Without the ".skin" ending the name is taken as a shader name, and the single surface has an
    // empty name.
    int h = re->RegisterSkin("models/head");
    ASSERT_GT(h, 0);
    const render_skin_t *skin = R_SkinForHandle(h);
    ASSERT_EQ(skin->numSurfaces, 1);
    EXPECT_STREQ(skin->surfaces[0]->name, "");
    EXPECT_STREQ(skin->surfaces[0]->shader->name, "models/head");
    // ".SKIN" is not ".skin": a one-surface skin too, read from no file
    EXPECT_GT(re->RegisterSkin("models/x.SKIN"), 0);
    // Four characters, one fewer than ".skin", so a comparison of the ending must cope with a name
    // shorter than the ending.
    EXPECT_GT(re->RegisterSkin(".skn"), 0);

    int reads = g_reads;
    EXPECT_EQ(re->RegisterSkin("models/missing.skin"), 0);
    EXPECT_EQ(g_reads, reads + 1);
    EXPECT_EQ(re->RegisterSkin("models/missing.skin"), 0);   // kept empty, not read again
    EXPECT_EQ(g_reads, reads + 1);

    rt_prints.clear();
    EXPECT_EQ(re->RegisterSkin(""), 0);
    EXPECT_EQ(PrintLevel("Empty name passed to RE_RegisterSkin\n"), PRINT_ALL);
    EXPECT_EQ(re->RegisterSkin(nullptr), 0);
    EXPECT_EQ(re->RegisterSkin(std::string(64, 's').c_str()), 0);
    EXPECT_EQ(PrintLevel("Skin name exceeds MAX_KPATH\n"), PRINT_ALL);

    // Zero, negative and too large handles all answer the default skin, so a caller can use the
    // result of a failed registration without checking it.
    for (int handle : {0, -1, 5000}) EXPECT_STREQ(R_SkinForHandle(handle)->name, "<default skin>");
    EXPECT_EQ(R_SkinForHandle(0)->surfaces[0]->shader, tr_defaultShader);
}

TEST_F(SkinsAndFonts, HostileSkinFilesStayInsideTheirLimits) {
    std::string many;
    // Forty lines against a limit of 32: part0 to part31 are kept, and the other eight are dropped
    // with a warning while the handle stays valid.
    for (int i = 0; i < 40; i++) many += "part" + std::to_string(i) + ",models/head.tga\n";
    Text("models/many.skin", many);
    // 1023 characters is the longest token the reader returns; the 1500 in the next file go over
    // that.
    Text("models/huge.skin", "head," + std::string(1023, 'q') + "\nbody,models/body.tga\n");
    Text("models/endless.skin", "head," + std::string(1500, 'w') + "\nbody,models/body.tga\n");
    Text("models/quote.skin", "head,\"models/head.tga");
    Text("models/comment.skin", "head,models/head.tga /* never closed");
    StartFake();

    int h = re->RegisterSkin("models/many.skin");
    ASSERT_GT(h, 0);
    EXPECT_EQ(R_SkinForHandle(h)->numSurfaces, MAX_SKIN_SURFACES);
    EXPECT_STREQ(R_SkinForHandle(h)->surfaces[31]->name, "part31");
    EXPECT_EQ(PrintLevel("WARNING: RE_RegisterSkin( 'models/many.skin' ) has more than 32 surfaces\n"), PRINT_WARNING);

    // a shader token of 1023 characters reaches the registry refused, and the skin goes on
    int shaders = R_NumShaders();
    const render_skin_t *huge = R_SkinForHandle(re->RegisterSkin("models/huge.skin"));
    ASSERT_EQ(huge->numSurfaces, 2);
    EXPECT_EQ(huge->surfaces[0]->shader, tr_defaultShader);
    EXPECT_STREQ(huge->surfaces[1]->shader->name, "models/body");
    // The one new shader is models/body. The refused name left no entry behind, and models/head
    // was not used here.
    EXPECT_EQ(R_NumShaders(), shaders + 1);
    // one of 1024 or more is an empty token: the default shader's name
    const render_skin_t *endless = R_SkinForHandle(re->RegisterSkin("models/endless.skin"));
    // The overlong token is consumed whole, so the next line is still read in step as a surface
    // and its shader.
    ASSERT_EQ(endless->numSurfaces, 2);
    EXPECT_EQ(endless->surfaces[0]->shader, tr_defaultShader);
    EXPECT_STREQ(endless->surfaces[1]->name, "body");

    const render_skin_t *quote = R_SkinForHandle(re->RegisterSkin("models/quote.skin"));
    ASSERT_EQ(quote->numSurfaces, 1);
    EXPECT_STREQ(quote->surfaces[0]->shader->name, "models/head");
    EXPECT_EQ(R_SkinForHandle(re->RegisterSkin("models/comment.skin"))->numSurfaces, 1);
}

// The rows show that a comma ends a word but can also begin one, so "a,b" gives "a" and ",b"
// unless the caller steps over the comma. Comments are recognised only where a token would start,
// a closing quote ends its token at once, and byte 0x01 is skipped as blank while 0xff belongs to
// a word.
TEST_F(SkinsAndFonts, TheSkinTokenReaderFollowsItsRules) {
    StartFake();
    struct Row {
        const char *text;
        std::vector<std::string> tokens;
    } rows[] = {
        {"a,b c", {"a", ",b", "c"}},
        {"  // x\n\tname , shader", {"name", ",", "shader"}},
        {"\"two words\"x", {"two words", "x"}},
        {"/**/one/*two*/", {"one/*two*/"}},
        {"\x01\x7f\xff", {"\x7f\xff"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        const char *cursor = r.text;
        std::vector<std::string> got;
        for (;;) {
            std::string token = R_SkinToken(&cursor);
            // An empty token is the sign that the text has run out.
            if (token.empty()) break;
            got.push_back(token);
        }
        EXPECT_EQ(got, r.tokens);
    }
    const char *none = nullptr;
    EXPECT_STREQ(R_SkinToken(&none), "");
    EXPECT_EQ(none, nullptr);
}

TEST_F(SkinsAndFonts, TheSkinTableFillsUpAndListsItsSkins) {
    Text("models/blue.skin", "head,models/head.tga\nbody,models/body.tga\n");
    StartFake();
    re->RegisterSkin("models/blue.skin");
    rt_prints.clear();
    Command("skinlist");
    // The default skin's surface has an empty name, so its row shows only the indent before the
    // equals sign.
    EXPECT_EQ(AllPrints(), "------------------\n"
                           "  0:<default skin>\n"
                           "        = <default>\n"
                           "  1:models/blue.skin\n"
                           "       head = models/head\n"
                           "       body = models/body\n"
                           "------------------\n");
    // Slot 0 is the default skin and slot 1 is blue.skin, so counting from 2 fills the table
    // exactly.
    for (int i = 2; i < MAX_SKINS; i++) ASSERT_GT(re->RegisterSkin(("s/" + std::to_string(i)).c_str()), 0);
    rt_prints.clear();
    EXPECT_EQ(re->RegisterSkin("s/one-too-many"), 0);
    EXPECT_EQ(PrintLevel("WARNING: RE_RegisterSkin( 's/one-too-many' ) MAX_SKINS hit\n"), PRINT_WARNING);
    EXPECT_GT(re->RegisterSkin("s/5"), 0);   // those in the table still answer
}

// ---------------------------------------------------------------- fonts

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    // Lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

// Each of the 256 glyph records takes 28 + 16 + 4 + 32 = 80 bytes; with the scale and the 64-byte
// name the file is 20480 + 68 = 20548 bytes. The values depend on glyph and field, so a misplaced
// read shows up.
std::vector<uint8_t> FontFile(bool terminated = true) {
    std::vector<uint8_t> out;
    for (int g = 0; g < 256; g++) {
        for (int m = 0; m < 7; m++) Put32(out, (uint32_t)(g * 10 + m));
        for (int t = 0; t < 4; t++) {
            // Sums of 256ths are exact in a float: glyph 100 has 3.390625 as its last coordinate.
            float f = g / 256.0f + t;
            uint32_t bits;
            memcpy(&bits, &f, 4);
            Put32(out, bits);
        }
        // A recognisable handle, so a test can see whether loading replaced it.
        Put32(out, 0xDEAD0000u + (uint32_t)g);
        char name[32];
        // Without termination all 32 bytes stay 'n', leaving no zero inside the field.
        memset(name, 'n', 32);
        if (terminated) snprintf(name, 32, "fonts/glyphs_%d", g % 2);
        out.insert(out.end(), name, name + 32);
    }
    float scale = 0.75f;
    uint32_t bits;
    memcpy(&bits, &scale, 4);
    Put32(out, bits);
    char file[64] = "whatever the file says";
    out.insert(out.end(), file, file + 64);
    return out;
}

TEST_F(SkinsAndFonts, AFontFileIsReadFieldByFieldWithItsGlyphShaders) {
    Picture("fonts/glyphs_0.tga", 255, 255, 255);
    Picture("fonts/glyphs_1.tga", 255, 255, 255);
    WriteGameFile("fonts/fontImage_16.dat", FontFile());
    StartFake();
    static font_info_t font;
    memset(&font, 0, sizeof(font));
    re->RegisterFont("any name", 16, &font);
    // Both ends of the table, with 254 and 255 on either side of the point where handles stop
    // being replaced.
    for (int g : {0, 1, 100, 254, 255}) {
        SCOPED_TRACE(g);
        const glyph_info_t &glyph = font.glyphTable[g];
        for (int m = 0; m < 7; m++) EXPECT_EQ(glyph.metrics[m], g * 10 + m);
        EXPECT_FLOAT_EQ(glyph.texRect[3], g / 256.0f + 3);
        EXPECT_STREQ(glyph.pictureName, g % 2 ? "fonts/glyphs_1" : "fonts/glyphs_0");
    }
    int handle0 = font.glyphTable[0].shaderHandle;
    EXPECT_GT(handle0, 0);
    EXPECT_STREQ(R_GetShaderByHandle(handle0)->name, "fonts/glyphs_0");
    EXPECT_EQ(R_GetShaderByHandle(handle0)->lightmapIndex, LIGHTMAP_2D);
    EXPECT_EQ(font.glyphTable[254].shaderHandle, handle0);
    EXPECT_EQ((uint32_t)font.glyphTable[255].shaderHandle, 0xDEAD00FFu);   // kept from the file
    EXPECT_FLOAT_EQ(font.fontScale, 0.75f);
    // The path that was loaded replaces the name stored in the file.
    EXPECT_STREQ(font.fontFile, "fonts/fontImage_16.dat");

    // the second time it comes from the cache
    int reads = g_reads;
    static font_info_t again;
    re->RegisterFont("other", 16, &again);
    EXPECT_EQ(g_reads, reads);
    // The cache goes by size alone: a different font name gives the same bytes, shader handles
    // included.
    EXPECT_EQ(memcmp(&again, &font, sizeof(font)), 0);
}

TEST_F(SkinsAndFonts, FontsOfOtherSizesOrLengthsAreRefused) {
    std::vector<uint8_t> file = FontFile(false);
    WriteGameFile("fonts/fontImage_12.dat", file);
    // One byte under and one byte over, since only the exact length is accepted.
    std::vector<uint8_t> shorter(file.begin(), file.end() - 1), longer = file;
    longer.push_back(0);
    WriteGameFile("fonts/fontImage_20.dat", shorter);
    WriteGameFile("fonts/fontImage_24.dat", longer);
    StartFake();
    static font_info_t font;
    // Sizes of zero or less fall back to 12.
    for (int size : {0, -5}) {
        memset(&font, 0, sizeof(font));
        re->RegisterFont("", size, &font);
        EXPECT_STREQ(font.fontFile, "fonts/fontImage_12.dat") << size;
    }
    // a picture name without its zero ends at its last byte
    EXPECT_EQ(strlen(font.glyphTable[7].pictureName), 31u);

    // Too short, too long and no file at all end in the same message.
    for (int size : {20, 24, 30}) {
        SCOPED_TRACE(size);
        rt_prints.clear();
        memset(&font, 0x5A, sizeof(font));
        re->RegisterFont("", size, &font);
        EXPECT_EQ(PrintLevel("RE_RegisterFont: FreeType code not available\n"), PRINT_ALL);
        EXPECT_EQ(((uint8_t *)&font)[100], 0x5A);   // untouched
    }
}

TEST_F(SkinsAndFonts, SixCachedFontsRefuseEvenACachedSize) {
    for (int size = 1; size <= 7; size++) WriteGameFile("fonts/fontImage_" + std::to_string(size) + ".dat", FontFile());
    StartFake();
    static font_info_t font;
    for (int size = 1; size <= 6; size++) re->RegisterFont("", size, &font);
    // Size 7 is new and size 1 is already cached, yet both are refused: the full count is checked
    // before the cache is searched.
    for (int size : {7, 1}) {
        rt_prints.clear();
        memset(&font, 0, sizeof(font));
        re->RegisterFont("", size, &font);
        EXPECT_EQ(PrintLevel("RE_RegisterFont: Too many fonts registered already.\n"), PRINT_ALL) << size;
        EXPECT_STREQ(font.fontFile, "");
    }
    // a restart forgets them
    Restart(0);
    re->RegisterFont("", 7, &font);
    EXPECT_STREQ(font.fontFile, "fonts/fontImage_7.dat");
}

}   // namespace
