// The image registry and the upload path: 32-bit RGBA pixels of any size become a GL
// texture with its mip levels (power-of-two rounding, resampling, picmip, the driver's
// size limit, the internal format, the gamma and intensity tables), the colour tables,
// the filter modes, the built-in images, the fog density table and "imagelist".
// Front end only, with the GL context; scratch buffers are temporary hunk blocks released
// in reverse order before the upload returns.
#include "renderer/renderer_local.h"

#include <math.h>
#include <string.h>

// Every part of the renderer's image state lives here: the list in creation order, the hash chains
// over the same images, the filter modes and the colour and fog tables. R_StartImages fills it and
// R_DeleteAllImages empties the list.
image_registry_t tr_images;

namespace {

// Magnification has no mip variants, so maximize is plain nearest or linear. Row order matters:
// R_SetTextureMode refers to rows 5 and 3 by index, and NUM_TEXTURE_MODES must equal the number of
// rows.
const struct {
    const char *name;
    int minimize, maximize;
} r_textureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};
const int NUM_TEXTURE_MODES = 6;

// Indexed by mip level & 15. Red, green and blue repeat from level 1 on, and the fourth byte is
// the blend weight R_TintMipLevel uses. Level 0 is uploaded before any tinting.
const byte r_mipTints[16][4] = {
    {0, 0, 0, 0},     {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128},
};

// Rounds up: 100 gives 128, 64 stays 64, and anything up to 1 gives 1. n must not exceed 1 << 30,
// the largest power of two an int holds.
int SmallestPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p <<= 1;
    return p;
}

}   // namespace

// ---------------------------------------------------------------- names

// The sum the image and shader name hashes start from: each character up to the end or the
// first '.', as a signed byte, lower-cased, '\\' counted as '/', times its position + 119.
int R_NameSum(const char *name) {
    int sum = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++) {
        // The signed cast makes bytes above 127 count as negative numbers on every platform,
        // whatever the sign of plain char.
        int c = (signed char)name[i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c == '\\') c = '/';
        // The position factor makes the order of characters matter: "ab" gives 97 * 119 + 98 * 120
        // = 23303, while "ba" gives 23301.
        sum += c * (i + 119);
    }
    return sum;
}

// The mask needs IMAGE_HASH_SIZE to be a power of two, and it also brings a negative sum into
// range. Names that differ only in case, slash direction or extension share a chain, so a lookup
// must still compare whole names.
int R_ImageNameHash(const char *name) { return R_NameSum(name) & (IMAGE_HASH_SIZE - 1); }

// ---------------------------------------------------------------- pixel operations

int R_MaxImageSide(void) { return glConfig.maxTextureSize > 0 ? glConfig.maxTextureSize : MAX_IMAGE_SIDE; }

