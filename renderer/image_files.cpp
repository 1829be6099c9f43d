// Image files: TGA, BMP, PCX and JPEG read into RGBA pixels (top row first, pixel buffers
// from the import Malloc, the caller's to free), and JPEG written for screenshots.
//
// These files come from game data, downloads included, so every header field is checked
// against the bytes the file holds, and the sizes that drive allocations are bounded:
// a damaged or oversized file gives no pixels and a warning (the registry then falls back
// to the default image). The refusals of unsupported kinds stay the drop errors they are.
//
// libjpeg's own allocations go to the renderer's zone through its memory hooks, which the
// program supplies in place of the library's (jpeg_get_small and friends).
#include "renderer/renderer_local.h"

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

// What the JPEG library may hold besides the pixels while it decodes.
#define JPG_MAX_LIBRARY_BYTES (4 * 1024 * 1024)

namespace {

int ReadLittleShort(const byte *p) { return p[0] | p[1] << 8; }
int ReadLittleLong(const byte *p) {
    return (int)((unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24);
}

// 1 when a file's image has sides the driver can take (whether its pixels can be held is
// asked when they are allocated).
int AcceptableSize(const char *reader, const char *name, long long width, long long height) {
    int side = R_MaxImageSide();
    if (width < 1 || height < 1 || width > side || height > side) {
        R_Printf(PRINT_WARNING, "WARNING: %s: '%s' has an unusable size (%lld x %lld)\n", reader, name, width, height);
        return 0;
    }
    return 1;
}

void Damaged(const char *reader, const char *name, const char *what) {
    R_Printf(PRINT_WARNING, "WARNING: %s: '%s' is damaged (%s)\n", reader, name, what);
}

// The text of a refusal, raised as a drop error by the loader once the file is released.
char r_refusal[MAX_PRINT_MSG];
const char *Refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *Refuse(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r_refusal, sizeof(r_refusal), fmt, ap);
    va_end(ap);
    return r_refusal;
}

// Every pixel buffer of a reader carries a header in front: where the buffer came from and,
// for one on the temporary hunk, the file buffer below it, released after it (temporary
// blocks go back in the reverse order of their allocation).
#define PIXELS_HEADER 16
#define PIXELS_FROM_ZONE 0x5a584950u
#define PIXELS_FROM_HUNK 0x48584950u
struct pixels_header_t {
    unsigned source;
    void *file;
};
static_assert(sizeof(pixels_header_t) <= PIXELS_HEADER, "pixel header");

// What the zone keeps for everything else: a picture takes it only when it leaves at least
// half of the zone's free space (and this much) to the rest of the engine.
#define PIXELS_ZONE_RESERVE (1024 * 1024)
// Headers and rounding of the temporary blocks of one load.
#define PIXELS_TEMP_MARGIN (64 * 1024)

pixels_header_t *HeaderOf(byte *pixels) { return (pixels_header_t *)(pixels - PIXELS_HEADER); }

}   // namespace

byte *R_AllocImagePixels(const char *reader, const char *name, int width, int height) {
    long long bytes = (long long)width * height * 4 + PIXELS_HEADER;
    long long scratch = R_UploadScratchBytes(width, height);
    long long zoneFree = Z_FreeMainZoneBytes();
    int hunk = Hunk_IsInitialized() && !R_OnBackEndThread();
    long long hunkFree = hunk ? Hunk_FreeSpace() : 0;
    unsigned source = 0;
    if (bytes <= 0x7fffffff) {
        if (hunk) {
            // the upload's scratch comes from the temporary hunk either way
            if (bytes <= (zoneFree - PIXELS_ZONE_RESERVE) / 2 && scratch + PIXELS_TEMP_MARGIN <= hunkFree)
                source = PIXELS_FROM_ZONE;
            else if (bytes + scratch + 2 * PIXELS_TEMP_MARGIN <= hunkFree)
                source = PIXELS_FROM_HUNK;
        } else if (bytes + scratch + PIXELS_ZONE_RESERVE <= zoneFree) {
            source = PIXELS_FROM_ZONE;   // without a hunk the temporary blocks are the zone's too
        }
    }
    if (!source) {
        R_Printf(PRINT_WARNING, "WARNING: %s: '%s' is too large to hold (%d x %d)\n", reader, name, width, height);
        return nullptr;
    }
    byte *block = source == PIXELS_FROM_ZONE ? (byte *)ri.Malloc((int)bytes)
                                             : (byte *)ri.Hunk_AllocateTempMemory((int)bytes);
    auto *header = (pixels_header_t *)block;
    header->source = source;
    header->file = nullptr;
    return block + PIXELS_HEADER;
}

