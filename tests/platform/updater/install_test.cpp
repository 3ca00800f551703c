#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/fs/fs.hpp"
#include "platform/updater/test_release.hpp"
#include "platform/updater/updater.hpp"
#include "support/as_player.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using test_support::ArchiveEntry;
using test_support::make_archive;
using test_support::release_entries;

// The folder that holds the application, before and after an update.
const std::string old_tree =
    "ambrel-launcher 40755\n"
    "ambrel-launcher/.ambrel-release 100644 \n"
    "ambrel-launcher/ambrel-launcher 100755 #!/bin/sh\necho old\n\n"
    "ambrel-launcher/icons 40755\n"
    "ambrel-launcher/icons/128x128.png 100644 \x89PNG old\n";
const std::string new_tree =
    "ambrel-launcher 40755\n"
    "ambrel-launcher/.ambrel-release 100644 \n"
    "ambrel-launcher/ambrel-launcher 100755 #!/bin/sh\necho new\n\n"
    "ambrel-launcher/icons 40755\n"
    "ambrel-launcher/icons/128x128.png 100644 \x89PNG new\n";

class Install : public ::testing::Test {
  protected:
    void SetUp() override { test_support::make_application_dir(app_); }
    std::expected<fs::path, std::string> install(const std::string& archive) {
        return install_into(app_, as_bytes(archive));
    }
    test_support::TempDir dir_;
    fs::path app_ = dir_.path() / "ambrel-launcher";
};

TEST_F(Install, ReplacesTheApplicationDirectory) {
    auto installed = install(make_archive(release_entries("#!/bin/sh\necho new\n")));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, app_ / "ambrel-launcher");
    EXPECT_EQ(test_support::snapshot(dir_.path()), new_tree);
}

TEST_F(Install, KeepsLinksThatStayInside) {
    auto entries = release_entries("#!/bin/sh\n");
    entries.push_back({"ambrel-launcher/icons/current.png", "", AE_IFLNK, 0777, "128x128.png"});
    entries.push_back(
        {"ambrel-launcher/icon.png", "", AE_IFLNK, 0777, "icons/../icons/128x128.png"});
    entries.push_back({"ambrel-launcher/copy.png", "", AE_IFREG, 0644,
                       "ambrel-launcher/icons/128x128.png", true});
    // A chain of links that stays inside when followed link by link.
    entries.push_back({"ambrel-launcher/icons/up", "", AE_IFLNK, 0777, ".."});
    entries.push_back({"ambrel-launcher/via.png", "", AE_IFLNK, 0777, "icons/up/icon.png"});
    auto installed = install(make_archive(entries));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(fs::is_symlink(app_ / "icons" / "current.png"));
    EXPECT_TRUE(fs::is_regular_file(app_ / "copy.png"));
    EXPECT_EQ(test_support::read_text(app_ / "via.png"), "\x89PNG new");
}