// Each output texel is the average of four input texels, taken at one quarter and three quarters
// of its width and height. The column offsets are worked out once in two tables and reused for
// every row. out must be a separate buffer of outWidth * outHeight * 4 bytes.
void ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth, int outHeight) {
    // As wide as an image the driver takes may round up to (twice its side, at most).
    int widest = R_MaxImageSide() > MAX_IMAGE_SIDE ? 2 * R_MaxImageSide() : MAX_IMAGE_SIDE;
    if (outWidth > widest) R_Error(ERROR_DROP, "ResampleTexture: max width");
    unsigned smallTables[2][MAX_IMAGE_SIDE];
    // Both column tables fit on the stack up to MAX_IMAGE_SIDE. A wider image takes one temporary
    // block that holds the two tables end to end, which R_UploadScratchBytes counts as 8 bytes a
    // column.
    unsigned *tables = outWidth <= MAX_IMAGE_SIDE
                           ? &smallTables[0][0]
                           : (unsigned *)ri.Hunk_AllocateTempMemory(2 * outWidth * (int)sizeof(unsigned));
    unsigned *p1 = tables, *p2 = outWidth <= MAX_IMAGE_SIDE ? smallTables[1] : tables + outWidth;

    // Columns are stepped in 16.16 fixed point. For 3 texels stretched to 4, step is 49152: the
    // quarter points start at 12288 and pick columns 0, 0, 1, 2, and the three-quarter points
    // start at 36864 and pick 0, 1, 2, 2. inWidth must stay below 32768 for the product to fit an
    // int.
    unsigned step = (unsigned)(inWidth * 0x10000 / outWidth);
    unsigned frac = step >> 2;
    for (int i = 0; i < outWidth; i++) {
        // The factor 4 turns a column into a byte offset, ready to be added to a row pointer.
        p1[i] = 4 * (frac >> 16);
        frac += step;
    }
    frac = 3 * (step >> 2);
    for (int i = 0; i < outWidth; i++) {
        p2[i] = 4 * (frac >> 16);
        frac += step;
    }

    for (int i = 0; i < outHeight; i++, out += outWidth * 4) {
        // i + 0.75 is below outHeight for the last row too, so the row index stays below inHeight.
        // With 3 rows stretched to 4, the last output row reads input row 2 twice.
        const byte *row1 = in + 4 * inWidth * (int)((i + 0.25) * inHeight / outHeight);
        const byte *row2 = in + 4 * inWidth * (int)((i + 0.75) * inHeight / outHeight);
        for (int j = 0; j < outWidth; j++) {
            const byte *a = row1 + p1[j], *b = row1 + p2[j], *c = row2 + p1[j], *d = row2 + p2[j];
            for (int k = 0; k < 4; k++) out[j * 4 + k] = (byte)((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
    if (tables != &smallTables[0][0]) ri.Hunk_FreeTempMemory(tables);
}

// Halves the image in place with a 4x4 filter, weighted 1 2 2 1 along each axis, so neighbouring
// blocks overlap. The result goes to a temporary block first because later texels still need the
// original pixels around them.
void R_HalveImageSmooth(byte *rgba, int width, int height) {
    int outWidth = width >> 1, outHeight = height >> 1;
    // With either side at 1 there is no half-size image to build, and the pixels stay as they are.
    if (outWidth == 0 || outHeight == 0) return;
    // The masks wrap the filter around the edges, as a repeating texture does: at width 8, column
    // -1 becomes 7. This works only when both sides are powers of two.
    int wmask = width - 1, hmask = height - 1;
    byte *temp = (byte *)ri.Hunk_AllocateTempMemory(outWidth * outHeight * 4);
    static const int weights[4] = {1, 2, 2, 1};
    for (int i = 0; i < outHeight; i++) {
        for (int j = 0; j < outWidth; j++) {
            byte *outp = temp + (i * outWidth + j) * 4;
            for (int k = 0; k < 4; k++) {
                int total = 0;
                for (int dy = 0; dy < 4; dy++) {
                    const byte *row = rgba + ((i * 2 - 1 + dy) & hmask) * width * 4;
                    for (int dx = 0; dx < 4; dx++)
                        total += weights[dy] * weights[dx] * row[((j * 2 - 1 + dx) & wmask) * 4 + k];
                }
                // The sixteen weights add up to 6 * 6 = 36, so a plain colour keeps its value and
                // the result fits a byte.
                outp[k] = (byte)(total / 36);
            }
        }
    }
    memcpy(rgba, temp, (size_t)(outWidth * outHeight * 4));
    ri.Hunk_FreeTempMemory(temp);
}

// Replaces the image with its half-size version, packed at the start of the same buffer.
// r_simpleMipMaps selects the 2x2 average below; otherwise the wider filter does the work.
// Averaging in place is possible because out advances 4 bytes for every 8 read and so never
// overtakes in.
void R_HalveImage(byte *rgba, int width, int height) {
    if (!r_simpleMipMaps->integer) {
        R_HalveImageSmooth(rgba, width, height);
        return;
    }
    if (width == 1 && height == 1) return;
    int outWidth = width >> 1, outHeight = height >> 1;
    byte *out = rgba;
    const byte *in = rgba;
    // One of the halves is 0 here, so their sum is half the long side: 8x1 gives 4 + 0 = 4 pairs.
    if (outWidth == 0 || outHeight == 0) {
        // one texel wide or high: pairs along the long side
        for (int i = 0; i < outWidth + outHeight; i++, out += 4, in += 8)
            for (int k = 0; k < 4; k++) out[k] = (byte)((in[k] + in[k + 4]) >> 1);
        return;
    }
    int rowBytes = width * 4;
    // The inner loop already moves in across one full row; the extra rowBytes skips the second row
    // of the pair, which was read through the offset.
    for (int i = 0; i < outHeight; i++, in += rowBytes) {
        for (int j = 0; j < outWidth; j++, out += 4, in += 8)
            for (int k = 0; k < 4; k++)
                out[k] = (byte)((in[k] + in[k + 4] + in[rowBytes + k] + in[rowBytes + k + 4]) >> 2);
    }
}

// Blends the colour in by its fourth byte and leaves the texel's alpha alone. The shift by 9 also
// halves the brightness, so no channel exceeds 127: a red of 200 under {255, 0, 0, 128} becomes
// (32640 + 25400) >> 9 = 113, and a green of 200 becomes 49.
void R_TintMipLevel(byte *rgba, int texels, const byte colour[4]) {
    int alpha = colour[3], inverse = 255 - colour[3];
    for (int i = 0; i < texels; i++, rgba += 4)
        for (int k = 0; k < 3; k++) rgba[k] = (byte)((colour[k] * alpha + rgba[k] * inverse) >> 9);
}

// Puts into the pixels whatever the display will not do itself. With a hardware gamma ramp only
// intensity is applied, and nothing at all when gammaOnly is set. Without one, intensity is looked
// up first and gamma second. Alpha is not touched.
void R_ApplyColorTables(byte *rgba, int width, int height, int gammaOnly) {
    int texels = width * height;
    if (gammaOnly && glConfig.hasGammaRamp) return;
    for (int i = 0; i < texels; i++, rgba += 4) {
        for (int k = 0; k < 3; k++) {
            if (gammaOnly)
                rgba[k] = tr_images.gammaTable[rgba[k]];
            else if (glConfig.hasGammaRamp)
                rgba[k] = tr_images.intensityTable[rgba[k]];
            else
                rgba[k] = tr_images.gammaTable[tr_images.intensityTable[rgba[k]]];
        }
    }
}

// length counts bytes, not texels, and every byte is changed, so a buffer with an alpha channel
// would have that corrected as well.
void R_GammaCorrectBytes(byte *buffer, int length) {
    for (int i = 0; i < length; i++) buffer[i] = tr_images.gammaTable[buffer[i]];
}

// ---------------------------------------------------------------- upload

namespace {

void ScaledSize(int width, int height, int *scaledWidth, int *scaledHeight) {
    *scaledWidth = SmallestPowerOfTwo(width);
    *scaledHeight = SmallestPowerOfTwo(height);
    // The readers may run before the settings are registered (a tool, the fuzz target):
    // rounding up is the larger need.
    int roundDown = r_roundImagesDown ? r_roundImagesDown->integer : 0;
    // Only a side that was really rounded up is halved: 100 went to 128 and comes back to 64,
    // while an exact 128 stays.
    if (roundDown && *scaledWidth > width) *scaledWidth >>= 1;
    if (roundDown && *scaledHeight > height) *scaledHeight >>= 1;
}

// The upload of R_UploadImage. writable, when given, is the same pixels as data and the
// upload's to change: it is halved and mipmapped in place instead of in copies, so that a
// large picture needs no more memory than it holds.
void UploadPixels(const byte *data, byte *writable, int width, int height, int mipmap, int picmip, int lightmap,
                  int *internalFormat, int *uploadWidth, int *uploadHeight) {
    // From here on scaledWidth and scaledHeight are the size to upload, while imageWidth and
    // imageHeight are the size image has now. Resampling and halving bring the second pair down to
    // the first.
    int scaledWidth, scaledHeight;
    ScaledSize(width, height, &scaledWidth, &scaledHeight);

    byte *work = writable;   // pixels that may be halved: resampled, the writable pixels or a copy
    byte *allocated = nullptr;
    const byte *image = data;
    int imageWidth = width, imageHeight = height;
    // Resampling always writes to a new block, even when writable is given, since the target may
    // be larger than the source. That block then takes the place of writable as the pixels to
    // halve.
    if (scaledWidth != width || scaledHeight != height) {
        work = allocated = (byte *)ri.Hunk_AllocateTempMemory(scaledWidth * scaledHeight * 4);
        ResampleTexture(data, width, height, work, scaledWidth, scaledHeight);
        image = work;
        imageWidth = scaledWidth;
        imageHeight = scaledHeight;
    }

    // The shift can bring a short side to 0, hence the clamps after it: 256x4 with r_picmip 3
    // gives 32x0, then 32x1.
    if (picmip) {
        scaledWidth >>= r_picmip->integer;
        scaledHeight >>= r_picmip->integer;
    }
    if (scaledWidth < 1) scaledWidth = 1;
    if (scaledHeight < 1) scaledHeight = 1;
    // A limit of 0 (none reported) sets no bound; a side already at 1 stays 1.
    while (glConfig.maxTextureSize > 0 &&
           (scaledWidth > glConfig.maxTextureSize || scaledHeight > glConfig.maxTextureSize)) {
        // Both sides are halved together to keep the proportions: 4096x1024 under a limit of 2048
        // becomes 2048x512.
        scaledWidth = scaledWidth > 1 ? scaledWidth >> 1 : 1;
        scaledHeight = scaledHeight > 1 ? scaledHeight >> 1 : 1;
    }

    // The caller's pixels are never written unless they are writable: they may be a shared
    // buffer or a cinematic frame.
    if (!work && (imageWidth != scaledWidth || imageHeight != scaledHeight)) {
        work = allocated = (byte *)ri.Hunk_AllocateTempMemory(imageWidth * imageHeight * 4);
        memcpy(work, data, (size_t)(imageWidth * imageHeight * 4));
        image = work;
    }

    int format;
    // A lightmap gets the plain three-component format without a scan of its alpha.
    if (lightmap) {
        format = 3;
    } else {
        // The scan runs on the full-size pixels before any halving, and one texel with alpha below
        // 255 is enough to choose a format with alpha. For opaque images, texture compression
        // takes precedence over r_texturebits.
        int hasAlpha = 0;
        int texels = imageWidth * imageHeight;
        for (int i = 0; i < texels; i++)
            if (image[i * 4 + 3] != 255) {
                hasAlpha = 1;
                break;
            }
        if (hasAlpha)
            format = r_texturebits->integer == 16 ? GL_RGBA4 : r_texturebits->integer == 32 ? GL_RGBA8 : 4;
        else if (glConfig.hasTextureCompression == 1)
            format = GL_RGB4_S3TC;
        else
            format = r_texturebits->integer == 16 ? GL_RGB5 : r_texturebits->integer == 32 ? GL_RGB8 : 3;
    }

    *internalFormat = format;
    *uploadWidth = scaledWidth;
    *uploadHeight = scaledHeight;

    // scaledWidth and scaledHeight are powers of two, so equality with the source size means
    // nothing was resampled or reduced and image is still data.
    if (width == scaledWidth && height == scaledHeight && !mipmap) {
        // Untouched pixels go up as they came, without the colour tables.
        kglTexImage2D(GL_TEXTURE_2D, 0, format, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        GL_CheckErrors();
    } else {
        // work is set whenever this loop runs, because a size difference made the copy above if
        // nothing else had. Both sizes come from the same halvings with a floor of 1, so they meet
        // exactly: 256x4 goes through 128x2 and 64x1 to 32x1.
        while (imageWidth > scaledWidth || imageHeight > scaledHeight) {
            R_HalveImage(work, imageWidth, imageHeight);
            imageWidth = imageWidth > 1 ? imageWidth >> 1 : 1;
            imageHeight = imageHeight > 1 ? imageHeight >> 1 : 1;
        }
        // Pixels that may be changed are the scaled image themselves, halved in place.
        byte *scaled = work;
        byte *copy = nullptr;
        // This happens only for read-only pixels that already have the final size and need mip
        // levels. The colour tables and the halving both write, so they need a copy.
        if (!scaled) {
            scaled = copy = (byte *)ri.Hunk_AllocateTempMemory(scaledWidth * scaledHeight * 4);
            memcpy(scaled, image, (size_t)(scaledWidth * scaledHeight * 4));
        }
        // Must come before the first upload and run once: the smaller levels are made from these
        // pixels and inherit the correction. Images without mip levels get gamma only, those with
        // them get intensity too.
        R_ApplyColorTables(scaled, scaledWidth, scaledHeight, !mipmap);

        kglTexImage2D(GL_TEXTURE_2D, 0, format, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled);
        if (mipmap) {
            int w = scaledWidth, h = scaledHeight, level = 0;
            // The chain runs down to 1x1, which GL requires before a mipmap filter works: 8x2 is
            // followed by 4x1, 2x1 and 1x1 as levels 1 to 3.
            while (w > 1 || h > 1) {
                R_HalveImage(scaled, w, h);
                w = w > 1 ? w >> 1 : 1;
                h = h > 1 ? h >> 1 : 1;
                level++;
                // The tint stays in the buffer, so each further level is halved from tinted pixels
                // and gets its own tint on top.
                if (r_colorMipLevels->integer) R_TintMipLevel(scaled, w * h, r_mipTints[level & 15]);
                kglTexImage2D(GL_TEXTURE_2D, level, format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled);
            }
            kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)tr_images.mipFilterMin);
            kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)tr_images.mipFilterMag);
        } else {
            kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        GL_CheckErrors();
        if (copy) ri.Hunk_FreeTempMemory(copy);
    }

    // copy exists only when work was null, so it and allocated are never both held, and the
    // temporary blocks are still released in reverse order.
    if (allocated) ri.Hunk_FreeTempMemory(allocated);
}

}   // namespace

// Tells how much temporary memory resampling an image of this size takes, using the same rounding
// as the upload. With rounding up, 300x200 becomes 512x256 and needs 524288 + 4096 bytes. The sum
// is done in 64 bits so that large sides do not overflow.
long long R_UploadScratchBytes(int width, int height) {
    int scaledWidth, scaledHeight;
    ScaledSize(width, height, &scaledWidth, &scaledHeight);
    if (scaledWidth == width && scaledHeight == height) return 0;
    // the resampled image, and the column tables of a wide one
    return (long long)scaledWidth * scaledHeight * 4 + 8LL * scaledWidth;
}

// Uploads into whichever texture is bound at the time and creates no registry entry. Passing no
// writable pixels guarantees that data is left unchanged.
void R_UploadImage(const byte *data, int width, int height, int mipmap, int picmip, int lightmap, int *internalFormat,
                   int *uploadWidth, int *uploadHeight) {
    UploadPixels(data, nullptr, width, height, mipmap, picmip, lightmap, internalFormat, uploadWidth, uploadHeight);
}

// ---------------------------------------------------------------- registry

namespace {

// Registers an image and uploads it in one step. The texture unit is selected first, then the
// texture is bound, filled and given its wrap mode while bound, and at the end unbound. The hash
// chain gets the image last, once its fields are filled in.
render_image_t *CreateImage(const char *name, const byte *rgba, byte *writable, int width, int height, int mipmap,
                            int allowPicmip, int glWrapClampMode) {
    if (strlen(name) >= MAX_KPATH) R_Error(ERROR_DROP, "R_CreateImage: \"%s\" is too long\n", name);
    int isLightmap = !strncmp(name, "*lightmap", 9);
    if (tr_images.numImages == MAX_DRAWIMAGES) R_Error(ERROR_DROP, "R_CreateImage: MAX_DRAWIMAGES hit\n");

    auto *image = (render_image_t *)ri.Hunk_Alloc(sizeof(render_image_t), HUNK_PREF_LOW);
    // The number follows from the position in the list, so it is unique as long as images are only
    // ever removed all at once. After R_DeleteAllImages the numbers start again at 1024.
    image->textureNumber = 1024 + tr_images.numImages;
    tr_images.images[tr_images.numImages++] = image;
    K_strncpyz(image->name, name, sizeof(image->name));
    image->width = width;
    image->height = height;
    image->mipmap = mipmap;
    image->allowPicmip = allowPicmip;
    image->wrapClampMode = glWrapClampMode;

    // Lightmaps belong to the second texture unit when multitexturing exists. The unit must be
    // selected before the bind, or the texture would be bound on the wrong one.
    image->textureUnit = (kglActiveTextureARB && isLightmap) ? 1 : 0;
    if (kglActiveTextureARB) GL_SelectTexture(image->textureUnit);

    GL_Bind(image);
    UploadPixels(rgba, writable, width, height, mipmap, allowPicmip, isLightmap, &image->internalFormat,
                 &image->uploadWidth, &image->uploadHeight);

    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLfloat)glWrapClampMode);
    kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLfloat)glWrapClampMode);
    kglBindTexture(GL_TEXTURE_2D, 0);
    // The unbind above goes straight to GL, so the record of what is bound on this unit has to be
    // cleared by hand to match.
    glState.currenttextures[glState.currenttmu] = 0;
    if (image->textureUnit == 1) GL_SelectTexture(0);

    int hash = R_ImageNameHash(name);
    // New images go to the front of the chain, so of several with the same name, such as
    // "*scratch", a lookup finds the newest.
    image->next = tr_images.hash[hash];
    tr_images.hash[hash] = image;
    return image;
}

}   // namespace