void R_FreeImagePixels(byte *pixels) {
    if (!pixels) return;
    pixels_header_t *header = HeaderOf(pixels);
    if (header->source == PIXELS_FROM_HUNK) {
        void *file = header->file;
        header->source = 0;
        ri.Hunk_FreeTempMemory(header);
        if (file) ri.FS_FreeFile(file);
    } else {
        header->source = 0;
        ri.Free(header);
    }
}

// ---------------------------------------------------------------- TGA

const char *R_DecodeTGA(const char *name, const byte *buf, int length, byte **pic, int *width, int *height) {
    *pic = nullptr;
    if (length < 18) {
        Damaged("LoadTGA", name, "shorter than its header");
        return nullptr;
    }
    int idLength = buf[0], colormapType = buf[1], imageType = buf[2];
    int columns = ReadLittleShort(buf + 12), rows = ReadLittleShort(buf + 14);
    int pixelSize = buf[16], attributes = buf[17];

    if (imageType != 2 && imageType != 10 && imageType != 3)
        return Refuse("LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
    if (colormapType != 0) return Refuse("LoadTGA: colormaps not supported\n");
    if (pixelSize != 32 && pixelSize != 24 && imageType != 3)
        return Refuse("LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    if (imageType != 10 && pixelSize != 8 && pixelSize != 24 && pixelSize != 32)
        return Refuse("LoadTGA: illegal pixel_size '%d' in file '%s'\n", pixelSize, name);
    if (!AcceptableSize("LoadTGA", name, columns, rows)) return nullptr;

    int at = 18 + idLength;
    if (at > length) {
        Damaged("LoadTGA", name, "identification field past the end");
        return nullptr;
    }
    int bytesPerPixel = pixelSize / 8;
    if ((imageType == 2 || imageType == 3) && (long long)columns * rows * bytesPerPixel > length - at) {
        Damaged("LoadTGA", name, "fewer pixels than its header declares");
        return nullptr;
    }
    byte *out = R_AllocImagePixels("LoadTGA", name, columns, rows);
    if (!out) return nullptr;

    if (imageType == 2 || imageType == 3) {
        const byte *in = buf + at;
        for (int row = rows - 1; row >= 0; row--) {
            byte *p = out + row * columns * 4;
            for (int column = 0; column < columns; column++, p += 4) {
                if (bytesPerPixel == 1) {
                    p[0] = p[1] = p[2] = in[0];
                    p[3] = 255;
                } else {
                    p[0] = in[2];
                    p[1] = in[1];
                    p[2] = in[0];
                    p[3] = bytesPerPixel == 4 ? in[3] : 255;
                }
                in += bytesPerPixel;
            }
        }
    } else {
        // Run-length packets may run on past the end of a row into the row above.
        const byte *in = buf + at, *end = buf + length;
        int row = rows - 1, column = 0;
        while (row >= 0) {
            if (in >= end) {
                R_FreeImagePixels(out);
                Damaged("LoadTGA", name, "run-length data ends early");
                return nullptr;
            }
            int header = *in++;
            int count = (header & 0x7f) + 1;
            int run = header & 0x80;
            byte pixel[4];
            for (int i = 0; i < count && row >= 0; i++) {
                if (run == 0 || i == 0) {
                    if (end - in < bytesPerPixel) {
                        R_FreeImagePixels(out);
                        Damaged("LoadTGA", name, "run-length data ends early");
                        return nullptr;
                    }
                    pixel[0] = in[2];
                    pixel[1] = in[1];
                    pixel[2] = in[0];
                    pixel[3] = bytesPerPixel == 4 ? in[3] : 255;
                    in += bytesPerPixel;
                }
                memcpy(out + (row * columns + column) * 4, pixel, 4);
                if (++column == columns) {
                    column = 0;
                    row--;
                }
            }
        }
    }

    if (attributes & 0x20)
        R_Printf(PRINT_WARNING, "WARNING: '%s' TGA file header declares top-down image, ignoring\n", name);
    *pic = out;
    if (width) *width = columns;
    if (height) *height = rows;
    return nullptr;
}

// ---------------------------------------------------------------- BMP

const char *R_DecodeBMP(const char *name, const byte *buf, int length, byte **pic, int *width, int *height) {
    *pic = nullptr;
    if (length < 54) {
        Damaged("LoadBMP", name, "shorter than its header");
        return nullptr;
    }
    int fileSize = ReadLittleLong(buf + 2);
    int columns = ReadLittleLong(buf + 18);
    long long rows = ReadLittleLong(buf + 22);
    int bitsPerPixel = ReadLittleShort(buf + 28);
    int compression = ReadLittleLong(buf + 30);
    if (rows < 0) rows = -rows;

    // The palette is copied whatever the depth; a short file supplies what it has.
    byte palette[256][4];
    memset(palette, 0, sizeof(palette));
    memcpy(palette, buf + 54, (size_t)(length - 54 < 1024 ? length - 54 : 1024));

    if (buf[0] != 'B' || buf[1] != 'M') return Refuse("LoadBMP: only Windows-style BMP files supported (%s)\n", name);
    if (fileSize != length)
        return Refuse("LoadBMP: header size does not match file size (%d vs. %d) (%s)\n", fileSize, length, name);
    if (compression != 0) return Refuse("LoadBMP: only uncompressed BMP files supported (%s)\n", name);
    if (bitsPerPixel < 8) return Refuse("LoadBMP: monochrome and 4-bit BMP files not supported (%s)\n", name);
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return Refuse("LoadBMP: illegal pixel_size '%d' in file '%s'\n", bitsPerPixel, name);
    if (!AcceptableSize("LoadBMP", name, columns, rows)) return nullptr;

    int at = bitsPerPixel == 8 ? 54 + 1024 : 54;
    int bytesPerPixel = bitsPerPixel / 8;
    if (at > length || (long long)columns * rows * bytesPerPixel > length - at) {
        Damaged("LoadBMP", name, "fewer pixels than its header declares");
        return nullptr;
    }

    byte *out = R_AllocImagePixels("LoadBMP", name, columns, (int)rows);
    if (!out) return nullptr;
    const byte *in = buf + at;
    for (int row = (int)rows - 1; row >= 0; row--) {
        byte *p = out + row * columns * 4;
        for (int column = 0; column < columns; column++, p += 4) {
            switch (bitsPerPixel) {
            case 8: {
                const byte *entry = palette[*in++];
                p[0] = entry[2];
                p[1] = entry[1];
                p[2] = entry[0];
                p[3] = 255;
                break;
            }
            case 16: {
                int v = ReadLittleShort(in);
                in += 2;
                p[0] = (byte)((v >> 7) & 0xF8);
                p[1] = (byte)((v >> 2) & 0xF8);
                p[2] = (byte)((v << 3) & 0xF8);
                p[3] = 255;
                break;
            }
            case 24:
                p[0] = in[2];
                p[1] = in[1];
                p[2] = in[0];
                p[3] = 255;
                in += 3;
                break;
            default:
                p[0] = in[2];
                p[1] = in[1];
                p[2] = in[0];
                p[3] = in[3];
                in += 4;
                break;
            }
        }
    }
    *pic = out;
    if (width) *width = columns;
    if (height) *height = (int)rows;
    return nullptr;
}

// ---------------------------------------------------------------- PCX

const char *R_DecodePCX(const char *name, const byte *buf, int length, byte **pic, byte **palette, int *width,
                        int *height) {
    *pic = nullptr;
    if (palette) *palette = nullptr;
    if (length < 128 + 768) {
        Damaged("LoadPCX", name, "shorter than its header and palette");
        return nullptr;
    }
    int xmax = ReadLittleShort(buf + 8), ymax = ReadLittleShort(buf + 10);
    if (buf[0] != 10 || buf[1] != 5 || buf[2] != 1 || buf[3] != 8 || xmax >= 1024 || ymax >= 1024) {
        R_Printf(PRINT_ALL, "Bad pcx file %s (%i x %i) (%i x %i)\n", name, xmax + 1, ymax + 1, xmax, ymax);
        return nullptr;
    }
    int columns = xmax + 1, rows = ymax + 1, total = columns * rows;
    byte *out = (byte *)ri.Malloc(total);
    byte *pal = (byte *)ri.Malloc(768);
    memcpy(pal, buf + length - 768, 768);

    const byte *in = buf + 128, *end = buf + length;
    int overran = 0;
    for (int y = 0; y < rows && !overran; y++) {
        for (int x = 0; x <= xmax;) {
            if (in >= end) {
                overran = 1;
                break;
            }
            int b = *in++, run = 1;
            if ((b & 0xC0) == 0xC0) {
                run = b & 0x3F;
                if (in >= end) {
                    overran = 1;
                    break;
                }
                b = *in++;
            }
            // A run may go on into the next row, never past the last one.
            for (int k = 0; k < run; k++) {
                int index = y * columns + x + k;
                if (index < total) out[index] = (byte)b;
            }
            x += run;
        }
    }
    if (overran) {
        R_Printf(PRINT_DEVELOPER, "PCX file %s was malformed", name);
        ri.Free(out);
        ri.Free(pal);
        return nullptr;
    }
    *pic = out;
    if (palette)
        *palette = pal;
    else
        ri.Free(pal);
    if (width) *width = columns;
    if (height) *height = rows;
    return nullptr;
}

// ---------------------------------------------------------------- JPEG

namespace {

// Every block libjpeg asks for carries a word in front saying where it came from: the
// renderer's zone while the renderer is started, else the C heap (a tool or a test may
// code a JPEG in the same process before any renderer exists).
#define JPG_BLOCK_HEADER 16
#define JPG_FROM_ZONE 0x5a4a5047
#define JPG_FROM_HEAP 0x484a5047

void *JPG_Allocate(size_t size) {
    byte *block;
    unsigned tag;
    if (ri.Malloc && !R_OnBackEndThread()) {
        block = (byte *)ri.Malloc((int)(size + JPG_BLOCK_HEADER));
        tag = JPG_FROM_ZONE;
    } else {
        block = (byte *)malloc(size + JPG_BLOCK_HEADER);
        if (!block) return nullptr;
        tag = JPG_FROM_HEAP;
    }
    memcpy(block, &tag, sizeof(tag));
    return block + JPG_BLOCK_HEADER;
}

void JPG_Release(void *object) {
    if (!object) return;
    byte *block = (byte *)object - JPG_BLOCK_HEADER;
    unsigned tag;
    memcpy(&tag, block, sizeof(tag));
    if (tag == JPG_FROM_ZONE)
        ri.Free(block);
    else
        free(block);
}

struct jpg_error_t {
    jpeg_error_mgr pub;
    jmp_buf *recovery;   // a decoder's way back; null: errors are fatal
};

void JPG_ErrorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
    cinfo->err->format_message(cinfo, message);
    auto *err = (jpg_error_t *)cinfo->err;
    if (err->recovery) {
        R_Printf(PRINT_WARNING, "WARNING: LoadJPG: %s\n", message);
        longjmp(*err->recovery, 1);
    }
    jpeg_destroy(cinfo);
    R_Error(ERROR_FATAL, "%s\n", message);
}

void JPG_OutputMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
    cinfo->err->format_message(cinfo, message);
    R_Printf(PRINT_ALL, "%s\n", message);
}

// Memory source: the file in 4096-byte chunks; past the end, an end-of-image marker.
#define JPG_CHUNK 4096

struct jpg_source_t {
    jpeg_source_mgr pub;
    const byte *data;
    size_t length, position;
    JOCTET *chunk;
    int startOfFile;
};

void JPG_InitSource(j_decompress_ptr cinfo) { ((jpg_source_t *)cinfo->src)->startOfFile = 1; }

boolean JPG_FillInputBuffer(j_decompress_ptr cinfo) {
    auto *src = (jpg_source_t *)cinfo->src;
    size_t n = src->length - src->position;
    if (n > JPG_CHUNK) n = JPG_CHUNK;
    if (n == 0) {
        src->chunk[0] = 0xFF;
        src->chunk[1] = JPEG_EOI;
        n = 2;
    } else {
        memcpy(src->chunk, src->data + src->position, n);
        src->position += n;
    }
    src->pub.next_input_byte = src->chunk;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = 0;
    return TRUE;
}

void JPG_SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto *src = (jpg_source_t *)cinfo->src;
    while (count > (long)src->pub.bytes_in_buffer) {
        count -= (long)src->pub.bytes_in_buffer;
        JPG_FillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= (size_t)count;
}

void JPG_TermSource(j_decompress_ptr) {}

void JPG_MemorySource(j_decompress_ptr cinfo, const byte *data, size_t length) {
    if (!cinfo->src) {
        cinfo->src = (jpeg_source_mgr *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                   sizeof(jpg_source_t));
        auto *src = (jpg_source_t *)cinfo->src;
        src->chunk = (JOCTET *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT, JPG_CHUNK);
    }
    auto *src = (jpg_source_t *)cinfo->src;
    src->pub.init_source = JPG_InitSource;
    src->pub.fill_input_buffer = JPG_FillInputBuffer;
    src->pub.skip_input_data = JPG_SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JPG_TermSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->data = data;
    src->length = length;
    src->position = 0;
}

// Memory destination: one buffer big enough for any frame at the qualities used; should a
// stream ever outgrow it, the rest goes to a scratch area and the file is not written.
struct jpg_destination_t {
    jpeg_destination_mgr pub;
    JOCTET *buffer;
    size_t size;
    size_t written;
    int overflowed;
};

JOCTET jpg_discard[4096];

void JPG_InitDestination(j_compress_ptr cinfo) {
    auto *dest = (jpg_destination_t *)cinfo->dest;
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->size;
    dest->overflowed = 0;
}

boolean JPG_EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto *dest = (jpg_destination_t *)cinfo->dest;
    dest->overflowed = 1;
    dest->pub.next_output_byte = jpg_discard;
    dest->pub.free_in_buffer = sizeof(jpg_discard);
    return TRUE;
}

