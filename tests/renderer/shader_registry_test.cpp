// The shader registry: which of several definitions of a name wins, lookup by name, handle
// and lightmap index, the shaders made from images, the sort order with its correction of
// keys already queued, remapping, the built-in shaders, the script files and "shaderlist".
#include "shading_harness.h"
#include "tests/support/guard_page.h"

#include "filesystem/filesystem.h"

#include <algorithm>
#include <climits>
#include <random>
#include <string.h>

namespace {

class ShaderRegistry : public ShadingTest {
protected:
    void SetUp() override {
        ShadingTest::SetUp();
        Picture("textures/a.tga", 200, 100, 50);
        Picture("textures/b.tga", 20, 10, 5);
    }
};

// The listing in the order the test wants: by name.
char **SortedListing(const char *directory, const char *extension, int *count) {
    char **list = FS_ListMatchingFiles(directory, extension, count);
    if (list) std::sort(list, list + *count, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    return list;
}

TEST_F(ShaderRegistry, ADuplicateNameResolvesByItsPlaceInTheListedFiles) {
    imports_.FS_ListMatchingFiles = SortedListing;
    // the sort value tells which file's definition was parsed
    auto def = [](const char *name, int sort) {
        return std::string(name) + "\n{\nsort " + std::to_string(sort) + "\n{\nmap textures/a.tga\n}\n}\n";
    };
    Script("a.shader", def("test/one", 11) + def("test/two", 11) + def("test/four", 11));
    Script("b.shader", def("test/two", 12) + def("test/one", 12) + def("test/five", 12));
    Script("c.shader", def("test/one", 13) + def("test/three", 13) + def("test/four", 13) + def("test/five", 13));
    StartFake();
    struct Row {
        const char *name;
        float sort;
    } rows[] = {
        {"test/one", 11},     // first entry of a and of c: a, the earliest not last listed
        {"test/two", 12},     // first entry of b only (second of a)
        {"test/three", 13},   // only in the last listed file
        {"test/four", 13},    // never a first entry: the last listed file's
        {"test/five", 13},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Shader(r.name)->sort, r.sort);
    }
    EXPECT_TRUE(Printed("...loading 'scripts/a.shader'\n"));
    EXPECT_TRUE(Printed("...loading 'scripts/c.shader'\n"));
}

// Four files with names defined in several of them, comments and quoted braces inside the
// bodies (a quoted brace counts as one, so each body holds a pair), a quoted name and a last
// section cut short: each name resolves to the definition the index's order gives. The block
// holds d, c, b, a; the index the first entries of a, b and c, then every entry of the block
// in block order.
TEST_F(ShaderRegistry, DefinitionsInSeveralFilesResolveThroughCommentsQuotesAndACutSection) {
    imports_.FS_ListMatchingFiles = SortedListing;
    auto def = [](const char *name, int sort, const char *inside = "") {
        return std::string(name) + "\n{\n" + inside + "sort " + std::to_string(sort) + "\n{\nmap textures/a.tga\n}\n}\n";
    };
    Script("a.shader", def("test/one // the name's comment {", 11, "// }\n") + def("\"test/quoted\"", 11) +
                           def("test/four", 11, "light \"}\"\nlight \"{\"\n") +
                           "test/cut\n{\nsort 15\n{\nmap textures/a.tga\n}\n");
    Script("b.shader", def("test/two", 12, "light \"{\"\n/* } } */\nlight \"}\"\n") + def("test/one", 12) +
                           def("test/quoted", 12) + "/* test/hidden\n{\n} */\n");
    Script("c.shader", def("test/three", 13, "/* { { */\nlight \"/* {\"\n") + def("test/two", 13) +
                           def("test/four", 13) + def("test/six", 13));
    Script("d.shader", def("test/five", 14, "light \"{\"\nlight \"}\"\n") + def("test/two", 14) +
                           def("test/six", 14, "light \"//\"\n") + def("test/seven", 14, "light \"test/hidden\"\n"));
    StartFake();
    struct Row {
        const char *name;
        float sort;
    } rows[] = {
        {"test/one", 11},     // first entry of a (and second of b)
        {"test/two", 12},     // first entry of b, before c's and d's later ones
        {"test/three", 13},   // first entry of c
        {"test/four", 13},    // never a first entry: c lies before a in the block
        {"test/quoted", 12},  // quoted in a, plain in b: b lies first in the block
        {"test/five", 14},    // the last listed file's first entry
        {"test/six", 14},     // d lies first in the block
        {"test/seven", 14},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const render_shader_t *s = Shader(r.name);
        EXPECT_EQ(s->sort, r.sort);
        EXPECT_TRUE(s->explicitlyDefined);
    }
    // the cut section runs to the end of the block: its text is found, but never closed
    Set("r_printShaders", "1");
    EXPECT_TRUE(Shader("test/cut")->defaulted);
    EXPECT_FALSE(Shader("test/cut")->explicitlyDefined);
    EXPECT_TRUE(Printed("*SHADER* test/cut\n"));
    // a name only inside a comment or a quoted string has no text
    EXPECT_TRUE(Shader("test/hidden")->defaulted);
    EXPECT_FALSE(Printed("*SHADER* test/hidden\n"));
}

TEST_F(ShaderRegistry, TheIndexSkipsSectionsAsTheParserDoes) {
    StartFake();
    const char *texts[] = {
        "{ a { b } c } next",
        "{ \"{\" } next",
        "{ {x x} } } next",
        "{ // }\n } next",
        "{ /* } */ } next",
        "{ { } ",
        "x y",
        "",
        "{",
        "{ \"unterminated",
        "\t{\n}\nnext",
        "{ a } } after",
        "/* open",
        "{ \"}\" } next",
        "{ \x80 } next",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const char *expected = text, *got = text, *within = text;
        Com_SkipBracedSection(&expected);
        R_SkipScriptSection(&got);
        R_SkipScriptSectionWithin(&within, text + strlen(text));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(within, expected);
    }
}

// Texts of the bytes the walks over script text tell apart (braces, quotes, slashes, stars,
// every kind of blank, bytes above 127) between words, long enough that sections span many
// 16-byte blocks; from a fixed seed.
std::vector<std::string> ScriptLikeTexts(int count, unsigned seed) {
    static const char *pieces[] = {"{",  "}",  "{",   "}",    "\"",   "/",   "*",    "//",   "/*",  "*/",
                                   " ",  " ",  "\t",  "\n",   "\r\n", "\v",  "\x80", "\xff", "a",   "word",
                                   "{x", "x}", "{}", "\"{\"", "\"}\"", "\"\"", "0.5",  "textures/a.tga"};
    std::mt19937 rng(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        std::string text;
        int n = 1 + (int)(rng() % 120);
        for (int k = 0; k < n; k++) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        texts.push_back(text);
    }
    return texts;
}

// The index's walk over a section passes 16 bytes at a time where nothing in them can end
// it: from every place of many texts it must stop where the parser's walk stops.
TEST_F(ShaderRegistry, TheIndexWalkStopsWhereTheParserDoesFromEveryPlace) {
    std::vector<std::string> texts = ScriptLikeTexts(400, 11);
    texts.push_back("name\n{\n" + std::string(40, 'x') + " {\n\t" + std::string(37, 'y') + "\n}\n}\nnext\n{\n}\n");
    texts.push_back("{ " + std::string(15, 'a') + "\"{\"" + std::string(16, ' ') + "} }x } next");
    texts.push_back("{ a/* { */" + std::string(20, 'b') + " // }\n" + std::string(30, 'c') + " } after");
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        for (size_t at = 0; at <= text.size(); at++) {
            const char *expected = text.c_str() + at, *got = expected;
            Com_SkipBracedSection(&expected);
            R_SkipScriptSectionWithin(&got, text.c_str() + text.size());
            ASSERT_EQ(got, expected) << "from " << at;
        }
    }
}

