// The compressor, compiled once per way of packing the kept bytes of a chunk: COMPRESS_NAME
// is the function, COMPRESS_FOLD its chunk step, COMPRESS_TARGET their attributes,
// COMPRESS_SHUFFLE 1 to pack with SSSE3's byte shuffle, 0 to store piece by piece with SSE2;
// COMPRESS_WIDE 1 (with COMPRESS_SHUFFLE) to take two chunks at once in AVX2's 32-byte
// registers. Included by parser.cpp only.

#if COMPRESS_SHUFFLE
#define COMPRESS_WINDOW 17   // the chunk and the byte after it
#else
#define COMPRESS_WINDOW 32
#endif

// One chunk's first L bytes (1 to 16) at p folded to o. sepAtL: the byte after them goes on
// with a separator run (a separator, or a comment start).
COMPRESS_TARGET __attribute__((always_inline, no_sanitize_address)) static inline void COMPRESS_FOLD(__m128i a, unsigned L, unsigned sepAtL,
                                                                              const char *&p, char *&o, unsigned &open,
                                                                              unsigned &nlFree) {
#if COMPRESS_SHUFFLE
    // a byte looked up by its low four bits in a table of the one separator with those bits
    // (0x80, equal to no byte the look-up keeps, where none); 0x80 and up look up zero
    const __m128i separators = _mm_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128,
                                             -128, '\r', -128, -128);
    const __m128i lineBreaks = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128,
                                             -128, '\r', -128, -128);
    __m128i sepv = _mm_cmpeq_epi8(_mm_shuffle_epi8(separators, a), a);
    __m128i nlv = _mm_cmpeq_epi8(_mm_shuffle_epi8(lineBreaks, a), a);
#else
    __m128i tab = _mm_cmpeq_epi8(a, _mm_set1_epi8('\t')), cr = _mm_cmpeq_epi8(a, _mm_set1_epi8('\r'));
    __m128i nlv = _mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('\n')), cr);
    __m128i sepv = _mm_or_si128(nlv, _mm_or_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(' ')), tab));
#endif
    unsigned low = (2u << (L - 1)) - 1;
    unsigned n = (unsigned)_mm_movemask_epi8(nlv) & low;
    unsigned s = (unsigned)_mm_movemask_epi8(sepv) & low;
    // A run is written as one of its bytes: its first line break, or its last byte when it
    // has none; that byte's tidy form is then the run's. Adding each run's first bit to its
    // blanks carries up to the first line break, or out past the end of a run of blanks.
    unsigned sx = s | (sepAtL << L);
    unsigned carried = (s & ~n) + (s & ~((s << 1) | open)) + (open & nlFree);
    unsigned keep = (carried & n) | ((carried & ~sx) >> 1);
    unsigned drop = s & ~keep;
    open = (sx >> (L - 1)) & sepAtL;
    nlFree = (carried >> L) & 1;

#if COMPRESS_SHUFFLE
    __m128i t = _mm_or_si128(_mm_andnot_si128(sepv, a), _mm_and_si128(sepv, _mm_set1_epi8(' ')));
    t = _mm_xor_si128(t, _mm_and_si128(nlv, _mm_set1_epi8(' ' ^ '\n')));
    unsigned copied = ~drop & low;
    unsigned lo = copied & 0xFF, hi = copied >> 8;
    __m128i order = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)packOrders.low[lo]),
                                       _mm_loadl_epi64((const __m128i *)packOrders.high[hi]));
    __m128i packed = _mm_shuffle_epi8(t, order);
    _mm_storel_epi64((__m128i *)o, packed);
    _mm_storel_epi64((__m128i *)(o + packOrders.count[lo]), _mm_unpackhi_epi64(packed, packed));
    o += packOrders.count[lo] + packOrders.count[hi];
