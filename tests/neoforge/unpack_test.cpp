/*
 * Tests for neoforge::unpack, which extracts a runtime archive into a target directory. The
 * fixture places an "outside" directory beside the target, holding a file and a subdirectory with
 * known permissions. Each escape case builds tar entries that try to reach it through parent
 * components, symbolic links, hard links, overlong paths or special files. The test compares a
 * snapshot of the temporary tree, with the target left out, taken before and after unpacking. The
 * remaining tests cover absolute paths, links kept inside the target, permission and time
 * handling, overwriting, and failure removing the whole target.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.hpp"
#include "neoforge/neoforge.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;
using namespace neoforge_test;

constexpr const char* kUnpackFailed = "Java konnte nicht entpackt werden: ";

// The result of lstat is not checked; the struct starts zero-initialized.
struct stat lstat_of(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// Everything about a tree that an escaping entry could change: kind, permissions, time, link
// count, content or link target of every node.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> nodes;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // The target is expected to change, so it and everything below it are left out of the
        // snapshot, and disable_recursion_pending stops the iterator from descending into it.
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const struct stat status = lstat_of(it->path());
        std::ostringstream node;
        // The link count is included so that a hard link made to an outside file shows up as a
        // change even though its content stays the same.
        node << std::oct << status.st_mode << std::dec << ' ' << status.st_mtim.tv_sec << ' '
             << status.st_nlink << ' ';
        if (S_ISREG(status.st_mode)) node << read_text(it->path());
        if (S_ISLNK(status.st_mode)) node << fs::read_symlink(it->path()).string();
        // Keys are relative to the root, so the two snapshots compare node by node.
        nodes[it->path().lexically_relative(root).string()] = node.str();
    }
    return nodes;
}

// How the builder's entries read back: a hostile name must survive into the archive.
std::vector<std::string> names_of(const std::vector<TarEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        std::string name = entry.path;
        // Directories get a trailing slash, symlinks " -> target" and hard links " => target", so
        // the result can be compared directly with listing(archive).
        if (entry.kind == TarEntry::Kind::directory && !name.ends_with('/')) name += '/';
        if (entry.kind == TarEntry::Kind::symlink) name += " -> " + entry.link;
        if (entry.kind == TarEntry::Kind::hardlink) name += " => " + entry.link;
        names.push_back(name);
    }
    return names;
}

class UnpackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both the outside directory and the target sit inside the same temporary directory; the
        // target itself is not created here.
        outside_ = temp_.path() / "outside";
        write_text(outside_ / "secret", "keep");
        // The modes set below differ from the 0700 that hostile directory entries ask for, so any
        // chmod that reaches outside changes the snapshot.
        fs::create_directories(outside_ / "dir");
        ::chmod((outside_ / "secret").c_str(), 0600);
        ::chmod((outside_ / "dir").c_str(), 0755);
        target_ = temp_.path() / "java";
    }

    test_support::TempDir temp_;
    fs::path outside_;
    fs::path target_;
};

// Entries that try to leave the target, each followed by an ordinary one that must still land.
struct EscapeCase {
    std::string name;
    std::function<std::vector<TarEntry>(const fs::path& outside)> entries;
    // Paths that must not exist after unpacking, because their entries have to be dropped.
    std::vector<std::string> absent;  // below the target
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const EscapeCase& escape, std::ostream* out) {
    *out << escape.name;
}

// A link to outside at the end of directories nested deeper than one path can name, so that
// the way down to it can only be looked at step by step.
std::vector<TarEntry> link_below_a_long_path(const fs::path& outside) {
    std::vector<TarEntry> entries;
    std::string deep = "jdk";
    // Adds 201-character components until the whole path is longer than PATH_MAX; with a PATH_MAX
    // of 4096, that takes 21 steps and reaches 3 + 21 * 201 = 4224 characters.
    while (deep.size() <= PATH_MAX) {
        deep += '/' + std::string(200, 'd');
        entries.push_back(directory(deep));
    }
    entries.push_back(symbolic_link(deep + "/out", outside.string()));
    entries.push_back(file(deep + "/out/planted", "x"));
    entries.push_back(file(deep + "/out/secret", "overwritten"));
    // A 0700 directory entry would change the mode of outside/dir if it were applied through the
    // link.
    entries.push_back(directory(deep + "/out/dir", 0700));
    return entries;
}

class UnpackEscapeTest : public UnpackTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(UnpackEscapeTest, WritesNothingOutsideTheTargetAndGoesOn) {
    auto entries = GetParam().entries(outside_);
    // The ordinary file comes after the hostile entries, so the unpack has to skip them and carry
    // on rather than stop.
    entries.push_back(file("jdk/bin/java", "#!/bin/sh\n", 0755));
    const auto archive = tar(entries);
    // Makes sure the builder kept the hostile names, so the test really feeds them to unpack.
    ASSERT_EQ(listing(archive), names_of(entries));
    const auto before = snapshot(temp_.path(), target_);

    auto unpacked = neoforge::unpack(archive, target_);

    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    // The tree outside the target must be unchanged in kind, mode, time, link count and content.
    EXPECT_EQ(snapshot(temp_.path(), target_), before);
    EXPECT_EQ(read_text(target_ / "jdk/bin/java"), "#!/bin/sh\n");
    for (const auto& path : GetParam().absent) {
        EXPECT_EQ(fs::symlink_status(target_ / path).type(), fs::file_type::not_found) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnpackEscapeTest,
    ::testing::Values(EscapeCase{"ParentComponents",
                                 [](const fs::path&) {
                                     // Each entry climbs out of the target with "..", either
                                     // directly or after a harmless "jdk/" component.
                                     return std::vector{file("../outside/secret", "overwritten"),
                                                        file("../planted", "x"),
                                                        file("jdk/../../outside/dir/planted", "x"),
                                                        directory("../outside/dir", 0700)};
                                 },
                                 {}},
                      EscapeCase{"SymlinkToOutsideDirectory",
                                 [](const fs::path& outside) {
                                     // "jdk/out" is repeated as a directory so that a chmod
                                     // through the existing link would show; "jdk/up" is relative,
                                     // and from target/jdk two levels up reach the temporary
                                     // directory.
                                     return std::vector{
                                         symbolic_link("jdk/out", outside.string()),
                                         file("jdk/out/planted", "x"),
                                         file("jdk/out/secret", "overwritten"),
                                         directory("jdk/out/dir", 0700),
                                         directory("jdk/out", 0700),
                                         symbolic_link("jdk/up", "../../outside"),
                                         file("jdk/up/dir/planted", "x"),
                                     };
                                 },
                                 {}},
                      EscapeCase{"SymlinkChainThroughTheTarget",
                                 [](const fs::path&) {
                                     // "self" stays inside; "self/parent" is the target's parent.
                                     return std::vector{
                                         symbolic_link("self", "."),
                                         symbolic_link("self/parent", ".."),
                                         file("self/parent/outside/planted", "x"),
                                         file("parent/outside/secret", "overwritten")};
                                 },
                                 {}},
                      EscapeCase{"SymlinkBelowAPathLongerThanPathMax", link_below_a_long_path, {}},
                      EscapeCase{"DirectoryReplacedByALinkToOutside",
                                 [](const fs::path& outside) {
                                     // The directory is written first and then replaced by a link
                                     // of the same name, so later steps must not follow what now
                                     // stands there.
                                     return std::vector{directory("jdk/late", 0700, 1'500'000'000),
                                                        symbolic_link("jdk/late", outside / "dir")};
                                 },
                                 {}},
                      EscapeCase{"HardLinksToOutside",
                                 [](const fs::path&) {
                                     // The second hard link reaches outside through a symlink
                                     // inside the target; both links are listed as absent.
                                     return std::vector{
                                         hard_link("jdk/secret", "../outside/secret"),
                                         symbolic_link("jdk/out", "../../outside"),
                                         hard_link("jdk/secret2", "jdk/out/secret")};
                                 },
                                 {"jdk/secret", "jdk/secret2"}},
                      EscapeCase{"DevicesAndFifos",
                                 [](const fs::path&) {
                                     // Neither a fifo nor a character device may be created.
                                     return std::vector{
                                         special(TarEntry::Kind::fifo, "jdk/pipe"),
                                         special(TarEntry::Kind::char_device, "jdk/null")};
                                 },
                                 {"jdk/pipe", "jdk/null"}}),
    [](const auto& info) { return info.param.name; });

// The leading slash is dropped, so an absolute name lands at the same path below the target.
TEST_F(UnpackTest, AbsolutePathsLandBelowTheTarget) {
    const std::string absolute = (outside_ / "secret").string();
    const std::vector entries{file(absolute, "overwritten"), file("/jdk/bin/java", "java")};
    const auto archive = tar(entries);
    ASSERT_EQ(listing(archive), names_of(entries));

    auto unpacked = neoforge::unpack(archive, target_);

    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(read_text(outside_ / "secret"), "keep");
    EXPECT_EQ(read_text(target_ / absolute.substr(1)), "overwritten");
    EXPECT_EQ(read_text(target_ / "jdk/bin/java"), "java");
}

TEST_F(UnpackTest, HardLinksInsideTheTargetAreKept) {
    auto unpacked = neoforge::unpack(
        tar({file("jdk/lib/a", "shared"), hard_link("jdk/lib/b", "jdk/lib/a")}), target_);

    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(read_text(target_ / "jdk/lib/b"), "shared");
    // Equal inode numbers show that b is a real hard link to a, not a copy.
    EXPECT_EQ(lstat_of(target_ / "jdk/lib/a").st_ino, lstat_of(target_ / "jdk/lib/b").st_ino);
}

// Some links are written before the files they point to, so their targets cannot be checked at the
// moment they are created.
TEST_F(UnpackTest, SymbolicLinksInsideTheRuntimeAreKept) {
    // Laid out as Adoptium's runtimes are: links between the legal notices, some written before
    // what they point to, and the macOS bundle's link into its home.
    const std::string top = "jdk-21.0.4+7-jre/Contents/";
    auto unpacked = neoforge::unpack(
        tar({directory(top + "Home/legal/java.xml"),
             symbolic_link(top + "Home/legal/java.xml/LICENSE", "../java.base/LICENSE"),
             file(top + "Home/legal/java.base/LICENSE", "GPLv2"),
             file(top + "Home/lib/libjli.dylib", "jli"), directory(top + "MacOS"),
             symbolic_link(top + "MacOS/libjli.dylib", "../Home/lib/libjli.dylib"),
             file(top + "Home/bin/java", "#!/bin/sh\n", 0755)}),
        target_);

    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    const fs::path contents = target_ / top;
    EXPECT_EQ(fs::read_symlink(contents / "Home/legal/java.xml/LICENSE"), "../java.base/LICENSE");
    EXPECT_EQ(read_text(contents / "Home/legal/java.xml/LICENSE"), "GPLv2");
    EXPECT_EQ(fs::read_symlink(contents / "MacOS/libjli.dylib"), "../Home/lib/libjli.dylib");
    EXPECT_EQ(read_text(contents / "MacOS/libjli.dylib"), "jli");
    // unpacked_java has to find the java binary under the bundle's Contents/Home.
    EXPECT_EQ(neoforge::unpacked_java(target_), contents / "Home/bin/java");
}

TEST_F(UnpackTest, KeepsPermissionBitsWithoutSpecialBitsAndTimes) {
    // With umask 022, the 0666 file is still expected to come out as 0666, so modes are set
    // explicitly rather than filtered through the mask; the old mask is restored afterwards.
    const mode_t old_mask = ::umask(022);
    auto unpacked = neoforge::unpack(tar({
                                         directory("jdk", 0755, 1'500'000'000),
                                         file("jdk/bin/java", "#!/bin/sh\n", 04755, 1'500'000'100),
                                         file("jdk/lib/shared", "s", 0666, 1'500'000'200),
                                         file("jdk/lib/private", "p", 0600),
                                         directory("jdk/tmp", 03777, 1'500'000'300),
                                         // Folders always give their owner full access.
                                         directory("jdk/legal", 0555, 1'500'000'400),
                                         directory("jdk/conf", 0050, 1'500'000'500),
                                     }),
                                     target_);
    ::umask(old_mask);

    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    struct Expected {
        const char* path;
        mode_t mode;
        time_t mtime;
    };
    // Setuid, setgid and sticky bits are dropped (04755 becomes 0755, 03777 becomes 0777), and
    // directories gain owner rwx (0555 becomes 0755, 0050 becomes 0750); jdk/lib/private is built
    // without an explicit time.
    for (const auto& [path, mode, mtime] :
         {Expected{"jdk/bin/java", 0755, 1'500'000'100},
          Expected{"jdk/lib/shared", 0666, 1'500'000'200},
          Expected{"jdk/lib/private", 0600, 1'600'000'000},
          Expected{"jdk/tmp", 0777, 1'500'000'300}, Expected{"jdk/legal", 0755, 1'500'000'400},
          Expected{"jdk/conf", 0750, 1'500'000'500}}) {
        const struct stat status = lstat_of(target_ / path);
        EXPECT_EQ(status.st_mode & 07777, mode) << path;
        EXPECT_EQ(status.st_mtim.tv_sec, mtime) << path;
    }
}

// The existing symlink at jdk/release points outside; the unpack must replace the link instead of
// writing through it, while files the archive does not name stay as they are.
TEST_F(UnpackTest, OverwritesExistingFilesAndLeavesOthers) {
    write_text(target_ / "jdk/bin/java", "old");
    write_text(target_ / "foreign", "left by someone");
    fs::create_symlink(outside_ / "secret", target_ / "jdk/release");

    auto unpacked =
        neoforge::unpack(tar({file("jdk/bin/java", "new"), file("jdk/release", "21")}), target_);

    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(read_text(target_ / "jdk/bin/java"), "new");
    EXPECT_EQ(read_text(target_ / "foreign"), "left by someone");
    EXPECT_EQ(read_text(target_ / "jdk/release"), "21");
    EXPECT_EQ(read_text(outside_ / "secret"), "keep");
}

TEST_F(UnpackTest, FailureDeletesTheTargetWithEverythingInIt) {
    // Content that does not compress, so that a cut falls into it.
    std::string noise(64 * 1024, '\0');
    // A linear congruential sequence whose top byte fills each character, so the data stays about
    // as large after gzip and the half cut lands inside compressed content.
    std::uint32_t state = 1;
    for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const auto valid = tar({file("jdk/bin/java", noise)});
    const auto plain = tar({file("jdk/bin/java", "java")}, Compression::none);
    const std::string not_an_archive = "<html>Service unavailable</html>";
    struct Case {
        const char* name;
        platform::Bytes bytes;
    };
    // An uncompressed tar is expected to fail too, so unpack accepts gzip input only.
    for (const auto& [name, bytes] :
         {Case{"plain tar", plain},
          Case{"no archive", platform::Bytes(not_an_archive.begin(), not_an_archive.end())},
          Case{"empty", {}},
          Case{"cut gzip", platform::Bytes(valid.begin(), valid.begin() + valid.size() / 2)}}) {
        // Each case puts back an earlier runtime, so the check below shows that failure removes
        // the whole target and not just what this unpack wrote.
        write_text(target_ / "jdk-17/bin/java", "an earlier runtime");

        auto unpacked = neoforge::unpack(bytes, target_);

        ASSERT_FALSE(unpacked.has_value()) << name;
        EXPECT_TRUE(unpacked.error().starts_with(kUnpackFailed)) << unpacked.error();
        // Requires some detail after the fixed prefix.
        EXPECT_GT(unpacked.error().size(), std::string_view(kUnpackFailed).size()) << name;
        EXPECT_FALSE(fs::exists(target_)) << name;
    }
}

// A non-empty directory cannot be replaced by a file, so writing that entry fails and the whole
// target is removed.
TEST_F(UnpackTest, AFileThatCannotBeWrittenFailsTheUnpack) {
    // A directory with contents stands where the archive puts a file.
    write_text(target_ / "jdk/bin/java/keep", "x");

    auto unpacked = neoforge::unpack(tar({file("jdk/bin/java", "java")}), target_);

    ASSERT_FALSE(unpacked.has_value());
    EXPECT_TRUE(unpacked.error().starts_with(kUnpackFailed)) << unpacked.error();
    EXPECT_FALSE(fs::exists(target_));
}

}  // namespace
