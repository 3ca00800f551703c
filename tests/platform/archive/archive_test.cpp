// The extraction's own guard, under a `place` that checks nothing: whatever the caller lets
// through, nothing is written through a symbolic link, however deep the link lies.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/archive/archive.hpp"
#include "platform/updater/test_release.hpp"
#include "support/program_run.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace platform::archive {
namespace {

namespace fs = std::filesystem;
using test_support::ArchiveEntry;
using test_support::make_archive;
using test_support::random_bytes;

// Removes `name` in the directory `parent` with everything in it, one directory at a time, so
// that trees deeper than one path can name go too.
void remove_below(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    for (const auto& child : names) remove_below(fd, child.c_str());
    ::closedir(dir);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Every entry goes where its path says below `root`, unchecked.
Place anywhere_below(const fs::path& root) {
    return [root](archive_entry* entry) -> std::expected<Entry, std::string> {
        archive_entry_copy_pathname(entry, (root / archive_entry_pathname(entry)).c_str());
        if (const char* link = archive_entry_hardlink(entry)) {
            archive_entry_copy_hardlink(entry, (root / link).c_str());
        }
        return Entry::write;
    };
}

class ExtractThroughLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::write_file(outside_ / "secret", "keep", 0600);
        fs::create_directories(root_);
    }
    void TearDown() override { remove_below(AT_FDCWD, root_.c_str()); }

    test_support::TempDir temp_;
    fs::path outside_ = temp_.path() / "outside";
    fs::path root_ = temp_.path() / "root";
};

TEST_F(ExtractThroughLinks, FailsAndLeavesTheOutsideAlone) {
    // Directories nested deeper than one path can name, so that the link at their end can only
    // be seen by looking directory by directory.
    std::vector<ArchiveEntry> deep;
    std::string path = "deep";
    while (path.size() <= PATH_MAX) {
        path += '/' + std::string(200, 'd');
        deep.push_back({path + "/", "", AE_IFDIR, 0755});
    }
    deep.push_back({path + "/out", "", AE_IFLNK, 0777, outside_.string()});
    deep.push_back({path + "/out/planted", "x"});

    const struct {
        const char* what;
        std::vector<ArchiveEntry> entries;
    } cases[] = {
        {"file below a link",
         {{"out", "", AE_IFLNK, 0777, outside_.string()}, {"out/planted", "x"}}},
        {"directory below a link",
         {{"out", "", AE_IFLNK, 0777, outside_.string()}, {"out/dir/", "", AE_IFDIR, 0700}}},
        {"hard link to a file below a link",
         {{"out", "", AE_IFLNK, 0777, outside_.string()},
          {"secret", "", AE_IFREG, 0644, "out/secret", true}}},
        {"file below a link beyond the longest path", deep},
    };
    const std::string before = test_support::snapshot(outside_);
    for (const auto& c : cases) {
        auto extracted = extract_gzip_tar(as_bytes(make_archive(c.entries)), anywhere_below(root_));

        EXPECT_FALSE(extracted) << c.what;
        EXPECT_EQ(test_support::snapshot(outside_), before) << c.what;
        EXPECT_EQ(fs::hard_link_count(outside_ / "secret"), 1u) << c.what;
        remove_below(AT_FDCWD, root_.c_str());
        fs::create_directories(root_);
    }
}

TEST_F(ExtractThroughLinks, ADirectoryReplacesALinkAtItsName) {
    const auto permissions = fs::status(outside_).permissions();
    auto extracted = extract_gzip_tar(as_bytes(make_archive({{"out", "", AE_IFLNK, 0777, outside_},
                                                             {"out/", "", AE_IFDIR, 0700},
                                                             {"out/planted", "x"}})),
                                      anywhere_below(root_));

    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(fs::symlink_status(root_ / "out").type(), fs::file_type::directory);
    EXPECT_EQ(test_support::read_text(root_ / "out/planted"), "x");
    EXPECT_FALSE(fs::exists(outside_ / "planted"));
    EXPECT_EQ(fs::status(outside_).permissions(), permissions);
}