#else
    _mm_storeu_si128((__m128i *)o, TidySeparators(a, tab, cr));
    // After each dropped run, what follows it is stored in one piece, its tail overwritten by
    // the next piece. The first (or, with none, a piece the next chunk overwrites) without a
    // branch: most chunks have one.
    unsigned j = (unsigned)__builtin_ctz(drop | (1u << L));
    unsigned k = (unsigned)__builtin_ctz(~(drop >> j));
    unsigned g = j + k;
    _mm_storeu_si128((__m128i *)(o + j), TidySeparators(_mm_loadu_si128((const __m128i *)(p + g))));
    unsigned dropped = k;
    drop &= ~0u << g;
    while (drop) {
        j = (unsigned)__builtin_ctz(drop);
        k = (unsigned)__builtin_ctz(~(drop >> j));
        g = j + k;
        _mm_storeu_si128((__m128i *)(o + j - dropped), TidySeparators(_mm_loadu_si128((const __m128i *)(p + g))));
        dropped += k;
        drop &= ~0u << g;
    }
    o += L - dropped;
#endif
    p += L;
}

#if COMPRESS_SHUFFLE && !COMPRESS_WIDE
// Two clean chunks (no terminator, quote or slash, nor a slash after them) folded as one
// of 32 bytes: the masks are 32 bits wide, so the run arithmetic is done once for both.
// The carry out of bit 31 stands for bit 32 of the one-chunk form.
COMPRESS_TARGET __attribute__((always_inline, no_sanitize_address)) static inline void FoldChunkPairShuffled(
    __m128i a0, __m128i a1, unsigned sepAtL, const char *&p, char *&o, unsigned &open, unsigned &nlFree) {
    const __m128i separators = _mm_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128,
                                             -128, '\r', -128, -128);
    const __m128i lineBreaks = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128,
                                             -128, '\r', -128, -128);
    // what a separator adds to become its tidy form: tabs blanks, carriage returns line feeds
    const __m128i tidying = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, ' ' - '\t', 0, 0, 0, '\n' - '\r', 0, 0);
    __m128i sep0 = _mm_cmpeq_epi8(_mm_shuffle_epi8(separators, a0), a0);
    __m128i sep1 = _mm_cmpeq_epi8(_mm_shuffle_epi8(separators, a1), a1);
    unsigned n = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(lineBreaks, a0), a0)) |
                 ((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(lineBreaks, a1), a1)) << 16);
    unsigned s = (unsigned)_mm_movemask_epi8(sep0) | ((unsigned)_mm_movemask_epi8(sep1) << 16);
    unsigned carried;
    unsigned out = __builtin_add_overflow(s & ~n, s & ~((s << 1) | open), &carried);
    out |= __builtin_add_overflow(carried, open & nlFree, &carried);
    unsigned keep = (carried & n) | ((carried & ~s) >> 1) | ((out & ~sepAtL) << 31);
    unsigned copied = ~(s & ~keep);
    open = (s >> 31) & sepAtL;
    nlFree = out;

    __m128i t0 = _mm_add_epi8(a0, _mm_and_si128(_mm_shuffle_epi8(tidying, a0), sep0));
    __m128i t1 = _mm_add_epi8(a1, _mm_and_si128(_mm_shuffle_epi8(tidying, a1), sep1));
    unsigned b0 = copied & 0xFF, b1 = (copied >> 8) & 0xFF, b2 = (copied >> 16) & 0xFF, b3 = copied >> 24;
    __m128i packed0 = _mm_shuffle_epi8(t0, _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)packOrders.low[b0]),
                                                              _mm_loadl_epi64((const __m128i *)packOrders.high[b1])));
    __m128i packed1 = _mm_shuffle_epi8(t1, _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)packOrders.low[b2]),
                                                              _mm_loadl_epi64((const __m128i *)packOrders.high[b3])));
    _mm_storel_epi64((__m128i *)o, packed0);
    o += packOrders.count[b0];
    _mm_storel_epi64((__m128i *)o, _mm_unpackhi_epi64(packed0, packed0));
    o += packOrders.count[b1];
    _mm_storel_epi64((__m128i *)o, packed1);
    o += packOrders.count[b2];
    _mm_storel_epi64((__m128i *)o, _mm_unpackhi_epi64(packed1, packed1));
    o += packOrders.count[b3];
    p += 32;
}
#endif