// The block is written by the compression as it reads each file: the result must be the
// in-place compression's of a copy, to the byte, and fit in as many bytes as the file.
TEST_F(ShaderRegistry, TheScriptBlockIsWhatTheInPlaceCompressionMakes) {
    std::vector<std::string> texts = ScriptLikeTexts(2000, 5);
    for (const char *text : {"", " ", "\n\n", "a", "a ", " a", "a\r\nb", "a \t b", "a /* x */ b", "a/**/b", "a // x\nb",
                             "a /* open", "\"open", "a\"b c\"d", "x/", "/", "//", "/*", "*/", "\"\"", "a\x80 b"})
        texts.push_back(text);
    texts.push_back(std::string("a b\0c d", 7));   // a file stops at its first zero
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        std::vector<char> expected(text.begin(), text.end());
        expected.push_back(0);
        int expectedLength = Com_CompressScript(expected.data());
        std::vector<char> got(text.size() + 1, '#');
        int length = Com_CompressScriptInto(got.data(), text.c_str());
        ASSERT_EQ(length, expectedLength);
        EXPECT_EQ(std::string(got.data(), (size_t)length + 1), std::string(expected.data(), (size_t)length + 1));
    }
}

// A whole set of files through the block and its index: the shaders found are the ones a
// walk over the compressed text finds first, by name.
TEST_F(ShaderRegistry, EveryScriptedShaderIsFoundThroughTheIndex) {
    imports_.FS_ListMatchingFiles = SortedListing;
    std::string a, b;
    for (int i = 0; i < 300; i++) {
        std::string body = "\n{\n\t// stage " + std::to_string(i) + "\n\tsort " + std::to_string(i % 16 + 1) +
                           "\n\t{\n\t\tmap textures/a.tga /* { */\n\t}\n}\n";
        (i % 3 ? a : b) += "test/indexed" + std::to_string(i) + body;
    }
    Script("a.shader", a);
    Script("b.shader", b + "test/indexed7\n{\nsort 20\n{\nmap textures/b.tga\n}\n}\n");
    StartFake();
    for (int i = 0; i < 300; i++) {
        std::string name = "test/indexed" + std::to_string(i);
        SCOPED_TRACE(name);
        const render_shader_t *s = Shader(name.c_str());
        EXPECT_TRUE(s->explicitlyDefined);
        // the last listed file lies first in the block: its definition of 7 wins
        EXPECT_EQ(s->sort, i == 7 ? 20 : i % 16 + 1);
    }
}