void JPG_TermDestination(j_compress_ptr cinfo) {
    auto *dest = (jpg_destination_t *)cinfo->dest;
    if (!dest->overflowed) dest->written = dest->size - dest->pub.free_in_buffer;
}

void JPG_MemoryDestination(j_compress_ptr cinfo, JOCTET *buffer, size_t size) {
    if (!cinfo->dest)
        cinfo->dest = (jpeg_destination_mgr *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                         sizeof(jpg_destination_t));
    auto *dest = (jpg_destination_t *)cinfo->dest;
    dest->pub.init_destination = JPG_InitDestination;
    dest->pub.empty_output_buffer = JPG_EmptyOutputBuffer;
    dest->pub.term_destination = JPG_TermDestination;
    dest->buffer = buffer;
    dest->size = size;
    dest->written = 0;
    dest->overflowed = 0;
}

}   // namespace

// libjpeg's memory hooks (the program's definitions take the place of the library's).
extern "C" {
void *jpeg_get_small(j_common_ptr, size_t size) { return JPG_Allocate(size); }
void jpeg_free_small(j_common_ptr, void *object, size_t) { JPG_Release(object); }
void *jpeg_get_large(j_common_ptr, size_t size) { return JPG_Allocate(size); }
void jpeg_free_large(j_common_ptr, void *object, size_t) { JPG_Release(object); }
// What is left of the decoder's share; past it the library asks for a backing store, which
// it does not have, and stops with an error.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t maxBytesNeeded, size_t alreadyAllocated) {
    size_t limit = (size_t)cinfo->mem->max_memory_to_use;
    if (!limit) return maxBytesNeeded;
    return limit > alreadyAllocated ? limit - alreadyAllocated : 0;
}
}

