/*
 * Checks the MD4 code from its streaming interface up to the checksums built on it. Published
 * digests first establish that init, update and final work in that order on a context. The same
 * digests, folded to 32 bits by a separate helper, then confirm the one-call checksum, which in
 * turn serves as the reference for the keyed one. A failure in an early test therefore tends to
 * explain failures in the later ones.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/shared/md4.h"
#include "tests/shared/test_stubs.h"

namespace {

std::string DigestHex(const std::string &text) {
    md4_context_t ctx;
    unsigned char digest[16];
    MD4_Init(&ctx);
    MD4_Update(&ctx, text.data(), (uint32_t)text.size());
    MD4_Final(&ctx, digest);
    std::string hex;
    char buf[3];
    for (unsigned char b : digest) {
        // Two digits for each byte keep leading zeros, without which the text could not match a
        // 32-digit digest. The buffer holds them and the terminator.
        snprintf(buf, sizeof(buf), "%02x", b);
        hex += buf;
    }
    return hex;
}

// Reads the digest as four little-endian 32-bit words and XORs them: the digits a448017a become
// 0x7a0148a4. The text must hold at least 32 hex digits.
uint32_t FoldHex(const std::string &hex) {
    uint32_t fold = 0;
    for (int w = 0; w < 4; w++) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++)
            word |= (uint32_t)std::stoul(hex.substr((w * 4 + b) * 2, 2), nullptr, 16) << (8 * b);
        fold ^= word;
    }
    return fold;
}

struct Rfc1320Vector {
    const char *text;
    const char *digest;
};

// The test suite of RFC 1320, appendix A.5.
const Rfc1320Vector kRfcVectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

TEST(Md4, DigestMatchesRfc1320Vectors) {
    for (const auto &v : kRfcVectors) EXPECT_EQ(DigestHex(v.text), v.digest) << '"' << v.text << '"';
}

TEST(Md4, ChecksumIsFoldOfRfcDigest) {
    for (const auto &v : kRfcVectors) {
        EXPECT_EQ(Com_MD4Checksum(v.text, (int)strlen(v.text)), FoldHex(v.digest)) << '"' << v.text << '"';
    }
    // Literal values guard against an error shared by the checksum and FoldHex. A null pointer
    // with length 0 counts as empty text.
    EXPECT_EQ(Com_MD4Checksum("abc", 3), 0x5da10e2eu);
    EXPECT_EQ(Com_MD4Checksum(nullptr, 0), 0xc6f640b7u);
}

TEST(Md4, SplitUpdatesEqualOneUpdate) {
    // Feeding in pieces must not depend on where the 64-byte blocks fall.
    std::string data;
    // Because 37 is odd, the byte pattern repeats only after 256 bytes, so a swapped or repeated
    // block would show.
    for (int i = 0; i < 300; i++) data += (char)(i * 37 + 11);
    // Padding needs one byte plus an eight-byte length, so 55 bytes still fit in one block while
    // 56 need a second; 119 and 120 are the same edge one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 121u, 128u, 300u}) {
        md4_context_t whole;
        unsigned char a[16];
        MD4_Init(&whole);
        MD4_Update(&whole, data.data(), (uint32_t)len);
        MD4_Final(&whole, a);
        for (size_t cut : {1u, 3u, 55u, 63u, 64u}) {
            // A cut equal to the length is kept and makes the second update empty.
            if (cut > len) continue;
            md4_context_t split;
            unsigned char b[16];
            MD4_Init(&split);
            MD4_Update(&split, data.data(), (uint32_t)cut);
            MD4_Update(&split, data.data() + cut, (uint32_t)(len - cut));
            MD4_Final(&split, b);
            EXPECT_EQ(memcmp(a, b, 16), 0) << "len " << len << " cut " << cut;
        }
    }
}

TEST(Md4, KeyedEqualsPlainOfKeyPrefixedBlock) {
    std::vector<unsigned char> block;
    for (int i = 0; i < 140; i++) block.push_back((unsigned char)(i * 7 + 3));
    const int32_t keys[] = {0, 1, 0x12345678, -1, (int32_t)0x80000000};
    for (int32_t key : keys) {
        // Every block length from one side of the 64-byte boundaries to the other.
        for (int len = 0; len <= 140; len++) {
            // The key goes in front as four bytes, lowest first: 0x12345678 becomes 78 56 34 12.
            // Negative keys are included to catch mistakes with sign extension.
            std::vector<unsigned char> prefixed = {(unsigned char)key, (unsigned char)(key >> 8),
                                                   (unsigned char)(key >> 16), (unsigned char)(key >> 24)};
            prefixed.insert(prefixed.end(), block.begin(), block.begin() + len);
            uint32_t keyed = Com_MD4ChecksumKeyed(block.data(), len, key);
            ASSERT_EQ(keyed, Com_MD4Checksum(prefixed.data(), (int)prefixed.size())) << key << " " << len;
            // Key 0 still adds four zero bytes, so even that result must differ from the plain
            // checksum.
            ASSERT_NE(keyed, Com_MD4Checksum(block.data(), len)) << key << " " << len;
        }
    }
}

}   // namespace