// Words without braces after them skip a single word each, so they outnumber the braces and
// end the index early: what comes after is found only by the lookup's walk over the text.
TEST_F(ShaderRegistry, NamesPastAnIndexCutShortAreFoundByWalkingTheText) {
    Script("a.shader", "a b c d e f g h i j k l\ntest/late\n{\nsort 12\n{\nmap textures/a.tga\n}\n}\n");
    Script("b.shader", "test/early\n{\nsort 11\n{\nmap textures/b.tga\n}\n}\n");
    StartFake();
    EXPECT_EQ(Shader("test/late")->sort, 12);
    EXPECT_TRUE(Shader("test/late")->explicitlyDefined);
    EXPECT_EQ(Shader("test/early")->sort, 11);
    EXPECT_TRUE(Shader("test/missing")->defaulted);
}

// Names of every length a shader can hold, with letters, bytes one case bit from a letter that
// do not fold ('@', '`') and a backslash, looked up in another case: each finds its own script, a name one letter off
// finds none, and the name alone finds the shader made (the lookup by name hashes as the
// creation does).
TEST_F(ShaderRegistry, NamesOfEveryLengthAreFoundInAnyCase) {
    const char pattern[] = "tEx/@u_R\\9zQ-`aM";
    auto nameOf = [&](int length) {
        std::string name;
        for (int i = 0; i < length; i++) name += pattern[(i * 7 + length) % (sizeof(pattern) - 1)];
        return name;
    };
    auto otherCase = [](std::string name) {
        for (char &c : name)
            if (isalpha((unsigned char)c)) c ^= 0x20;
        return name;
    };
    std::string text;
    for (int length = 1; length < MAX_KPATH; length++)
        text += nameOf(length) + "\n{\nsort " + std::to_string(length % 15 + 1) + "\n{\nmap textures/a.tga\n}\n}\n";
    Script("lengths.shader", text);
    StartFake();
    for (int length = 1; length < MAX_KPATH; length++) {
        std::string name = nameOf(length);
        SCOPED_TRACE(name);
        const render_shader_t *s = Shader(otherCase(name).c_str());
        EXPECT_TRUE(s->explicitlyDefined);
        EXPECT_EQ(s->sort, length % 15 + 1);
        EXPECT_EQ(R_LookupShaderByName(name.c_str()), s);
        if (length + 4 < MAX_KPATH) {
            EXPECT_EQ(R_LookupShaderByName((otherCase(name) + ".tga").c_str()), s);
        }
        std::string off = name;
        off[length - 1] = off[length - 1] == '0' ? '1' : '0';
        EXPECT_FALSE(Shader(off.c_str())->explicitlyDefined);
        // '@' and '`' differ from each other as a letter's cases do, but are no letters
        std::string swapped = name;
        for (char &c : swapped) c = c == '@' ? '`' : c == '`' ? '@' : c;
        if (swapped != name) {
            EXPECT_FALSE(Shader(swapped.c_str())->explicitlyDefined);
        }
    }
}