TEST_F(Install, AnOddReleaseLeavesEverythingAsItWas) {
    auto with = [](std::vector<ArchiveEntry> extra) {
        auto entries = release_entries("#!/bin/sh\n");
        for (auto& e : extra) entries.push_back(std::move(e));
        return make_archive(entries);
    };
    auto without = [](std::string_view path, unsigned mode = 0) {
        auto entries = release_entries("#!/bin/sh\n");
        std::erase_if(entries, [&](const ArchiveEntry& e) { return e.path == path; });
        for (auto& e : entries) {
            if (mode != 0 && e.path == "ambrel-launcher/ambrel-launcher") e.mode = mode;
        }
        return make_archive(entries);
    };
    const struct {
        const char* what;
        std::string archive;
    } cases[] = {
        {"entry outside the top directory", with({{"other/file", "x"}})},
        {"entry beside the top directory", with({{"evil", "x"}})},
        {"absolute path", with({{"/tmp/ambrel-evil", "x"}})},
        {"dot-dot path", with({{"ambrel-launcher/../evil", "x"}})},
        {"link leaving the tree", with({{"ambrel-launcher/up", "", AE_IFLNK, 0777, "../.."}})},
        {"absolute link", with({{"ambrel-launcher/etc", "", AE_IFLNK, 0777, "/etc"}})},
        // Each link on its own stays inside; followed through the first, the second leaves.
        {"link chain leaving the tree",
         with({{"ambrel-launcher/d1/", "", AE_IFDIR, 0755},
               {"ambrel-launcher/d1/up", "", AE_IFLNK, 0777, ".."},
               {"ambrel-launcher/esc", "", AE_IFLNK, 0777, "d1/up/.."}})},
        {"link chain completed by a later entry",
         with({{"ambrel-launcher/esc", "", AE_IFLNK, 0777, "d1/up/.."},
               {"ambrel-launcher/d1/", "", AE_IFDIR, 0755},
               {"ambrel-launcher/d1/up", "", AE_IFLNK, 0777, ".."}})},
        {"link moved up by a hard link",
         with({{"ambrel-launcher/d1/", "", AE_IFDIR, 0755},
               {"ambrel-launcher/d1/up", "", AE_IFLNK, 0777, ".."},
               {"ambrel-launcher/up", "", AE_IFREG, 0644, "ambrel-launcher/d1/up", true}})},
        {"link loop", with({{"ambrel-launcher/l1", "", AE_IFLNK, 0777, "l2"},
                            {"ambrel-launcher/l2", "", AE_IFLNK, 0777, "l1"}})},
        {"hard link outside", with({{"ambrel-launcher/h", "", AE_IFREG, 0644, "other/x", true}})},
        {"fifo", with({{"ambrel-launcher/pipe", "", AE_IFIFO, 0644}})},
        {"device", with({{"ambrel-launcher/null", "", AE_IFCHR, 0644}})},
        {"set-user-id", with({{"ambrel-launcher/suid", "x", AE_IFREG, 04755}})},
        {"set-group-id", with({{"ambrel-launcher/sgid", "x", AE_IFREG, 02755}})},
        {"no marker", without("ambrel-launcher/.ambrel-release")},
        {"no executable", without("ambrel-launcher/ambrel-launcher")},
        {"executable not executable", without("", 0644)},
        {"not gzip", make_archive(release_entries("#!/bin/sh\n"), false)},
        {"not an archive", "just some bytes"},
        {"truncated", make_archive(release_entries(std::string(100000, 'x'))).substr(0, 200)},
    };
    const std::string before = test_support::snapshot(dir_.path());
    for (const auto& c : cases) {
        auto installed = install(c.archive);
        EXPECT_FALSE(installed) << c.what;
        EXPECT_EQ(test_support::snapshot(dir_.path()), before) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/ambrel-evil")) << c.what;
    }
}

TEST_F(Install, RefusesADirectoryWithoutTheMarker) {
    fs::remove(app_ / ".ambrel-release");
    const std::string before = test_support::snapshot(dir_.path());
    auto installed = install(make_archive(release_entries("#!/bin/sh\n")));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(".ambrel-release"), std::string::npos) << installed.error();
    EXPECT_EQ(test_support::snapshot(dir_.path()), before);
}

// An installed application in a folder of its own, installed into as players run the launcher:
// as an ordinary user, for whom the modes of folders count.
class PlayerInstall {
  public:
    PlayerInstall() { test_support::make_application_dir(app_); }
    ~PlayerInstall() {
        // A run can leave read-only folders, which only a forced removal gets through.
        (void)platform::fs::remove_all_forced(dir_.path());
    }
    PlayerInstall(const PlayerInstall&) = delete;
    PlayerInstall& operator=(const PlayerInstall&) = delete;

    // Puts the archive beside the application's folder and hands everything to the player.
    void hand_over(const std::string& archive) {
        test_support::write_text(archive_, archive);
        test_support::hand_to_player(dir_.path());
    }

