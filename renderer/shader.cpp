// The shader registry: the table of permanent shaders and its sort order, lookup by name
// and handle, creation from a script of the ".shader" files or from an image, remapping,
// the built-in shaders and "shaderlist". Front-end thread only; creation first waits for
// an idle back end, since the back end reads shaders and the command list being corrected.
#include "renderer/shader_local.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#define SHADER_TEXT_BUCKETS 2048
#define MAX_SHADER_FILES 4096

render_shader_t *tr_defaultShader;
render_shader_t *tr_shadowShader, *tr_projectionShadowShader, *tr_flareShader, *tr_sunShader;
vec3_t tr_sunLight, tr_sunDirection;

render_fog_t *tr_worldFogs;
int tr_numWorldFogs;
render_image_t **tr_worldLightmaps;
int tr_numWorldLightmaps;

render_shader_t shaderUnderConstruction;
render_stage_t stagesUnderConstruction[MAX_SHADER_STAGES];
int tr_stagesWritten = MAX_SHADER_STAGES;

namespace {

render_shader_t *tr_shaders[MAX_SHADERS];
render_shader_t *tr_sortedShaders[MAX_SHADERS];
int tr_numShaders;
render_shader_t *tr_shaderHash[SHADER_HASH_SIZE];

texcoord_mod_t texModsUnderConstruction[MAX_SHADER_STAGES][MAX_TEXCOORD_MODS];

char *s_shaderText;
const char *s_shaderTextEnd;   // its terminator
// Each bucket's positions of names, in index order, ending with a null position; beside each
// position the key of the name there (R_TokenDigest): names that compare equal have equal
// keys, so a lookup parses only the candidates whose key matches. Key and position side by
// side: a lookup reads one line of them.
struct text_entry_t {
    unsigned key;
    const char *position;
};
text_entry_t *s_shaderTextHash[SHADER_TEXT_BUCKETS];
// The creation's lookup chains, by the key of each permanent shader's name (R_NameDigest):
// a lookup walks one small array and reads a shader only when its key matches, where
// following the shaders' own links read every shader of the chain from all over the hunk.
// The chains are by the key, in more buckets than the name hash has, so most are a shader
// long; shaders of one name share a chain, newest first, as on the links.
#define SHADER_CHAIN_BUCKETS 4096
struct shader_chain_link_t {
    unsigned key;   // of the shader's name
    int next;       // -1: none
};
shader_chain_link_t tr_shaderChain[MAX_SHADERS];
int tr_shaderChainHeads[SHADER_CHAIN_BUCKETS];   // -1: none

// What a lookup needs of a name, found in one pass: R_ShaderNameHash's mix (its value before
// the mask) and a hash of the name as R_SameName compares it, equal for equal names. A
// shader's creation looks its name up three times; the index takes its names as tokens.
struct name_digest_t {
    int mixed;
    unsigned key;
};
// The digest 16 bytes at a time: the mix's sum is a dot product of the lowered bytes with
// their weights, and the key mixes the upper-cased bytes four at a time (a byte-serial hash
// was a chain of one multiply per byte). Loads stay inside the page of their first byte and
// the bytes past the token are cleared before use, which the address checker cannot know.
__attribute__((no_sanitize_address)) name_digest_t R_TokenDigest(script_token_t token) {
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i zero = _mm_setzero_si128();
    const __m128i upperA = _mm_set1_epi8('A' - 1), upperZ = _mm_set1_epi8('Z' + 1);
    const __m128i lowerA = _mm_set1_epi8('a' - 1), lowerZ = _mm_set1_epi8('z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20), backslash = _mm_set1_epi8('\\'), dot = _mm_set1_epi8('.');
    const __m128i slashFix = _mm_set1_epi8('\\' ^ '/');
    __m128i weights = _mm_setr_epi16(119, 120, 121, 122, 123, 124, 125, 126);
    const __m128i eight = _mm_set1_epi16(8);
    __m128i sums = zero;
    unsigned key = 2166136261u ^ (unsigned)token.length;
    int summed = token.length;   // the sum stops at the first dot
    for (int at = 0; at < token.length; at += 16) {
        const char *p = token.text + at;
        int n = token.length - at < 16 ? token.length - at : 16;
        __m128i v;
        if (((uintptr_t)p & 4095) <= 4096 - 16) {
            v = _mm_loadu_si128((const __m128i *)p);
        } else {
            alignas(16) char near[16] = {};
            memcpy(near, p, (size_t)n);
            v = _mm_load_si128((const __m128i *)near);
        }
        __m128i inToken = _mm_cmpgt_epi8(_mm_set1_epi8((char)n), iota);
        v = _mm_and_si128(v, inToken);
        unsigned dots = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, dot), inToken));
        if (dots && summed == token.length) summed = at + __builtin_ctz(dots);
        __m128i isUpper = _mm_and_si128(_mm_cmpgt_epi8(v, upperA), _mm_cmplt_epi8(v, upperZ));
        __m128i isLower = _mm_and_si128(_mm_cmpgt_epi8(v, lowerA), _mm_cmplt_epi8(v, lowerZ));
        __m128i folded = _mm_xor_si128(v, _mm_and_si128(isLower, caseBit));   // K_ToUpper
        __m128i lowered = _mm_or_si128(v, _mm_and_si128(isUpper, caseBit));
        lowered = _mm_xor_si128(lowered, _mm_and_si128(_mm_cmpeq_epi8(v, backslash), slashFix));
        // only the bytes before the first dot are summed
        int sumCount = summed - at < 0 ? 0 : summed - at < n ? summed - at : n;
        lowered = _mm_and_si128(lowered, _mm_cmpgt_epi8(_mm_set1_epi8((char)sumCount), iota));
        __m128i sign = _mm_cmplt_epi8(lowered, zero);
        __m128i low = _mm_unpacklo_epi8(lowered, sign), high = _mm_unpackhi_epi8(lowered, sign);
        sums = _mm_add_epi32(sums, _mm_madd_epi16(low, weights));
        weights = _mm_add_epi16(weights, eight);
        sums = _mm_add_epi32(sums, _mm_madd_epi16(high, weights));
        weights = _mm_add_epi16(weights, eight);
        alignas(16) unsigned words[4];
        _mm_store_si128((__m128i *)words, folded);
        for (int w = 0; w < (n + 3) >> 2; w++) {
            key ^= words[w];
            key = ((key << 5) | (key >> 27)) * 0x9E3779B1u;
        }
    }
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    int sum = _mm_cvtsi128_si32(sums);
    key ^= key >> 15;
    return {sum ^ (sum >> 10) ^ (sum >> 20), key};
}
name_digest_t R_NameDigest(const char *name) { return R_TokenDigest({name, (int)strlen(name)}); }
inline int DigestHash(name_digest_t digest, int size) { return digest.mixed & (size - 1); }
// The index's bucket of a name: by its key, which spreads names that differ in a few
// characters better than the name hash's sum.
inline int TextBucket(name_digest_t digest) { return (int)(digest.key & (SHADER_TEXT_BUCKETS - 1)); }
// The digest of the name of the shader under construction.
name_digest_t s_constructionDigest;

