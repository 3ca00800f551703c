/*
 * Tests reading an update manifest from JSON and choosing the download entry for a platform.
 * parse_manifest checks the version, url, signature and optional publish date. entry_for then
 * returns the entry for the first of the given platform keys that matches, and platform_keys
 * supplies those keys for an operating system and architecture.
 */
#include "platform/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace platform::updater {
namespace {

// Ordered keys for an x86_64 mac: the -app key is tried before the plain one.
const std::vector<std::string> darwin_keys = {"darwin-x86_64-app", "darwin-x86_64"};

// A `name` such as v0.2.0 is read when `version` is absent, with the leading v dropped. Unknown
// fields are ignored, and pub_date accepts the leap day 2028-02-29 and a lowercase t separator.
// The entry comes from the order of the key list, not from the order in the JSON.
TEST(Manifest, ReadsTheVersionAndPicksTheEntry) {
    const struct {
        std::string_view json;
        std::string version, url;
    } cases[] = {
        {R"({"version":"0.2.0","url":"https://h/a.tar.gz","signature":"s"})", "0.2.0",
         "https://h/a.tar.gz"},
        {R"({"name":"v0.2.0","url":"https://h/a.tar.gz","signature":"s"})", "0.2.0",
         "https://h/a.tar.gz"},
        {R"({"version":"v0.3.0-rc.1","notes":"n","pub_date":"2028-02-29T10:00:00.5+01:00",
             "url":"https://h/a","signature":"s","other":[1]})",
         "0.3.0-rc.1", "https://h/a"},
        // platforms wins over the top-level keys
        {R"({"version":"1.0.0","url":"https://h/top","signature":"t",
             "platforms":{"darwin-x86_64":{"url":"https://h/plain","signature":"p"}}})",
         "1.0.0", "https://h/plain"},
        // the key with "app" comes first, wherever it stands
        {R"({"version":"1.0.0","platforms":{
             "darwin-x86_64":{"url":"https://h/plain","signature":"p"},
             "darwin-x86_64-app":{"url":"https://h/app","signature":"a"}}})",
         "1.0.0", "https://h/app"},
        {R"({"version":"1.0.0","pub_date":"2020-01-01t00:00:00Z","url":"https://h/a","signature":"s"})",
         "1.0.0", "https://h/a"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_manifest(c.json);
        ASSERT_TRUE(manifest) << c.json << ": " << manifest.error();
        EXPECT_EQ(to_string(manifest->version), c.version) << c.json;
        auto entry = entry_for(*manifest, darwin_keys);
        ASSERT_TRUE(entry) << c.json;
        EXPECT_EQ(entry->url, c.url) << c.json;
    }
}

// Refused: a non-object, a missing or non-string version, a version without three parts, a missing
// url or signature, and a url that is not a URL. Also refused: a platform entry without a
// signature, a platforms value that is not an object, a pub_date that is not a string, is invalid
// (February 30, hour 24) or lacks an offset, and text after the object.
TEST(Manifest, RefusesAnInvalidManifest) {
    for (
        std::string_view json : {
            R"([])",
            R"({"url":"https://h/a","signature":"s"})",
            R"({"version":2,"url":"https://h/a","signature":"s"})",
            R"({"version":"0.2","url":"https://h/a","signature":"s"})",
            R"({"version":"0.2.0"})",
            R"({"version":"0.2.0","url":"https://h/a"})",
            R"({"version":"0.2.0","signature":"s"})",
            R"({"version":"0.2.0","url":"not a url","signature":"s"})",
            R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
            R"({"version":"0.2.0","platforms":[]})",
            R"({"version":"0.2.0","pub_date":"yesterday","url":"https://h/a","signature":"s"})",
            R"({"version":"0.2.0","pub_date":"2026-02-30T00:00:00Z","url":"https://h/a","signature":"s"})",
            R"({"version":"0.2.0","pub_date":"2026-01-01T24:00:00Z","url":"https://h/a","signature":"s"})",
            R"({"version":"0.2.0","pub_date":"2026-01-01T00:00:00","url":"https://h/a","signature":"s"})",
            R"({"version":"0.2.0","pub_date":7,"url":"https://h/a","signature":"s"})",
            R"({"version":"0.2.0","url":"https://h/a","signature":"s"} x)",
        }) {
        EXPECT_FALSE(parse_manifest(json)) << json;
    }
}

TEST(Manifest, WithoutThisPlatformNoEntryIsFound) {
    auto manifest = parse_manifest(
        R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})");
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(entry_for(*manifest, darwin_keys));
    EXPECT_TRUE(entry_for(*manifest, {"linux-x86_64"}));
    // A system without keys finds nothing, not even in the single-entry form.
    auto single = parse_manifest(R"({"version":"1.0.0","url":"https://h/a","signature":"s"})");
    ASSERT_TRUE(single);
    EXPECT_FALSE(entry_for(*single, {}));
}

// Only macos on x86_64 gets two keys, with the -app one first. macos on aarch64, windows and
// unlisted architectures get none, so entry_for finds nothing for them.
TEST(PlatformKeys, NamesTheKeysInOrder) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(platform_keys("macos", "x86_64"), (Keys{"darwin-x86_64-app", "darwin-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "x86_64"), (Keys{"linux-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "aarch64"), (Keys{"linux-aarch64"}));
    EXPECT_EQ(platform_keys("macos", "aarch64"), Keys{});
    EXPECT_EQ(platform_keys("windows", "x86_64"), Keys{});
    EXPECT_EQ(platform_keys("linux", "riscv64"), Keys{});
}

}  // namespace
}  // namespace platform::updater
