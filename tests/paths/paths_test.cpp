/*
 * Tests the launcher's folder layout and file helpers. Dirs::detect derives the data root, game,
 * settings, installed-state and runtime paths from an Environment of three optional strings.
 * write_atomic writes to part_path first and then renames over the target. Dirs::log appends
 * stamped lines below the root, and iso_time formats seconds since the epoch as UTC text with zero
 * milliseconds.
 */
#include "paths/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace paths {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;

TEST(DirsTest, DetectFollowsTheHomeDirectory) {
    struct Case {
        Environment environment;
        std::string root;       // expected root_dir
        std::string minecraft;  // expected minecraft_dir
    };
    // The first field wins over the third as the home. An XDG value moves only the data root,
    // never the game folder below the home. Empty strings count as unset, so the third field is
    // used when the first is empty.
    const Case cases[] = {
        {{"/home/ada", std::nullopt, "/home/other"},
         "/home/ada/.local/share/Ambrel",
         "/home/ada/.minecraft"},
        {{"/home/ada", "/data/xdg", std::nullopt}, "/data/xdg/Ambrel", "/home/ada/.minecraft"},
        // A relative XDG value is ignored.
        {{"/home/ada", "relative/xdg", std::nullopt},
         "/home/ada/.local/share/Ambrel",
         "/home/ada/.minecraft"},
        {{"", "", "/home/pw"}, "/home/pw/.local/share/Ambrel", "/home/pw/.minecraft"},
        {{std::nullopt, std::nullopt, "/home/pw"},
         "/home/pw/.local/share/Ambrel",
         "/home/pw/.minecraft"},
    };
    for (const auto& c : cases) {
        auto dirs = Dirs::detect(c.environment);
        ASSERT_TRUE(dirs) << dirs.error();
        EXPECT_EQ(dirs->root_dir, c.root);
        EXPECT_EQ(dirs->minecraft_dir, c.minecraft);
        // The game folder, the two state files and the single runtime folder all follow from the
        // two detected roots.
        EXPECT_EQ(dirs->game_dir, fs::path(c.root) / "game");
        EXPECT_EQ(dirs->settings_file(), fs::path(c.root) / "settings.json");
        EXPECT_EQ(dirs->installed_file(), fs::path(c.root) / "installed.json");
        ASSERT_EQ(dirs->runtime_dirs.size(), 1u);
        EXPECT_EQ(dirs->runtime_dirs[0], fs::path(c.minecraft) / "runtime");
    }
}