const char *R_DecodeJPG(const char *name, const byte *data, int length, byte **pic, int *width, int *height) {
    *pic = nullptr;
    jpeg_decompress_struct cinfo;
    jpg_error_t err;
    jmp_buf recovery;
    byte *volatile out = nullptr;

    memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JPG_ErrorExit;
    err.pub.output_message = JPG_OutputMessage;
    err.recovery = &recovery;
    if (setjmp(recovery)) {
        // A damaged stream: nothing is kept.
        jpeg_destroy_decompress(&cinfo);
        if (out) R_FreeImagePixels(out);
        return nullptr;
    }

    jpeg_create_decompress(&cinfo);
    // A progressive stream keeps every coefficient of the image; beyond this the library
    // refuses it (it has no backing store) rather than exhaust the zone.
    cinfo.mem->max_memory_to_use = JPG_MAX_LIBRARY_BYTES;
    JPG_MemorySource(&cinfo, data, (size_t)(length > 0 ? length : 0));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components == 3 || cinfo.num_components == 1) cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&cinfo);
    if (!AcceptableSize("LoadJPG", name, cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);

    int columns = (int)cinfo.output_width, rows = (int)cinfo.output_height;
    int components = cinfo.output_components;
    if (components != 4 && components != 3 && components != 1) {
        Damaged("LoadJPG", name, "unusable colour components");
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    out = R_AllocImagePixels("LoadJPG", name, columns, rows);
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are read into the tail of their place and widened to RGBA in place.
        byte *row = out + cinfo.output_scanline * columns * 4;
        byte *target = row + columns * (4 - components);
        JSAMPROW rowPointer = target;
        jpeg_read_scanlines(&cinfo, &rowPointer, 1);
        for (int x = 0; components != 4 && x < columns; x++) {
            const byte *s = target + x * components;
            byte r = s[0], g = components == 3 ? s[1] : s[0], b = components == 3 ? s[2] : s[0];
            row[x * 4 + 0] = r;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = b;
        }
    }
    for (int i = 3; i < columns * rows * 4; i += 4) out[i] = 255;

    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *pic = out;
    if (width) *width = columns;
    if (height) *height = rows;
    return nullptr;
}

