// The renderer's image readers on arbitrary bytes: the first byte picks the reader (its
// value modulo 4: TGA, BMP, PCX, JPEG), the rest is the file. A reader may refuse the file
// (the text of its drop error comes back) or find it damaged (no pixels and a warning);
// what it hands back must be a buffer of the size it reports, within the bounds the
// readers keep, and every byte of it is read.
#include "fuzz_common.h"
#include "renderer/renderer_local.h"
#include "tests/renderer/renderer_imports.h"

#include <stdlib.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(16);
    render_imports_t imports;
    RendererTest_FillImports(&imports);
    if (!R_GetRendererAPI(REF_API_VERSION, &imports)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int reader = data[0] % 4;
    const byte *file = data + 1;
    int length = (int)(size - 1);
    byte *pixels = nullptr, *palette = nullptr;
    int width = -1, height = -1;
    Fuzz_Run([&] {
        switch (reader) {
        case 0: R_DecodeTGA("fuzz.tga", file, length, &pixels, &width, &height); break;
        case 1: R_DecodeBMP("fuzz.bmp", file, length, &pixels, &width, &height); break;
        case 2: R_DecodePCX("fuzz.pcx", file, length, &pixels, &palette, &width, &height); break;
        default: R_DecodeJPG("fuzz.jpg", file, length, &pixels, &width, &height); break;
        }
    });
    if (pixels) {
        int bytesPerTexel = reader == 2 ? 1 : 4;
        if (width < 1 || height < 1 || width > R_MaxImageSide() || height > R_MaxImageSide()) abort();
        if (reader == 2 && !palette) abort();
        unsigned sum = 0;
        for (size_t i = 0; i < (size_t)width * height * bytesPerTexel; i++) sum += pixels[i];
        if (palette)
            for (int i = 0; i < 768; i++) sum += palette[i];
        if (sum == 0xFFFFFFFFu) fprintf(stderr, "fuzz: checksum\n");   // keeps the reads
        if (reader == 2)
            ri.Free(pixels);   // the 8-bit pixels of a PCX come straight from the zone
        else
            R_FreeImagePixels(pixels);
        if (palette) ri.Free(palette);
    }
    rt_prints.clear();
    return 0;
}
