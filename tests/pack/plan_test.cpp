#include "pack/plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace {

using pack::PackFile;
namespace fs = std::filesystem;

std::string sha1(std::string_view text) {
    pack::Hasher hasher(pack::HashAlgo::sha1);
    hasher.update(platform::as_bytes(text));
    return std::move(hasher).finish();
}

PackFile file(std::string path, std::string_view content, bool preserve = false,
              std::optional<std::string> option = std::nullopt) {
    PackFile f;
    f.path = std::move(path);
    f.name = f.path;
    f.hash = {sha1(content), pack::HashAlgo::sha1};
    f.preserve = preserve;
    if (option) f.option = pack::PackOption{*option, "Mod", "", false};
    return f;
}

class Plan : public ::testing::Test {
  protected:
    void write(const std::string& path, std::string_view content) {
        fs::create_directories((dir.path() / path).parent_path());
        std::ofstream(dir.path() / path, std::ios::binary) << content;
    }

    std::expected<pack::Plan, std::string> run(const std::vector<PackFile>& files,
                                               std::set<std::string> installed = {},
                                               std::map<std::string, bool> choice = {}) {
        return pack::plan(files, dir.path(), installed,
                          [&](std::string_view id) { return choice.at(std::string(id)); });
    }

    static std::vector<std::string> paths(const std::vector<PackFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.path);
        return out;
    }

    test_support::TempDir dir;
};

using Paths = std::vector<std::string>;
using PathSet = std::set<std::string>;

TEST_F(Plan, EmptyDirectoryDownloadsEveryWantedFile) {
    auto result = run({file("a.jar", "a"), file("mods/b.jar", "b", false, "mods/b.pw.toml"),
                       file("mods/c.jar", "c", false, "mods/c.pw.toml")},
                      {}, {{"mods/b.pw.toml", true}, {"mods/c.pw.toml", false}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(result->downloads), (Paths{"a.jar", "mods/b.jar"}));
    EXPECT_EQ(result->wanted, (PathSet{"a.jar", "mods/b.jar"}));
    EXPECT_TRUE(result->stale.empty());
}

TEST_F(Plan, DigestDecidesWhetherAFileIsCurrent) {
    write("same.txt", "content");
    write("changed.txt", "contenT");
    write("empty.txt", "");
    auto result =
        run({file("changed.txt", "content"), file("empty.txt", ""), file("same.txt", "content")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(result->downloads), (Paths{"changed.txt"}));
    EXPECT_EQ(result->wanted, (PathSet{"changed.txt", "empty.txt", "same.txt"}));
}

TEST_F(Plan, PreservedFilesAreLeftWheneverSomethingIsThere) {
    write("options.txt", "the user's own");
    fs::create_directories(dir.path() / "config/dir");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    auto result = run({file("config/dir", "x", true), file("dangling", "x", true),
                       file("missing.txt", "x", true), file("options.txt", "default", true)});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(result->downloads), (Paths{"dangling", "missing.txt"}));
    EXPECT_EQ(result->wanted, (PathSet{"config/dir", "dangling", "missing.txt", "options.txt"}));
}

TEST_F(Plan, OnlyPreviouslyInstalledPathsBecomeStale) {
    write("mods/old.jar", "old");
    write("mods/users-own.jar", "mine");
    write("mods/off.jar", "off");
    auto result =
        run({file("mods/keep.jar", "k"), file("mods/off.jar", "off", false, "off")},
            {"mods/keep.jar", "mods/old.jar", "mods/off.jar", "Z-upper.txt"}, {{"off", false}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stale, (Paths{"Z-upper.txt", "mods/off.jar", "mods/old.jar"}));
    EXPECT_EQ(result->wanted, (PathSet{"mods/keep.jar"}));
    EXPECT_EQ(paths(result->downloads), (Paths{"mods/keep.jar"}));
}

TEST_F(Plan, SamePathTwiceIsComparedTwice) {
    write("a.txt", "one");
    auto result = run({file("a.txt", "one"), file("a.txt", "two")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->wanted, (PathSet{"a.txt"}));
    ASSERT_EQ(result->downloads.size(), 1u);
    EXPECT_EQ(result->downloads[0].hash.hex, sha1("two"));
}

// A pack that turns the file "config" into a folder: the old file stands in the way of every
// path below it, which counts as missing rather than unreadable, and the old file becomes stale.
TEST_F(Plan, FileWhereAFolderBelongsMeansMissing) {
    write("config", "old single file");
    auto result =
        run({file("config/deep/y.toml", "y", true), file("config/x.toml", "x")}, {"config"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(result->downloads), (Paths{"config/deep/y.toml", "config/x.toml"}));
    EXPECT_EQ(result->wanted, (PathSet{"config/deep/y.toml", "config/x.toml"}));
    EXPECT_EQ(result->stale, (Paths{"config"}));
}

// The mirror: a pack that turns the folder "config/" into a file finds the old folder where the
// file goes. That is a mismatch like any other, not a failure to read, and the files the launcher
// installed in the folder become stale.
TEST_F(Plan, FolderWhereAFileBelongsIsAMismatch) {
    write("config/x.toml", "x");
    write("config/mine.txt", "the player's own");
    auto result = run({file("config", "now a file"), file("z.txt", "z")}, {"config/x.toml"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(result->downloads), (Paths{"config", "z.txt"}));
    EXPECT_EQ(result->wanted, (PathSet{"config", "z.txt"}));
    EXPECT_EQ(result->stale, (Paths{"config/x.toml"}));
}

// A stopped run may have left ".part" files of optional mods that are switched off now: the plan
// names their paths, but never one that a wanted file shares.
TEST_F(Plan, LeftOutPathsAreTheSwitchedOffOnes) {
    auto result = run({file("mods/a.jar", "a", false, "a"), file("mods/b.jar", "b", false, "b"),
                       file("mods/c.jar", "c", false, "c"), file("mods/c.jar", "c")},
                      {"mods/a.jar"}, {{"a", false}, {"b", true}, {"c", false}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->left_out, PathSet{"mods/a.jar"});
    EXPECT_EQ(result->wanted, (PathSet{"mods/b.jar", "mods/c.jar"}));
    EXPECT_EQ(result->stale, Paths{"mods/a.jar"});
}

// The path in the text shows its control bytes escaped: a NUL would cut the text short, a line
// feed would split the log line.
TEST_F(Plan, UnreadableFilesStopThePlan) {
    // A link to itself cannot be opened, and nothing says that the file is missing.
    fs::create_directories(dir.path() / "mods");
    fs::create_symlink("a.jar", dir.path() / "mods/a.jar");
    fs::create_symlink("a\nb.jar", dir.path() / "mods/a\nb.jar");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"mods/a.jar", "mods/a.jar konnte nicht gelesen werden: Too many levels of symbolic links"},
        {std::string("..\0x", 4),
         "..\\x00x konnte nicht gelesen werden: file name contained an unexpected NUL byte"},
        {std::string("mods/a") + '\0' + "b.jar",
         "mods/a\\x00b.jar konnte nicht gelesen werden: file name contained an unexpected NUL "
         "byte"},
        {"mods/a\nb.jar",
         "mods/a\\x0ab.jar konnte nicht gelesen werden: Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        auto result = run({file("b.jar", "b"), file(c.path, "x")});
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