void WriteJPEG(const char *fileName, int quality, int width, int height, const byte *rgba) {
    jpeg_compress_struct cinfo;
    jpg_error_t err;
    memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JPG_ErrorExit;
    err.pub.output_message = JPG_OutputMessage;
    err.recovery = nullptr;
    jpeg_create_compress(&cinfo);

    // Room for the raw pixels and every table: no frame compresses to more than that.
    int size = width * height * 4 + 65536;
    auto *buffer = (JOCTET *)ri.Hunk_AllocateTempMemory(size);
    JPG_MemoryDestination(&cinfo, buffer, (size_t)size);

    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);

    jpeg_start_compress(&cinfo, TRUE);
    int rowStride = width * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The buffer is bottom row first, as GL reads the frame: the file is top row first.
        JSAMPROW row = (JSAMPROW)(rgba + (height - (int)cinfo.next_scanline - 1) * rowStride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);

    auto *dest = (jpg_destination_t *)cinfo.dest;
    if (dest->overflowed)
        R_Printf(PRINT_WARNING, "WARNING: WriteJPEG: %s did not fit its buffer and was not written\n", fileName);
    else
        ri.FS_WriteFile(fileName, buffer, (int)dest->written);
    ri.Hunk_FreeTempMemory(buffer);
    jpeg_destroy_compress(&cinfo);
}

