// The build-time generator of embedded sources stops the build where a file it reads or writes
// fails, rather than embedding an empty asset or leaving a generated source cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/as_player.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Embed, AnAssetThatCannotBeReadFailsTheRun) {
    test_support::TempDir temp;
    test_support::write_text(temp.path() / "page/index.html", "<p>");
    test_support::write_text(temp.path() / "page/secret.css", "p {}");
    ::chmod((temp.path() / "page/secret.css").c_str(), 0);

    auto run = test_support::run_as_player(
        AMBREL_EMBED_PROGRAM,
        {"assets", (temp.path() / "page").string(), (temp.path() / "out.cpp").string(), "page"},
        temp.path());

    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
}

TEST(Embed, AGeneratedSourceThatCannotBeWrittenWholeFailsTheRun) {
    test_support::TempDir temp;
    const fs::path disk_root = temp.path() / "disk";
    fs::create_directories(disk_root);
    auto disk = test_support::SmallDisk::mount(disk_root, 4096);
    if (!disk) GTEST_SKIP() << "no file system of its own can be mounted here";
    test_support::write_text(disk->outside(disk_root / "filler"), std::string(4096, 'x'));
    // A short script: its generated source fits in the stream's buffer, so only the close would
    // find that the disk is full.
    test_support::write_text(temp.path() / "bridge.js", "window.ok = 1;\n");

    auto run = disk->run(AMBREL_EMBED_PROGRAM,
                         {"script", (temp.path() / "bridge.js").string(),
                          (disk_root / "bridge_script.cpp").string()},
                         temp.path());

    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
}

}  // namespace