// The scan of the last listed file went through the whole block, so every name the block
// holds is in the index and the lookup's scan of the block could find nothing more.
int s_shaderTextIndexComplete;

// Stages past the ones written are clear but for bundle 0's modifier array, set again here
// (the stage moves of finishing shift those pointers down).
// The digest given is the name's (one that fits the shader's name whole).
// length: the name's, shorter than the shader's name field, whose first length bytes are
// taken (-1: unknown, the terminated name cut to fit).
void ClearShaderWithDigest(const char *name, int length, int lightmapIndex, name_digest_t digest) {
    R_ClearRecord(&shaderUnderConstruction);
    for (int i = 0; i < tr_stagesWritten; i++) R_ClearRecord(&stagesUnderConstruction[i]);
    // The modifiers are not cleared: each is cleared when a stage takes it, and none past a
    // stage's count is read.
    tr_stagesWritten = MAX_SHADER_STAGES;   // until the shader's builder says how many it wrote
    // the record is clear: the name's bytes are all its copy needs
    if (length >= 0)
        memcpy(shaderUnderConstruction.name, name, (size_t)length);
    else
        K_strncpyz(shaderUnderConstruction.name, name, sizeof(shaderUnderConstruction.name));
    s_constructionDigest = digest;
    shaderUnderConstruction.lightmapIndex = lightmapIndex;
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        stagesUnderConstruction[i].bundle[0].texMods = texModsUnderConstruction[i];
        shaderUnderConstruction.stages[i] = &stagesUnderConstruction[i];
    }
    shaderUnderConstruction.needsNormal = 1;
    shaderUnderConstruction.cloudHeight = 512;
}

// Sort keys already queued carry sorted indexes: those at or above the freed place move up.
void R_FixSortedShaderIndexes(int newIndex) {
    if (!backEndData[frontEnd.dataBlockIndex]) return;
    const byte *at = backEndData[frontEnd.dataBlockIndex]->commands.cmds;
    const byte *end = at + backEndData[frontEnd.dataBlockIndex]->commands.used;
    while (at + sizeof(int) <= end) {
        int id;
        memcpy(&id, at, sizeof(id));
        switch (id) {
        case RC_SET_COLOR: at += sizeof(set_color_command_t); continue;
        case RC_STRETCH_PIC: at += sizeof(stretch_pic_command_t); continue;
        case RC_DRAW_BUFFER: at += sizeof(draw_buffer_command_t); continue;
        case RC_SWAP_BUFFERS: at += sizeof(swap_buffers_command_t); continue;
        // A queued screenshot is a command like the others: the walk must step over it.
        case RC_SCREENSHOT: at += sizeof(screenshot_command_t); continue;
        case RC_DRAW_SURFS: {
            const auto *cmd = (const draw_surfs_command_t *)at;
            for (int i = 0; i < cmd->numDrawSurfs; i++) {
                unsigned key = cmd->drawSurfs[i].sort;
                int index = (int)((key >> QSORT_SHADERNUM_SHIFT) & 0x3FFF);
                if (index >= newIndex)
                    cmd->drawSurfs[i].sort = ((unsigned)(index + 1) << QSORT_SHADERNUM_SHIFT) | (key & 0x1FFFF);
            }
            at += sizeof(*cmd);
            continue;
        }
        default: break;
        }
        break;
    }
}