// ---------------------------------------------------------------- loaders by file

namespace {

// Reads the whole file and hands it to the decoder; the file is released afterwards, or,
// under pixels on the temporary hunk (which lie above it), when they are.
template <class Decode>
void LoadWith(const char *name, byte **pixels, Decode decode) {
    void *buffer;
    int length = ri.FS_ReadFile(name, &buffer);
    if (length < 0 || !buffer) return;
    const char *refusal = decode((const byte *)buffer, length);
    if (pixels && *pixels && HeaderOf(*pixels)->source == PIXELS_FROM_HUNK)
        HeaderOf(*pixels)->file = buffer;
    else
        ri.FS_FreeFile(buffer);
    if (refusal) R_Error(ERROR_DROP, "%s", refusal);
}

}   // namespace

void LoadTGA(const char *name, byte **pic, int *width, int *height) {
    *pic = nullptr;
    LoadWith(name, pic, [&](const byte *data, int length) { return R_DecodeTGA(name, data, length, pic, width, height); });
}

void LoadBMP(const char *name, byte **pic, int *width, int *height) {
    *pic = nullptr;
    LoadWith(name, pic, [&](const byte *data, int length) { return R_DecodeBMP(name, data, length, pic, width, height); });
}

void LoadPCX(const char *name, byte **pic, byte **palette, int *width, int *height) {
    *pic = nullptr;
    if (palette) *palette = nullptr;
    LoadWith(name, nullptr, [&](const byte *data, int length) {
        return R_DecodePCX(name, data, length, pic, palette, width, height);
    });
}

