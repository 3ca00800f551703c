/*
 * Tests the pack hashing helpers. Hasher is fed any number of update calls and consumed by finish,
 * which returns a lower-case hex digest. to_hex and sha256_hex turn bytes into hex. pack::hash
 * checks a format name and lowers the expected hex. verify hashes bytes with the expected
 * algorithm and compares the whole text, naming the file in its German error.
 */
#include "pack/hash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using pack::HashAlgo;
using platform::as_bytes;

// finish is called on an rvalue, so the hasher is consumed and cannot be updated afterwards.
std::string digest(HashAlgo algo, std::string_view data) {
    pack::Hasher hasher(algo);
    hasher.update(as_bytes(data));
    return std::move(hasher).finish();
}

// One million bytes cover many 64- and 128-byte blocks.
const std::string kMillionA(1'000'000, 'a');

struct KnownAnswer {
    HashAlgo algo;
    std::string_view message;
    std::string_view hex;
};

// Known answers from the examples that accompany FIPS 180-4.
const KnownAnswer kKnownAnswers[] = {
    {HashAlgo::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HashAlgo::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HashAlgo::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {HashAlgo::sha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {HashAlgo::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HashAlgo::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HashAlgo::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HashAlgo::sha256, kMillionA,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {HashAlgo::sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f"
     "63b931bd47417a81a538327af927da3e"},
    {HashAlgo::sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {HashAlgo::sha512,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrs"
     "mnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {HashAlgo::sha512, kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Hasher, KnownAnswers) {
    for (const auto& c : kKnownAnswers) {
        // The algorithm is printed as its integer value, since HashAlgo has no stream output.
        EXPECT_EQ(digest(c.algo, c.message), c.hex)
            << "algo " << int(c.algo) << ", message of " << c.message.size() << " bytes";
    }
}

TEST(Hasher, AnySplitGivesTheSameDigest) {
    // Lengths around the block sizes (64 and 128 bytes) are where buffering goes wrong.
    std::mt19937 random(7);
    std::string data(300, '\0');
    for (char& c : data) c = static_cast<char>(random());
    for (HashAlgo algo : {HashAlgo::sha1, HashAlgo::sha256, HashAlgo::sha512}) {
        const std::string whole = digest(algo, data);
        // a steps by 7 and b by 29, so the cut points land at many offsets around the block edges.
        // The middle piece may be empty.
        for (std::size_t a = 0; a <= data.size(); a += 7) {
            for (std::size_t b = a; b <= data.size(); b += 29) {
                pack::Hasher hasher(algo);
                hasher.update(as_bytes(std::string_view(data).substr(0, a)));
                hasher.update(as_bytes(std::string_view(data).substr(a, b - a)));
                // An empty update must leave the state unchanged.
                hasher.update({});
                hasher.update(as_bytes(std::string_view(data).substr(b)));
                ASSERT_EQ(std::move(hasher).finish(), whole) << "split at " << a << ", " << b;
            }
        }
        pack::Hasher bytewise(algo);
        // The one-byte-at-a-time case forces every byte through the partial-block buffer.
        for (char c : data) bytewise.update(as_bytes(std::string_view(&c, 1)));
        EXPECT_EQ(std::move(bytewise).finish(), whole);
    }
}

TEST(Hasher, HexKeepsLeadingZeros) {
    // Two digits per byte, with no dropped zeros: 0x00 gives "00" and 0x0f gives "0f".
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(pack::to_hex(bytes), "000fa0ff");
    EXPECT_EQ(pack::sha256_hex(as_bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashFormat, AcceptsTheThreeNamesAndLowersTheHex) {
    struct Case {
        std::string_view format, hex;
        HashAlgo algo;
        std::string_view lowered;
    };
    // Lowering follows Unicode case mapping rather than ASCII only. A final capital sigma becomes
    // ς, and İ becomes i plus U+0307, two code points. Bytes that are not valid UTF-8 pass through
    // unchanged.
    const Case cases[] = {
        {"sha1", "ABCdef01", HashAlgo::sha1, "abcdef01"},
        {"sha256", "BA7816BF", HashAlgo::sha256, "ba7816bf"},
        {"sha512", "00ff ", HashAlgo::sha512, "00ff "},  // kept as written, blank included
        {"sha256", "", HashAlgo::sha256, ""},
        {"sha256", "ÄZ", HashAlgo::sha256, "äz"},
        {"sha256", "ΣΑΣ Ａİ", HashAlgo::sha256, "σας ａi\u0307"},
        {"sha1", "\xFF\xC3" "A", HashAlgo::sha1,
         "\xFF\xC3"
         "a"},  // malformed bytes kept
    };
    for (const auto& c : cases) {
        auto result = pack::hash(c.format, c.hex);
        ASSERT_TRUE(result) << c.format;
        EXPECT_EQ(result->algo, c.algo);
        EXPECT_EQ(result->hex, c.lowered);
    }
}

TEST(HashFormat, RefusesOtherNamesRepeatingThemUnchanged) {
    // Names must match exactly, with no case folding or trimming. The error repeats the name as
    // given, even when it is empty.
    for (std::string_view format : {"SHA256", "md5", "", "sha-256", " sha1", "sha256 "}) {
        auto result = pack::hash(format, "00");
        ASSERT_FALSE(result) << format;
        EXPECT_EQ(result.error(), "Das Modpack nutzt das Hash-Format " + std::string(format) +
                                      ", unterstützt sind sha1, sha256 und sha512.");
    }
}

TEST(Verify, ComparesTheWholeLowerCaseText) {
    const std::string abc256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string_view format;
        std::string hex;
        bool ok;
    };
    const Case cases[] = {
        {"sha256", abc256, true},
        {"sha256", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"sha256", abc256 + " ", false},          // trailing blank is never trimmed
        {"sha256", abc256.substr(0, 40), false},  // a SHA-1 length for sha256
        {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d", true},
        {"sha1", abc256, false},
        {"sha512", "", false},
    };
    for (const auto& c : cases) {
        // hash lowers the hex first, so the upper-case digest still verifies.
        auto expected = pack::hash(c.format, c.hex);
        ASSERT_TRUE(expected);
        // The third argument only names the file in the error text.
        auto result = pack::verify(as_bytes("abc"), *expected, "index.toml");
        EXPECT_EQ(result.has_value(), c.ok) << c.format << " " << c.hex;
        if (!c.ok) {
            EXPECT_EQ(result.error(),
                      "index.toml: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.");
        }
    }
}

}  // namespace