render_image_t *R_CreateImage(const char *name, const byte *rgba, int width, int height, int mipmap, int allowPicmip,
                              int glWrapClampMode) {
    return CreateImage(name, rgba, nullptr, width, height, mipmap, allowPicmip, glWrapClampMode);
}

// Returns the registered image of exactly this name, or loads and registers the file. Differing
// parameters only give a warning: the image keeps those it was created with. Returns null for a
// null name or when neither spelling loads; a failure is not remembered, so the next call tries
// the files again.
render_image_t *R_FindImageFile(const char *name, int mipmap, int allowPicmip, int glWrapClampMode) {
    if (!name) return nullptr;
    for (render_image_t *image = tr_images.hash[R_ImageNameHash(name)]; image; image = image->next) {
        if (strcmp(name, image->name)) continue;
        if (!strcmp(name, "*white")) return image;
        if (image->mipmap != mipmap)
            R_Printf(PRINT_DEVELOPER, "WARNING: reused image %s with mixed mipmap parm\n", name);
        if (image->allowPicmip != allowPicmip)
            R_Printf(PRINT_DEVELOPER, "WARNING: reused image %s with mixed allowPicmip parm\n", name);
        if (image->wrapClampMode != glWrapClampMode)
            R_Printf(PRINT_ALL, "WARNING: reused image %s with mixed glWrapClampMode parm\n", name);
        return image;
    }

    byte *pixels;
    int width, height;
    R_LoadImageByExtension(name, &pixels, &width, &height);
    if (!pixels) {
        char altName[MAX_KPATH];
        K_strncpyz(altName, name, sizeof(altName));
        // The second try has the last three characters in upper case, so "wall.tga" becomes
        // "wall.TGA", for file systems that tell case apart. The image is still registered under
        // the name asked for, so later lookups find it.
        int length = (int)strlen(altName);
        // A name shorter than three characters has only those to change, not what lies before it.
        for (int i = length >= 3 ? length - 3 : 0; i < length; i++)
            if (altName[i] >= 'a' && altName[i] <= 'z') altName[i] -= 'a' - 'A';
        R_Printf(PRINT_ALL, "trying %s...\n", altName);
        R_LoadImageByExtension(altName, &pixels, &width, &height);
        if (!pixels) return nullptr;
    }
    // The file's pixels are the upload's to halve and mipmap in place.
    render_image_t *image = CreateImage(name, pixels, pixels, width, height, mipmap, allowPicmip, glWrapClampMode);
    R_FreeImagePixels(pixels);
    return image;
}