#if COMPRESS_WIDE
// FoldChunkPairShuffled's work on both chunks in one 32-byte register: the look-ups and byte
// shuffles act on each 16-byte half alone, which is how the tables are laid out anyway.
COMPRESS_TARGET __attribute__((always_inline, no_sanitize_address)) static inline void FoldChunkPairWide(
    __m256i a, unsigned sepAtL, const char *&p, char *&o, unsigned &open, unsigned &nlFree) {
    const __m256i separators =
        _mm256_setr_epi8(' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128, -128, '\r', -128, -128,
                         ' ', -128, -128, -128, -128, -128, -128, -128, -128, '\t', '\n', -128, -128, '\r', -128, -128);
    const __m256i lineBreaks =
        _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128, -128, '\r', -128, -128,
                         -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '\n', -128, -128, '\r', -128, -128);
    const __m256i tidying = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, ' ' - '\t', 0, 0, 0, '\n' - '\r', 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, ' ' - '\t', 0, 0, 0, '\n' - '\r', 0, 0);
    __m256i sepv = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(separators, a), a);
    unsigned n = (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(lineBreaks, a), a));
    unsigned s = (unsigned)_mm256_movemask_epi8(sepv);
    unsigned carried;
    unsigned out = __builtin_add_overflow(s & ~n, s & ~((s << 1) | open), &carried);
    out |= __builtin_add_overflow(carried, open & nlFree, &carried);
    unsigned keep = (carried & n) | ((carried & ~s) >> 1) | ((out & ~sepAtL) << 31);
    unsigned copied = ~(s & ~keep);
    open = (s >> 31) & sepAtL;
    nlFree = out;

    __m256i t = _mm256_add_epi8(a, _mm256_and_si256(_mm256_shuffle_epi8(tidying, a), sepv));
    unsigned b0 = copied & 0xFF, b1 = (copied >> 8) & 0xFF, b2 = (copied >> 16) & 0xFF, b3 = copied >> 24;
    __m128i order0 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)packOrders.low[b0]),
                                        _mm_loadl_epi64((const __m128i *)packOrders.high[b1]));
    __m128i order1 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)packOrders.low[b2]),
                                        _mm_loadl_epi64((const __m128i *)packOrders.high[b3]));
    __m256i packed = _mm256_shuffle_epi8(t, _mm256_inserti128_si256(_mm256_castsi128_si256(order0), order1, 1));
    __m128i packed0 = _mm256_castsi256_si128(packed), packed1 = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64((__m128i *)o, packed0);
    o += packOrders.count[b0];
    _mm_storeh_pi((__m64 *)o, _mm_castsi128_ps(packed0));
    o += packOrders.count[b1];
    _mm_storel_epi64((__m128i *)o, packed1);
    o += packOrders.count[b2];
    _mm_storeh_pi((__m64 *)o, _mm_castsi128_ps(packed1));
    o += packOrders.count[b3];
    p += 32;
}
#endif