void R_InsertShaderSorted(render_shader_t *shader) {
    int i;
    for (i = tr_numShaders - 2; i >= 0; i--) {
        if (tr_sortedShaders[i]->sort <= shader->sort) break;
        tr_sortedShaders[i + 1] = tr_sortedShaders[i];
        tr_sortedShaders[i + 1]->sortedIndex++;
    }
    R_FixSortedShaderIndexes(i + 1);
    shader->sortedIndex = i + 1;
    tr_sortedShaders[i + 1] = shader;
}

}   // namespace

void ClearShaderUnderConstruction(const char *name, int lightmapIndex) {
    ClearShaderWithDigest(name, -1, lightmapIndex, R_NameDigest(name));
}

render_shader_t *GeneratePermanentShader(void) {
    if (tr_numShaders == MAX_SHADERS) {
        ri.Printf(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
        return tr_defaultShader;
    }
    // The shader, its stages and their modifiers in one block, each part 16-byte aligned.
    auto rounded = [](size_t size) { return (size + 15) & ~(size_t)15; };
    int numStages = 0;
    size_t size = rounded(sizeof(render_shader_t));
    for (; numStages < shaderUnderConstruction.numUnfoggedPasses && numStages < MAX_SHADER_STAGES; numStages++) {
        if (!stagesUnderConstruction[numStages].active) break;
        size += rounded(sizeof(render_stage_t));
        for (int b = 0; b < NUM_TEXTURE_BUNDLES; b++)
            size += rounded(stagesUnderConstruction[numStages].bundle[b].numTexMods * sizeof(texcoord_mod_t));
    }
    byte *block = (byte *)ri.Hunk_Alloc((int)size, HUNK_PREF_LOW);
    auto *shader = (render_shader_t *)block;
    block += rounded(sizeof(render_shader_t));
    R_CopyRecord(shader, &shaderUnderConstruction);
    if (shader->sort <= SS_OPAQUE)
        shader->fogPass = 1;
    else
        shader->fogPass = (shader->contentFlags & 0x40) ? 2 : 0;

    shader->index = tr_numShaders;
    shader->sortedIndex = tr_numShaders;
    tr_shaderChain[tr_numShaders].key = s_constructionDigest.key;
    tr_shaders[tr_numShaders] = shader;
    tr_sortedShaders[tr_numShaders] = shader;
    tr_numShaders++;

    // The stages end at the first inactive one: no pointer past it may survive.
    for (int i = 0; i < MAX_SHADER_STAGES; i++) shader->stages[i] = nullptr;
    for (int i = 0; i < numStages; i++) {
        auto *stage = (render_stage_t *)block;
        block += rounded(sizeof(render_stage_t));
        R_CopyRecord(stage, &stagesUnderConstruction[i]);
        for (int b = 0; b < NUM_TEXTURE_BUNDLES; b++) {
            stage_texture_set_t &bundle = stage->bundle[b];
            size_t modsSize = bundle.numTexMods * sizeof(texcoord_mod_t);
            if (!modsSize) {
                bundle.texMods = nullptr;
                continue;
            }
            auto *mods = (texcoord_mod_t *)block;
            block += rounded(modsSize);
            for (int m = 0; m < bundle.numTexMods; m++) R_CopyRecord(&mods[m], &bundle.texMods[m]);
            bundle.texMods = mods;
        }
        shader->stages[i] = stage;
    }

    R_InsertShaderSorted(shader);
    int hash = DigestHash(s_constructionDigest, SHADER_HASH_SIZE);
    shader->next = tr_shaderHash[hash];
    tr_shaderHash[hash] = shader;
    int chain = (int)(s_constructionDigest.key & (SHADER_CHAIN_BUCKETS - 1));
    tr_shaderChain[shader->index].next = tr_shaderChainHeads[chain];
    tr_shaderChainHeads[chain] = shader->index;
    return shader;
}

namespace {

void ImageStage(int n, render_image_t *image, int rgbGen, int alphaGen, unsigned stateBits) {
    render_stage_t &stage = stagesUnderConstruction[n];
    stage.bundle[0].images[0] = image;
    stage.active = 1;
    stage.rgbGen = rgbGen;
    stage.alphaGen = alphaGen;
    stage.stateBits = stateBits;
}

// The stages of a shader that no script defines, by lightmap index.
void SetUpImageStages(render_image_t *image) {
    int lightmapIndex = shaderUnderConstruction.lightmapIndex;
    switch (lightmapIndex) {
    case LIGHTMAP_NONE: ImageStage(0, image, CGEN_LIGHTING_DIFFUSE, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE); break;
    case LIGHTMAP_BY_VERTEX: ImageStage(0, image, CGEN_EXACT_VERTEX, AGEN_SKIP, GLSTATE_DEPTHMASK_TRUE); break;
    case LIGHTMAP_2D:
        ImageStage(0, image, CGEN_VERTEX, AGEN_VERTEX,
                   GLSTATE_DEPTHTEST_DISABLE | GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA);
        break;
    case LIGHTMAP_WHITEIMAGE:
        ImageStage(0, tr_images.whiteImage, CGEN_IDENTITY_LIGHTING, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE);
        ImageStage(1, image, CGEN_IDENTITY, AGEN_IDENTITY, GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO);
        break;
    default:
        ImageStage(0, tr_worldLightmaps[lightmapIndex], CGEN_IDENTITY, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE);
        stagesUnderConstruction[0].bundle[0].isLightmap = 1;
        ImageStage(1, image, CGEN_IDENTITY, AGEN_IDENTITY, GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO);
        break;
    }
}

// ---------------------------------------------------------------- script text

int CountOpeningBraces(const char *p, const char *end);

void R_LoadShaderScripts(void) {
    int numFiles = 0;
    char **files = ri.FS_ListMatchingFiles("scripts", ".shader", &numFiles);
    if (!files || !numFiles) {
        ri.Printf(PRINT_WARNING, "WARNING: no shader files found\n");
        if (files) ri.FS_ReleaseFileList(files);
        return;
    }
    if (numFiles > MAX_SHADER_FILES) numFiles = MAX_SHADER_FILES;

    // Per-file pointers live on the temporary hunk, above the file buffers read after them.
    auto *buffers = (char **)ri.Hunk_AllocateTempMemory(numFiles * (int)sizeof(char *));
    auto *lengths = (int *)ri.Hunk_AllocateTempMemory(numFiles * (int)sizeof(int));
    long long sum = 0;
    for (int i = 0; i < numFiles; i++) {
        char name[MAX_KPATH];
        Com_sprintf(name, sizeof(name), "scripts/%s", files[i]);
        ri.Printf(PRINT_ALL, "...loading '%s'\n", name);
        void *buffer = nullptr;
        lengths[i] = ri.FS_ReadFile(name, &buffer);
        if (lengths[i] < 0 || !buffer) {
            // what was read goes back first, last read first
            for (int j = i - 1; j >= 0; j--) ri.FS_FreeFile(buffers[j]);
            ri.Hunk_FreeTempMemory(lengths);
            ri.Hunk_FreeTempMemory(buffers);
            ri.FS_ReleaseFileList(files);
            R_Error(ERROR_DROP, "Couldn't load %s", name);
        }
        buffers[i] = (char *)buffer;
        sum += lengths[i];
    }
    if (sum + 2LL * numFiles + 1 > 0x7FFFFFFF) R_Error(ERROR_DROP, "R_LoadShaderScripts: scripts too large");

    s_shaderText = (char *)ri.Hunk_Alloc((int)(sum + 2LL * numFiles + 1), HUNK_PREF_LOW);
    auto *starts = (const char **)ri.Hunk_AllocateTempMemory(numFiles * (int)sizeof(char *));
    int used = 0;
    for (int i = numFiles - 1; i >= 0; i--) {
        s_shaderText[used++] = '\n';
        char *start = s_shaderText + used;
        // the copy and the compression in one pass (the file system ends its buffers with a 0)
        used += Com_CompressScriptInto(start, buffers[i]);
        ri.FS_FreeFile(buffers[i]);
        starts[i] = start;
    }
    s_shaderText[used] = 0;
    s_shaderTextEnd = s_shaderText + used;

    // The index: for each file in list order its entries up to the first one that passes
    // the next file's start (which lies before it in the block). One scan finds them all,
    // kept in order on the temporary hunk; every entry but the last is followed by a brace.
    int braces = CountOpeningBraces(s_shaderText, s_shaderTextEnd);
    struct entry_t {
        const char *position;
        int bucket;
        unsigned key;
    };
    auto *entries = (entry_t *)ri.Hunk_AllocateTempMemory((braces + 1) * (int)sizeof(entry_t));
    int numEntries = 0;
    s_shaderTextIndexComplete = 0;
    for (int i = 0; i < numFiles && numEntries <= braces; i++) {
        const char *p = starts[i];
        for (;;) {
            const char *before = p;
            script_token_t token = R_ScriptToken(&p, 1);
            if (!token.length) {
                if (i == numFiles - 1) s_shaderTextIndexComplete = 1;
                break;
            }
            entries[numEntries].position = before;
            name_digest_t digest = R_TokenDigest(token);
            entries[numEntries].bucket = TextBucket(digest);
            entries[numEntries].key = digest.key;
            numEntries++;
            // Every listed file but the last passes the next one's start with its first
            // section, which lies before it: its scan ends whatever the section holds.
            if (i < numFiles - 1) break;
            R_SkipScriptSectionWithin(&p, s_shaderTextEnd);
            if (!p) {
                s_shaderTextIndexComplete = 1;
                break;
            }
            if (numEntries > braces) break;
        }
    }
    int counts[SHADER_TEXT_BUCKETS];
    memset(counts, 0, sizeof(counts));
    for (int e = 0; e < numEntries; e++) counts[entries[e].bucket]++;
    auto *table = (text_entry_t *)ri.Hunk_Alloc((numEntries + SHADER_TEXT_BUCKETS) * (int)sizeof(text_entry_t),
                                                HUNK_PREF_LOW);
    int filled[SHADER_TEXT_BUCKETS];
    for (int b = 0, at = 0; b < SHADER_TEXT_BUCKETS; b++) {
        s_shaderTextHash[b] = table + at;
        at += counts[b] + 1;
        filled[b] = 0;
    }
    for (int e = 0; e < numEntries; e++) {
        int b = entries[e].bucket;
        s_shaderTextHash[b][filled[b]++] = {entries[e].key, entries[e].position};
    }
    ri.Hunk_FreeTempMemory(entries);

    ri.Hunk_FreeTempMemory(starts);
    ri.Hunk_FreeTempMemory(lengths);
    ri.Hunk_FreeTempMemory(buffers);
    ri.FS_ReleaseFileList(files);
}

void R_CreateBuiltinShaders(void) {
    tr_numShaders = 0;
    ClearShaderUnderConstruction("<default>", LIGHTMAP_NONE);
    ImageStage(0, tr_images.defaultImage, CGEN_BAD, AGEN_IDENTITY, GLSTATE_DEPTHMASK_TRUE);
    tr_defaultShader = R_CompleteShader();

    // the same stage under another name and sort
    K_strncpyz(shaderUnderConstruction.name, "<stencil shadow>", sizeof(shaderUnderConstruction.name));
    s_constructionDigest = R_NameDigest(shaderUnderConstruction.name);
    shaderUnderConstruction.sort = SS_STENCIL_SHADOW;
    tr_shadowShader = R_CompleteShader();
}

}   // namespace

namespace {

// Of 16 bytes, those that can change a section's depth or how its tokens read: braces,
// quotes, slashes and the terminator.
inline unsigned SectionStops(const char *p) {
    __m128i v = _mm_loadu_si128((const __m128i *)p);
    __m128i braces = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')), _mm_cmpeq_epi8(v, _mm_set1_epi8('}')));
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
    __m128i stops = _mm_or_si128(_mm_or_si128(braces, marks), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return (unsigned)_mm_movemask_epi8(stops);
}

inline bool IsScriptBlank(char c) { return (signed char)c <= ' '; }

int CountOpeningBraces(const char *p, const char *end) {
    int count = 0;
    const __m128i brace = _mm_set1_epi8('{'), zero = _mm_setzero_si128();
    while (end - p >= 32) {
        // byte counters, summed before they can wrap; two blocks a step
        __m128i counts = zero;
        for (int i = 0; i < 127 && end - p >= 32; i++, p += 32) {
            __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)p), brace);
            __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 16)), brace);
            counts = _mm_sub_epi8(counts, _mm_add_epi8(a, b));
        }
        __m128i sums = _mm_sad_epu8(counts, zero);
        count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
    for (; p < end; p++) count += *p == '{';
    return count;
}