// ---------------------------------------------------------------- colour tables and filters

void R_BuildColorTables(void) {
    // Overbright bits need both a gamma ramp and full screen, since the ramp is what brightens the
    // picture again. They are limited to 2 above 16-bit colour and to 1 otherwise.
    int overbright = r_overBrightBits->integer;
    if (!glConfig.hasGammaRamp || !glConfig.fullscreenMode) overbright = 0;
    if (glConfig.pixelColorBits > 16) {
        if (overbright > 2) overbright = 2;
    } else if (overbright > 1) {
        overbright = 1;
    }
    if (overbright < 0) overbright = 0;
    tr_images.overbrightBits = overbright;
    // The light value that looks normal once the ramp has doubled it: 1 bit gives 0.5 and byte
    // 127, 2 bits give 0.25 and byte 63.
    tr_images.identityLight = 1.0f / (float)(1 << overbright);
    tr_images.identityLightByte = (int)(tr_images.identityLight * 255);

    if (r_intensity->value <= 1) ri.Cvar_Set("r_intensity", "1");
    if (r_gamma->value < 0.5f)
        ri.Cvar_Set("r_gamma", "0.5");
    else if (r_gamma->value > 3.0f)
        ri.Cvar_Set("r_gamma", "3.0");

    float g = r_gamma->value;
    for (int i = 0; i < 256; i++) {
        // With gamma 2 and one overbright bit, entry 32 becomes 90, then 180 after the shift,
        // while entry 64 becomes 128, then 256, and is clamped to 255. Gamma 1 skips pow, so the
        // table is exact.
        int v = g == 1 ? i : (int)(255 * pow(i / 255.0, 1.0 / g) + 0.5);
        v <<= overbright;
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        tr_images.gammaTable[i] = (byte)v;
    }
    for (int i = 0; i < 256; i++) {
        // Intensity 2 turns 100 into 200, and everything from 128 up into 255.
        int v = (int)(i * r_intensity->value);
        tr_images.intensityTable[i] = (byte)(v > 255 ? 255 : v);
    }
    if (glConfig.hasGammaRamp) GLimp_ApplyGamma(tr_images.gammaTable, tr_images.gammaTable, tr_images.gammaTable);
}