// A chunk is read before it is known to hold no terminator: its load may take bytes past
// the string's end, on the same page, which address checking would report.
COMPRESS_TARGET __attribute__((no_sanitize_address)) static int COMPRESS_NAME(char *out, const char *in) {
    char *o = out;
    const char *p = in;
    bool pendingBlank = false, pendingNewline = false;
    uintptr_t resume = (uintptr_t)p;   // where the chunk walk may take over again
    for (;;) {
        // The byte walk, up to an item's start where the chunk walk may take over.
        for (;;) {
            char c = *p;
            if (!c) {
                *o = 0;
                return (int)(o - out);
            }
            // a pending blank only before a separator: the chunk walk would lose it before anything else
            if ((uintptr_t)p >= resume && (pendingNewline || !pendingBlank || (ScriptByteClass(c) & kScriptSeparator))
#if !COMPRESS_SHUFFLE
                // in place, a piece's store reaches 16 bytes past its start
                && (uintptr_t)p - (uintptr_t)o > 16
#endif
            )
                break;
            if (c == '/' && p[1] == '/') {
                while (*p && *p != '\n') p++;
            } else if (c == '/' && p[1] == '*') {
                p += 2;
                while (*p && !(p[0] == '*' && p[1] == '/')) p++;
                if (*p) p += 2;
            } else if (c == '\n' || c == '\r') {
                pendingNewline = true;
                p++;
            } else if (c == ' ' || c == '\t') {
                pendingBlank = true;
                p++;
            } else {
                // separators are written only once a following character proves they are inner
                if (pendingNewline)
                    *o++ = '\n';
                else if (pendingBlank)
                    *o++ = ' ';
                pendingNewline = pendingBlank = false;
                if (c == '"') {
                    *o++ = *p++;
                    while (*p && *p != '"') *o++ = *p++;
                    if (*p == '"') *o++ = *p++;
                } else {
                    *o++ = *p++;
                    while (ScriptByteClass(*p) & kScriptPlain) *o++ = *p++;
                }
            }
        }

        // The chunk walk, while the window read holds no terminator, quote or comment start.
        unsigned open = 0, nlFree = 0;   // a run reaches the next byte; nlFree: none of it written yet
        if (pendingNewline) {
            *o++ = '\n';
            open = 1;
        } else if (pendingBlank) {
            open = nlFree = 1;
        }
        for (;;) {
#if COMPRESS_WIDE
            // As below, both chunks in one register.
            if (((uintptr_t)p & 4095) <= 4096 - 34) {
                const __m256i unusualBytes = _mm256_setr_epi8(0, -128, '"', -128, -128, -128, -128, -128, -128, -128,
                                                              -128, -128, -128, -128, -128, '/', 0, -128, '"', -128, -128,
                                                              -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, '/');
                __m256i a = _mm256_loadu_si256((const __m256i *)p);
                unsigned unusual = (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(unusualBytes, a), a));
                unsigned next = ScriptByteClass(p[32]);
                if (__builtin_expect(!(unusual | (next & kScriptSlash)), 1)) {
                    FoldChunkPairWide(a, next & kScriptSeparator, p, o, open, nlFree);
                    continue;
                }
                __m256i slashv = _mm256_cmpeq_epi8(a, _mm256_set1_epi8('/'));
                unsigned slashes = (unsigned)_mm256_movemask_epi8(slashv);
                unsigned seconds =
                    (unsigned)_mm256_movemask_epi8(_mm256_or_si256(slashv, _mm256_cmpeq_epi8(a, _mm256_set1_epi8('*'))));
                unsigned comments = slashes & ((seconds >> 1) | ((next & kScriptCommentSecond) << 30));
                if (!((unusual & ~slashes) | comments)) {
                    unsigned sepAtL =
                        (next & kScriptSeparator) | ((next & kScriptSlash) ? (ScriptByteClass(p[33]) >> 1) & 1 : 0);
                    FoldChunkPairWide(a, sepAtL, p, o, open, nlFree);
                    continue;
                }
            }
#elif COMPRESS_SHUFFLE
            // Two chunks a step while they hold no terminator, quote or comment start, nor does
            // a comment start right after them; the bytes read (up to p[33]) are on this page.
            if (((uintptr_t)p & 4095) <= 4096 - 34) {
                const __m128i unusualBytes = _mm_setr_epi8(0, -128, '"', -128, -128, -128, -128, -128, -128, -128, -128,
                                                           -128, -128, -128, -128, '/');
                __m128i a0 = _mm_loadu_si128((const __m128i *)p), a1 = _mm_loadu_si128((const __m128i *)(p + 16));
                unsigned unusual =
                    (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(unusualBytes, a0), a0)) |
                    ((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(unusualBytes, a1), a1)) << 16);
                unsigned next = ScriptByteClass(p[32]);
                if (__builtin_expect(!(unusual | (next & kScriptSlash)), 1)) {
                    FoldChunkPairShuffled(a0, a1, next & kScriptSeparator, p, o, open, nlFree);
                    continue;
                }
                // slashes inside words (paths) are common: only a comment start stops the pair
                const __m128i slash = _mm_set1_epi8('/'), star = _mm_set1_epi8('*');
                __m128i slash0 = _mm_cmpeq_epi8(a0, slash), slash1 = _mm_cmpeq_epi8(a1, slash);
                unsigned slashes = (unsigned)_mm_movemask_epi8(slash0) | ((unsigned)_mm_movemask_epi8(slash1) << 16);
                unsigned seconds =
                    (unsigned)_mm_movemask_epi8(_mm_or_si128(slash0, _mm_cmpeq_epi8(a0, star))) |
                    ((unsigned)_mm_movemask_epi8(_mm_or_si128(slash1, _mm_cmpeq_epi8(a1, star))) << 16);
                unsigned comments = slashes & ((seconds >> 1) | ((next & kScriptCommentSecond) << 30));
                if (!((unusual & ~slashes) | comments)) {
                    // a slash right after: the run before it goes on when a comment starts there
                    unsigned sepAtL =
                        (next & kScriptSeparator) | ((next & kScriptSlash) ? (ScriptByteClass(p[33]) >> 1) & 1 : 0);
                    FoldChunkPairShuffled(a0, a1, sepAtL, p, o, open, nlFree);
                    continue;
                }
            }