    // Makes the folder that holds the application one the player cannot write, as a system-wide
    // install is; the application directory itself stays the player's.
    void lock_parent() {
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(parent_.c_str(), 0, 0), 0);
            fs::permissions(parent_, fs::perms(0755));
        } else {
            fs::permissions(parent_, fs::perms(0555));
        }
    }

    std::expected<fs::path, std::string> install() {
        auto run = test_support::run_as_player(AMBREL_INSTALL_PROGRAM,
                                               {app_.string(), archive_.string()}, app_);
        if (run.exited && run.status == 0) return fs::path(run.output);
        if (run.exited && run.status == 1) return std::unexpected(run.output);
        return std::unexpected(fmt::format("the program failed ({}): {}", run.status, run.output));
    }

    test_support::TempDir dir_;
    fs::path parent_ = dir_.path() / "opt";
    fs::path app_ = parent_ / "ambrel-launcher";
    fs::path archive_ = dir_.path() / "release.tar.gz";
};

// What an install did, as a failed expectation shows it.
std::string outcome(const std::expected<fs::path, std::string>& installed) {
    return installed ? "installed " + installed->string() : "failed: " + installed.error();
}

TEST(InstallAsPlayer, NamesTheFolderThatCannotBeWritten) {
    PlayerInstall setup;
    setup.hand_over(make_archive(release_entries("#!/bin/sh\necho new\n")));
    setup.lock_parent();
    const fs::path parent = fs::canonical(setup.parent_);

    auto installed = setup.install();

    EXPECT_EQ(outcome(installed), fmt::format("failed: the folder `{}` cannot be written: {}",
                                              parent.string(), std::strerror(EACCES)));
    EXPECT_EQ(test_support::snapshot(setup.parent_), old_tree);
}