void R_SetTextureMode(const char *name) {
    // The search ends at NUM_TEXTURE_MODES for an unknown name, which then leaves the current
    // filters unchanged.
    int row = 0;
    while (row < NUM_TEXTURE_MODES && K_stricmp(r_textureModes[row].name, name)) row++;
    if (row == 5 && glConfig.hardwareType == GLHW_3DFX_2D3D) {
        ri.Printf(PRINT_ALL, "Refusing to set trilinear on a voodoo.\n");
        row = 3;
    }
    if (row == NUM_TEXTURE_MODES) {
        ri.Printf(PRINT_ALL, "bad filter name\n");
        return;
    }
    // Stored for images uploaded later, then applied to those that already exist. Images without
    // mip levels are skipped because a mipmap filter would make their textures incomplete.
    tr_images.mipFilterMin = r_textureModes[row].minimize;
    tr_images.mipFilterMag = r_textureModes[row].maximize;
    for (int i = 0; i < tr_images.numImages; i++) {
        render_image_t *image = tr_images.images[i];
        if (!image->mipmap) continue;
        GL_Bind(image);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)tr_images.mipFilterMin);
        kglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)tr_images.mipFilterMag);
    }
}

// Adds up the base level of each image marked as used in the current front-end frame, at its
// uploaded size rather than its source size.
int R_CountFrameTexels(void) {
    int total = 0;
    for (int i = 0; i < tr_images.numImages; i++) {
        const render_image_t *image = tr_images.images[i];
        if (image->frameUsed == frontEnd.frameCount) total += image->uploadWidth * image->uploadHeight;
    }
    return total;
}

