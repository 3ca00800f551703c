/*
 * Checks safe_path and join. safe_path returns a relative pack path unchanged, or refuses it with
 * one fixed message followed by the path. join resolves a path against the URL of the file that
 * names it. The refusal cases show what counts as leaving the target folder: empty, absolute,
 * trailing or doubled slashes, . or .. components, drive letters, URL schemes, backslashes and any
 * colon. Control bytes in a refused path are shown as \xNN escapes.
 */
#include "pack/path_rules.hpp"

#include <gtest/gtest.h>

namespace {

// Dots inside a name, a name of three dots, spaces, tabs and non-ASCII bytes are all kept, because
// only whole . and .. components can climb.
TEST(SafePath, AcceptsRelativePathsUnchanged) {
    for (std::string_view path :
         {"mods/a.jar", "a", ".hidden", "config/.x/y.toml", "a..b/c.d", "...", "with blank.jar",
          "Größe/ä.txt", "a/b/c/d/e", "-", "a\tb"}) {
        auto result = pack::safe_path(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(*result, path);
    }
}

TEST(SafePath, RefusesPathsThatCouldLeaveTheDirectory) {
    for (std::string_view path :
         {"", "/", "/etc/passwd", "mods/", "mods//a.jar", ".", "..", "../a", "a/..", "a/./b",
          "a/../b", "C:/x", "c:x", "https://host/x.jar", "a\\b", "..\\a", "mods/a:b.jar"}) {
        auto result = pack::safe_path(path);
        ASSERT_FALSE(result) << path;
        // The message is the fixed prefix plus the path exactly as given.
        EXPECT_EQ(result.error(),
                  "Das Modpack enthält einen unzulässigen Pfad: " + std::string(path));
    }
}

TEST(SafePath, ShowsControlBytesOfARefusedPathEscaped) {
    const struct {
        std::string path, error;
    } cases[] = {
        {std::string("mods/") + '\0' + "/../a.jar",
         "Das Modpack enthält einen unzulässigen Pfad: mods/\\x00/../a.jar"},
        {"mods/a\n:b.jar", "Das Modpack enthält einen unzulässigen Pfad: mods/a\\x0a:b.jar"},
    };
    for (const auto& c : cases) {
        auto result = pack::safe_path(c.path);
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace

namespace {

// A relative path resolves against the folder holding pack.toml, with spaces and UTF-8
// percent-encoded and dot segments collapsed. A leading slash goes to the host root, and an
// absolute URL replaces the base.
TEST(Join, ResolvesAgainstTheNamingFile) {
    auto base = platform::url::parse("https://packs.example/ambrel/pack.toml");
    ASSERT_TRUE(base);
    struct Case {
        std::string_view path, href;
    };
    const Case cases[] = {
        {"index.toml", "https://packs.example/ambrel/index.toml"},
        {"mods/My Mod.jar", "https://packs.example/ambrel/mods/My%20Mod.jar"},
        {"mods/Größe.jar", "https://packs.example/ambrel/mods/Gr%C3%B6%C3%9Fe.jar"},
        {"../other/index.toml", "https://packs.example/other/index.toml"},
        {"./a/./b/../c.toml", "https://packs.example/ambrel/a/c.toml"},
        {"/root.toml", "https://packs.example/root.toml"},
        {"https://cdn.example/x.jar", "https://cdn.example/x.jar"},
        {"http://other.example:8080/a b", "http://other.example:8080/a%20b"},
    };
    for (const auto& c : cases) {
        auto url = pack::join(*base, c.path);
        ASSERT_TRUE(url) << c.path << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.path;
    }
}

TEST(Join, NamesThePathWhenTheParserRefusesIt) {
    auto base = platform::url::parse("https://packs.example/pack.toml");
    ASSERT_TRUE(base);
    // An unclosed IPv6 bracket makes the URL parser fail. The error is the prefix naming the path
    // followed by the parser's own text, which must not be empty.
    auto url = pack::join(*base, "https://[::1/x.jar");
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().starts_with("Ungültiger Pfad https://[::1/x.jar im Modpack: "))
        << url.error();
    EXPECT_GT(url.error().size(),
              std::string_view("Ungültiger Pfad https://[::1/x.jar im Modpack: ").size());
}

}  // namespace