// From the end of a token inside a section, over the tokens that cannot hide a brace, to
// where the depth comes back to 0 (true, *at after that brace) or to what the token by token
// walk must read: a token starting with a quote or a slash, or the end (false, *at there).
// Only a brace that is a token of its own counts: one at a token's start with a blank after.
bool ScanSection(const char **at, const char *end, int *depth) {
    const char *q = *at, *tokenEnd = *at;
    // Each stop of 32 bytes (then of 16) in turn, from their mask: most are braces.
    while (end - q >= 16) {
        bool pair = end - q >= 32;
        unsigned stops = SectionStops(q) | (pair ? SectionStops(q + 16) << 16 : 0);
        for (; stops; stops &= stops - 1) {
            const char *s = q + __builtin_ctz(stops);
            if (!*s) {
                *at = s;
                return false;
            }
            // a quoted token may be followed by the next without a blank
            if (s != tokenEnd && !IsScriptBlank(s[-1])) continue;
            if (*s == '"' || *s == '/') {
                *at = s;
                return false;
            }
            if (!IsScriptBlank(s[1])) continue;   // the text's terminator at end is a blank
            *depth += *s == '{' ? 1 : -1;
            tokenEnd = s + 1;
            if (!*depth) {
                *at = s + 1;
                return true;
            }
        }
        q += pair ? 32 : 16;
    }
    for (;; q++) {
        while (q < end && *q && *q != '{' && *q != '}' && *q != '"' && *q != '/') q++;
        if (q >= end || !*q) {
            *at = q;
            return false;
        }
        if (q != tokenEnd && !IsScriptBlank(q[-1])) continue;
        if (*q == '"' || *q == '/') {
            *at = q;
            return false;
        }
        if (!IsScriptBlank(q[1])) continue;
        *depth += *q == '{' ? 1 : -1;
        tokenEnd = q + 1;
        if (!*depth) {
            *at = q + 1;
            return true;
        }
    }
}

