// Shader scripts written by the tests, parsed and finished into permanent shaders whose
// records are compared field by field: every keyword of the script language, the
// finishing rules (generators by blend, depth writes, sort, fog adjustment, detail removal,
// the multitexture and vertex-light collapses, the stage iterator) and the failures that
// default a shader.
#include "shading_harness.h"
#include "tests/support/guard_page.h"

#include <random>
#include <stdlib.h>
#include <string.h>

namespace {

// Each test writes scripts, starts the renderer on them and reads back the finished shaders by
// name. Tests made of many small shaders go through RunCases; those that need their own names,
// settings or a restart call Script, StartFake and Shader themselves. The expected values are
// written out as numbers or constants in the tests, so a change in how a stage is finished shows
// up as a failed field here.
class ShaderScript : public ShadingTest {
protected:
    // The nine pictures are one more than the eight images an animMap keeps and the eight stages a
    // shader keeps, so the overflow tests can go past both limits with images that exist. They
    // share one colour, so tests tell them apart by name and not by content. The harness is set up
    // first, since the pictures are handed to it.
    void SetUp() override {
        ShadingTest::SetUp();
        for (const char *name :
             {"textures/a.tga", "textures/b.tga", "textures/c.tga", "textures/d.tga", "textures/e.tga",
              "textures/f.tga", "textures/g.tga", "textures/h.tga", "textures/i.tga"})
            Picture(name, 200, 100, 50);
    }
    // One script file holding every case's shader, each named "test/<n>".
    struct Case {
        // Holds the braces too: the text is put on the line after the name as it stands. A body
        // that leaves a brace open would run into the next case's name, so such bodies belong in a
        // script of their own.
        std::string body;   // between the name and the end of the script
        // Runs after all cases have been written and the renderer started, so it must hold its
        // expected values by copy. A fatal assertion in it ends this check alone and the next case
        // still runs.
        std::function<void(const render_shader_t *)> check;
    };
    // A case's place in the vector is its shader's name: the sixth case is "test/5". Tests look
    // for warnings that carry that name, so putting a case in the middle shifts the number in
    // every later expected text. New cases are easiest to add at the end.
    void RunCases(const std::vector<Case> &cases, int lightmapIndex = LIGHTMAP_NONE) {
        std::string text;
        for (size_t i = 0; i < cases.size(); i++) text += "test/" + std::to_string(i) + "\n" + cases[i].body + "\n";
        // The whole text is written before StartFake, so that the shaders are there to be found
        // when the renderer starts.
        Script("cases.shader", text);
        StartFake();
        for (size_t i = 0; i < cases.size(); i++) {
            // Puts the script body into the message of any failure below, which would otherwise
            // name only a number.
            SCOPED_TRACE(cases[i].body);
            std::string name = "test/" + std::to_string(i);
            const render_shader_t *s = Shader(name.c_str(), lightmapIndex);
            // A fatal assertion here leaves RunCases, so the later cases are not checked, while
            // the test that called it goes on to its warnings and may report those as failed too.
            ASSERT_NE(s, nullptr);
            cases[i].check(s);
        }
    }
    // Follows the pointer with no test for null, so it is only for shaders that kept a first
    // stage. Checks of fog volumes and bare skies look at the shader's own fields instead.
    static const render_stage_t &S0(const render_shader_t *s) { return *s->stages[0]; }
};

// One stage per row, with the blend line as the thing that varies. The finishing step turns it
// into state bits, a colour generator if the script gave none, a sort value and the way colours
// are adjusted in fog, and the row states all four.
TEST_F(ShaderScript, StageBlendsDecideStateGeneratorsSortAndFogAdjustment) {
    struct Row {
        const char *blend;   // the stage's blend line, or ""
        // The lowest hexadecimal digit is the source factor and the next one the destination.
        // "blend" is source alpha (5) and one minus source alpha (6), giving 0x65; "filter" is
        // destination colour (3) and zero (1), giving 0x13. The 0x100 bit is the depth write: a
        // stage without blending has it, a blended one only with depthwrite. GL_ONE with GL_ZERO
        // counts as no blending, so its factors vanish and 0x100 is left.
        unsigned stateBits;
        // With no rgbGen line the source factor decides: an unblended stage, or one whose source
        // is GL_ONE (2) or GL_SRC_ALPHA (5), gets identity lighting, and the other sources get
        // plain identity. So 0x62 expects identity lighting and 0x26, the same two factors
        // swapped, expects identity.
        int rgbGen;
        // Without a sort line, an unblended stage is opaque, a blended one sorts with the blends,
        // and a blended one that also writes depth moves to see-through. The two depthwrite rows
        // hold the same lines in both orders, since the result must not depend on which came
        // first.
        float sort;
        // Follows from the pair of factors alone: 0x22 and 0x41 give 1, 0x62 gives 2, 0x65 gives 3
        // and the other rows 0. Writing depth does not change it, as 0x165 still gives 3.
        int fogAdjust;
    } rows[] = {
        {"", 0x100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"blendfunc add", 0x22, CGEN_IDENTITY_LIGHTING, SS_BLEND0, 1},
        {"blendfunc filter", 0x13, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc blend", 0x65, CGEN_IDENTITY_LIGHTING, SS_BLEND0, 3},
        {"blendfunc blend\ndepthwrite", 0x165, CGEN_IDENTITY_LIGHTING, SS_SEE_THROUGH, 3},
        {"depthwrite\nblendfunc blend", 0x165, CGEN_IDENTITY_LIGHTING, SS_SEE_THROUGH, 3},
        {"blendfunc GL_ONE GL_ZERO", 0x100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"blendfunc GL_ONE GL_ONE_MINUS_SRC_ALPHA", 0x62, CGEN_IDENTITY_LIGHTING, SS_BLEND0, 2},
        {"blendfunc GL_ZERO GL_ONE_MINUS_SRC_COLOR", 0x41, CGEN_IDENTITY, SS_BLEND0, 1},
        {"blendfunc GL_DST_COLOR GL_SRC_COLOR", 0x33, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc GL_ONE_MINUS_DST_COLOR GL_SRC_ALPHA", 0x54, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc GL_DST_ALPHA GL_ONE_MINUS_DST_ALPHA", 0x87, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc GL_ONE_MINUS_DST_ALPHA GL_DST_ALPHA", 0x78, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc GL_SRC_ALPHA_SATURATE GL_ONE", 0x29, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc GL_ONE_MINUS_SRC_ALPHA GL_ONE", 0x26, CGEN_IDENTITY, SS_BLEND0, 0},
        {"blendfunc gl_src_alpha gl_one", 0x25, CGEN_IDENTITY_LIGHTING, SS_BLEND0, 0},
        // an unknown name is GL_ONE; a missing destination is taken as GL_ZERO
        {"blendfunc GL_BOGUS GL_ONE", 0x22, CGEN_IDENTITY_LIGHTING, SS_BLEND0, 1},
        {"blendfunc GL_SRC_ALPHA", 0x15, CGEN_IDENTITY_LIGHTING, SS_BLEND0, 0},
        {"alphaFunc GT0", 0x10000100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"alphaFunc LT128", 0x20000100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"alphaFunc GE128", 0x40000100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"alphaFunc EQ7", 0x100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"depthfunc equal", 0x20100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"depthfunc lequal", 0x100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
        {"depthfunc never", 0x100, CGEN_IDENTITY_LIGHTING, SS_OPAQUE, 0},
    };
    std::vector<Case> cases;
    for (const Row &r : rows) {
        // The row is copied into the check, which is stored now and called later from RunCases.
        cases.push_back({std::string("{\n{\nmap textures/a.tga\n") + r.blend + "\n}\n}", [r](const render_shader_t *s) {
                             ASSERT_EQ(s->numUnfoggedPasses, 1);
                             EXPECT_EQ(S0(s).stateBits, r.stateBits);
                             EXPECT_EQ(S0(s).rgbGen, r.rgbGen);
                             EXPECT_EQ(s->sort, r.sort);
                             EXPECT_EQ(S0(s).adjustColorsForFog, r.fogAdjust);
                             // Surfaces up to the opaque sort get fog pass 1 and the blended ones
                             // none. The third value, 2, belongs to fog volumes and is tested with
                             // the shader keywords.
                             EXPECT_EQ(s->fogPass, r.sort <= SS_OPAQUE ? 1 : 0);
                             EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_TEXTURE);
                             EXPECT_FALSE(s->defaulted);
                             EXPECT_TRUE(s->explicitlyDefined);
                         }});
    }
    RunCases(cases);
    // The number in each name is the row's place in the table, counted from 0: GL_BOGUS is the
    // seventeenth row, so "test/16". An unknown name only warns; the check above has already made
    // sure that the shader was not defaulted.
    EXPECT_EQ(PrintLevel("WARNING: unknown blend mode 'GL_BOGUS' in shader 'test/16', substituting GL_ONE\n"),
              PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing parm for blendFunc in shader 'test/17'\n"), PRINT_WARNING);
    // The bad name leaves the alpha test off, so its row expects the same 0x100 as a stage with no
    // alphaFunc line. The unknown depthfunc below falls back in the same way.
    EXPECT_EQ(PrintLevel("WARNING: invalid alphaFunc name 'EQ7' in shader 'test/21'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: unknown depthfunc 'never' in shader 'test/24'\n"), PRINT_WARNING);
}

// One generator line, or two where their combination matters, goes into an otherwise plain stage.
// The picture is the same in all cases and there is no blending, so whatever differs between the
// stages comes from the lines under test.
TEST_F(ShaderScript, ColourAlphaAndCoordinateGeneratorsParseIntoTheStage) {
    auto stage = [](const char *lines) { return std::string("{\n{\nmap textures/a.tga\n") + lines + "\n}\n}"; };
    // Some generators act on each other. "alphaGen entity" is kept when there is no rgbGen line,
    // but becomes AGEN_SKIP when the stage's rgbGen is identity or lightingDiffuse. A missing or
    // unknown rgbGen argument leaves the generator unset, so finishing picks identity lighting as
    // for a stage without the line.
    std::vector<Case> cases = {
        {stage("rgbGen identity"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_IDENTITY); }},
        {stage("rgbGen identityLighting"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_IDENTITY_LIGHTING); }},
        {stage("rgbGen entity"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_ENTITY); }},
        {stage("rgbGen oneMinusEntity"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_ONE_MINUS_ENTITY); }},
        {stage("rgbGen vertex"),
         [](auto s) {
             EXPECT_EQ(S0(s).rgbGen, CGEN_VERTEX);
             // rgbGen vertex takes the alpha from the vertices as well, though the script says
             // nothing of alpha. It does so only if no alphaGen came before it, which the next
             // case tests.
             EXPECT_EQ(S0(s).alphaGen, AGEN_VERTEX);
         }},
        {stage("alphaGen const 0.5\nrgbGen vertex"),
         [](auto s) {
             EXPECT_EQ(S0(s).rgbGen, CGEN_VERTEX);
             // The alphaGen line came first, so rgbGen vertex leaves it alone. If it were
             // overwritten, the constant below would still be stored but never used.
             EXPECT_EQ(S0(s).alphaGen, AGEN_CONST);
             // Half of 255 is 127.5, and the fraction is dropped rather than rounded up. The
             // fourth element is the alpha; the colour constant fills the first three.
             EXPECT_EQ(S0(s).constantColor[3], 127);
         }},
        {stage("rgbGen exactVertex"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_EXACT_VERTEX); }},
        {stage("rgbGen lightingDiffuse"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_LIGHTING_DIFFUSE); }},
        {stage("rgbGen oneMinusVertex"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_ONE_MINUS_VERTEX); }},
        {stage("rgbGen wave triangle 0.25 0.5 0.125 2"),
         [](auto s) {
             EXPECT_EQ(S0(s).rgbGen, CGEN_WAVEFORM);
             // After the function's name the script gives base, amplitude, phase and frequency in
             // that order. The four values differ, so two swapped fields would fail, and they are
             // exact in binary.
             const wave_spec_t &w = S0(s).rgbWave;
             EXPECT_EQ(w.func, WF_TRIANGLE);
             EXPECT_FLOAT_EQ(w.base, 0.25f);
             EXPECT_FLOAT_EQ(w.amplitude, 0.5f);
             EXPECT_FLOAT_EQ(w.phase, 0.125f);
             EXPECT_FLOAT_EQ(w.frequency, 2);
         }},
        // values outside 0..1 are held at the byte's ends
        {stage("rgbGen const ( 0.5 2 -1 )"),
         [](auto s) {
             EXPECT_EQ(S0(s).rgbGen, CGEN_CONST);
             // 0.5 becomes 127, 2 becomes 255 and -1 becomes 0. One line thus covers the middle of
             // the range and both ends.
             EXPECT_EQ(S0(s).constantColor[0], 127);
             EXPECT_EQ(S0(s).constantColor[1], 255);
             EXPECT_EQ(S0(s).constantColor[2], 0);
         }},
        {stage("rgbGen"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_IDENTITY_LIGHTING); }},
        {stage("rgbGen sparkle"), [](auto s) { EXPECT_EQ(S0(s).rgbGen, CGEN_IDENTITY_LIGHTING); }},
        {stage("alphaGen entity"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_ENTITY); }},
        {stage("alphaGen entity\nrgbGen identity"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_SKIP); }},
        {stage("alphaGen entity\nrgbGen lightingDiffuse"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_SKIP); }},
        {stage("alphaGen oneMinusEntity"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_ONE_MINUS_ENTITY); }},
        {stage("alphaGen vertex"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_VERTEX); }},
        {stage("alphaGen oneMinusVertex"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_ONE_MINUS_VERTEX); }},
        {stage("alphaGen lightingSpecular"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_LIGHTING_SPECULAR); }},
        {stage("alphaGen identity"), [](auto s) { EXPECT_EQ(S0(s).alphaGen, AGEN_IDENTITY); }},
        {stage("alphaGen wave sawtooth 0 1 0 4"),
         [](auto s) {
             EXPECT_EQ(S0(s).alphaGen, AGEN_WAVEFORM);
             EXPECT_EQ(S0(s).alphaWave.func, WF_SAWTOOTH);
             EXPECT_FLOAT_EQ(S0(s).alphaWave.frequency, 4);
         }},
        {stage("alphaGen portal 128"),
         [](auto s) {
             EXPECT_EQ(S0(s).alphaGen, AGEN_PORTAL);
             // The range is kept on the shader and not on the stage, so a shader has only one. The
             // next case leaves the argument out: 256 is used and a warning tells so.
             EXPECT_FLOAT_EQ(s->portalRange, 128);
         }},
        {stage("alphaGen portal"), [](auto s) { EXPECT_FLOAT_EQ(s->portalRange, 256); }},
        {stage("alphaGen const 3"), [](auto s) { EXPECT_EQ(S0(s).constantColor[3], 255); }},
        {stage("tcGen environment"), [](auto s) { EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_ENVIRONMENT); }},
        {stage("tcGen lightmap"), [](auto s) { EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_LIGHTMAP); }},
        {stage("texgen texture"), [](auto s) { EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_TEXTURE); }},
        {stage("tcGen base"), [](auto s) { EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_TEXTURE); }},
        {stage("tcGen vector ( 1 0 0.5 ) ( 0 2 0 )"),
         [](auto s) {
             // One element of each vector is looked at, the third of the first and the second of
             // the second. Their values, 0.5 and 2, appear nowhere else in the line, so vectors
             // filled in the wrong order would show.
             const stage_texture_set_t &b = S0(s).bundle[0];
             EXPECT_EQ(b.tcGen, TCGEN_VECTOR);
             EXPECT_FLOAT_EQ(b.tcGenVectors[0][2], 0.5f);
             EXPECT_FLOAT_EQ(b.tcGenVectors[1][1], 2);
         }},
        {stage("tcGen sideways"), [](auto s) { EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_TEXTURE); }},
    };
    RunCases(cases);
    EXPECT_EQ(PrintLevel("WARNING: missing parameters for rgbGen in shader 'test/11'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: unknown rgbGen parameter 'sparkle' in shader 'test/12'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing range parameter for alphaGen portal in shader 'test/23', defaulting to "
                         "256\n"),
              PRINT_WARNING);
    // An unknown tcGen word leaves the choice to finishing, which gives an ordinary image the
    // texture coordinates. The shader stays usable.
    EXPECT_EQ(PrintLevel("WARNING: unknown texgen parm in shader 'test/30'\n"), PRINT_WARNING);
}