// ---------------------------------------------------------------- fog

void R_BuildFogTable(void) {
    // A square root curve from 0 to 1: density rises fast at first, with entry 64 already at about
    // 0.5.
    for (int i = 0; i < 256; i++) tr_images.fogTable[i] = (float)pow(i / 255.0, 0.5);
}

float R_FogDensityAt(float s, float t) {
    // Half a texel of the 256-wide fog image, so that the centre of its first column gives exactly
    // 0.
    s -= 1.0f / 512;
    // Written to refuse a NaN too (a module's polygon can carry one): it would index the table
    // from a converted NaN.
    if (!(s >= 0)) return 0;
    if (t < 1.0f / 32) return 0;
    // Between the first and last 1/32 the density fades in along t: at t = 0.5 the factor is
    // 0.46875 / 0.9375 = 0.5.
    if (t < 31.0f / 32) s *= (t - 1.0f / 32) / (30.0f / 32);
    // Full density is reached an eighth of the way along s. An adjusted s of 0.0625 gives 0.5,
    // table entry 127 and a result of about 0.71.
    s *= 8;
    if (s > 1.0f) s = 1.0f;
    return tr_images.fogTable[(int)(s * 255)];
}

// ---------------------------------------------------------------- built-in images

namespace {

void R_MakeDlightImage(void) {
    byte data[16][16][4];
    for (int x = 0; x < 16; x++) {
        for (int y = 0; y < 16; y++) {
            // The centre lies between texels, so d is at least 0.5 and the division is always
            // defined.
            float d = (7.5f - x) * (7.5f - x) + (7.5f - y) * (7.5f - y);
            // Brightness is full up to about 4 texels from the centre and falls off with the
            // squared distance. Below 75 it is cut to 0, at about 7.3 texels, so the whole outer
            // edge is black and the light ends inside the picture.
            int b = (int)(4000 / d);
            if (b > 255)
                b = 255;
            else if (b < 75)
                b = 0;
            data[y][x][0] = data[y][x][1] = data[y][x][2] = (byte)b;
            data[y][x][3] = 255;
        }
    }
    tr_images.dlightImage = R_CreateImage("*dlight", &data[0][0][0], 16, 16, 0, 0, GL_CLAMP);
}

void R_MakeFogImage(void) {
    const int width = 256, height = 32;
    byte *data = (byte *)ri.Hunk_AllocateTempMemory(width * height * 4);
    for (int x = 0; x < width; x++) {
        for (int y = 0; y < height; y++) {
            // Sampled at texel centres by the same function that gives fog density elsewhere.
            // Colour stays white and the density goes into alpha.
            float d = R_FogDensityAt((x + 0.5f) / width, (y + 0.5f) / height);
            byte *p = data + (y * width + x) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = (byte)(int)(255 * d);
        }
    }
    tr_images.fogImage = R_CreateImage("*fog", data, width, height, 0, 0, GL_CLAMP);
    ri.Hunk_FreeTempMemory(data);
    static const float borderColor[4] = {1, 1, 1, 1};
    // Creating the image left it unbound, so it is bound again to set the border. GL_CLAMP can
    // blend the border in at the edges, and an opaque white one keeps the fog dense there.
    GL_Bind(tr_images.fogImage);
    kglTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, borderColor);
}

