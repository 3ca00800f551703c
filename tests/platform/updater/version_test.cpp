/*
 * Tests parsing, printing and ordering of semantic versions. `must` parses text and marks the test
 * failed on error, returning a default Version so the comparison can still run.
 */
#include "platform/updater/version.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

Version must(std::string_view text) {
    auto version = parse_version(text);
    EXPECT_TRUE(version) << text << ": " << (version ? "" : version.error());
    return version ? *version : Version{};
}

// Any number of leading lowercase `v` are dropped, while prerelease and build parts are kept as
// written.
TEST(Version, ReadsAndWritesTheCanonicalForm) {
    const struct {
        std::string_view text, canonical;
    } cases[] = {
        {"0.1.0", "0.1.0"},
        {"v0.2.0", "0.2.0"},
        {"vv1.2.3", "1.2.3"},
        {"1.0.0-alpha.1+build.5", "1.0.0-alpha.1+build.5"},
        {"1.0.0-0.3.7", "1.0.0-0.3.7"},
        {"1.0.0+20130313144700", "1.0.0+20130313144700"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(must(c.text)), c.canonical) << c.text;
}

// Leading zeros, empty or underscored identifiers, trailing separators, surrounding spaces, an
// uppercase `V` and a number too large to hold are all refused.
TEST(Version, RefusesWhatIsNoSemanticVersion) {
    for (std::string_view text :
         {"", "v", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
          "1.2.3-a_b", "1.2.x", " 1.2.3", "1.2.3 ", "99999999999999999999.0.0", "V1.2.3"}) {
        EXPECT_FALSE(parse_version(text)) << text;
    }
}

// Both directions are checked so the order holds either way, and numeric parts compare as numbers,
// as `beta.2` before `beta.11` and `0.2.0` before `0.10.0` show.
TEST(Version, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ascending[] = {
        "0.1.0",      "0.1.1",        "0.2.0-alpha",   "0.2.0-alpha.1", "0.2.0-alpha.beta",
        "0.2.0-beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",    "0.2.0",
        "0.10.0",     "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(compare(must(ascending[i]), must(ascending[i + 1])) < 0)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare(must(ascending[i + 1]), must(ascending[i])) > 0)
            << ascending[i + 1] << " > " << ascending[i];
    }
}

// Build metadata is ignored on either side, and so is the `v` prefix.
TEST(Version, BuildMetadataAloneMakesNoDifference) {
    EXPECT_TRUE(compare(must("0.1.0+build.7"), must("0.1.0")) == 0);
    EXPECT_TRUE(compare(must("v0.1.0"), must("0.1.0+x")) == 0);
}

}  // namespace
}  // namespace platform::updater