// Three shaders are parsed from one script: one with two full stages of four modifiers, one whose
// modifiers all lack arguments, and one with a modifier too many. The first two show that a slot
// is taken for each line in script order whether or not the line is good, so later modifiers keep
// their places.
TEST_F(ShaderScript, TextureModifiersFillTheirRecordsInOrder) {
    Script("mods.shader",
           "test/mods\n{\n{\nmap textures/a.tga\ntcMod turb 0 0.25 0.5 2\ntcMod scale 2 3\n"
           "tcMod scroll 1 -0.5\ntcMod stretch square 1 0.5 0 0.25\n}\n"
           "{\nmap textures/b.tga\nblendfunc add\ntcMod transform 1 2 3 4 5 6\ntcMod rotate 90\n"
           "tcMod entityTranslate\ntcMod wobble 1\n}\n}\n"
           "test/missing\n{\n{\nmap textures/a.tga\ntcMod turb\ntcMod turb 1 2\ntcMod scale 1\ntcMod scroll\n}\n}\n"
           "test/five\n{\n{\nmap textures/a.tga\ntcMod scale 1 1\ntcMod scale 1 1\ntcMod scale 1 1\n"
           "tcMod scale 1 1\ntcMod scale 1 1\n}\n}\n");
    StartFake();
    const render_shader_t *s = Shader("test/mods");
    // The two stages must stay apart. If they were merged, the second stage's modifiers would be
    // in another bundle and the checks on stages[1] below would read nothing.
    ASSERT_EQ(s->numUnfoggedPasses, 2);
    const stage_texture_set_t &a = s->stages[0]->bundle[0];
    ASSERT_EQ(a.numTexMods, 4);
    // The types are compared as numbers: 0 none, 1 transform, 2 turb, 3 scroll, 4 scale, 5
    // stretch, 6 rotate and 7 entityTranslate. turb names no wave function, so its four numbers
    // are base 0, amplitude 0.25, phase 0.5 and frequency 2, while stretch starts with the
    // function's name.
    EXPECT_EQ(a.texMods[0].type, 2);
    EXPECT_FLOAT_EQ(a.texMods[0].wave.amplitude, 0.25f);
    EXPECT_FLOAT_EQ(a.texMods[0].wave.phase, 0.5f);
    EXPECT_FLOAT_EQ(a.texMods[0].wave.frequency, 2);
    EXPECT_EQ(a.texMods[1].type, 4);
    EXPECT_FLOAT_EQ(a.texMods[1].scale[1], 3);
    EXPECT_EQ(a.texMods[2].type, 3);
    EXPECT_FLOAT_EQ(a.texMods[2].scroll[1], -0.5f);
    EXPECT_EQ(a.texMods[3].type, 5);
    EXPECT_EQ(a.texMods[3].wave.func, WF_SQUARE);
    EXPECT_FLOAT_EQ(a.texMods[3].wave.frequency, 0.25f);
    const stage_texture_set_t &b = s->stages[1]->bundle[0];
    ASSERT_EQ(b.numTexMods, 4);
    EXPECT_EQ(b.texMods[0].type, 1);
    const float expected[6] = {1, 2, 3, 4, 5, 6};
    // transform gives its six numbers as the two rows of the matrix and then the translation. The
    // values 1 to 6 are all different, so a transposed matrix, with 2 and 3 swapped, would fail.
    const float got[6] = {b.texMods[0].matrix[0][0], b.texMods[0].matrix[0][1], b.texMods[0].matrix[1][0],
                          b.texMods[0].matrix[1][1], b.texMods[0].translate[0], b.texMods[0].translate[1]};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(got[i], expected[i]);
    EXPECT_EQ(b.texMods[1].type, 6);
    EXPECT_FLOAT_EQ(b.texMods[1].rotateSpeed, 90);
    EXPECT_EQ(b.texMods[2].type, 7);
    EXPECT_EQ(b.texMods[3].type, 0);   // unknown: keeps its place, does nothing
    EXPECT_EQ(PrintLevel("WARNING: unknown tcMod 'wobble' in shader 'test/mods'\n"), PRINT_WARNING);

    // missing arguments keep the slot with type 0
    const render_shader_t *m = Shader("test/missing");
    // Four faulty lines still count as four modifiers. Code that walks the list must therefore
    // accept type 0 as one that does nothing and go on to the next.
    ASSERT_EQ(m->stages[0]->bundle[0].numTexMods, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(m->stages[0]->bundle[0].texMods[i].type, 0);
    EXPECT_TRUE(Printed("WARNING: missing tcMod turb parms in shader 'test/missing'\n"));
    EXPECT_TRUE(Printed("WARNING: missing tcMod turb in shader 'test/missing'\n"));
    EXPECT_TRUE(Printed("WARNING: missing scale parms in shader 'test/missing'\n"));
    EXPECT_TRUE(Printed("WARNING: missing scale scroll parms in shader 'test/missing'\n"));

    // Four modifiers are the most a stage can hold. The fifth is not a warning like the faulty
    // lines above: it raises an error of the drop kind, which Catch takes so that the test can
    // look at its code and message.
    CoreTest_Result r = Catch([&] { Shader("test/five"); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "ERROR: too many tcMod stages in shader 'test/five'\n");
}

// A modifier takes the rest of its line: words past its own are dropped, the next line is the
// stage's again, and a quoted word is read as the words it holds, as one line of them. An
// empty quoted word ends the line early: what follows it is read as a stage keyword.
TEST_F(ShaderScript, TextureModifierLinesEndWhereTheirLineEnds) {
    // In "1/2 2/1" the slashes are inside words, and each number ends at its slash, leaving 1 and
    // 2. In the rotate row the line break lies inside a comment and does not end the modifier's
    // line: the 2 after it is dropped with the line, and not read as a stage keyword.
    struct Row {
        const char *line;
        // The modifier's number, with 0 for a line that lacks an argument or names no known
        // modifier. Such a line still fills its slot, so each row expects a count of 1.
        int type;
        // Looked at only where the type has numbers: both for scroll (3) and scale (4), the first
        // alone for rotate (6). They are 0 in the other rows.
        float first, second;
    } rows[] = {
        {"tcMod scroll 1 2", 3, 1, 2},
        {"tcMod scroll 1 2 3 4 5", 3, 1, 2},
        {"tcMod scroll 1", 0, 0, 0},
        {"tcMod scroll", 0, 0, 0},
        {"tcMod", 0, 0, 0},
        {"tcMod wobble 1 2", 0, 0, 0},
        {"tcMod entityTranslate 1 2", 7, 0, 0},
        {"tcMod scroll \"1 2\"", 3, 1, 2},
        {"tcMod \"scroll 3\" 4 5", 3, 3, 4},
        {"tcMod scroll 1/2 2/1", 3, 1, 2},
        {"tcMod scale 0.5 0.25 // two", 4, 0.5f, 0.25f},
        {"tcMod rotate 1 /* a\nb */ 2", 6, 1, 0},
    };
    std::vector<Case> cases;
    // Each row is followed by an rgbGen vertex line as a probe. A modifier that took too much
    // would swallow it and leave identity lighting; one that took too little would leave a word to
    // be read as an unknown keyword, which defaults the shader.
    for (const Row &r : rows)
        cases.push_back({std::string("{\n{\nmap textures/a.tga\n") + r.line + "\nrgbGen vertex\n}\n}\n", [r](const render_shader_t *s) {
                             ASSERT_FALSE(s->defaulted);
                             ASSERT_NE(s->stages[0], nullptr);
                             const render_stage_t &st = S0(s);
                             ASSERT_EQ(st.bundle[0].numTexMods, 1);
                             const texcoord_mod_t &m = st.bundle[0].texMods[0];
                             EXPECT_EQ(m.type, r.type);
                             // Each type is checked through its own fields, so a row of type 0 or
                             // 7 needs no more than the type itself.
                             if (r.type == 3) {
                                 EXPECT_FLOAT_EQ(m.scroll[0], r.first);
                                 EXPECT_FLOAT_EQ(m.scroll[1], r.second);
                             } else if (r.type == 4) {
                                 EXPECT_FLOAT_EQ(m.scale[0], r.first);
                                 EXPECT_FLOAT_EQ(m.scale[1], r.second);
                             } else if (r.type == 6) {
                                 EXPECT_FLOAT_EQ(m.rotateSpeed, r.first);
                             }
                             // the line after the modifier's is read as the stage's
                             EXPECT_EQ(st.rgbGen, CGEN_VERTEX);
                         }});
    // The empty word ends the modifier after one argument, and the 2 behind it is then read as a
    // keyword. The whole shader is defaulted, so this case cannot share the rows' check.
    cases.push_back({"{\n{\nmap textures/a.tga\ntcMod scroll 1 \"\" 2\nrgbGen vertex\n}\n}\n",
                     [](const render_shader_t *s) { EXPECT_TRUE(s->defaulted); }});
    RunCases(cases);
    // The case was added last, so its number is the size less one: twelve rows come before it,
    // which makes it "test/12".
    EXPECT_TRUE(Printed("WARNING: unknown parameter '2' in shader 'test/" + std::to_string(cases.size() - 1) + "'\n"));
}

// The first batch goes through the image keywords with good, unknown and absent names. The second
// part, after a restart, plays with the handle a cinematic returns, which decides whether the
// stage has an image at all.
TEST_F(ShaderScript, ImagesOfAStageComeFromMapClampmapAnimMapAndVideoMap) {
    // Static so that the function below can read it without a capture. The test changes the value
    // between shaders to choose what opening a cinematic answers.
    static int videoHandle;
    // Put in place before RunCases starts the renderer. It also checks the call itself: the
    // position, the 256 by 256 size and the flags that the parser passes on.
    imports_.CIN_PlayCinematic = [](const char *, int x, int y, int w, int h, int flags) {
        EXPECT_EQ(x, 0);
        EXPECT_EQ(w, 256);
        EXPECT_EQ(h, 256);
        EXPECT_EQ(flags, 26);
        return videoHandle;
    };
    std::vector<Case> cases = {
        {"{\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             EXPECT_STREQ(S0(s).bundle[0].images[0]->name, "textures/a.tga");
             // map repeats the picture and clampmap, in the next case, clamps it. The two cases
             // use different pictures, so neither can see the wrap mode of the other's image.
             EXPECT_EQ(S0(s).bundle[0].images[0]->wrapClampMode, GL_REPEAT);
         }},
        {"{\n{\nclampmap textures/b.tga\n}\n}",
         [](auto s) { EXPECT_EQ(S0(s).bundle[0].images[0]->wrapClampMode, GL_CLAMP); }},
        {"{\n{\nmap $whiteimage\n}\n}", [](auto s) { EXPECT_EQ(S0(s).bundle[0].images[0], tr_images.whiteImage); }},
        // without a world lightmap the lightmap stage draws white
        {"{\n{\nmap $lightmap\n}\n}",
         [](auto s) {
             EXPECT_EQ(S0(s).bundle[0].images[0], tr_images.whiteImage);
             EXPECT_TRUE(S0(s).bundle[0].isLightmap);
             // The stage has no tcGen line: the lightmap coordinates come from the image keyword
             // alone, and they stay even when the white image takes the lightmap's place.
             EXPECT_EQ(S0(s).bundle[0].tcGen, TCGEN_LIGHTMAP);
         }},
        {"{\n{\nanimMap 10 textures/a.tga textures/b.tga textures/c.tga textures/d.tga textures/e.tga "
         "textures/f.tga textures/g.tga textures/h.tga textures/i.tga\n}\n}",
         [](auto s) {
             const stage_texture_set_t &b = S0(s).bundle[0];
             // Nine pictures are named and eight kept. images[7] is the eighth name, h, which
             // shows that the extra one at the end was left out and did not overwrite a kept one.
             // The 10 is the speed, given before the names.
             EXPECT_EQ(b.numImageAnimations, 8);
             EXPECT_FLOAT_EQ(b.imageAnimationSpeed, 10);
             EXPECT_STREQ(b.images[7]->name, "textures/h.tga");
         }},
        {"{\n{\nmap textures/missing.tga\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nanimMap 5 textures/a.tga textures/missing.tga\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nmap\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nclampmap\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nanimMap\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nvideoMap\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nalphaFunc\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\ndepthfunc\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\n{\nmap textures/a.tga\nshimmer\n}\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
    };
    // A failed handle, though this batch opens nothing: its one videoMap line has no name and is
    // refused before that.
    videoHandle = -1;
    RunCases(cases);
    // Here the shader is defaulted, unlike with a bad generator name. A stage can do without a
    // generator but not without its picture, and the second animMap case shows that one absent
    // picture among several is enough.
    EXPECT_TRUE(Printed("WARNING: R_FindImageFile could not find 'textures/missing.tga' in shader 'test/5'\n"));
    EXPECT_TRUE(Printed("WARNING: missing parameter for 'map' keyword in shader 'test/7'\n"));
    EXPECT_TRUE(Printed("WARNING: missing parameter for 'clampmap' keyword in shader 'test/8'\n"));
    EXPECT_TRUE(Printed("WARNING: missing parameter for 'animMmap' keyword in shader 'test/9'\n"));
    EXPECT_TRUE(Printed("WARNING: missing parameter for 'videoMmap' keyword in shader 'test/10'\n"));
    // Having no argument is treated more strictly than having a wrong one: alphaFunc alone
    // defaults the shader, while "alphaFunc EQ7" in the blend test only warns and leaves the alpha
    // test off. The same goes for depthfunc.
    EXPECT_TRUE(Printed("WARNING: missing parameter for 'alphaFunc' keyword in shader 'test/11'\n"));
    EXPECT_TRUE(Printed("WARNING: missing parameter for 'depthfunc' keyword in shader 'test/12'\n"));
    EXPECT_TRUE(Printed("WARNING: unknown parameter 'shimmer' in shader 'test/13'\n"));

    // a cinematic that opens draws its scratch image; one that does not leaves no image
    rt_prints.clear();
    Script("video.shader", "test/video1\n{\n{\nvideoMap intro.roq\n}\n}\ntest/video2\n{\n{\nvideoMap gone.roq\n}\n}\n");
    // The new script was written while the renderer was already running, so it is restarted to
    // take the text in. The prints were cleared before, so what is found below comes from these
    // two shaders.
    Restart(0);
    videoHandle = 3;
    const render_shader_t *v = Shader("test/video1");
    EXPECT_TRUE(S0(v).bundle[0].isVideoMap);
    // The handle is also the index of the scratch image that the frames are drawn into: handle 3
    // goes with scratchImages[3].
    EXPECT_EQ(S0(v).bundle[0].videoMapHandle, 3);
    EXPECT_EQ(S0(v).bundle[0].images[0], tr_images.scratchImages[3]);
    // a handle past the scratch images is refused like a failed one
    videoHandle = 99;
    const render_shader_t *w = Shader("test/video2");
    // The pass is counted but has no stage behind it. Code that loops over numUnfoggedPasses must
    // therefore still test each stage pointer for null.
    EXPECT_FALSE(w->stages[0]);
    EXPECT_EQ(w->numUnfoggedPasses, 1);
    EXPECT_TRUE(Printed("Shader test/video2 has a stage with no image\n"));
}

// Every surface parameter alone, in its own case and another, sets its flags; a word one
// letter off or cut short sets none.
TEST_F(ShaderScript, EverySurfaceParameterSetsItsFlags) {
    // A row names a word and the bits it must set. Zero in a column is a claim too: the word must
    // leave that set of flags alone.
    struct Row {
        const char *name;
        int surfaceFlags;
        // Unsigned, because nodrop's 0x80000000 is the top bit and does not fit a positive int.
        // The shader's field is cast to match before it is compared.
        unsigned contents;
    } rows[] = {
        {"water", 0, 0x20},         {"slime", 0, 0x10},          {"lava", 0, 0x8},
        {"playerclip", 0, 0x10000}, {"monsterclip", 0, 0x20000}, {"nodrop", 0, 0x80000000u},
        {"nonsolid", 0x4000, 0},    {"origin", 0, 0x1000000},    {"trans", 0, 0x20000000},
        {"detail", 0, 0x8000000},   {"structural", 0, 0x10000000}, {"areaportal", 0, 0x8000},
        {"clusterportal", 0, 0x100000}, {"donotenter", 0, 0x200000}, {"fog", 0, 0x40},
        {"sky", 0x4, 0},            {"lightfilter", 0x8000, 0},  {"alphashadow", 0x10000, 0},
        {"hint", 0x100, 0},         {"slick", 0x2, 0},           {"noimpact", 0x10, 0},
        {"nomarks", 0x20, 0},       {"ladder", 0x8, 0},          {"nodamage", 0x1, 0},
        {"metalsteps", 0x1000, 0},  {"flesh", 0x40, 0},          {"nosteps", 0x2000, 0},
        {"nodraw", 0x80, 0},        {"pointlight", 0x800, 0},    {"nolightmap", 0x400, 0},
        {"nodlight", 0x20000, 0},   {"dust", 0x40000, 0},
    };
    std::vector<Case> cases;
    auto body = [](const std::string &word) { return "{\nsurfaceParm " + word + "\n{\nmap textures/a.tga\n}\n}"; };
    for (const Row &r : rows) {
        // From "water" come four words: "water" and "WATER", which must set 0x20, and "watex" and
        // "wate", which must set nothing. The last letter is the one changed, so a comparison that
        // stops early would be caught.
        std::string upper = r.name, off = r.name, cut = r.name;
        for (char &c : upper) c = (char)toupper((unsigned char)c);
        // A word that already ended in x would be left as it was, hence the y for that case; the
        // altered word is then different from the name whatever the table holds.
        off.back() = off.back() == 'x' ? 'y' : 'x';
        cut.pop_back();
        Row row = r;
        for (const std::string &word : {std::string(r.name), upper})
            cases.push_back({body(word), [row, word](auto s) {
                                 SCOPED_TRACE(word);
                                 EXPECT_EQ(s->surfaceFlags, row.surfaceFlags);
                                 EXPECT_EQ((unsigned)s->contentFlags, row.contents);
                             }});
        for (const std::string &word : {off, cut})
            cases.push_back({body(word), [word](auto s) {
                                 SCOPED_TRACE(word);
                                 EXPECT_EQ(s->surfaceFlags, 0);
                                 EXPECT_EQ(s->contentFlags, 0);
                             }});
    }
    RunCases(cases);
}

// The keywords outside the stages, each in a shader with one plain stage unless the keyword allows
// none. Some set a field directly; others, such as sort, portal and polygonOffset, take the place
// of what finishing would have worked out from the stage.
TEST_F(ShaderScript, ShaderKeywordsSetTheShaderRecord) {
    // A sort given by the script wins over the stage's blend: the portal case has a blended stage,
    // which would otherwise sort with the blends, and still expects SS_PORTAL. A number is taken
    // as the sort itself, as with 12.5, and a sort line without an argument leaves the opaque sort
    // of its stage.
    std::vector<Case> cases = {
        {"{\nsurfaceParm water\nsurfaceParm nodrop\nsurfaceParm nonsolid\nsurfaceParm sky\nsurfaceParm glass\n"
         "{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             // The bits of several lines add up: water 0x20 with nodrop 0x80000000, and on the
             // surface side nonsolid 0x4000 with sky 0x4. glass is no known word and adds nothing
             // to either.
             EXPECT_EQ((unsigned)s->contentFlags, 0x80000020u);
             EXPECT_EQ(s->surfaceFlags, 0x4004);
         }},
        {"{\nsurfaceParm metalsteps\nsurfaceParm nodlight\nsurfaceParm dust\nsurfaceParm lava\n"
         "surfaceParm origin\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             EXPECT_EQ(s->surfaceFlags, 0x1000 | 0x20000 | 0x40000);
             EXPECT_EQ(s->contentFlags, 0x8 | 0x1000000);
         }},
        {"{\ncull none\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_TWO_SIDED); }},
        {"{\ncull twosided\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_TWO_SIDED); }},
        {"{\ncull disable\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_TWO_SIDED); }},
        {"{\ncull back\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_BACK_SIDED); }},
        {"{\ncull backside\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_BACK_SIDED); }},
        {"{\ncull backsided\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_BACK_SIDED); }},
        {"{\ncull sideways\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_FRONT_SIDED); }},
        {"{\ncull\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->cullType, CT_FRONT_SIDED); }},
        {"{\nsort portal\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_PORTAL); }},
        {"{\nsort sky\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_ENVIRONMENT); }},
        {"{\nsort opaque\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_OPAQUE); }},
        {"{\nsort decal\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_DECAL); }},
        {"{\nsort seeThrough\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_SEE_THROUGH); }},
        {"{\nsort banner\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_BANNER); }},
        {"{\nsort additive\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_BLEND1); }},
        {"{\nsort nearest\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_NEAREST); }},
        {"{\nsort underwater\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_UNDERWATER); }},
        {"{\nsort 12.5\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, 12.5f); }},
        {"{\nsort\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_OPAQUE); }},
        {"{\nportal\n{\nmap textures/a.tga\nblendfunc blend\n}\n}", [](auto s) { EXPECT_EQ(s->sort, SS_PORTAL); }},
        {"{\npolygonOffset\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             EXPECT_TRUE(s->polygonOffset);
             // polygonOffset alone puts the shader among the decals, though its stage is opaque
             // and no sort line was given.
             EXPECT_EQ(s->sort, SS_DECAL);
         }},
        {"{\nnomipmaps\n{\nmap textures/e.tga\n}\n}",
         [](auto s) {
             EXPECT_TRUE(s->noMipMaps);
             // nomipmaps implies nopicmip, but not the other way round: the next case expects
             // noMipMaps to stay off. Pictures e and b are each used by one case in this test, so
             // the flags seen on the image can only come from that case's keyword.
             EXPECT_TRUE(s->noPicMip);
             EXPECT_FALSE(S0(s).bundle[0].images[0]->mipmap);
         }},
        {"{\nnopicmip\n{\nmap textures/b.tga\n}\n}",
         [](auto s) {
             EXPECT_FALSE(s->noMipMaps);
             EXPECT_TRUE(s->noPicMip);
             EXPECT_FALSE(S0(s).bundle[0].images[0]->allowPicmip);
         }},
        {"{\nentityMergable\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_TRUE(s->entityMergable); }},
        {"{\nclampTime 5\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_FLOAT_EQ(s->clampTime, 5); }},
        {"{\nclampTime\n{\nmap textures/a.tga\n}\n}", [](auto s) { EXPECT_FLOAT_EQ(s->clampTime, 0); }},
        // editor, compiler and light keywords are read over
        {"{\nker_editorimage textures/x.tga\nvzmap_lightmapscale 2 ( 1 )\ntesssize 64 extra\nlight 300\n"
         "{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             // These lines have very different numbers of words, one with parentheses. Each must
             // be passed over up to its line's end, or a word left behind would be read as a
             // keyword and default the shader.
             EXPECT_FALSE(s->defaulted);
             EXPECT_EQ(s->numUnfoggedPasses, 1);
         }},
        {"{\nvzmap_sun 3 0 4 2 90 0\n{\nmap textures/a.tga\n}\n}",
         [](auto) {
             // The colour (3, 0, 4) has length 5, is brought to length 1 as (0.6, 0, 0.8) and then
             // multiplied by the intensity 2, which gives 1.2 and 1.6. The result is in globals
             // and not in the shader, so this check does not look at its argument.
             EXPECT_FLOAT_EQ(tr_sunLight[0], 1.2f);
             EXPECT_FLOAT_EQ(tr_sunLight[2], 1.6f);
             // The angles are 90 degrees round and 0 up: cos 90 is 0 and sin 90 is 1, so the sun
             // lies along y. The tolerance is there because the cosine of 90 degrees does not come
             // out as exactly zero.
             EXPECT_NEAR(tr_sunDirection[0], 0, 1e-6);
             EXPECT_NEAR(tr_sunDirection[1], 1, 1e-6);
             EXPECT_NEAR(tr_sunDirection[2], 0, 1e-6);
         }},
        // a fog volume needs no stage
        {"{\nsurfaceParm fog\nsurfaceParm trans\nfogParms ( 0.5 0.25 1 ) 300 extra words\n}",
         [](auto s) {
             EXPECT_FALSE(s->defaulted);
             // The fog lines alone make a valid shader: no pass, the fog sort and fog pass 2. A
             // script with neither a stage, fog nor sky is defaulted, as the test of failed bodies
             // shows.
             EXPECT_EQ(s->numUnfoggedPasses, 0);
             EXPECT_EQ(s->sort, SS_FOG);
             EXPECT_EQ(s->fogPass, 2);
             EXPECT_FLOAT_EQ(s->fogColor[1], 0.25f);
             EXPECT_FLOAT_EQ(s->fogDepthForOpaque, 300);
         }},
        {"{\nsurfaceParm fog\nfogParms ( 0.5 0.25\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\nsurfaceParm fog\nfogParms 0.5 0.25 1 )\n}", [](auto s) { EXPECT_TRUE(s->defaulted); }},
        {"{\nsurfaceParm fog\nfogParms ( 0.5 0.25 1 )\n}",
         [](auto s) {
             // Without the depth the shader stands and the depth is 0. A colour that lacks an
             // element or its opening parenthesis, in the two cases before, defaults it. All three
             // warn.
             EXPECT_FALSE(s->defaulted);
             EXPECT_FLOAT_EQ(s->fogDepthForOpaque, 0);
         }},
    };
    RunCases(cases);
    EXPECT_EQ(PrintLevel("WARNING: invalid cull parm 'sideways' in shader 'test/8'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing cull parms in shader 'test/9'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing sort parameter in shader 'test/20'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing vector element in shader 'test/31'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing parenthesis in shader 'test/32'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: missing parm for 'fogParms' keyword in shader 'test/33'\n"), PRINT_WARNING);
}

// A shader holds up to three deforms, filled in script order. Like texture modifiers, a faulty
// deform keeps its slot with type 0, with one exception in which no slot is taken.
TEST_F(ShaderScript, DeformsParseIntoTheirRecords) {
    std::vector<Case> cases = {
        {"{\ndeformVertexes wave 100 sin 1 2 0.25 0.5\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             ASSERT_EQ(s->numDeforms, 1);
             const vertex_deform_t &d = s->deforms[0];
             EXPECT_EQ(d.deformation, 1);
             // The script gives a divisor and the record keeps its inverse: 100 becomes 0.01. A
             // divisor of 0 cannot be inverted, so the next case expects the fixed value 100 and a
             // warning.
             EXPECT_FLOAT_EQ(d.deformationSpread, 0.01f);
             EXPECT_FLOAT_EQ(d.deformationWave.amplitude, 2);
             EXPECT_FLOAT_EQ(d.deformationWave.frequency, 0.5f);
         }},
        {"{\ndeformVertexes wave 0 sin 1 2 0 1\n{\nmap textures/a.tga\n}\n}",
         [](auto s) { EXPECT_FLOAT_EQ(s->deforms[0].deformationSpread, 100); }},
        {"{\ndeformVertexes normal 0.5 3\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             EXPECT_EQ(s->deforms[0].deformation, 2);
             // normal has two numbers only, and they go into the amplitude and the frequency of
             // the same wave record the other deforms use.
             EXPECT_FLOAT_EQ(s->deforms[0].deformationWave.amplitude, 0.5f);
             EXPECT_FLOAT_EQ(s->deforms[0].deformationWave.frequency, 3);
         }},
        {"{\ndeformVertexes bulge 1 2 3\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             EXPECT_EQ(s->deforms[0].deformation, 3);
             EXPECT_FLOAT_EQ(s->deforms[0].bulgeWidth, 1);
             EXPECT_FLOAT_EQ(s->deforms[0].bulgeHeight, 2);
             EXPECT_FLOAT_EQ(s->deforms[0].bulgeSpeed, 3);
         }},
        {"{\ndeformVertexes move 1 2 3 inverseSawtooth 0 1 0 1\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             EXPECT_EQ(s->deforms[0].deformation, 4);
             // The three numbers of the vector come before the wave, so a vector read one word
             // short would take 3 for the function's name and leave the wrong wave.
             EXPECT_FLOAT_EQ(s->deforms[0].moveVector[2], 3);
             EXPECT_EQ(s->deforms[0].deformationWave.func, WF_INVERSE_SAWTOOTH);
         }},
        {"{\ndeformVertexes projectionShadow\ndeformVertexes autosprite\ndeformVertexes autosprite2\n"
         "{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             ASSERT_EQ(s->numDeforms, 3);
             EXPECT_EQ(s->deforms[0].deformation, 5);
             EXPECT_EQ(s->deforms[1].deformation, 6);
             EXPECT_EQ(s->deforms[2].deformation, 7);
         }},
        {"{\ndeformVertexes text3\ndeformVertexes text9\ndeformVertexes text\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             // The type is 8 plus the digit after "text": text3 gives 11. A digit out of range, as
             // in text9, or none at all gives plain 8.
             EXPECT_EQ(s->deforms[0].deformation, 11);
             EXPECT_EQ(s->deforms[1].deformation, 8);
             EXPECT_EQ(s->deforms[2].deformation, 8);
         }},
        // faulty ones keep their place with type 0; a fourth is refused
        {"{\ndeformVertexes bulge 1 2\ndeformVertexes shake\ndeformVertexes normal 1\n"
         "deformVertexes autosprite\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             ASSERT_EQ(s->numDeforms, 3);
             for (int i = 0; i < 3; i++) EXPECT_EQ(s->deforms[i].deformation, 0);
         }},
        {"{\ndeformVertexes\ndeformVertexes wave\ndeformVertexes wave 10 noise 0 1 0\n{\nmap textures/a.tga\n}\n}",
         [](auto s) {
             // Three lines make two deforms. The first names no subtype and takes no slot; "wave"
             // without numbers takes one and stays at type 0; the third is therefore deforms[1].
             ASSERT_EQ(s->numDeforms, 2);
             EXPECT_EQ(s->deforms[1].deformation, 1);
             EXPECT_EQ(s->deforms[1].deformationWave.func, WF_NOISE);
             // This wave lacks its last number, the frequency. The values read before the gap are
             // kept and the deform stays active.
             EXPECT_FLOAT_EQ(s->deforms[1].deformationWave.amplitude, 1);
         }},
        {"{\ndeformVertexes wave 10 wiggle 0 1 0 1\n{\nmap textures/a.tga\n}\n}",
         [](auto s) { EXPECT_EQ(s->deforms[0].deformationWave.func, WF_SIN); }},
    };
    RunCases(cases);
    EXPECT_EQ(PrintLevel("WARNING: illegal div value of 0 in deformVertexes command for shader 'test/1'\n"),
              PRINT_WARNING);
    EXPECT_TRUE(Printed("WARNING: missing deformVertexes bulge parm in shader 'test/7'\n"));
    EXPECT_TRUE(Printed("WARNING: unknown deformVertexes subtype 'shake' found in shader 'test/7'\n"));
    EXPECT_TRUE(Printed("WARNING: missing deformVertexes parm in shader 'test/7'\n"));
    EXPECT_TRUE(Printed("WARNING: MAX_SHADER_DEFORMS in 'test/7'\n"));
    EXPECT_TRUE(Printed("WARNING: missing deform parm in shader 'test/8'\n"));
    EXPECT_TRUE(Printed("WARNING: missing waveform parm in shader 'test/8'\n"));
    EXPECT_TRUE(Printed("WARNING: invalid genfunc name 'wiggle' in shader 'test/9'\n"));
}

TEST_F(ShaderScript, SkyParmsMakeASkyWithBoxImagesAndCloudHeight) {
    // Five of the six sides are made and the front one is left out, so that the box tests also
    // cover a side that cannot be found.
    for (const char *side : {"rt", "bk", "lf", "up", "dn"}) {
        Picture(std::string("env/day_") + side + ".tga", 10, 20, 30);
        Picture(std::string("env/night_") + side + ".tga", 10, 20, 30);
    }
    std::vector<Case> cases = {
        {"{\nskyparms - 0 -\n}",
         [](auto s) {
             EXPECT_TRUE(s->isSky);
             // A cloud height of 0 stands for the default of 512. A dash in place of a box name
             // means no box, which leaves the image pointers null, unlike a named box whose
             // picture is not found.
             EXPECT_FLOAT_EQ(s->cloudHeight, 512);
             EXPECT_EQ(s->outerbox[0], nullptr);
             EXPECT_EQ(s->innerbox[0], nullptr);
             EXPECT_EQ(s->sort, SS_FOG);   // no pass: the fog-volume sort wins
             EXPECT_EQ(s->numUnfoggedPasses, 0);
             EXPECT_EQ(s->optimalStageIteratorFunc, RB_SkyIterator);
             EXPECT_FALSE(s->defaulted);
         }},
        {"{\nskyparms env/day 256 env/night\n{\nmap textures/a.tga\nblendfunc add\n}\n}",
         [](auto s) {
             // The order of the sides in the box arrays: right, back, left, front, up, down. The
             // front is null here because it has no picture.
             static const char *names[6] = {"env/day_rt.tga", "env/day_bk.tga", "env/day_lf.tga",
                                            nullptr,          "env/day_up.tga", "env/day_dn.tga"};
             for (int i = 0; i < 6; i++) {
                 if (!names[i]) {
                     // the missing side is the default image
                     EXPECT_EQ(s->outerbox[i], tr_images.defaultImage);
                     continue;
                 }
                 EXPECT_STREQ(s->outerbox[i]->name, names[i]);
                 // The outer box is clamped at its edges and the inner one repeats, though both
                 // come from the same kind of name. The two are checked side by side since one
                 // loader fed with the wrong mode would mix them up.
                 EXPECT_EQ(s->outerbox[i]->wrapClampMode, GL_CLAMP);
                 EXPECT_EQ(s->innerbox[i]->wrapClampMode, GL_REPEAT);
             }
             EXPECT_FLOAT_EQ(s->cloudHeight, 256);
             // With a stage the sky gets the environment sort. The additive blend of that stage
             // does not turn it into a blended surface, and the sky iterator is chosen either way.
             EXPECT_EQ(s->sort, SS_ENVIRONMENT);
             EXPECT_EQ(s->optimalStageIteratorFunc, RB_SkyIterator);
         }},
        {"{\nskyparms - 128\n}",
         [](auto s) {
             // The third parameter is absent, so the shader never becomes a sky. With no stage
             // either, it has nothing to draw and is defaulted.
             EXPECT_FALSE(s->isSky);
             EXPECT_TRUE(s->defaulted);
         }},
    };
    RunCases(cases);
    EXPECT_EQ(PrintLevel("WARNING: 'skyParms' missing parameter in shader 'test/2'\n"), PRINT_WARNING);
    EXPECT_FLOAT_EQ(backEnd.viewParms.zFar, 1024);   // the cloud coordinates' box size
}

// For each way a body can fail, the shader is marked as defaulted but keeps the stages that were
// complete before the failure. The checks count those stages, so the rule covers what the parser
// leaves behind and not only the flag.
TEST_F(ShaderScript, FailedBodiesDefaultTheShaderButKeepWhatWasParsed) {
    // a body without its brace spoils the index of what follows it: it has a file of its own
    Script("brace.shader", "test/brace map textures/a.tga }\n");
    // The text ends without a closing brace, so nothing can follow it in the same file either.
    Script("open.shader", "test/open\n{\n{\nmap textures/a.tga\n");
    Script("bad.shader",
           "test/unknown\n{\n{\nmap textures/a.tga\n}\nshimmer\n}\n"
           "test/empty\n{\ncull none\n}\n"
           "test/stages\n{\n{\nmap textures/a.tga\n}\n{\nmap textures/b.tga\n}\n{\nmap textures/c.tga\n}\n"
           "{\nmap textures/d.tga\n}\n{\nmap textures/e.tga\n}\n{\nmap textures/f.tga\n}\n{\nmap textures/g.tga\n}\n"
           "{\nmap textures/h.tga\n}\n{\nmap textures/i.tga\n}\n}\n");
    StartFake();
    struct Row {
        const char *name;
        // Null for the body that is well formed but has no stage: it is defaulted without a
        // warning of its own that this table could name.
        const char *warning;
        // Stages kept in spite of the failure: 0 when the body or its first stage never started, 1
        // when the trouble came after the first stage, 8 when the ninth was one too many.
        int passes;
    } rows[] = {
        {"test/brace", "WARNING: expecting '{', found 'map' instead in shader 'test/brace'\n", 0},
        {"test/unknown", "WARNING: unknown general shader parameter 'shimmer' in 'test/unknown'\n", 1},
        {"test/empty", nullptr, 0},
        {"test/stages", "WARNING: too many stages in shader test/stages\n", 8},
        {"test/open", "WARNING: no matching '}' found\n", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const render_shader_t *s = Shader(r.name);
        EXPECT_TRUE(s->defaulted);
        EXPECT_FALSE(s->explicitlyDefined);
        EXPECT_EQ(s->numUnfoggedPasses, r.passes);
        // The pass count is the shader's own field; counting the stages it really holds must give
        // the same number.
        EXPECT_EQ(Stages(s), r.passes);
        if (r.warning) {
            EXPECT_EQ(PrintLevel(r.warning), PRINT_WARNING);
        }
        // a defaulted shader answers the failure handle
        EXPECT_EQ(re->RegisterShader(r.name), 0);
    }
    // the eighth stage is the last, the ninth block went nowhere
    EXPECT_STREQ(Shader("test/stages")->stages[7]->bundle[0].images[0]->name, "textures/h.tga");
}

// Three long tokens in the places that copy text: an image name, a modifier's line and a sky box
// name. What happens differs: the first defaults its shader, the second is cut and still works,
// the third leaves default images.
TEST_F(ShaderScript, OverlongTokensAreCutOrRefusedWithoutReachingPastTheirBuffers) {
    const std::string image(1000, 'm'), sky(1000, 's');
    std::string scroll;
    for (int i = 0; i < 600; i++) scroll += " 1.5";   // 2400 characters joined into one line
    Script("long.shader", "test/longmap\n{\n{\nmap textures/" + image +
                              ".tga\n}\n}\n"
                              "test/longmod\n{\n{\nmap textures/a.tga\ntcMod scroll" +
                              scroll +
                              "\n}\n}\n"
                              "test/longsky\n{\nskyparms env/" +
                              sky + " 0 -\n}\n");
    StartFake();
    // an image name no table can hold is not found, and the shader is defaulted
    const render_shader_t *m = Shader("test/longmap");
    EXPECT_TRUE(m->defaulted);
    // Only the start of the message is given, since the name in it is a thousand letters long.
    EXPECT_EQ(PrintLevel("WARNING: R_FindImageFile could not find 'textures/mmm"), PRINT_WARNING);
    // the modifier's line is cut to its buffer and its first arguments still parse
    const render_shader_t *t = Shader("test/longmod");
    EXPECT_FALSE(t->defaulted);
    ASSERT_EQ(t->stages[0]->bundle[0].numTexMods, 1);
    EXPECT_EQ(t->stages[0]->bundle[0].texMods[0].type, 3);
    EXPECT_FLOAT_EQ(t->stages[0]->bundle[0].texMods[0].scroll[0], 1.5f);
    // Both arguments lie at the front of the 2400 characters, well inside what is kept, so cutting
    // the tail changes nothing: a scroll ignores words past its second anyway.
    EXPECT_FLOAT_EQ(t->stages[0]->bundle[0].texMods[0].scroll[1], 1.5f);
    // box side names are cut to the path length and load nothing
    const render_shader_t *k = Shader("test/longsky");
    EXPECT_TRUE(k->isSky);
    for (int i = 0; i < 6; i++) EXPECT_EQ(k->outerbox[i], tr_images.defaultImage) << i;
}

// The detail stage stands in the middle, so dropping it has to close a gap and not merely shorten
// the list.
TEST_F(ShaderScript, DetailStagesAreDroppedWithoutDetailTextures) {
    Script("detail.shader",
           "test/detail\n{\n{\nmap textures/a.tga\n}\n{\nmap textures/b.tga\ndetail\nblendfunc GL_DST_COLOR "
           "GL_SRC_COLOR\n}\n{\nmap textures/c.tga\nblendfunc add\n}\n}\n");
    Set("r_detailtextures", "0");
    StartFake();
    const render_shader_t *s = Shader("test/detail");
    // c moves from the third place to the second and the third is emptied. A pointer left behind
    // there would make a loop up to the first null draw c twice.
    ASSERT_EQ(s->numUnfoggedPasses, 2);
    EXPECT_STREQ(s->stages[1]->bundle[0].images[0]->name, "textures/c.tga");
    EXPECT_FALSE(s->stages[2]);

    Set("r_detailtextures", "1");
    // The setting takes part when a shader is finished, and test/detail is finished already. The
    // restart makes it be built again under the new value.
    Restart(0);
    const render_shader_t *kept = Shader("test/detail");
    ASSERT_EQ(kept->numUnfoggedPasses, 3);
    EXPECT_TRUE(kept->stages[1]->isDetail);
}

// Each row gives two stages that may merge into one with two images, followed by a third that
// never takes part. Merging needs a known pair of blends, equal generators and equal other state,
// and for adding a driver that can add.
TEST_F(ShaderScript, TwoStagesCollapseIntoOneMultitextureStageByTheTable) {
    struct Row {
        const char *blend0, *blend1;
        int collapsed;   // 0: refused
        // How the second image is combined with the first: GL_MODULATE multiplies them and GL_ADD
        // sums them. It is 0 when nothing was merged.
        int mode;
        // The blend of the merged stage against the screen. An opaque first stage leaves 0. Two
        // filters leave 0x13: the screen times a times b is the same in one pass as in two.
        // GL_ZERO with GL_SRC_COLOR is the same product written the other way round, so it merges
        // with the same result.
        unsigned mergedBlend;
        // Put into glConfig before the row's shader is built. Two rows have the same script and
        // differ only here, and one merges while the other does not.
        int texEnvAdd;
    } rows[] = {
        {"", "blendfunc GL_ZERO GL_SRC_COLOR", 1, GL_MODULATE, 0, 0},
        {"", "blendfunc filter", 1, GL_MODULATE, 0, 0},
        {"blendfunc filter", "blendfunc filter", 1, GL_MODULATE, 0x13, 0},
        {"blendfunc GL_ZERO GL_SRC_COLOR", "blendfunc filter", 1, GL_MODULATE, 0x13, 0},
        {"blendfunc filter", "blendfunc GL_ZERO GL_SRC_COLOR", 1, GL_MODULATE, 0x13, 0},
        {"blendfunc GL_ZERO GL_SRC_COLOR", "blendfunc GL_ZERO GL_SRC_COLOR", 1, GL_MODULATE, 0x13, 0},
        {"rgbGen identity", "blendfunc add\nrgbGen identity", 1, GL_ADD, 0, 1},
        {"blendfunc add\nrgbGen identity", "blendfunc add\nrgbGen identity", 1, GL_ADD, 0x22, 1},
        {"rgbGen identity", "blendfunc add\nrgbGen identity", 0, 0, 0, 0},                   // no add environment
        {"rgbGen identityLighting", "blendfunc add\nrgbGen identityLighting", 0, 0, 0, 1},   // add needs identity
        {"", "blendfunc blend", 0, 0, 0, 0},                                                 // not in the table
        {"", "blendfunc filter\nalphaFunc GT0", 0, 0, 0, 0},                                 // other state differs
        {"", "blendfunc filter\nrgbGen vertex", 0, 0, 0, 0},                                 // generators differ
        {"rgbGen wave sin 0 1 0 1", "blendfunc filter\nrgbGen wave sin 0 1 0 2", 0, 0, 0, 0},
        {"rgbGen wave sin 0 1 0 1", "blendfunc filter\nrgbGen wave sin 0 1 0 1", 1, GL_MODULATE, 0, 0},
        {"alphaGen wave sin 0 1 0 1", "blendfunc filter\nalphaGen wave sin 0 1 0 3", 0, 0, 0, 0},
    };
    std::string text;
    // An unblended stage would by default get identity lighting and a filter stage identity, and
    // that difference alone would refuse the merge. The common rgbGen line is put before the row's
    // own lines, so a row that has its own rgbGen replaces it.
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
        // both stages take the same colour unless a row says otherwise
        text += "test/" + std::to_string(i) + "\n{\n{\nmap textures/a.tga\nrgbGen identity\n" + rows[i].blend0 +
                "\n}\n{\nmap textures/b.tga\nrgbGen identity\n" + rows[i].blend1 +
                "\n}\n{\nmap textures/c.tga\nblendfunc add\n}\n}\n";
    Script("multi.shader", text);
    StartFake();
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(testing::Message() << r.blend0 << " / " << r.blend1);
        // The choice is made when the shader is first asked for, so the value has to be in place
        // before the call below.
        glConfig.hasTexEnvAdd = r.texEnvAdd;
        const render_shader_t *s = Shader(("test/" + std::to_string(i)).c_str());
        if (!r.collapsed) {
            EXPECT_EQ(s->numUnfoggedPasses, 3);
            EXPECT_EQ(s->multitextureEnv, 0);
            // Nothing in the second bundle shows that the merge was refused as a whole and not
            // left half done.
            EXPECT_EQ(s->stages[0]->bundle[1].images[0], nullptr);
            continue;
        }
        ASSERT_EQ(s->numUnfoggedPasses, 2);
        EXPECT_EQ(s->multitextureEnv, r.mode);
        // The low byte holds the two blend factors. The mask leaves out the depth write, which an
        // opaque first stage has and a blended one does not.
        EXPECT_EQ(s->stages[0]->stateBits & 0xFF, r.mergedBlend);
        EXPECT_STREQ(s->stages[0]->bundle[0].images[0]->name, "textures/a.tga");
        EXPECT_STREQ(s->stages[0]->bundle[1].images[0]->name, "textures/b.tga");
        // the third stage moved up behind the merged one
        EXPECT_STREQ(s->stages[1]->bundle[0].images[0]->name, "textures/c.tga");
        EXPECT_FALSE(s->stages[2]);
    }
}

// The shaders here come from picture names without a script, so the renderer makes the two stages
// itself. Each part uses another picture, which gives it a shader built under the driver settings
// just made.
TEST_F(ShaderScript, MultitextureCollapsePutsTheLightmapInTheSecondBundle) {
    StartFake();
    render_image_t *lightmaps[1] = {tr_images.identityLightImage};
    tr_worldLightmaps = lightmaps;
    // One lightmap: index 0 is in range, and index 1, used at the end, is the first one past it.
    tr_numWorldLightmaps = 1;
    // Allows the special iterators. It is set before the first shader, since the iterator is
    // chosen when a shader is finished.
    Set("r_ignoreFastPath", "0");
    // a world surface's image shader: lightmap times texture
    const render_shader_t *s = Shader("textures/a", 0);
    EXPECT_EQ(s->lightmapIndex, 0);
    ASSERT_EQ(s->numUnfoggedPasses, 1);
    EXPECT_EQ(s->multitextureEnv, GL_MODULATE);
    const render_stage_t &st = *s->stages[0];
    // The ordinary picture goes into the first bundle and the lightmap into the second, each with
    // its own coordinates. The iterator expected below is written for that arrangement.
    EXPECT_STREQ(st.bundle[0].images[0]->name, "textures/a.tga");
    EXPECT_EQ(st.bundle[0].tcGen, TCGEN_TEXTURE);
    EXPECT_EQ(st.bundle[1].images[0], tr_images.identityLightImage);
    EXPECT_TRUE(st.bundle[1].isLightmap);
    EXPECT_EQ(st.bundle[1].tcGen, TCGEN_LIGHTMAP);
    // Only the depth write is left: the multiplication now happens between the two images, so the
    // stage itself no longer blends with the screen.
    EXPECT_EQ(st.stateBits, (unsigned)GLSTATE_DEPTHMASK_TRUE);
    EXPECT_EQ(s->optimalStageIteratorFunc, RB_StageIteratorLightmappedMultitexture);

    // without multitexture in the driver there is no collapse
    auto saved = kglActiveTextureARB;
    kglActiveTextureARB = nullptr;
    const render_shader_t *plain = Shader("textures/b", 0);
    // Put back straight after the one call that needs it missing, so that the later shaders see
    // multitexture again.
    kglActiveTextureARB = saved;
    EXPECT_EQ(plain->numUnfoggedPasses, 2);
    EXPECT_EQ(plain->optimalStageIteratorFunc, RB_StageIteratorGeneric);

    // the 3Dfx driver cannot multitexture two images of one texture unit
    glConfig.driverType = GLDRV_VOODOO;
    const render_shader_t *voodoo = Shader("textures/c", 0);
    glConfig.driverType = GLDRV_ICD;
    EXPECT_EQ(voodoo->numUnfoggedPasses, 2);

    // a lightmap index past the world's lightmaps makes a vertex-lit shader
    const render_shader_t *beyond = Shader("textures/d", 1);
    // The index is changed on the shader itself, so a caller that compares it later finds
    // LIGHTMAP_BY_VERTEX and not the 1 it asked for. The colours then come from the vertices,
    // unchanged.
    EXPECT_EQ(beyond->lightmapIndex, LIGHTMAP_BY_VERTEX);
    EXPECT_EQ(beyond->stages[0]->rgbGen, CGEN_EXACT_VERTEX);
}

// With r_vertexLight each shader is cut down to one stage. Four shaders cover the choice of the
// stage and what happens to its blend and its colour generator; the last part shows when the cut
// is not made.
TEST_F(ShaderScript, VertexLightingCollapsesToTheBestStage) {
    Script("vertex.shader",
           "test/opaque\n{\n{\nmap $lightmap\n}\n{\nmap textures/a.tga\nblendfunc filter\ntcMod scale 2 2\n}\n"
           "{\nmap textures/b.tga\nblendfunc filter\n}\n}\n"
           "test/ties\n{\n{\nmap textures/a.tga\n}\n{\nmap textures/b.tga\nblendfunc filter\n}\n}\n"
           "test/blended\n{\n{\nmap $lightmap\nblendfunc add\n}\n{\nmap textures/b.tga\nblendfunc add\n"
           "rgbGen oneMinusEntity\n}\n}\n"
           "test/saw\n{\n{\nmap textures/a.tga\nblendfunc add\nrgbGen wave sawtooth 0 1 0 1\n}\n"
           "{\nmap textures/b.tga\nblendfunc add\nrgbGen wave inversesawtooth 0 1 0 1\n}\n}\n");
    // Set before the start, so that the shaders built below are finished with vertex lighting on.
    Set("r_vertexLight", "1");
    StartFake();
    render_image_t *lightmaps[1] = {tr_images.identityLightImage};
    tr_worldLightmaps = lightmaps;
    tr_numWorldLightmaps = 1;

    const render_shader_t *s = Shader("test/opaque", 0);
    ASSERT_EQ(s->numUnfoggedPasses, 1);
    EXPECT_STREQ(s->stages[0]->bundle[0].images[0]->name, "textures/b.tga");   // no modifiers scores best
    // The chosen stage was a filter over the ones before it. Standing alone it has nothing to
    // multiply, so its blend is removed and it writes depth as the opaque first stage did.
    EXPECT_EQ(s->stages[0]->stateBits, (unsigned)GLSTATE_DEPTHMASK_TRUE);
    // A surface of the world, with a lightmap index, takes the exact vertex colours. The next
    // shader is asked for without a lightmap and gets diffuse lighting instead.
    EXPECT_EQ(s->stages[0]->rgbGen, CGEN_EXACT_VERTEX);
    EXPECT_EQ(s->stages[0]->alphaGen, AGEN_SKIP);
    EXPECT_EQ(s->lightmapIndex, LIGHTMAP_NONE);   // no lightmap stage is left
    EXPECT_FALSE(s->stages[1]);

    const render_shader_t *ties = Shader("test/ties");
    // Neither stage has a modifier and they score the same, so the first one stays.
    EXPECT_STREQ(ties->stages[0]->bundle[0].images[0]->name, "textures/a.tga");
    EXPECT_EQ(ties->stages[0]->rgbGen, CGEN_LIGHTING_DIFFUSE);

    const render_shader_t *blended = Shader("test/blended", 0);
    ASSERT_EQ(blended->numUnfoggedPasses, 1);
    EXPECT_STREQ(blended->stages[0]->bundle[0].images[0]->name, "textures/b.tga");
    // The first stage is blended, so the shader is treated as a blended one: the picture is
    // preferred to the lightmap and keeps its additive blend of 0x22, but its oneMinusEntity
    // colour gives way to identity lighting.
    EXPECT_EQ(blended->stages[0]->rgbGen, CGEN_IDENTITY_LIGHTING);
    EXPECT_EQ(blended->stages[0]->stateBits & 0xFF, 0x22u);

    const render_shader_t *saw = Shader("test/saw");
    // The two stages fade in opposite directions, one by a sawtooth and the other by its inverse.
    // The one that is left does not keep its wave, and has a steady colour.
    EXPECT_EQ(saw->stages[0]->rgbGen, CGEN_IDENTITY_LIGHTING);

    // the user interface in full screen keeps every stage
    Set("r_uifullscreen", "1");
    // The restart is needed since test/ties was already built with a single stage.
    Restart(0);
    EXPECT_EQ(Shader("test/ties")->numUnfoggedPasses, 2);
}

// The same diffuse stage is put into a plain shader, one with a deform and one with a polygon
// offset. Only the plain one may use the special iterator, since either extra needs the generic
// path.
TEST_F(ShaderScript, FastIteratorsAreChosenOnlyWhenAllowed) {
    Script("fast.shader",
           "test/diffuse\n{\n{\nmap textures/a.tga\nrgbGen lightingDiffuse\n}\n}\n"
           "test/diffuseDeformed\n{\ndeformVertexes autosprite\n{\nmap textures/a.tga\nrgbGen lightingDiffuse\n}\n}\n"
           "test/diffuseOffset\n{\npolygonOffset\n{\nmap textures/a.tga\nrgbGen lightingDiffuse\n}\n}\n");
    StartFake();
    // the default r_ignoreFastPath 1 keeps the generic iterator
    EXPECT_EQ(Shader("test/diffuse")->optimalStageIteratorFunc, RB_StageIteratorGeneric);
    Set("r_ignoreFastPath", "0");
    // The shader was built with the generic iterator a moment ago and would be found again by its
    // name, so it has to be built anew for the setting to count.
    Restart(0);
    EXPECT_EQ(Shader("test/diffuse")->optimalStageIteratorFunc, RB_StageIteratorVertexLitTexturedUnfogged);
    EXPECT_EQ(Shader("test/diffuseDeformed")->optimalStageIteratorFunc, RB_StageIteratorGeneric);
    EXPECT_EQ(Shader("test/diffuseOffset")->optimalStageIteratorFunc, RB_StageIteratorGeneric);
    // the image shader of a model is the diffuse one
    EXPECT_EQ(Shader("textures/a")->optimalStageIteratorFunc, RB_StageIteratorVertexLitTexturedUnfogged);
}

// Script numbers must be the values atof gives, to the bit: shaders compare their waves and
// colours, and a last-bit difference would change what merges and collapses.
TEST(ShaderScriptNumbers, ReadAsAtofReadsThem) {
    auto same = [](const char *text) {
        // The two values are compared as bytes and not with ==. That tells -0 from 0, which are
        // equal as numbers, and lets a nan match a nan, which it never does as a number.
        double mine = R_ScriptNumber(text), theirs = atof(text);
        EXPECT_EQ(memcmp(&mine, &theirs, sizeof(double)), 0) << "'" << text << "': " << mine << " against " << theirs;
    };
    // Any whole number of up to 15 digits is exact in a double, and longer ones need not be, so
    // there are texts of 15 and of 16 digits. Others have no digits at all, two signs, a second
    // point or letters at the end. For those too atof is the measure, whatever it makes of them.
    for (const char *text : {"0", "1", "-1", "0.5", "-0.5", ".5", "-.5", "5.", "-0", "-0.0", "0.1", "0.2", "0.3",
                             "2", "100", "0.0001", "3.14159", "123456789012345", "1234567890123456",
                             "0.123456789012345", "0.1234567890123456", "99999999999999.9", "1e3", "1.5e-2", "+1",
                             "0x10", "inf", "nan", "1.2.3", "12abc", "-", ".", "", "--1", "- 1", "1 ", "00000000000000012"})
        same(text);
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 rng(7);
    static const int scale[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    char text[48];
    // Makes plain decimals of up to five digits before the point and six after it. Three places
    // and a fraction of 7 give "12.007", as the fraction is filled with zeros up to its places;
    // with no places the number is whole and, half of the time, ends in a bare point as in "12.".
    for (int i = 0; i < 20000; i++) {
        int whole = (int)(rng() % 100000), places = (int)(rng() % 7);
        int fraction = (int)(rng() % (unsigned)scale[places]);
        const char *sign = rng() & 1 ? "-" : "";
        if (places)
            snprintf(text, sizeof(text), "%s%d.%0*d", sign, whole, places, fraction);
        else
            snprintf(text, sizeof(text), "%s%d%s", sign, whole, rng() & 1 ? "." : "");
        same(text);
    }
}

// The parse reads tokens where they stand: each must be the token, and leave the cursor
// where, the parser's copying reader gives, with line breaks allowed or not.
TEST(ShaderScriptTokens, ReadInPlaceAsTheParserReadsThem) {
    // Words of 1023 and 1024 letters and a quoted one of 1500 stand on both sides of 1024, so the
    // in-place reader has to cut or drop long tokens exactly where the copying one does.
    const std::string word1023(1023, 'w'), word1024(1024, 'w'), quoted1500 = "\"" + std::string(1500, 'q') + "\" x";
    // Hand-made texts for the known corners: comments next to words, a lone slash, comments and
    // quotes that are never closed, quoted words side by side, and bytes above 127, which are
    // negative where char is signed.
    std::vector<std::string> texts = {"",
                                      "a b c",
                                      "  a\n\tb\r\nc  ",
                                      "map textures/a.tga\nrgbGen wave sin 0.5 0.5 0 1\n}",
                                      "a // comment { }\nb /* block\n } */ c",
                                      "a/* x */b //",
                                      "/ /x /* open",
                                      "\"quoted { text\" after \"\" empty \"unterminated",
                                      "\"a\"\"b\"c",
                                      "x\x80y \xff z\v w",
                                      "a\n\n\nb\nc",
                                      word1023 + " " + word1024 + " next",
                                      quoted1500,
                                      "{ tcMod scroll 0.1 -0.25 }"};
    std::mt19937 rng(3);
    // The random texts are built from the pieces that mean something to a tokenizer, with few
    // plain words, so quotes, comment marks and line breaks often meet in ways nobody would write.
    static const char *pieces[] = {"{", "}", "\"", "/", "*", "//", "/*", "*/", " ", "\t", "\n", "\r", "\x80", "a", "1.5"};
    for (int i = 0; i < 1000; i++) {
        std::string text;
        // Between 1 and 40 pieces, as the loop also runs for k equal to 0.
        for (int k = (int)(rng() % 40); k >= 0; k--) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        texts.push_back(text);
    }
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.size() < 200 ? text : text.substr(0, 200));
        // The three patterns are line breaks refused throughout, allowed throughout, and refused
        // and allowed in turn. The last changes the rule in the middle of a text, as a parser does
        // that reads a keyword and then its arguments.
        for (int pattern = 0; pattern < 3; pattern++) {
            // Both cursors walk the same characters, so their positions can be compared as
            // pointers after each token.
            const char *copied = text.c_str(), *inPlace = text.c_str();
            // The limit of steps ends the loop even if a cursor should never become null.
            for (int step = 0; step < 4000 && (copied || inPlace); step++) {
                int allow = pattern == 2 ? step & 1 : pattern;
                std::string expected = Com_ParseToken(&copied, allow);
                script_token_t token = R_ScriptToken(&inPlace, allow);
                // A token read in place is not ended by a zero, so the string is made from its
                // pointer and its length.
                ASSERT_EQ(std::string(token.text, (size_t)token.length), expected) << "token " << step;
                ASSERT_EQ(inPlace, copied) << "token " << step;
                // The number is read once from the token within its length, with the rest of the
                // text right behind it, and once from the copy that ends in a zero. A reader that
                // ran past its token would give a different value.
                double number = R_TokenNumber(token), atofs = R_ScriptNumber(expected.c_str());
                ASSERT_EQ(memcmp(&number, &atofs, sizeof(double)), 0) << expected;
                if (!copied) break;
            }
        }
    }
}

// Keywords and their named arguments are read in any case, and a word one character off
// (longer, shorter, or a byte that differs from a letter only in its case bit) is not one.
TEST_F(ShaderScript, KeywordsAreReadInAnyCaseAndNearMissesAreNot) {
    const std::string body =
        "{\nsurfaceparm nomarks\nsurfaceparm trans\ncull twosided\nsort additive\nnopicmip\npolygonOffset\n"
        "deformVertexes wave 100 square 0 2 0 1\n"
        "{\nmap $whiteimage\nblendfunc GL_DST_COLOR GL_ONE_MINUS_SRC_ALPHA\nrgbGen wave sawtooth 0.5 0.5 0 1\n"
        "alphaGen lightingSpecular\ntcGen environment\ntcMod stretch triangle 1 2 3 4\ntcMod scroll 0.5 -1\n"
        "alphaFunc GE128\ndepthfunc equal\ndepthwrite\n}\n"
        "{\nmap $lightmap\nblendfunc filter\nrgbGen oneMinusEntity\nalphaGen portal 300\n}\n}\n";
    auto upper = [](std::string t) {
        for (char &c : t) c = (char)toupper((unsigned char)c);
        return t;
    };
    auto alternating = [](std::string t) {
        for (size_t i = 0; i < t.size(); i++)
            if (i & 1) t[i] = (char)toupper((unsigned char)t[i]);
        return t;
    };
    // The underscore is 0x5f, and 0x7f is the same with bit 5 set. A comparison that sets that bit
    // in every byte would take these words for vzmap_sun and GL_ZERO. The other near misses have a
    // letter too few or too many.
    Script("case.shader", "test/lower\n" + body + "test/upper\n" + upper(body) + "test/mixed\n" + alternating(body) +
                              "test/near\n{\nvzmap\x7fsun 1 0 0 100 0 90\nsurfaceparm nomark\nsurfaceparm transs\n"
                              "cull nonee\n{\n"
                              "map $whiteimage\nblendfunc GL_ONE GL\x7fZERO\nrgbGen identit\nalphaGen vertexx\n}\n}\n");
    StartFake();
    const render_shader_t *lower = Shader("test/lower");
    ASSERT_NE(lower, nullptr);
    ASSERT_EQ(lower->numUnfoggedPasses, 2);
    // the lower-case shader is what the words say
    EXPECT_EQ(lower->surfaceFlags, 0x20);
    EXPECT_EQ(lower->contentFlags, 0x20000000);
    EXPECT_EQ(lower->cullType, CT_TWO_SIDED);
    // The sort line wins again: the first stage is blended and writes depth, which alone would
    // make the shader see-through.
    EXPECT_EQ(lower->sort, SS_BLEND1);
    EXPECT_EQ(lower->deforms[0].deformationWave.func, WF_SQUARE);
    EXPECT_EQ(S0(lower).rgbWave.func, WF_SAWTOOTH);
    EXPECT_EQ(S0(lower).alphaGen, AGEN_LIGHTING_SPECULAR);
    EXPECT_EQ(S0(lower).bundle[0].tcGen, TCGEN_ENVIRONMENT);
    EXPECT_EQ(S0(lower).bundle[0].texMods[0].wave.func, WF_TRIANGLE);
    EXPECT_EQ(S0(lower).stateBits & (GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS),
              (unsigned)(GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(lower->stages[1]->rgbGen, CGEN_ONE_MINUS_ENTITY);
    // The range comes from the second stage, though the first has an alpha generator of its own.
    EXPECT_EQ(lower->portalRange, 300);
    for (const char *name : {"test/upper", "test/mixed"}) {
        SCOPED_TRACE(name);
        const render_shader_t *s = Shader(name);
        ASSERT_NE(s, nullptr);
        // the same records but for the name, the places and the modifier arrays
        render_shader_t a = *lower, b = *s;
        // The whole array is zeroed, as the comparison covers every byte of the structure, those
        // after the name's end included.
        memset(a.name, 0, sizeof(a.name));
        memset(b.name, 0, sizeof(b.name));
        a.index = b.index = a.sortedIndex = b.sortedIndex = 0;
        a.next = b.next = nullptr;
        // The pointers differ for each shader. What they point at is compared in the loop below.
        for (int i = 0; i < MAX_SHADER_STAGES; i++) a.stages[i] = b.stages[i] = nullptr;
        EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
        ASSERT_EQ(s->numUnfoggedPasses, lower->numUnfoggedPasses);
        for (int i = 0; i < lower->numUnfoggedPasses; i++) {
            render_stage_t x = *lower->stages[i], y = *s->stages[i];
            // The modifiers are compared before the pointers to them are cleared. After that the
            // stages can be compared as whole blocks.
            for (int k = 0; k < x.bundle[0].numTexMods; k++)
                EXPECT_EQ(memcmp(&x.bundle[0].texMods[k], &y.bundle[0].texMods[k], sizeof(texcoord_mod_t)), 0);
            for (stage_texture_set_t *bundle : {&x.bundle[0], &x.bundle[1], &y.bundle[0], &y.bundle[1]})
                bundle->texMods = nullptr;
            EXPECT_EQ(memcmp(&x, &y, sizeof(x)), 0) << "stage " << i;
        }
    }
    // "vzmap" and anything after it is a line the parse skips: no sun
    const render_shader_t *near = Shader("test/near");
    ASSERT_NE(near, nullptr);
    EXPECT_TRUE(tr_sunLight[0] == 0 && tr_sunLight[1] == 0 && tr_sunLight[2] == 0);
    // nomark and transs are passed over and set nothing. Only the words for cull, blend, rgbGen
    // and alphaGen are looked for as warnings below.
    EXPECT_EQ(near->surfaceFlags, 0);
    EXPECT_EQ(near->contentFlags, 0);
    EXPECT_EQ(PrintLevel("WARNING: invalid cull parm 'nonee' in shader 'test/near'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: unknown blend mode 'GL\x7fZERO' in shader 'test/near', substituting GL_ONE\n"),
              PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: unknown rgbGen parameter 'identit' in shader 'test/near'\n"), PRINT_WARNING);
    EXPECT_EQ(PrintLevel("WARNING: unknown alphaGen parameter 'vertexx' in shader 'test/near'\n"), PRINT_WARNING);
}

// Numbers are read where they stand, the rows of them several at a time: whatever their form,
// length, place in the line and the separators around them, each is the float of what atof
// makes of its text.
TEST_F(ShaderScript, NumbersInRowsReadAsAtofReadsThemWhereverTheyStand) {
    std::mt19937 rng(11);
    // One number in six comes from the list of odd forms. The rest have 1 to 4 digits or, one time
    // in three, up to 16. The point goes before digit number dot, so for the digits 407 a dot of 0
    // gives ".407", 1 gives "4.07", 3 gives "407." and 4 no point at all.
    auto number = [&]() -> std::string {
        static const char *odd[] = {"1e3", "0x10", "+1", "1.2.3", "-", ".", "--1", "-.5", "5.", "-0", "00000000000000012",
                                    "1234567890", "123456789", "0.000000001", "99999999999999.9", "12abc", "inf"};
        if (rng() % 6 == 0) return odd[rng() % (sizeof(odd) / sizeof(odd[0]))];
        std::string t = rng() % 4 == 0 ? "-" : "";
        int digits = 1 + (int)(rng() % (rng() % 3 == 0 ? 16 : 4)), dot = (int)(rng() % (digits + 2));
        for (int i = 0; i < digits; i++) {
            if (i == dot) t += '.';
            t += (char)('0' + rng() % 10);
        }
        if (dot == digits) t += '.';
        return t;
    };
    struct Written {
        std::string name;
        // Kept as text and not as numbers, so that the check can hand exactly what the script said
        // to atof.
        std::vector<std::string> transform, wave;   // the numbers' texts, as atof is to read them
    };
    std::vector<Written> shaders;
    std::string text;
    for (int n = 0; n < 400; n++) {
        Written w;
        w.name = "test/numbers" + std::to_string(n);
        // a word of any length before the row moves its numbers through every place of a load
        std::string line = "tcMod transform";
        // The word, of 0 to 19 letters, is the argument of an alphaGen line. That generator does
        // not know it, or finds none if it is empty, and in both cases the stage goes on to the
        // rows under test.
        std::string pad(rng() % 20, 'x');
        // Writes count numbers and also records them. One in ten is preceded by two spaces, one by
        // a tab, and one stands in quotes; the quotes go into the script but not into the recorded
        // text.
        auto row = [&](std::vector<std::string> &out, int count) {
            std::string r;
            for (int i = 0; i < count; i++) {
                std::string t = number();
                out.push_back(t);
                int sep = (int)(rng() % 10);
                r += sep == 0 ? "  " : sep == 1 ? "\t" : " ";
                r += sep == 2 ? "\"" + t + "\"" : t;
            }
            return r;
        };
        line += row(w.transform, 6);
        std::string wave = "rgbGen wave sin" + row(w.wave, 4);
        text += w.name + "\n{\n{\nmap $whiteimage\nalphaGen " + pad + "\n" + line + "\n" + wave + "\n}\n}\n";
        shaders.push_back(w);
    }
    Script("numbers.shader", text);
    StartFake();
    auto same = [](float value, const std::string &t) {
        // The double is rounded to float once, as the record holds floats. Bytes are compared, so
        // the sign of a zero counts.
        float expected = (float)atof(t.c_str());
        return memcmp(&value, &expected, sizeof(float)) == 0;
    };
    for (const Written &w : shaders) {
        SCOPED_TRACE(w.name);
        const render_shader_t *s = Shader(w.name.c_str());
        // Fatal, since S0 on the next line follows the pointer of the first stage.
        ASSERT_GE(Stages(s), 1);
        const render_stage_t &st = S0(s);
        ASSERT_EQ(st.bundle[0].numTexMods, 1);
        const texcoord_mod_t &m = st.bundle[0].texMods[0];
        EXPECT_EQ(m.type, 1);
        // The fields are put back into the order of the script, so that the index in a failure is
        // the place of the number in its row.
        const float transform[6] = {m.matrix[0][0], m.matrix[0][1], m.matrix[1][0],
                                    m.matrix[1][1], m.translate[0], m.translate[1]};
        for (int i = 0; i < 6; i++) EXPECT_TRUE(same(transform[i], w.transform[i])) << i << " '" << w.transform[i] << "'";
        EXPECT_EQ(st.rgbGen, CGEN_WAVEFORM);
        const float wave[4] = {st.rgbWave.base, st.rgbWave.amplitude, st.rgbWave.phase, st.rgbWave.frequency};
        for (int i = 0; i < 4; i++) EXPECT_TRUE(same(wave[i], w.wave[i])) << i << " '" << w.wave[i] << "'";
    }
}

// Keywords are compared with bit 5 set where they have letters: a byte that differs from a
// keyword's only in that bit where the keyword has none ("[" for "{", "]" for "}", a control
// byte for a digit in a quoted word) is not the keyword, while a quoted keyword is.
TEST_F(ShaderScript, WordsDifferingFromAKeywordOnlyInTheCaseBitOfANonLetterAreNotIt) {
    // Setting bit 5 turns "[" (0x5b) into "{" (0x7b), "]" (0x5d) into "}" (0x7d), 0x10 into "0"
    // (0x30) and 0x04 into "$" (0x24). Each shader puts one such byte, or in one case 0x7f, where
    // the keyword has no letter.
    Script("bits.shader",
           "test/open\n{\n[\nmap $whiteimage\n}\n"
           "test/close\n{\n{\nmap $whiteimage\n]\n}\n}\n"
           "test/quoted\n{\n\"{\"\n\"MAP\" \"$whiteimage\"\n\"alphaFunc\" \"GT\x10\"\n\"}\"\n}\n"
           "test/digit\n{\n{\nmap $whiteimage\nalphaFunc GT\x7f\n}\n}\n"
           "test/dollar\n{\n{\nmap \"\x04whiteimage\"\n}\n}\n");
    StartFake();
    // The "[" does not open a stage but is read as a keyword of the shader, and an unknown keyword
    // there defaults it. In the next shader the "]" is inside a stage, so the warning is the
    // stage's.
    EXPECT_TRUE(Shader("test/open")->defaulted);
    EXPECT_EQ(PrintLevel("WARNING: unknown general shader parameter '[' in 'test/open'\n"), PRINT_WARNING);
    EXPECT_TRUE(Shader("test/close")->defaulted);
    EXPECT_EQ(PrintLevel("WARNING: unknown parameter ']' in shader 'test/close'\n"), PRINT_WARNING);
    // quoted, the braces and the keyword are theirs; the control byte is not the digit
    const render_shader_t *q = Shader("test/quoted");
    EXPECT_FALSE(q->defaulted);
    ASSERT_EQ(Stages(q), 1);
    EXPECT_EQ(S0(q).bundle[0].images[0], tr_images.whiteImage);
    // An unknown alphaFunc name leaves the alpha test off. Had the byte been taken for the digit,
    // the GT0 bit would be set here.
    EXPECT_EQ(S0(q).stateBits & GLSTATE_ATEST_BITS, 0u);
    EXPECT_EQ(PrintLevel("WARNING: invalid alphaFunc name 'GT\x10' in shader 'test/quoted'\n"), PRINT_WARNING);
    EXPECT_EQ(S0(Shader("test/digit")).stateBits & GLSTATE_ATEST_BITS, 0u);
    EXPECT_EQ(PrintLevel("WARNING: invalid alphaFunc name 'GT\x7f' in shader 'test/digit'\n"), PRINT_WARNING);
    // not the built-in image: a file of that name, which there is not
    EXPECT_TRUE(Shader("test/dollar")->defaulted);
}

// A body is read in loads of 16 bytes: one that ends at the last byte of a page, with nothing
// readable after it, parses as the same body anywhere else, from every start near the end.
TEST_F(ShaderScript, ABodyEndingAtAPageEdgeParsesAsAnywhereElse) {
    StartFake();
    // Gives one page that can be read, followed by memory that cannot, so a load that reaches past
    // the text stops the test instead of passing unseen.
    PageBeforeAGuard guard;
    ASSERT_TRUE(guard.ok);
    const size_t page = guard.size;
    char *const pages = guard.page;
    // Whole bodies with rows of numbers, words in parentheses and lines to pass over, and one that
    // breaks off in the middle of a stage without its braces. What they parse to is not stated
    // here: the two places only have to agree.
    const std::string bodies[] = {
        "{\nsurfaceparm nomarks\ncull none\n{\nmap $whiteimage\nrgbGen wave sin 0.5 0.25 0 1\n"
        "tcMod scroll 0.1 -0.2\n}\n}",
        "{\ndeformVertexes wave 100 sin 0 2 0 1\n{\nmap $lightmap\nblendfunc filter\ntcMod transform 1 0 0 1 0.5 "
        "0.123456789\n}\n}",
        "{\n{\nmap $whiteimage\ntcMod turb 0 0.1 0 0.5",
        "{\n{\nmap $whiteimage\nalphaGen identityLighting\ntcGen environment\ndepthwrite\n}\nsort additive\n}",
        "{\nkerfuffle 1 2\nvzmapthing 3\n{\nmap $whiteimage\nrgbGen const ( 0.5 1 0.25 )\n}\n}",
    };
    // All that one parse leaves behind, copied out, since the next parse uses the same shader
    // under construction.
    struct Parsed {
        int ok;
        // An offset and not a pointer, because the two texts being compared lie at different
        // addresses.
        ptrdiff_t end;   // the cursor after the body, from its start; -1 for the null cursor
        render_shader_t shader;
        std::vector<render_stage_t> stages;
        // The modifiers of all stages in one list. Their pointers are cleared in the copied
        // stages, so the contents have to be kept here to be compared at all.
        std::vector<texcoord_mod_t> mods;
    };
    // Calls the body parser directly, without building a permanent shader. Each run therefore
    // starts with a cleared shader and hands the number of begun stages to tr_stagesWritten itself
    // before the next clear.
    auto parse = [&](const char *start) {
        ClearShaderUnderConstruction("test/edge", LIGHTMAP_NONE);
        Parsed r;
        const char *cursor = start;
        r.ok = R_ParseShaderBody(&cursor);
        r.end = cursor ? cursor - start : -1;
        tr_stagesWritten = R_StagesBegun();
        r.shader = shaderUnderConstruction;
        for (int i = 0; i < R_StagesBegun(); i++) {
            render_stage_t st = stagesUnderConstruction[i];
            // The modifiers are copied while the stage still points at them; the pointer is
            // cleared only on the line after.
            for (int k = 0; k < st.bundle[0].numTexMods; k++) r.mods.push_back(st.bundle[0].texMods[k]);
            st.bundle[0].texMods = nullptr;
            r.stages.push_back(st);
        }
        for (render_stage_t *&s : r.shader.stages) s = nullptr;
        return r;
    };
    for (const std::string &body : bodies) {
        // The text always ends at the same byte, so the spaces in front move only its start. Forty
        // starts pass through each offset of a 16-byte load at least twice.
        for (size_t pad = 0; pad < 40; pad++) {
            std::string whole = std::string(pad, ' ') + body;
            SCOPED_TRACE(whole);
            std::vector<char> elsewhere(whole.begin(), whole.end());
            // The 64 zero bytes end the text and leave room for whole loads past its end, so this
            // parse shows what the body means with no edge near it.
            elsewhere.resize(elsewhere.size() + 64, 0);
            Parsed expected = parse(elsewhere.data());
            // Leaves room for the text and its zero: with a page of 4096 bytes and 100 characters
            // the start is at 3995 and the zero at 4095, the last byte that can be read.
            char *start = pages + page - whole.size() - 1;
            memcpy(start, whole.c_str(), whole.size() + 1);
            Parsed edge = parse(start);
            EXPECT_EQ(edge.ok, expected.ok);
            EXPECT_EQ(edge.end, expected.end);
            EXPECT_EQ(memcmp(&edge.shader, &expected.shader, sizeof(render_shader_t)), 0);
            // Fatal, as the loop below uses one size to index both lists.
            ASSERT_EQ(edge.stages.size(), expected.stages.size());
            for (size_t i = 0; i < edge.stages.size(); i++)
                EXPECT_EQ(memcmp(&edge.stages[i], &expected.stages[i], sizeof(render_stage_t)), 0) << i;
            ASSERT_EQ(edge.mods.size(), expected.mods.size());
            for (size_t i = 0; i < edge.mods.size(); i++)
                EXPECT_EQ(memcmp(&edge.mods[i], &expected.mods[i], sizeof(texcoord_mod_t)), 0) << i;
        }
    }
    // a body without its closing brace reads to the end: the null cursor
    EXPECT_EQ(parse("{\n{\nmap $whiteimage\n}\n").end, -1);
}

// Words and plain lines are found several bytes at a time: a text that ends at the last byte
// of a page, with nothing readable after it, still reads as the parser reads it, from every
// start near the end.
TEST(ShaderScriptTokens, ATextEndingAtAPageEdgeIsReadWithoutReachingPastIt) {
    PageBeforeAGuard guard;
    ASSERT_TRUE(guard.ok);
    const size_t page = guard.size;
    char *const pages = guard.page;
    const std::string texts[] = {"a", "word", "0123456789abcdef", "0123456789abcdefghij", "x y", "a\nbcdefghijklmnopq",
                                 "long/path/to/a/texture/without/an/end", "tcMod scroll 0.5 -0.25", "scroll \"1 2\""};
    // The texts are shorter and longer than 16 bytes, exactly 16, and some have a line break,
    // slashes or quotes, which are the bytes the plain-line search has to stop at.
    for (const std::string &text : texts) {
        for (size_t pad = 0; pad < 40; pad++) {
            std::string whole = std::string(pad, ' ') + text;
            char *start = pages + page - whole.size() - 1;
            memcpy(start, whole.c_str(), whole.size() + 1);
            // the plain line's length, against a byte by byte count
            int plain = 0;
            while (start[plain] && start[plain] != '\n' && start[plain] != '"' && start[plain] != '/') plain++;
            // A line counts as plain only if it has no quote or slash and is shorter than the
            // limit of 24. "word" with 19 spaces before it gives 23; with 20 it is 24 long and
            // gives -1, as do the texts with a slash or a quote.
            if (start[plain] == '"' || start[plain] == '/' || plain >= 24) plain = -1;
            EXPECT_EQ(R_PlainLineLength(start, 24), plain) << whole;
            const char *copied = start, *inPlace = start;
            // Twenty steps are more than any of these texts has words; the loop normally ends when
            // the cursor becomes null.
            for (int step = 0; step < 20 && copied; step++) {
                std::string expected = Com_ParseToken(&copied, 1);
                script_token_t token = R_ScriptToken(&inPlace, 1);
                // The tokens are checked before the cursors, so a failure tells first which word
                // was misread.
                ASSERT_EQ(std::string(token.text, (size_t)token.length), expected) << whole;
                ASSERT_EQ(inPlace, copied) << whole;
            }
        }
    }
}

// Names are compared 16 bytes at a time: every pair of bytes at places of names up to a
// shader name's length compares as the parser's byte by byte comparison does, and names that end at the last byte of
// a page, with nothing readable after them, are compared (and their lines skipped) without
// reaching past it.
TEST(ShaderScriptTokens, FoldedComparisonIsTheParsersAndStaysOnItsPage) {
    PageBeforeAGuard guard;
    ASSERT_TRUE(guard.ok);
    const size_t page = guard.size;
    char *const pages = guard.page;
    // 63 characters, the longest length used below, with letters in both cases. "@" and "`" differ
    // only in bit 5 but are not letters, so they must not count as the same.
    const char base[] = "textures/Base_WALL/metal@`0123456789-abcdefghijklmnopqrstuvwxyz";
    // The lengths lie just below, at and above one and two loads of 16 bytes, with 63 as the
    // longest and 1 as the shortest.
    for (int n : {1, 5, 15, 16, 17, 31, 32, 33, 63}) {
        // a at the end of the page, b in the page before it
        char *a = pages + page - n, *b = pages + page / 2;
        memcpy(b, base, (size_t)n);
        // The first, the middle and the last byte, which for a length of 1 are all the same one.
        for (int at : {0, n / 2, n - 1}) {
            for (int x = 0; x < 256; x++) {
                for (int y = 0; y < 256; y++) {
                    // a is written afresh for each pair, while b keeps its text and only has the
                    // one byte changed.
                    memcpy(a, base, (size_t)n);
                    a[at] = (char)x;
                    b[at] = (char)y;
                    // the only byte that differs is at the place, so it decides (as the
                    // parser's comparison does, byte by byte, letters folded)
                    bool expected = K_ToUpper((signed char)x) == K_ToUpper((signed char)y);
                    ASSERT_EQ(R_SameFoldedBytes(a, b, n), expected) << n << " " << at << " " << x << " " << y;
                    // The arguments are swapped as well, so that each of the two gets to be the
                    // one at the page's edge.
                    ASSERT_EQ(R_SameFoldedBytes(b, a, n), expected) << n << " " << at << " " << x << " " << y;
                }
            }
            // Puts the byte back, so that at the next place the two names again differ there
            // alone.
            b[at] = base[at];
        }
        // the end of a line from every place of a text that runs to the page's end
        memcpy(a, base, (size_t)n);
        // The last character becomes the zero. The text has no line break, so the skip has to run
        // up to that zero and stop on it, not after it. The last start is on the zero itself and
        // must not move.
        a[n - 1] = 0;
        for (int from = 0; from < n; from++) {
            const char *cursor = a + from;
            R_SkipRestOfLine(&cursor);
            EXPECT_EQ(cursor, a + n - 1);
        }
    }
}

// The shader under construction is reused: what one shader wrote (stages, modifiers, waves,
// images) must be gone when the next is built, whatever way the first ended.
TEST_F(ShaderScript, ShadersBuiltOneAfterAnotherKeepNothingOfTheOneBefore) {
    std::string full = "test/full\n{\ncull none\ndeformVertexes wave 100 sin 0 2 0 1\n";
    const char *maps[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    // Every one of the eight stages sets what a stage can carry over: two images, waves, constant
    // alpha, vectors, all four modifiers and the depth and alpha tests. A field not cleared in any
    // of them would then show.
    for (const char *m : maps)
        full += std::string("{\nanimMap 2 textures/") + m + ".tga textures/a.tga\nblendfunc add\nrgbGen wave sin 0.5 0.5 0 1\n"
                "alphaGen const 0.5\ntcGen vector ( 1 0 0 ) ( 0 1 0 )\ntcMod scroll 1 2\ntcMod rotate 3\n"
                "tcMod scale 2 2\ntcMod turb 0 1 0 1\ndepthfunc equal\nalphaFunc GE128\n}\n";
    full += "}\n";
    Script("sequence.shader", full +
                                  "test/broken\n{\n{\nmap textures/a.tga\n}\n{\nmap textures/b.tga\n"
                                  "rgbGen wave sin 1 1 1 1\ntcMod scroll 5 5\nnonsense\n}\n}\n"
                                  "test/bare\n{\n{\nmap textures/c.tga\n}\n}\n");
    StartFake();
    // the reference: the bare shader built first
    const render_shader_t *first = Shader("test/bare", LIGHTMAP_NONE);
    ASSERT_EQ(Stages(first), 1);
    auto same = [&](const render_shader_t *s) {
        EXPECT_EQ(Stages(s), 1);
        EXPECT_EQ(s->numUnfoggedPasses, 1);
        EXPECT_EQ(s->numDeforms, 0);
        EXPECT_EQ(s->cullType, first->cullType);
        EXPECT_EQ(s->sort, first->sort);
        // The whole stage as bytes, so a field added to the structure later is covered without a
        // change here. The lightmap index is not in it, which lets the builds differ in that.
        EXPECT_EQ(memcmp(s->stages[0], first->stages[0], sizeof(render_stage_t)), 0);
        EXPECT_EQ(s->stages[0]->bundle[0].texMods, nullptr);
    };
    // after every stage and modifier was written
    const render_shader_t *f = Shader("test/full", LIGHTMAP_NONE);
    ASSERT_EQ(Stages(f), 8);
    EXPECT_EQ(f->stages[7]->bundle[0].numTexMods, 4);
    {
        SCOPED_TRACE("after eight stages");
        // The same name with another lightmap index is a shader of its own, so it is built again.
        // With the first index the reference would simply be found, and nothing would be tested.
        same(Shader("test/bare", LIGHTMAP_BY_VERTEX));
    }
    // after a body that failed inside its second stage
    EXPECT_TRUE(Shader("test/broken", LIGHTMAP_NONE)->defaulted);
    {
        SCOPED_TRACE("after a failed stage");
        same(Shader("test/bare", LIGHTMAP_2D));
    }
    // after a shader made of an image in two stages
    EXPECT_EQ(Stages(Shader("textures/d", LIGHTMAP_WHITEIMAGE)), 2);
    {
        SCOPED_TRACE("after an image shader");
        same(Shader("test/bare", LIGHTMAP_WHITEIMAGE));
    }
}

// The script writes its names in mixed and in lower case, and they are asked for in other cases.
// Names that differ only in case must give one shader and not copies of it.
TEST_F(ShaderScript, ScriptShadersAreFoundByTheirNameInAnyCase) {
    Script("case.shader",
           "Test/MixedCase\n{\n{\nmap textures/a.tga\n}\n}\ntest/mixedcasf\n{\ncull none\n{\nmap textures/b.tga\n}\n}\n");
    StartFake();
    render_shader_t *lower = Shader("test/mixedcase");
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->explicitlyDefined, 1);
    EXPECT_EQ(lower->numUnfoggedPasses, 1);
    // The same pointer, so the first lookup's shader was found and nothing was built again. The
    // next line shows that an extension on the name is left out of the comparison as well.
    EXPECT_EQ(Shader("TEST/MIXEDCASE"), lower);
    EXPECT_EQ(Shader("test/MixedCase.tga"), lower);
    // The other shader in the file has "cull none", so a front-sided one proves that this text was
    // not mixed up with its neighbour's.
    EXPECT_EQ(lower->cullType, CT_FRONT_SIDED);
    // a name one letter away is its own shader, from its own text
    render_shader_t *near = Shader("TEST/MIXEDCASF");
    ASSERT_NE(near, lower);
    EXPECT_EQ(near->explicitlyDefined, 1);
    EXPECT_EQ(near->cullType, CT_TWO_SIDED);
}

}   // namespace