void R_MakeBuiltinImages(void) {
    byte data[16][16][4];

    // The default image is a dark square with a one-texel white frame, which shows where each
    // repeat begins.
    memset(data, 32, sizeof(data));
    for (int i = 0; i < 16; i++) {
        memset(data[0][i], 255, 4);
        memset(data[15][i], 255, 4);
        memset(data[i][0], 255, 4);
        memset(data[i][15], 255, 4);
    }
    tr_images.defaultImage = R_CreateImage("*default", &data[0][0][0], 16, 16, 1, 0, GL_REPEAT);

    memset(data, 255, sizeof(data));
    // Only the first 64 texels of the buffer are read, packed as 8x8. The loop below fills the
    // same 64, not an 8x8 corner of the 16x16 array.
    tr_images.whiteImage = R_CreateImage("*white", &data[0][0][0], 8, 8, 0, 0, GL_REPEAT);

    byte *texel = &data[0][0][0];
    for (int i = 0; i < 64; i++, texel += 4) {
        texel[0] = texel[1] = texel[2] = (byte)tr_images.identityLightByte;
        texel[3] = 255;
    }
    tr_images.identityLightImage = R_CreateImage("*identityLight", &data[0][0][0], 8, 8, 0, 0, GL_REPEAT);

    // All scratch images share one name but have their own textures, so they are reached through
    // this array and not by lookup.
    for (int i = 0; i < NUM_SCRATCH_IMAGES; i++)
        tr_images.scratchImages[i] = R_CreateImage("*scratch", &data[0][0][0], 16, 16, 0, 1, GL_CLAMP);

    R_MakeDlightImage();
    R_MakeFogImage();
}

}   // namespace