// Com_SkipBracedSection's walk over the script text without copying its tokens: the same
// token boundaries (blanks, comments, quoted strings), and only a brace that is a token on
// its own counts. The cursor becomes null at the end of the text, as the parser leaves it.
// With the end of the text known, the tokens inside the section are passed in blocks.
void SkipSection(const char **cursor, const char *end) {
    const char *p = *cursor;
    int depth = 0;
    // The compressed text's usual start, a blank and a brace of its own: what the token walk
    // would read first, taken at once.
    if (end && end - p >= 3 && p[0] && IsScriptBlank(p[0]) && p[1] == '{' && IsScriptBlank(p[2])) {
        depth = 1;
        p += 2;
    }
    do {
        if (depth && end && ScanSection(&p, end, &depth)) break;
        for (;;) {
            while (*p && (signed char)*p <= ' ') p++;
            if (!*p) {
                *cursor = nullptr;
                return;
            }
            if (p[0] == '/' && p[1] == '/') {
                while (*p && *p != '\n') p++;
                continue;
            }
            if (p[0] == '/' && p[1] == '*') {
                p += 2;
                while (*p && !(p[0] == '*' && p[1] == '/')) p++;
                if (*p) p += 2;
                continue;
            }
            break;
        }
        const char *start;
        size_t length;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"') p++;
            length = (size_t)(p - start);
            if (*p) p++;
        } else {
            start = p;
            while (*p && (signed char)*p > ' ') p++;
            length = (size_t)(p - start);
        }
        if (length == 1 && *start == '{') depth++;
        if (length == 1 && *start == '}') depth--;
    } while (depth);
    *cursor = p;
}

}   // namespace