#endif
            // unaligned loads, kept inside the page until the terminator is known to lie past it
            if (((uintptr_t)p & 4095) > 4096 - COMPRESS_WINDOW) {
                resume = ((uintptr_t)p | 4095) + 1;
                break;
            }
            const __m128i zero = _mm_setzero_si128();
            __m128i a = _mm_loadu_si128((const __m128i *)p);
#if COMPRESS_SHUFFLE
            // slashes, quotes and terminators by one look-up, as for separators
            const __m128i unusualBytes = _mm_setr_epi8(0, -128, '"', -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                                       -128, -128, -128, '/');
            unsigned unusual = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(unusualBytes, a), a));
            unsigned next = ScriptByteClass(p[16]);
            if (__builtin_expect(!(unusual | (next & kScriptSlash)), 1)) {
                COMPRESS_FOLD(a, 16, next & kScriptSeparator, p, o, open, nlFree);
                continue;
            }
            __m128i zerov = _mm_cmpeq_epi8(a, zero);
            __m128i slashv = _mm_cmpeq_epi8(a, _mm_set1_epi8('/')), quotev = _mm_cmpeq_epi8(a, _mm_set1_epi8('"'));
#else
            __m128i slashv = _mm_cmpeq_epi8(a, _mm_set1_epi8('/')), quotev = _mm_cmpeq_epi8(a, _mm_set1_epi8('"'));
            __m128i zerov = _mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + 16)), zero));
            unsigned unusual = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(slashv, quotev), zerov));
            unsigned next = ScriptByteClass(p[16]);
            if (__builtin_expect(!(unusual | (next & kScriptSlash)), 1)) {
                COMPRESS_FOLD(a, 16, next & kScriptSeparator, p, o, open, nlFree);
                continue;
            }
#endif
            if (_mm_movemask_epi8(zerov)) {
                resume = ~(uintptr_t)0;   // the rest goes the byte way
                break;
            }
            unsigned slashes = (unsigned)_mm_movemask_epi8(slashv);
            unsigned seconds = (unsigned)_mm_movemask_epi8(_mm_or_si128(slashv, _mm_cmpeq_epi8(a, _mm_set1_epi8('*')))) |
                               ((next & kScriptCommentSecond) << 15);
            unsigned comments = slashes & (seconds >> 1);
            unsigned special = (unsigned)_mm_movemask_epi8(quotev) | comments;
            if (!special) {
                // a slash at the end: the byte after the chunk may start a comment
                unsigned sepAtL = (next & kScriptSeparator) | ((next & kScriptSlash) ? (ScriptByteClass(p[17]) >> 1) & 1 : 0);
                COMPRESS_FOLD(a, 16, sepAtL, p, o, open, nlFree);
                continue;
            }
            unsigned L = (unsigned)__builtin_ctz(special);
            resume = (uintptr_t)(p + L) + 1;
#if COMPRESS_SHUFFLE
            // in place, the packed stores' tail would reach the quote or comment
            if ((uintptr_t)p - (uintptr_t)o < 16) break;
#endif
            if (L) COMPRESS_FOLD(a, L, (comments >> L) & 1, p, o, open, nlFree);   // a run goes on through a comment
            break;
        }
        pendingBlank = open && nlFree;
        pendingNewline = open && !nlFree;
        if (pendingNewline) o--;   // the line feed written for a run the byte walk goes on with
    }
}

#undef COMPRESS_WINDOW