void R_StartImages(void) {
    // Clears the chains, which R_DeleteAllImages leaves alone, before anything is registered.
    memset(tr_images.hash, 0, sizeof(tr_images.hash));
    // These defaults stay in force when r_textureMode holds an unknown name.
    tr_images.mipFilterMin = GL_LINEAR_MIPMAP_NEAREST;
    tr_images.mipFilterMag = GL_LINEAR;
    R_SetTextureMode(r_textureMode->string);
    // Must come before the built-in images: they use identityLightByte, and the upload reads the
    // gamma and intensity tables.
    R_BuildColorTables();
    R_MakeBuiltinImages();
}

// Deletes the GL textures and forgets the images, but does not free their structures, which are
// hunk memory. Every image pointer held elsewhere must be dropped as well.
void R_DeleteAllImages(void) {
    for (int i = 0; i < tr_images.numImages; i++) {
        GLuint texnum = (GLuint)tr_images.images[i]->textureNumber;
        kglDeleteTextures(1, &texnum);
    }
    memset(tr_images.images, 0, sizeof(tr_images.images));
    tr_images.numImages = 0;
    glState.currenttextures[0] = glState.currenttextures[1] = 0;
    if (kglBindTexture) {
        if (kglActiveTextureARB) {
            // Unit 1 is cleared first so that unit 0 is the selected one at the end.
            GL_SelectTexture(1);
            kglBindTexture(GL_TEXTURE_2D, 0);
            GL_SelectTexture(0);
        }
        kglBindTexture(GL_TEXTURE_2D, 0);
    }
}

void R_ImageListCmd(void) {
    int texels = 0;
    ri.Printf(PRINT_ALL, "\n      -w-- -h-- -mm- -TMU- -if-- wrap --name-------\n");
    for (int i = 0; i < tr_images.numImages; i++) {
        const render_image_t *image = tr_images.images[i];
        // Counts uploaded sizes, after rounding and picmip, so the total reflects what GL was
        // given for the base levels.
        texels += image->uploadWidth * image->uploadHeight;
        ri.Printf(PRINT_ALL, "%4i: %4i %4i  %s   %d   ", i, image->uploadWidth, image->uploadHeight,
                  image->mipmap ? "yes" : "no ", image->textureUnit);
        // The values 1 to 4 are GL's old component counts used as formats; the upload here picks 3
        // or 4 when r_texturebits is neither 16 nor 32.
        switch (image->internalFormat) {
        case 1: ri.Printf(PRINT_ALL, "I    "); break;
        case 2: ri.Printf(PRINT_ALL, "IA   "); break;
        case 3: ri.Printf(PRINT_ALL, "RGB  "); break;
        case 4: ri.Printf(PRINT_ALL, "RGBA "); break;
        case GL_RGB5: ri.Printf(PRINT_ALL, "RGB5 "); break;
        case GL_RGB8: ri.Printf(PRINT_ALL, "RGB8"); break;
        case GL_RGBA4: ri.Printf(PRINT_ALL, "RGBA4"); break;
        case GL_RGBA8: ri.Printf(PRINT_ALL, "RGBA8"); break;
        case GL_RGB4_S3TC: ri.Printf(PRINT_ALL, "S3TC "); break;
        default: ri.Printf(PRINT_ALL, "???? "); break;
        }
        switch (image->wrapClampMode) {
        case GL_CLAMP: ri.Printf(PRINT_ALL, "clmp "); break;
        case GL_REPEAT: ri.Printf(PRINT_ALL, "rept "); break;
        default: ri.Printf(PRINT_ALL, "%4i ", image->wrapClampMode); break;
        }
        ri.Printf(PRINT_ALL, " %s\n", image->name);
    }
    ri.Printf(PRINT_ALL, " ---------\n");
    ri.Printf(PRINT_ALL, " %i total texels (not including mipmaps)\n", texels);
    ri.Printf(PRINT_ALL, " %i total images\n\n", tr_images.numImages);
}