void R_SkipScriptSection(const char **cursor) { SkipSection(cursor, nullptr); }

void R_SkipScriptSectionWithin(const char **cursor, const char *end) { SkipSection(cursor, end); }

// ---------------------------------------------------------------- names and lookup

int R_ShaderNameHash(const char *name, int size) {
    int hash = R_NameSum(name);
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return hash & (size - 1);
}

namespace {

// The name's text, the name's length given. The name's bytes are compared 16 at a time: it
// lies in a buffer that such a load from it cannot leave (that of a shader's name for names
// that fit one).
const char *FindShaderText(const char *name, int length, name_digest_t digest) {
    if (!s_shaderText) return nullptr;
    int b = TextBucket(digest);
    const text_entry_t *bucket = s_shaderTextHash[b];
    unsigned key = digest.key;
    for (int i = 0; bucket && bucket[i].position; i++) {
        if (bucket[i].key != key) continue;
        const char *p = bucket[i].position;
        script_token_t token = R_ScriptToken(&p, 1);
        if (token.length == length && R_SameFoldedBytes(token.text, name, length)) return p;
    }
    if (s_shaderTextIndexComplete) return nullptr;
    const char *p = s_shaderText;
    for (;;) {
        script_token_t token = R_ScriptToken(&p, 1);
        if (!token.length) return nullptr;
        if (R_SameToken(token, name)) return p;
        R_SkipScriptSectionWithin(&p, s_shaderTextEnd);
        if (!p) return nullptr;
    }
}

}   // namespace

const char *R_FindShaderText(const char *name) {
    // No token is that long. Others are compared from a copy whose buffer the comparison's
    // 16-byte loads cannot leave.
    size_t length = strlen(name);
    if (length >= MAX_TOKEN_CHARS) return nullptr;
    char copy[MAX_TOKEN_CHARS + 16];
    memcpy(copy, name, length + 1);
    return FindShaderText(copy, (int)length, R_NameDigest(copy));
}

// Map surfaces name their lightmap: a number no lightmap answers, above the world's or below
// the special ones, would index outside the lightmap table, so it is drawn vertex-lit.
static int UsableLightmapIndex(int lightmapIndex) {
    if ((lightmapIndex >= 0 && lightmapIndex >= tr_numWorldLightmaps) || lightmapIndex < LIGHTMAP_2D)
        return LIGHTMAP_BY_VERTEX;
    return lightmapIndex;
}

// The length of a name, or MAX_KPATH when it is at least that long, and the place of its
// first dot before that (-1: none), 16 bytes at a time; read as R_WordEnd reads.
static __attribute__((no_sanitize_address)) int NameLengthAndDot(const char *name, int *dot) {
    const __m128i zero = _mm_setzero_si128(), period = _mm_set1_epi8('.');
    *dot = -1;
    int n = 0;
    while (n < MAX_KPATH) {
        const char *p = name + n;
        if (((uintptr_t)p & 4095) > 4096 - 16) {
            // the last bytes of a page one by one
            do {
                if (!name[n]) return n;
                if (name[n] == '.' && *dot < 0) *dot = n;
                n++;
            } while (((uintptr_t)(name + n) & 4095) && n < MAX_KPATH);
            continue;
        }
        __m128i v = _mm_loadu_si128((const __m128i *)p);
        unsigned ends = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
        unsigned dots = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, period));
        if (ends) dots &= (ends & -ends) - 1;   // the dots before the end
        if (dots && *dot < 0) *dot = n + __builtin_ctz(dots);
        if (ends) {
            n += __builtin_ctz(ends);
            break;
        }
        n += 16;
    }
    if (n >= MAX_KPATH) {
        n = MAX_KPATH;
        if (*dot >= MAX_KPATH) *dot = -1;
    }
    return n;
}