TEST_F(ShaderRegistry, NameHashFollowsItsFormula) {
    StartFake();
    auto independent = [](const char *name, int size) {
        int32_t h = 0;
        for (int i = 0; name[i] && name[i] != '.'; i++) {
            int c = tolower((unsigned char)name[i]);
            if (c == '\\') c = '/';
            if ((unsigned char)name[i] >= 128) c = (signed char)name[i];
            h += c * (i + 119);
        }
        return (h ^ (h >> 10) ^ (h >> 20)) & (size - 1);
    };
    const char *names[] = {"textures/a", "TEXTURES/A.tga",           "textures\\a", "x",
                           "",           "models/players/\xe9t\xe9", "a.b.c",       "gfx/2d/bigchars"};
    for (const char *n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(R_ShaderNameHash(n, 1024), independent(n, 1024));
        EXPECT_EQ(R_ShaderNameHash(n, 2048), independent(n, 2048));
    }
    EXPECT_EQ(R_ShaderNameHash("TEXTURES\\A.tga", 1024), R_ShaderNameHash("textures/a", 1024));
}

TEST_F(ShaderRegistry, ImageShadersTakeTheirStagesFromTheLightmapIndex) {
    StartFake();
    render_image_t *lightmaps[2] = {tr_images.identityLightImage, tr_images.dlightImage};
    tr_worldLightmaps = lightmaps;
    tr_numWorldLightmaps = 2;
    struct Stage {
        const char *image;   // null: the named built-in below
        render_image_t *builtin;
        int rgbGen, alphaGen;
        unsigned stateBits;
    };
    struct Row {
        int lightmapIndex;
        int passes;
        float sort;
        Stage stages[2];
    } rows[] = {
        {LIGHTMAP_NONE, 1, SS_OPAQUE, {{"textures/a.tga", nullptr, CGEN_LIGHTING_DIFFUSE, AGEN_IDENTITY, 0x100}}},
        {LIGHTMAP_BY_VERTEX, 1, SS_OPAQUE, {{"textures/a.tga", nullptr, CGEN_EXACT_VERTEX, AGEN_SKIP, 0x100}}},
        {LIGHTMAP_2D, 1, SS_BLEND0, {{"textures/a.tga", nullptr, CGEN_VERTEX, AGEN_VERTEX, 0x10065}}},
        {LIGHTMAP_WHITEIMAGE,
         2,
         SS_OPAQUE,
         {{nullptr, tr_images.whiteImage, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, 0x100},
          {"textures/a.tga", nullptr, CGEN_IDENTITY, AGEN_IDENTITY, 0x13}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lightmapIndex);
        const render_shader_t *s = Shader("textures/a", r.lightmapIndex);
        EXPECT_EQ(s->lightmapIndex, r.lightmapIndex);
        ASSERT_EQ(s->numUnfoggedPasses, r.passes);
        EXPECT_EQ(s->sort, r.sort);
        EXPECT_FALSE(s->explicitlyDefined);
        for (int i = 0; i < r.passes; i++) {
            const render_stage_t &st = *s->stages[i];
            if (r.stages[i].image)
                EXPECT_STREQ(st.bundle[0].images[0]->name, r.stages[i].image);
            else
                EXPECT_EQ(st.bundle[0].images[0], r.stages[i].builtin);
            EXPECT_EQ(st.rgbGen, r.stages[i].rgbGen);
            EXPECT_EQ(st.alphaGen, r.stages[i].alphaGen);
            EXPECT_EQ(st.stateBits, r.stages[i].stateBits);
        }
    }
    // a world lightmap of its own index, collapsed with the picture into one stage
    const render_shader_t *lit = Shader("textures/a", 1);
    EXPECT_EQ(lit->stages[0]->bundle[1].images[0], tr_images.dlightImage);
    // an index no lightmap answers, past the world's or below the special ones, is vertex-lit
    for (int index : {2, 1000, -5, INT_MIN}) {
        SCOPED_TRACE(index);
        const render_shader_t *v = Shader("textures/a", index);
        EXPECT_EQ(v->lightmapIndex, LIGHTMAP_BY_VERTEX);
        ASSERT_EQ(v->numUnfoggedPasses, 1);
        EXPECT_EQ(v->stages[0]->rgbGen, CGEN_EXACT_VERTEX);
    }
    // the image as mipmapped and repeated, or for 2-D pictures without mipmaps, clamped
    EXPECT_TRUE(Shader("textures/a")->stages[0]->bundle[0].images[0]->mipmap);
    const render_shader_t *pic = R_GetShaderByHandle(re->RegisterShaderNoMipmaps("textures/b"));
    EXPECT_FALSE(pic->stages[0]->bundle[0].images[0]->mipmap);
    EXPECT_EQ(pic->stages[0]->bundle[0].images[0]->wrapClampMode, GL_CLAMP);
}

TEST_F(ShaderRegistry, NamesFindOneShaderWhateverTheirExtensionAndCase) {
    Script("named.shader", "test/scripted\n{\n{\nmap textures/a.tga\n}\n}\n");
    StartFake();
    int a = re->RegisterShader("textures/a.tga");
    EXPECT_GT(a, 0);
    EXPECT_EQ(re->RegisterShader("textures/a"), a);
    EXPECT_EQ(re->RegisterShader("TEXTURES/A"), a);
    EXPECT_STREQ(R_GetShaderByHandle(a)->name, "textures/a");
    // another lightmap index is another shader of the same name
    int lit = Shader("textures/a", LIGHTMAP_NONE)->index;
    EXPECT_NE(lit, a);
    // by name alone: the first of its chain, the newest
    EXPECT_EQ(R_LookupShaderByName("textures/a.jpg")->index, lit);
    EXPECT_EQ(R_LookupShaderByName("nothing/here"), tr_defaultShader);
    EXPECT_EQ(R_LookupShaderByName(""), tr_defaultShader);
    EXPECT_EQ(R_LookupShaderByName(nullptr), tr_defaultShader);

    // a name without an image is defaulted and answers 0, and is not looked for again
    int missing = re->RegisterShader("textures/none");
    EXPECT_EQ(missing, 0);
    int shaders = R_NumShaders();
    EXPECT_EQ(Shader("textures/none", 3)->defaulted, 1);
    EXPECT_EQ(R_NumShaders(), shaders);

    // names that cannot be held are refused before any use
    std::string long64(64, 'x');
    std::string long1024(1024, 'y');
    rt_prints.clear();
    EXPECT_EQ(re->RegisterShader(long64.c_str()), 0);
    EXPECT_EQ(re->RegisterShaderNoMipmaps(long1024.c_str()), 0);
    EXPECT_EQ(PrintLevel("Shader name exceeds MAX_KPATH\n"), PRINT_ALL);
    EXPECT_EQ(R_FindOrCreateShader(long1024.c_str(), LIGHTMAP_NONE, 1), tr_defaultShader);
    EXPECT_EQ(R_NumShaders(), shaders);
    EXPECT_EQ(R_FindOrCreateShader("", LIGHTMAP_NONE, 1), tr_defaultShader);
    std::string long63(63, 'z');
    EXPECT_EQ(re->RegisterShader(long63.c_str()), 0);   // held, but no such image
    EXPECT_EQ(R_NumShaders(), shaders + 1);

    Set("r_printShaders", "1");
    Shader("test/scripted");
    EXPECT_TRUE(Printed("*SHADER* test/scripted\n"));
}

// Names are measured, and their extension found, 16 bytes at a time: a name that ends a page,
// with nothing readable after it, is held or refused by its length as any other, and loses
// what follows its first dot.
TEST_F(ShaderRegistry, NamesEndingAPageAreMeasuredAndStrippedAsOthers) {
    StartFake();
    PageBeforeAGuard guard;
    ASSERT_TRUE(guard.ok);
    const size_t page = guard.size;
    char *const pages = guard.page;
    for (int n = 1; n <= 80; n++) {
        for (int dot : {-1, n / 2, n - 1, 70}) {
            std::string name;
            for (int i = 0; i < n; i++) name += (char)('a' + (i * 7 + n) % 26);
            if (dot >= 0 && dot < n) name[(size_t)dot] = '.';
            SCOPED_TRACE(name);
            // at the page's end, and inside it with dots after its end
            char *atEnd = pages + page - name.size() - 1, *inside = pages + 64;
            memset(inside, '.', 256);
            memcpy(atEnd, name.c_str(), name.size() + 1);
            memcpy(inside, name.c_str(), name.size() + 1);
            for (const char *at : {(const char *)atEnd, (const char *)inside}) {
                render_shader_t *shader = R_FindOrCreateShader(at, LIGHTMAP_NONE, 1);
                if (n >= MAX_KPATH) {
                    EXPECT_EQ(shader, tr_defaultShader);
                    continue;
                }
                ASSERT_NE(shader, tr_defaultShader);
                EXPECT_EQ(std::string(shader->name), name.substr(0, name.find('.')));
            }
        }
    }
}

TEST_F(ShaderRegistry, HandlesOutOfRangeGiveTheDefaultShaderWithAWarning) {
    StartFake();
    for (int h : {-1, R_NumShaders(), 99999}) {
        rt_prints.clear();
        EXPECT_EQ(R_GetShaderByHandle(h), tr_defaultShader);
        EXPECT_EQ(PrintLevel("R_GetShaderByHandle: out of range hShader '" + std::to_string(h) + "'\n"), PRINT_WARNING);
    }
    EXPECT_EQ(R_GetShaderByHandle(R_NumShaders() - 1)->index, R_NumShaders() - 1);
}

TEST_F(ShaderRegistry, AFullTableAnswersWithTheDefaultShader) {
    std::string text;
    for (int i = 0; i < MAX_SHADERS; i++) text += "f/" + std::to_string(i) + "\n{\nsurfaceParm fog\n}\n";
    Script("many.shader", text);
    StartFake();
    int i = 0;
    while (R_NumShaders() < MAX_SHADERS) ASSERT_GT(re->RegisterShader(("f/" + std::to_string(i++)).c_str()), 0);
    rt_prints.clear();
    EXPECT_EQ(Shader(("f/" + std::to_string(i)).c_str()), tr_defaultShader);
    EXPECT_EQ(PrintLevel("WARNING: GeneratePermanentShader - MAX_SHADERS hit\n"), PRINT_WARNING);
    EXPECT_EQ(re->RegisterShader(("f/" + std::to_string(i + 1)).c_str()), 0);
    EXPECT_EQ(R_NumShaders(), MAX_SHADERS);
    EXPECT_EQ(R_SortedShader(MAX_SHADERS - 1)->sortedIndex, MAX_SHADERS - 1);
}

TEST_F(ShaderRegistry, BuiltInShadersAreMadeAtStart) {
    Script("builtin.shader", "flareShader\n{\n{\nmap textures/a.tga\nblendfunc add\n}\n}\n");
    StartFake();
    EXPECT_TRUE(Printed("Initializing Shaders\n"));
    EXPECT_EQ(tr_defaultShader->index, 0);
    EXPECT_STREQ(tr_defaultShader->name, "<default>");
    EXPECT_EQ(tr_defaultShader->lightmapIndex, LIGHTMAP_NONE);
    EXPECT_EQ(tr_defaultShader->sort, SS_OPAQUE);
    ASSERT_EQ(tr_defaultShader->numUnfoggedPasses, 1);
    EXPECT_EQ(tr_defaultShader->stages[0]->bundle[0].images[0], tr_images.defaultImage);
    EXPECT_EQ(tr_defaultShader->stages[0]->stateBits, (unsigned)GLSTATE_DEPTHMASK_TRUE);
    EXPECT_STREQ(tr_shadowShader->name, "<stencil shadow>");
    EXPECT_EQ(tr_shadowShader->index, 1);
    EXPECT_EQ(tr_shadowShader->sort, SS_STENCIL_SHADOW);
    EXPECT_EQ(tr_shadowShader->stages[0]->bundle[0].images[0], tr_images.defaultImage);
    EXPECT_STREQ(tr_flareShader->name, "flareShader");
    EXPECT_TRUE(tr_flareShader->explicitlyDefined);
    EXPECT_STREQ(tr_projectionShadowShader->name, "projectionShadow");
    EXPECT_TRUE(tr_projectionShadowShader->defaulted);
    EXPECT_STREQ(tr_sunShader->name, "sun");
}

TEST_F(ShaderRegistry, TheSortedTableKeepsCreationOrderWithinASortAndFixesQueuedKeys) {
    Script("sorts.shader", "test/blend\n{\n{\nmap textures/a.tga\nblendfunc blend\n}\n}\n"
                           "test/opaque1\n{\n{\nmap textures/a.tga\n}\n}\n"
                           "test/opaque2\n{\n{\nmap textures/b.tga\n}\n}\n"
                           "test/portal\n{\nportal\n{\nmap textures/a.tga\n}\n}\n");
    StartFake();
    const render_shader_t *blend = Shader("test/blend");
    const render_shader_t *opaque1 = Shader("test/opaque1");

    // a frame whose list holds a screenshot and then surfaces of both shaders
    re->BeginFrame(0);
    R_QueueScreenshot(0, 0, 8, 8, "screenshots/x.tga", 0);
    static draw_surface_t surfaces[2];
    static surface_kind_t nothing = SK_EMPTY;
    surfaces[0].surface = surfaces[1].surface = &nothing;
    surfaces[0].sort = (unsigned)blend->sortedIndex << QSORT_SHADERNUM_SHIFT |
                       (unsigned)ENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT | 3u << QSORT_FOGNUM_SHIFT | 1u;
    surfaces[1].sort = (unsigned)opaque1->sortedIndex << QSORT_SHADERNUM_SHIFT | ENTITYNUM_WORLD
                                                                                     << QSORT_ENTITYNUM_SHIFT;
    R_QueueDrawSurfs(surfaces, 2);
    int blendPlace = blend->sortedIndex, opaquePlace = opaque1->sortedIndex;

    const render_shader_t *opaque2 = Shader("test/opaque2");
    // equal sorts keep their creation order; the blended one moved up one place
    EXPECT_EQ(opaque2->sortedIndex, opaquePlace + 1);
    EXPECT_EQ(blend->sortedIndex, blendPlace + 1);
    EXPECT_EQ(R_SortedShader(opaque2->sortedIndex), opaque2);
    EXPECT_EQ(surfaces[0].sort, (unsigned)(blendPlace + 1) << QSORT_SHADERNUM_SHIFT |
                                    (unsigned)ENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT | 3u << QSORT_FOGNUM_SHIFT | 1u);
    EXPECT_EQ(surfaces[1].sort,
              (unsigned)opaquePlace << QSORT_SHADERNUM_SHIFT | ENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT);

    const render_shader_t *portal = Shader("test/portal");
    EXPECT_LT(portal->sortedIndex, opaque1->sortedIndex);
    for (int i = 1; i < R_NumShaders(); i++) EXPECT_LE(R_SortedShader(i - 1)->sort, R_SortedShader(i)->sort);
    for (int i = 0; i < R_NumShaders(); i++) EXPECT_EQ(R_SortedShader(i)->sortedIndex, i);
    re->FinishFrame(nullptr, nullptr);
}

TEST_F(ShaderRegistry, RemappingDrawsAnotherShaderFromTheNextBatch) {
    Script("remap.shader",
           "test/old\n{\n{\nmap textures/a.tga\n}\n}\ntest/new\n{\n{\nmap textures/b.tga\nblendfunc add\n}\n}\n");
    StartFake();
    render_shader_t *old = Shader("test/old", LIGHTMAP_BY_VERTEX);
    render_shader_t *oldPicture = R_GetShaderByHandle(re->RegisterShader("test/old"));
    re->RemapShader("test/old", "test/new", "2.5");
    render_shader_t *to = R_LookupShaderByName("test/new");
    EXPECT_EQ(old->remappedShader, to);
    EXPECT_EQ(oldPicture->remappedShader, to);   // every shader of the name
    EXPECT_FLOAT_EQ(to->timeOffset, 2.5f);

    backEnd.floatTime = 10;
    RB_BeginSurface(old, 0);
    EXPECT_EQ(tess.shader, to);
    EXPECT_EQ(tess.xstages, to->stages);
    EXPECT_FLOAT_EQ(tess.shaderTime, 7.5f);

    // onto itself: the name's first shader is drawn as itself again, the others as that one
    re->RemapShader("test/old", "test/old", nullptr);
    EXPECT_EQ(R_LookupShaderByName("test/old"), oldPicture);
    EXPECT_EQ(oldPicture->remappedShader, nullptr);
    EXPECT_EQ(old->remappedShader, oldPicture);

    rt_prints.clear();
    re->RemapShader("test/gone", "test/new", nullptr);
    EXPECT_EQ(PrintLevel("WARNING: R_RemapShader: shader test/gone not found\n"), PRINT_WARNING);
    re->RemapShader("test/old", "test/absent", nullptr);
    EXPECT_EQ(PrintLevel("WARNING: R_RemapShader: new shader test/absent not found\n"), PRINT_WARNING);
    EXPECT_EQ(oldPicture->remappedShader, nullptr);
}

TEST_F(ShaderRegistry, ScriptFilesAreReadOnceAndMissingOnesHandled) {
    static bool refuse;
    imports_.FS_ReadFile = [](const char *path, void **buffer) {
        if (refuse && strstr(path, "broken.shader")) {
            if (buffer) *buffer = nullptr;
            return -1;
        }
        return FS_ReadFile(path, buffer);
    };
    StartFake();
    EXPECT_EQ(PrintLevel("WARNING: no shader files found\n"), PRINT_WARNING);
    EXPECT_GT(re->RegisterShader("textures/a"), 0);

    Script("broken.shader", "test/x\n{\n}\n");
    refuse = true;
    CoreTest_Result r = Catch([&] { Restart(0); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "Couldn't load scripts/broken.shader");
    refuse = false;
}

TEST_F(ShaderRegistry, ShaderListPrintsEachShaderInTableOrSortOrder) {
    Script("list.shader", "test/blend\n{\n{\nmap textures/a.tga\nblendfunc blend\n}\n}\n"
                          "test/sky\n{\nskyparms - 0 -\n{\nmap textures/a.tga\n}\n}\n");
    Set("r_ignoreFastPath", "0");
    StartFake();
    render_image_t *lightmaps[1] = {tr_images.identityLightImage};
    tr_worldLightmaps = lightmaps;
    tr_numWorldLightmaps = 1;
    Shader("test/blend");
    Shader("test/sky");
    Shader("textures/a", 0);
    re->RegisterShader("textures/none");
    Shader("textures/b");

    rt_prints.clear();
    Command("shaderlist");
    std::string listing = AllPrints();
    const char *expected = "-----------------------\n"
                           "1           gen : <default>\n"
                           "1           gen : <stencil shadow>\n"
                           "0           gen : projectionShadow (DEFAULTED)\n"
                           "0           gen : flareShader (DEFAULTED)\n"
                           "0           gen : sun (DEFAULTED)\n"
                           "1         E gen : test/blend\n"
                           "1         E sky : test/sky\n"
                           "1 L MT(m)   lmmt: textures/a\n"
                           "0           gen : textures/none (DEFAULTED)\n"
                           "1           vlt : textures/b\n"
                           "10 total shaders\n"
                           "------------------\n";
    EXPECT_EQ(listing, expected);

    rt_prints.clear();
    Command("shaderlist sorted");
    listing = AllPrints();
    size_t sky = listing.find("test/sky"), blend = listing.find("test/blend"), def = listing.find("<default>");
    EXPECT_LT(sky, def);
    EXPECT_LT(def, blend);
    EXPECT_LT(blend, listing.find("<stencil shadow>"));
}

}   // namespace
