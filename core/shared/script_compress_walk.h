// The compressor's chunk walk, compiled once per way of packing the kept bytes of a chunk:
// COMPRESS_NAME is the function, COMPRESS_TARGET its attributes, COMPRESS_PACK(out, v,
// copied, staged) writes the bytes of v whose bits are set in copied to out and returns
// the new end; COMPRESS_LINE_BREAKS(a) and COMPRESS_SEPARATORS(a, lineBreaks) mark a
// chunk's line breaks and all its separators. Included by parser.cpp only.

COMPRESS_TARGET static int COMPRESS_NAME(char *out, const char *in) {
    char *const start = out;
    const bool inPlace = out == in;
    unsigned pending = 0, pendingNewline = 0;   // a separator run not yet written, 0 or 1
    alignas(16) char staged[32] = {};

    const __m128i zero = _mm_setzero_si128();
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i slash = _mm_set1_epi8('/'), star = _mm_set1_epi8('*'), quote = _mm_set1_epi8('"');
    const __m128i toLineFeed = _mm_set1_epi8(' ' ^ '\n');

    for (;;) {
        const char *p = (const char *)((uintptr_t)in & ~(uintptr_t)15);
        unsigned skip = (unsigned)(in - p);
        __m128i a = _mm_load_si128((const __m128i *)p);
        if ((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)) >> skip) break;
        // the terminator lies past this chunk, so the next one is on a readable page
        __m128i b = _mm_load_si128((const __m128i *)(p + 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) break;

        unsigned limit;
        bool atEnd = false;   // the chunk after this one holds the terminator
        __m128i slashOrStar = _mm_or_si128(_mm_cmpeq_epi8(a, slash), _mm_cmpeq_epi8(a, star));
        for (;;) {
            __m128i newlineV = COMPRESS_LINE_BREAKS(a);
            __m128i sepV = COMPRESS_SEPARATORS(a, newlineV);
            unsigned sep = (unsigned)_mm_movemask_epi8(sepV);
            unsigned newline = (unsigned)_mm_movemask_epi8(newlineV);
            // Quotes and comment starts are left to the byte walk; a chunk goes up to the first.
            // A slash starts a comment when a slash or star follows, maybe in the next chunk.
            __m128i slashOrStarNext = _mm_or_si128(_mm_cmpeq_epi8(b, slash), _mm_cmpeq_epi8(b, star));
            __m128i followed = _mm_or_si128(_mm_srli_si128(slashOrStar, 1), _mm_slli_si128(slashOrStarNext, 15));
            __m128i specialV = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, slash), followed), _mm_cmpeq_epi8(a, quote));
            unsigned special = (unsigned)_mm_movemask_epi8(specialV);

            // A run is written as its last byte: a line feed when the run holds a line break.
            // Adding the runs' first bits carries through blanks and stops at the first line
            // break; a carry out past a run's end marks a run of blanks only. A run reaching
            // the chunk's end stays pending. No branch on the runs: where a chunk ends inside
            // one is as good as random.
            unsigned s, kept, copied, blankRunEnds;
            if (__builtin_expect(!(special | skip), 1)) {
                limit = 16;
                s = sep;
                unsigned n = newline & s;
                // a run left over from before goes on in this chunk, or is written first
                unsigned continued = s & 1;
                n |= pending & pendingNewline & continued;
                *out = (char)(' ' ^ (pendingNewline * (' ' ^ '\n')));
                out += pending & ~continued;
                unsigned starts = s & ~(s << 1);
                blankRunEnds = (((s & ~n) + starts) & ~s) >> 1;
                kept = s & ~(s >> 1) & 0x7FFF;
                copied = (~s | kept) & 0xFFFF;
                pending = s >> 15;
                pendingNewline = ~(blankRunEnds >> 15) & 1;
            } else {
                // the first chunk after a quote or comment, or one holding the next
                unsigned from = ~0u << skip;
                limit = (unsigned)__builtin_ctz((special & from) | 0x10000);
                unsigned range = from & ((1u << limit) - 1);
                unsigned last = (1u << limit) >> 1;
                s = sep & range;
                unsigned n = newline & s;
                unsigned continued = (s >> skip) & 1;
                n |= (pending & pendingNewline & continued) << skip;
                *out = (char)(' ' ^ (pendingNewline * (' ' ^ '\n')));
                out += pending & ~continued & (unsigned)(skip < limit);
                unsigned starts = s & ~(s << 1);
                blankRunEnds = (((s & ~n) + starts) & ~s) >> 1;
                kept = s & ~(s >> 1) & ~last;
                copied = range & ~(s & ~kept);
                unsigned endsInRun = (unsigned)((s & last) != 0);
                unsigned endsMask = 0u - endsInRun;
                pending = (pending & (unsigned)(range == 0)) | endsInRun;
                pendingNewline = (pendingNewline & ~endsMask) | ((unsigned)((blankRunEnds & last) == 0) & endsMask);
            }

            __m128i v = _mm_or_si128(_mm_andnot_si128(sepV, a), _mm_and_si128(sepV, blank));
            v = _mm_xor_si128(v, _mm_and_si128(ByteMask(kept & ~blankRunEnds), toLineFeed));
            out = COMPRESS_PACK(out, v, copied, staged);

            if (limit < 16) break;
            p += 16;
            skip = 0;
            a = b;
            slashOrStar = slashOrStarNext;
            b = _mm_load_si128((const __m128i *)(p + 16));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) {
                limit = 0;
                atEnd = true;
                break;
            }
        }

        in = p + limit;
        if (inPlace) {
            // Each store began no later than its first byte's place in the input, before
            // here, so none reached 16 bytes past here.
            _mm_store_si128((__m128i *)staged, a);
            _mm_store_si128((__m128i *)(staged + 16), b);
            _mm_storeu_si128((__m128i *)const_cast<char *>(in), _mm_loadu_si128((const __m128i *)(staged + limit)));
        }
        if (atEnd) break;

        if (*in == '"') {
            if (pending) *out++ = pendingNewline ? '\n' : ' ';
            pending = 0;
            *out++ = *in++;
            while (*in && *in != '"') *out++ = *in++;
            if (*in == '"') *out++ = *in++;
        } else if (in[1] == '/') {
            while (*in && *in != '\n') in++;
        } else {
            in += 2;
            while (*in && !(in[0] == '*' && in[1] == '/')) in++;
            if (*in) in += 2;
        }
    }
    out = CompressScriptTail(out, in, pending && !pendingNewline, pending && pendingNewline);
    return (int)(out - start);
}