render_shader_t *R_FindOrCreateShader(const char *name, int lightmapIndex, int mipRawImage) {
    if (!name || !name[0]) return tr_defaultShader;
    // Names come from skins, models and maps unbounded: one that cannot be held is refused
    // rather than cut, which could make it another shader's name.
    int dot;
    int full = NameLengthAndDot(name, &dot);
    if (full >= MAX_KPATH) {
        ri.Printf(PRINT_WARNING, "WARNING: shader name too long: %.64s...\n", name);
        return tr_defaultShader;
    }
    lightmapIndex = UsableLightmapIndex(lightmapIndex);

    // Com_RemoveExtension's copy (the name fits) and the digest of what it keeps
    char stripped[MAX_KPATH];
    int length = dot >= 0 ? dot : full;
    memcpy(stripped, name, (size_t)length);
    stripped[length] = 0;
    // The caller's bytes, not the copy's, go to the digest's 16-byte load: a load of bytes
    // just stored one by one waits for the stores to be done.
    name_digest_t digest = R_TokenDigest({name, length});
    for (int i = tr_shaderChainHeads[digest.key & (SHADER_CHAIN_BUCKETS - 1)]; i >= 0; i = tr_shaderChain[i].next) {
        if (tr_shaderChain[i].key != digest.key) continue;
        render_shader_t *s = tr_shaders[i];
        if (R_SameName(s->name, stripped) && (s->lightmapIndex == lightmapIndex || s->defaulted)) return s;
    }

    if (glConfig.smpActive) R_WaitForBackEnd();

    // The text first: its reads miss the caches more often than not, and the clearing that
    // follows does not wait for them. The script's next lines are fetched meanwhile.
    const char *text = FindShaderText(stripped, length, digest);
    if (text) {
        _mm_prefetch(text + 64, _MM_HINT_T0);
        _mm_prefetch(text + 128, _MM_HINT_T0);
        _mm_prefetch(text + 192, _MM_HINT_T0);
    }
    ClearShaderWithDigest(name, length, lightmapIndex, digest);
    if (text) {
        if (r_printShaders->integer) ri.Printf(PRINT_ALL, "*SHADER* %s\n", stripped);
        if (!R_ParseShaderBody(&text)) shaderUnderConstruction.defaulted = 1;
        tr_stagesWritten = R_StagesBegun();
        return R_CompleteShader();
    }

    char fileName[MAX_KPATH];
    K_strncpyz(fileName, name, sizeof(fileName));
    Com_AddDefaultExtension(fileName, sizeof(fileName), ".tga");
    render_image_t *image = R_FindImageFile(fileName, mipRawImage, mipRawImage, mipRawImage ? GL_REPEAT : GL_CLAMP);
    if (!image) {
        ri.Printf(PRINT_DEVELOPER, "Couldn't find image for shader %s\n", name);
        shaderUnderConstruction.defaulted = 1;
        return R_CompleteShader();
    }
    SetUpImageStages(image);
    tr_stagesWritten = 2;
    return R_CompleteShader();
}