// Removing a tree of our own, the old one after the exchange or a new one that failed its check,
// gets through folders that their owner may not write; no copy stays beside the application.
TEST(InstallAsPlayer, ReadOnlyFoldersLeaveNoCopyBehind) {
    const struct {
        const char* what;
        std::function<void(const fs::path& app)> prepare;
        std::vector<ArchiveEntry> entries;
        std::string error;  // what the install says; none when it succeeds
        std::string after;  // the folder that holds the application, afterwards
    } cases[] = {
        {"the installed tree has a read-only folder",
         [](const fs::path& app) { fs::permissions(app / "icons", fs::perms(0555)); },
         release_entries("#!/bin/sh\necho new\n"), "", new_tree},
        {"the new tree has a read-only folder and lacks the marker",
         [](const fs::path&) {},
         {
             {"ambrel-launcher/", "", AE_IFDIR, 0755},
             {"ambrel-launcher/ambrel-launcher", "#!/bin/sh\necho new\n", AE_IFREG, 0755},
             {"ambrel-launcher/legal/", "", AE_IFDIR, 0555},
             {"ambrel-launcher/legal/LICENSE", "GPLv2", AE_IFREG, 0444},
         },
         "the release lacks `.ambrel-release`",
         old_tree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerInstall setup;
        c.prepare(setup.app_);
        setup.hand_over(make_archive(c.entries));

        auto installed = setup.install();

        EXPECT_EQ(outcome(installed),
                  c.error.empty() ? outcome(setup.app_ / "ambrel-launcher") : "failed: " + c.error);
        EXPECT_EQ(test_support::snapshot(setup.parent_), c.after);
    }
}

// A disk with room for the installed tree but not for a second whole one: the update fails with
// the system's error and the application stays as it was, byte for byte, with nothing beside it.
TEST(InstallOntoAFullDisk, LeavesTheApplicationAsItWas) {
    constexpr std::size_t disk_size = 64 * 1024;
    test_support::TempDir dir;
    const fs::path disk_root = dir.path() / "opt";
    fs::create_directories(disk_root);
    auto disk = test_support::SmallDisk::mount(disk_root, disk_size);
    if (!disk) GTEST_SKIP() << "no file system of its own can be mounted here";
    const fs::path app = disk_root / "ambrel-launcher";
    test_support::make_application_dir(disk->outside(app));
    const std::string before = test_support::snapshot(disk->outside(disk_root));
    const fs::path archive = dir.path() / "release.tar.gz";
    test_support::write_text(
        archive, make_archive(release_entries(test_support::random_bytes(2 * disk_size))));

    auto run = disk->run(AMBREL_INSTALL_PROGRAM, {app.string(), archive.string()}, dir.path());

    EXPECT_TRUE(run.exited && run.status == 1) << run.status << ": " << run.output;
    EXPECT_EQ(run.output, std::string("Write failed: ") + std::strerror(ENOSPC));
    EXPECT_EQ(test_support::snapshot(disk->outside(disk_root)), before);
}

// An installed application below `root`, updated on a file system that cannot exchange two folders
// in one step, with the renames in `failing` (their numbers) failing.
test_support::ProgramRun install_without_exchange(const fs::path& root, const char* failing) {
    test_support::make_application_dir(root / "opt/ambrel-launcher");
    const fs::path archive = root / "release.tar.gz";
    test_support::write_text(archive, make_archive(release_entries("#!/bin/sh\necho new\n")));
    ::setenv("AMBREL_FAILING_RENAMES", failing, 1);
    auto run = test_support::run_program(
        AMBREL_INSTALL_WITHOUT_EXCHANGE,
        {(root / "opt/ambrel-launcher").string(), archive.string()}, root);
    ::unsetenv("AMBREL_FAILING_RENAMES");
    return run;
}

const std::string not_replaced =
    std::string("the application could not be replaced: ") + std::strerror(EIO);

// Where the file system cannot exchange two folders in one step, the old tree moves aside and the
// new one takes its place. A rename that fails on the way leaves a working application, the old
// one or the new.
TEST(InstallWithoutExchange, AFailedRenameLeavesAWorkingApplication) {
    const struct {
        const char* failing;
        std::string outcome;
        std::string after;  // the folder that holds the application, afterwards
    } cases[] = {
        {"", "installed", new_tree},
        {"1", not_replaced, old_tree},  // the old tree cannot move aside
        {"2", not_replaced, old_tree},  // the new tree cannot move in: the old one goes back
        {"3", "installed", new_tree},   // the old tree cannot take the new one's former name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        test_support::TempDir dir;

        auto run = install_without_exchange(dir.path(), c.failing);

        EXPECT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.status == 0 ? "installed" : run.output, c.outcome);
        EXPECT_EQ(test_support::snapshot(dir.path() / "opt"), c.after);
    }
}

// Where neither the new tree moves in nor the old one back, the old one stays where it was moved,
// and the failure says where that is: nothing else would tell that the application is gone.
TEST(InstallWithoutExchange, AnApplicationThatCannotBePutBackIsKeptAndNamed) {
    test_support::TempDir dir;

    auto run = install_without_exchange(dir.path(), "2,3");

    const std::string named =
        not_replaced + "; the old application could not be put back and lies in `";
    ASSERT_TRUE(run.exited && run.status == 1) << run.output;
    ASSERT_TRUE(run.output.starts_with(named) && run.output.ends_with("`")) << run.output;
    const fs::path aside = run.output.substr(named.size(), run.output.size() - named.size() - 1);
    EXPECT_EQ(aside.parent_path(), dir.path() / "opt");
    // The old tree, byte for byte, under the name it was moved to, and nothing else.
    std::string kept = old_tree;
    const std::string app_name = "ambrel-launcher";
    for (std::size_t at = 0; at != std::string::npos;) {
        if (kept.compare(at, app_name.size(), app_name) == 0) {
            kept.replace(at, app_name.size(), aside.filename().string());
        }
        at = kept.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    EXPECT_EQ(test_support::snapshot(dir.path() / "opt"), kept);
}

}  // namespace
}  // namespace platform::updater