// A hard link to itself names nothing that could be made; it is passed over and the rest of the
// archive comes.
TEST(Extract, PassesOverAHardLinkToItself) {
    test_support::TempDir temp;
    auto extracted = extract_gzip_tar(
        as_bytes(make_archive({{"a", "x"}, {"a", "", AE_IFREG, 0644, "a", true}, {"b", "y"}})),
        anywhere_below(temp.path()));

    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(test_support::files_below(temp.path()),
              (std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}}));
}

// GNU tar's incremental format gives every folder entry the folder's listing as its data. Only a
// file has somewhere for data to go; a folder's is passed over, as tar itself does.
TEST(Extract, AnArchiveWhoseFolderEntriesCarryDataUnpacksAsTarDoes) {
    test_support::TempDir temp;
    const fs::path source = temp.path() / "source";
    test_support::write_file(source / "jdk/bin/java", "#!/bin/sh\n", 0755);
    test_support::write_file(source / "jdk/lib/modules", random_bytes(70000), 0644);
    test_support::write_file(source / "jdk/legal/notice", "notice", 0444);
    fs::create_directories(source / "jdk/empty");
    fs::create_symlink("../bin/java", source / "jdk/lib/java");
    fs::permissions(source / "jdk/legal", fs::perms(0555));
    const fs::path archive = temp.path() / "jdk.tar.gz";
    const auto made =
        test_support::run_program("/bin/tar",
                                  {"--listed-incremental=" + (temp.path() / "snapshot").string(),
                                   "-czf", archive.string(), "jdk"},
                                  source);
    ASSERT_TRUE(made.exited && made.status == 0) << "GNU tar could not make the archive";
    const fs::path by_tar = temp.path() / "by-tar";
    fs::create_directories(by_tar);
    const auto unpacked = test_support::run_program("/bin/tar", {"-xzf", archive.string()}, by_tar);
    ASSERT_TRUE(unpacked.exited && unpacked.status == 0) << "GNU tar could not unpack it";
    const fs::path ours = temp.path() / "ours";
    fs::create_directories(ours);

    auto extracted =
        extract_gzip_tar(as_bytes(test_support::read_text(archive)), anywhere_below(ours));

    ASSERT_TRUE(extracted) << extracted.error();
    using test_support::Detail;
    EXPECT_EQ(test_support::snapshot(ours, Detail::with_times_and_links),
              test_support::snapshot(by_tar, Detail::with_times_and_links));
    EXPECT_EQ(test_support::read_text(ours / "jdk/lib/modules"), random_bytes(70000));
    for (const fs::path& tree : {source, by_tar, ours}) {
        fs::permissions(tree / "jdk/legal", fs::perms(0755));
    }
}

// A disk that runs full while an entry is written fails the extraction with the system's error,
// whichever entry it is and wherever in it the disk runs full: the extractor itself would only
// warn and give the file its full size with nothing but zeros past that point.
TEST(ExtractOntoAFullDisk, FailsWithTheSystemsError) {
    constexpr std::size_t disk_size = 64 * 1024;
    const struct {
        const char* what;
        std::vector<ArchiveEntry> entries;
    } cases[] = {
        {"the first entry is larger than the disk",
         {{"big", random_bytes(2 * disk_size)}, {"after", "x"}}},
        {"earlier entries fill the disk to its last byte",
         {{"dir/", "", AE_IFDIR, 0755},
          {"dir/first", random_bytes(disk_size / 2)},
          {"dir/second", random_bytes(disk_size / 2)},
          {"dir/third", random_bytes(4096)}}},
        {"the disk runs full in the middle of a file",
         {{"small", random_bytes(4096)}, {"cut", random_bytes(disk_size)}, {"after", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir temp;
        const fs::path root = temp.path() / "disk";
        fs::create_directories(root);
        auto disk = test_support::SmallDisk::mount(root, disk_size);
        if (!disk) GTEST_SKIP() << "no file system of its own can be mounted here";
        const std::string archive = make_archive(c.entries);

        const std::string error = disk->in_child([&] {
            auto extracted = extract_gzip_tar(as_bytes(archive), anywhere_below(root));
            return extracted ? std::string("extracted") : extracted.error();
        });

        EXPECT_EQ(error, std::string("Write failed: ") + std::strerror(ENOSPC));
        EXPECT_FALSE(fs::exists(disk->outside(root / "after")));
    }
}

}  // namespace
}  // namespace platform::archive