int R_CreateShaderFromImage(const char *name, int lightmapIndex, render_image_t *image) {
    if (!name || strlen(name) >= MAX_KPATH || !image) return 0;
    lightmapIndex = UsableLightmapIndex(lightmapIndex);
    char stripped[MAX_KPATH];
    Com_RemoveExtension(name, stripped, sizeof(stripped));
    for (render_shader_t *s = tr_shaderHash[R_ShaderNameHash(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (R_SameName(s->name, stripped) && s->lightmapIndex == lightmapIndex) return s->index;
    if (glConfig.smpActive) R_WaitForBackEnd();
    ClearShaderUnderConstruction(stripped, lightmapIndex);
    SetUpImageStages(image);
    return R_CompleteShader()->index;
}

int R_RegisterLightmappedShader(const char *name, int lightmapIndex) {
    if (!name || strlen(name) >= MAX_KPATH) {
        ri.Printf(PRINT_ALL, "Shader name exceeds MAX_KPATH\n");
        return 0;
    }
    render_shader_t *shader = R_FindOrCreateShader(name, lightmapIndex, 1);
    return shader->defaulted ? 0 : shader->index;
}

int RE_RegisterShader(const char *name) { return R_RegisterLightmappedShader(name, LIGHTMAP_2D); }

int RE_RegisterShaderNoMipmaps(const char *name) {
    if (!name || strlen(name) >= MAX_KPATH) {
        ri.Printf(PRINT_ALL, "Shader name exceeds MAX_KPATH\n");
        return 0;
    }
    render_shader_t *shader = R_FindOrCreateShader(name, LIGHTMAP_2D, 0);
    return shader->defaulted ? 0 : shader->index;
}

render_shader_t *R_GetShaderByHandle(int hShader) {
    if (hShader < 0 || hShader >= tr_numShaders) {
        ri.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
        return tr_defaultShader;
    }
    return tr_shaders[hShader];
}

render_shader_t *R_SortedShader(int sortedIndex) {
    if (sortedIndex < 0 || sortedIndex >= tr_numShaders) return tr_defaultShader;
    return tr_sortedShaders[sortedIndex];
}

int R_NumShaders(void) { return tr_numShaders; }

render_shader_t *R_LookupShaderByName(const char *name) {
    if (!name || !name[0] || strlen(name) >= MAX_KPATH) return tr_defaultShader;
    char stripped[MAX_KPATH];
    Com_RemoveExtension(name, stripped, sizeof(stripped));
    for (render_shader_t *s = tr_shaderHash[R_ShaderNameHash(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (R_SameName(s->name, stripped)) return s;
    return tr_defaultShader;
}

// A shader of the name, registered as a world shader when it does not exist yet; null with
// the warning when there is none.
static render_shader_t *RemapTarget(const char *name, const char *warning) {
    render_shader_t *s = R_LookupShaderByName(name);
    if (s == tr_defaultShader) s = R_GetShaderByHandle(R_RegisterLightmappedShader(name, 0));
    if (s != tr_defaultShader) return s;
    ri.Printf(PRINT_WARNING, warning, name);
    return nullptr;
}

void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset) {
    if (!oldShader || !newShader) return;
    if (!RemapTarget(oldShader, "WARNING: R_RemapShader: shader %s not found\n")) return;
    render_shader_t *to = RemapTarget(newShader, "WARNING: R_RemapShader: new shader %s not found\n");
    if (!to) return;
    char stripped[MAX_KPATH];
    Com_RemoveExtension(oldShader, stripped, sizeof(stripped));
    for (render_shader_t *s = tr_shaderHash[R_ShaderNameHash(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (R_SameName(s->name, stripped)) s->remappedShader = s == to ? nullptr : to;
    if (timeOffset) to->timeOffset = (float)atof(timeOffset);
}

// ---------------------------------------------------------------- start-up and listing

void R_InitShaderSystem(void) {
    ri.Printf(PRINT_ALL, "Initializing Shaders\n");
    // only the last registration's shaders were ever written
    memset(tr_shaders, 0, sizeof(tr_shaders[0]) * (size_t)tr_numShaders);
    memset(tr_sortedShaders, 0, sizeof(tr_sortedShaders[0]) * (size_t)tr_numShaders);
    memset(tr_shaderHash, 0, sizeof(tr_shaderHash));
    memset(tr_shaderChainHeads, 0xFF, sizeof(tr_shaderChainHeads));
    tr_stagesWritten = MAX_SHADER_STAGES;
    memset(s_shaderTextHash, 0, sizeof(s_shaderTextHash));
    s_shaderTextIndexComplete = 0;
    s_shaderText = nullptr;
    s_shaderTextEnd = nullptr;
    tr_numShaders = 0;
    tr_worldFogs = nullptr;
    tr_numWorldFogs = 0;
    tr_worldLightmaps = nullptr;
    tr_numWorldLightmaps = 0;
    VectorClear(tr_sunLight);
    VectorClear(tr_sunDirection);

    R_CreateBuiltinShaders();
    R_LoadShaderScripts();
    tr_projectionShadowShader = R_FindOrCreateShader("projectionShadow", LIGHTMAP_NONE, 1);
    tr_flareShader = R_FindOrCreateShader("flareShader", LIGHTMAP_NONE, 1);
    tr_sunShader = R_FindOrCreateShader("sun", LIGHTMAP_NONE, 1);
}

void R_ShaderListCmd(void) {
    ri.Printf(PRINT_ALL, "-----------------------\n");
    int bySort = ri.Cmd_Argc() > 1;
    for (int i = 0; i < tr_numShaders; i++) {
        const render_shader_t *s = bySort ? tr_sortedShaders[i] : tr_shaders[i];
        ri.Printf(PRINT_ALL, "%i ", s->numUnfoggedPasses);
        ri.Printf(PRINT_ALL, s->lightmapIndex >= 0 ? "L " : "  ");
        if (s->multitextureEnv == GL_ADD)
            ri.Printf(PRINT_ALL, "MT(a) ");
        else if (s->multitextureEnv == GL_MODULATE)
            ri.Printf(PRINT_ALL, "MT(m) ");
        else if (s->multitextureEnv == GL_DECAL)
            ri.Printf(PRINT_ALL, "MT(d) ");
        else
            ri.Printf(PRINT_ALL, "      ");
        ri.Printf(PRINT_ALL, s->explicitlyDefined ? "E " : "  ");
        stage_iterator_t it = s->optimalStageIteratorFunc;
        if (it == RB_StageIteratorGeneric)
            ri.Printf(PRINT_ALL, "gen ");
        else if (it == RB_SkyIterator)
            ri.Printf(PRINT_ALL, "sky ");
        else if (it == RB_StageIteratorLightmappedMultitexture)
            ri.Printf(PRINT_ALL, "lmmt");
        else if (it == RB_StageIteratorVertexLitTexturedUnfogged)
            ri.Printf(PRINT_ALL, "vlt ");
        else
            ri.Printf(PRINT_ALL, "    ");
        if (s->defaulted)
            ri.Printf(PRINT_ALL, ": %s (DEFAULTED)\n", s->name);
        else
            ri.Printf(PRINT_ALL, ": %s\n", s->name);
    }
    ri.Printf(PRINT_ALL, "%i total shaders\n", tr_numShaders);
    ri.Printf(PRINT_ALL, "------------------\n");
}