void LoadPCXRGBA(const char *name, byte **pic, int *width, int *height) {
    byte *pixels, *palette;
    int w = 0, h = 0;
    *pic = nullptr;
    LoadPCX(name, &pixels, &palette, &w, &h);
    if (!pixels) return;
    byte *out = R_AllocImagePixels("LoadPCX", name, w, h);
    if (!out) {
        ri.Free(pixels);
        ri.Free(palette);
        return;
    }
    for (int i = 0; i < w * h; i++) {
        out[i * 4 + 0] = palette[pixels[i] * 3 + 0];
        out[i * 4 + 1] = palette[pixels[i] * 3 + 1];
        out[i * 4 + 2] = palette[pixels[i] * 3 + 2];
        out[i * 4 + 3] = 255;
    }
    ri.Free(pixels);
    ri.Free(palette);
    *pic = out;
    if (width) *width = w;
    if (height) *height = h;
}

void LoadJPG(const char *name, byte **pic, int *width, int *height) {
    *pic = nullptr;
    LoadWith(name, pic, [&](const byte *data, int length) { return R_DecodeJPG(name, data, length, pic, width, height); });
}

void R_LoadImageByExtension(const char *name, byte **pic, int *width, int *height) {
    *pic = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    int length = (int)strlen(name);
    if (length < 5) return;
    const char *extension = name + length - 4;
    if (!K_stricmp(extension, ".tga")) {
        LoadTGA(name, pic, width, height);
        if (!*pic) {
            char altName[MAX_KPATH];
            K_strncpyz(altName, name, sizeof(altName));
            int altLength = (int)strlen(altName);
            if (altLength >= 3) strcpy(altName + altLength - 3, "jpg");
            LoadJPG(altName, pic, width, height);
        }
    } else if (!K_stricmp(extension, ".pcx")) {
        LoadPCXRGBA(name, pic, width, height);
    } else if (!K_stricmp(extension, ".bmp")) {
        LoadBMP(name, pic, width, height);
    } else if (!K_stricmp(extension, ".jpg")) {
        LoadJPG(name, pic, width, height);
    }
}
