/*
 * Tests signature checking and public-key parsing against keys and signatures that the minisign
 * tool makes at test time. The fixture makes two key pairs and writes the archive bytes to a file,
 * so every signature covers exactly the bytes that `verify` later checks. `verify` parses the
 * version text and the fixture's public key before calling `verify_signature`. `edited` rewrites
 * the most recent `.minisig` file, so each edit depends on which `sign_file` call came last.
 */
#include "platform/updater/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/updater/test_signing.hpp"
#include "support/temp_dir.hpp"

namespace platform::updater {
namespace {

using test_support::base64;

class Signatures : public ::testing::Test {
  protected:
    // The second key pair exists only so that a signature under a different key id can be refused.
    void SetUp() override {
        key_ = test_support::make_signing_key(dir_.path(), "release");
        other_ = test_support::make_signing_key(dir_.path(), "other");
        archive_ = dir_.path() / "archive.tar.gz";
        std::ofstream(archive_, std::ios::binary) << bytes_;
    }
    // On a parse failure the test is marked failed, but a default key is still returned so that
    // verification runs and reports its own error.
    PublicKey public_key() {
        auto key = parse_public_key(key_.public_base64);
        EXPECT_TRUE(key) << key.error();
        return key ? *key : PublicKey{};
    }
    std::expected<void, std::string> verify(const std::string& signature, std::string_view bytes,
                                            std::string_view version) {
        auto parsed = parse_version(version);
        EXPECT_TRUE(parsed);
        return verify_signature(public_key(), signature, as_bytes(bytes), *parsed);
    }
    // The most recent signature file of the archive, its lines changed by `edit`, encoded again.
    std::string edited(const std::function<void(std::string&)>& edit) {
        std::string text = test_support::read_text(archive_.string() + ".minisig");
        edit(text);
        return base64(text);
    }

    test_support::TempDir dir_;
    test_support::SigningKey key_, other_;
    std::filesystem::path archive_;
    std::string bytes_ = "the release archive's bytes\n";
};

// With `legacy` the tool signs the archive bytes themselves instead of their digest, and both
// forms must verify.
TEST_F(Signatures, AcceptsPrehashedAndLegacySignatures) {
    for (bool legacy : {false, true}) {
        const auto signature = test_support::sign_file(key_, archive_, "version:0.2.0", legacy);
        auto verified = verify(signature, bytes_, "0.2.0");
        EXPECT_TRUE(verified) << legacy << ": " << verified.error();
    }
}

// The version may sit among other tab-separated fields and carry a `v` prefix, while a comment
// with no version field at all is accepted too.
TEST_F(Signatures, AcceptsAVersionFieldAmongOthersOrNone) {
    for (std::string_view comment : {"timestamp:1\tfile:a.tar.gz\tversion:v0.2.0", "no fields"}) {
        const auto signature = test_support::sign_file(key_, archive_, comment);
        auto verified = verify(signature, bytes_, "0.2.0");
        EXPECT_TRUE(verified) << comment << ": " << verified.error();
    }
}

TEST_F(Signatures, RefusesEveryFault) {
    const auto good = test_support::sign_file(key_, archive_, "timestamp:1\tversion:0.2.0");
    std::string flipped = bytes_;
    // Flipping the lowest bit of the fourth byte keeps the length but changes the content the
    // signature covers.
    flipped[3] ^= 1;
    EXPECT_EQ(verify(good, flipped, "0.2.0").error(), "signature does not match the archive");
    EXPECT_EQ(verify(good, bytes_, "0.3.0").error(),
              "signature was made for version `0.2.0`, not 0.3.0");

    // The 11 characters of `timestamp:1` are swapped for text of the same length, so the file
    // stays well formed but the signature over the trusted comment no longer holds.
    auto changed_comment = edited(
        [](std::string& text) { text.replace(text.find("timestamp:1"), 11, "timestamp:2"); });
    EXPECT_EQ(verify(changed_comment, bytes_, "0.2.0").error(),
              "signature's trusted comment does not verify");
    // Erases the 17 characters of `trusted comment: ` that follow the newline, so the line loses
    // its prefix.
    auto no_prefix =
        edited([](std::string& text) { text.erase(text.find("\ntrusted comment: ") + 1, 17); });
    EXPECT_EQ(verify(no_prefix, bytes_, "0.2.0").error(),
              "signature file lacks its trusted comment");
    auto crlf = edited([](std::string& text) {
        // Skipping two characters after each insert passes over the new `\r\n`, so the same
        // newline is never found again and the loop ends.
        for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
            text.insert(at, "\r");
        }
    });
    EXPECT_TRUE(verify(crlf, bytes_, "0.2.0"));

    // Another algorithm name in the signature line.
    auto unknown = edited([](std::string& text) {
        // The signature is the second line, after the untrusted comment.
        const auto start = text.find('\n') + 1;
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        ASSERT_TRUE(line.starts_with("RU"));  // "ED"
        line[1] = 'V';                        // "ET"
        text.replace(start, end - start, line);
    });
    EXPECT_EQ(verify(unknown, bytes_, "0.2.0").error(), "signature algorithm is not supported");
    // Text that is not Base64 must fail, though its message is not checked.
    EXPECT_FALSE(verify("not base64!", bytes_, "0.2.0"));

    // Last: the edits above read the most recent signature file.
    const auto by_other = test_support::sign_file(other_, archive_, "version:0.2.0");
    EXPECT_EQ(verify(by_other, bytes_, "0.2.0").error(), "signature key id does not match");
}

// Covers an empty key, non-Base64 text, a file with only its comment line, and a key line too
// short to hold a key, while only the empty key has its own message.
TEST(PublicKeys, RefusesAnEmptyOrMalformedKey) {
    const std::string comment_only = base64("untrusted comment: x\n");
    const std::string short_key = base64("untrusted comment: x\nRWQ=\n");
    for (const std::string& key : {std::string(), std::string("%%%"), comment_only, short_key}) {
        EXPECT_FALSE(parse_public_key(key)) << key;
    }
    EXPECT_EQ(parse_public_key("").error(), "no update public key is configured");
}

}  // namespace
}  // namespace platform::updater