TEST(DirsTest, DetectWithoutAnyHomeFailsAndTouchesNothing) {
    test_support::TempDir temp;
    // Only an XDG folder is given, so detect fails. That folder is a real temporary one and stays
    // empty, which shows that nothing is created before the failure.
    auto dirs = Dirs::detect(Environment{std::nullopt, temp.path().string(), std::nullopt});
    ASSERT_FALSE(dirs);
    EXPECT_EQ(dirs.error(), "Benutzerordner für App-Daten nicht gefunden.");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(WriteAtomicTest, PartPathAppendsToTheWholeName) {
    // The suffix is appended to the full file name, so an existing extension such as .gz stays in
    // place.
    EXPECT_EQ(part_path("/data/Ambrel/installed.json"), "/data/Ambrel/installed.json.part");
    EXPECT_EQ(part_path("mods/a.tar.gz"), "mods/a.tar.gz.part");
}

TEST(WriteAtomicTest, CreatesMissingParentsAndReplacesTheTarget) {
    test_support::TempDir temp;
    const auto target = temp.path() / "a" / "b" / "settings.json";
    // Both missing parent folders of the target are created first.
    ASSERT_TRUE(write_atomic(target, platform::as_bytes("first")));
    EXPECT_EQ(read_text(target), "first");
    ASSERT_TRUE(write_atomic(target, platform::as_bytes("second, longer")));
    // A shorter write after a longer one must leave no tail of the longer text.
    ASSERT_TRUE(write_atomic(target, platform::as_bytes("3rd")));
    EXPECT_EQ(read_text(target), "3rd");
    // After a successful rename, no part file remains.
    EXPECT_FALSE(fs::exists(part_path(target)));
}

TEST(WriteAtomicTest, FailedRenameKeepsTheTargetAndTheNewBytesBesideIt) {
    test_support::TempDir temp;
    // A non-empty directory where the file goes: the rename cannot replace it.
    const auto target = temp.path() / "installed.json";
    fs::create_directories(target / "inside");
    // The new bytes land in the part file. The rename onto a non-empty folder then fails, and its
    // system text is returned while the folder and the part file both stay.
    auto written = write_atomic(target, platform::as_bytes("new"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(read_text(part_path(target)), "new");

    // Once the obstacle is gone, the next write replaces both.
    fs::remove_all(target);
    // Once the obstacle is gone, the leftover part file is overwritten and renamed.
    ASSERT_TRUE(write_atomic(target, platform::as_bytes("newer")));
    EXPECT_EQ(read_text(target), "newer");
    EXPECT_FALSE(fs::exists(part_path(target)));
}

TEST(WriteAtomicTest, ParentThatIsAFileFailsWithoutWriting) {
    test_support::TempDir temp;
    std::ofstream(temp.path() / "root") << "a file";
    // A parent that is a regular file fails with the system text, and the file keeps its content.
    auto written = write_atomic(temp.path() / "root" / "x.json", platform::as_bytes("new"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory");
    EXPECT_EQ(read_text(temp.path() / "root"), "a file");
}

TEST(LogTest, AppendsStampedLines) {
    test_support::TempDir temp;
    // The aggregate order is minecraft folder, root, game folder, runtime folders; the log goes to
    // logs/launcher.log below the root.
    Dirs dirs{temp.path() / "mc", temp.path() / "Ambrel", temp.path() / "Ambrel" / "game", {}};
    dirs.log("erste Zeile");
    dirs.log("");
    dirs.log("zwei\nZeilen");
    const std::string log = read_text(temp.path() / "Ambrel" / "logs" / "launcher.log");
    // Each line starts with a UTC stamp at whole seconds and a space. An empty message still gets
    // a line, and a line feed inside a message is written as is.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)";
    EXPECT_TRUE(std::regex_match(
        log, std::regex(stamp + " erste Zeile\n" + stamp + " \n" + stamp + " zwei\nZeilen\n")))
        << log;
}

TEST(LogTest, AFileNamedLogsSilentlySkipsTheLine) {
    test_support::TempDir temp;
    Dirs dirs{temp.path() / "mc", temp.path(), temp.path() / "game", {}};
    // A regular file named logs blocks the log folder. log reports nothing and leaves that file
    // unchanged.
    std::ofstream(temp.path() / "logs") << "not a folder";
    dirs.log("lost");
    EXPECT_EQ(read_text(temp.path() / "logs"), "not a folder");
}

TEST(IsoTimeTest, CivilDates) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Negative seconds are clamped to the epoch start. The century cases check that a year
    // divisible by 400 has a leap day and one divisible only by 100 has none. A year beyond four
    // digits is printed in full.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-5, "1970-01-01T00:00:00.000Z"},
        {951782400, "2000-02-29T00:00:00.000Z"},
        {951782400 + 86400, "2000-03-01T00:00:00.000Z"},
        {4107542399, "2100-02-28T23:59:59.000Z"},
        {4107542400, "2100-03-01T00:00:00.000Z"},
        {1709164800, "2024-02-29T00:00:00.000Z"},
        {253402300799, "9999-12-31T23:59:59.000Z"},
        {253402300800, "10000-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_time(c.seconds), c.text) << c.seconds;
    // 24 characters: a four-digit year through the milliseconds, then Z.
    EXPECT_EQ(iso_now().size(), 24u);
}

}  // namespace
}  // namespace paths
