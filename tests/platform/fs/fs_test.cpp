/*
 * Tests the platform file layer. It covers display_path escaping, status and link_status as typed
 * results with a missing flag, and refusal of any path containing a NUL byte by every operation.
 * It also covers folder and tree removal that never follows links out of the tree, resolve,
 * chunked reading through InputFile, and sharing an OutputFile. Most tests use the FileLayer
 * fixture, a temporary tree holding a file, a folder and three links, and check both the result
 * and that nothing else changed. Errors carry the system's text, and for several calls also
 * whether nothing exists at the path.
 */
#include "platform/fs/fs.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

// Only bytes below 0x20 and the byte 0x7f become \xNN with lowercase hex. Bytes above 0x7f,
// invalid UTF-8 included, and a literal backslash sequence pass through unchanged. So an escaped
// NUL and the typed text \x00 look the same.
TEST(DisplayPath, ShowsControlBytesEscapedAndEveryOtherByteAsItIs) {
    const struct {
        std::string path, shown;
    } cases[] = {
        {"mods/a.jar", "mods/a.jar"},
        {std::string("mods/a\0b.jar", 12), "mods/a\\x00b.jar"},
        {std::string("\0", 1), "\\x00"},
        {"a\nb\tc\rd\x1b[0m\x1f", "a\\x0ab\\x09c\\x0dd\\x1b[0m\\x1f"},
        {"del\x7f", "del\\x7f"},
        // Not UTF-8, or UTF-8 beyond ASCII: left for whoever shows the text to deal with.
        {"caf\xe9/\xff", "caf\xe9/\xff"},
        {"Größe/ä.jar", "Größe/ä.jar"},
        {"a\\x00 b ~", "a\\x00 b ~"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fs::display_path(c.path), c.shown) << c.shown;
    }
}

// A small tree with every kind of thing the file layer tells apart.
class FileLayer : public ::testing::Test {
  protected:
    // The two working links use relative targets, resolved in the fixture folder; dangling points
    // at nothing that exists.
    void SetUp() override {
        test_support::write_text(path("file"), "bytes");
        std::filesystem::create_directories(path("folder"));
        std::filesystem::create_symlink("file", path("link-to-file"));
        std::filesystem::create_symlink("folder", path("link-to-folder"));
        std::filesystem::create_symlink("nowhere", path("dangling"));
    }

    // Building the path through std::string keeps embedded NUL bytes, which a conversion from a C
    // string would cut off.
    std::filesystem::path path(std::string_view relative) const {
        return dir_.path() / std::filesystem::path(std::string(relative));
    }

    test_support::TempDir dir_;
};

// The explicit length of nine keeps the NUL and the .jar after it.
const std::string kNulName("file\0.jar", 9);

TEST_F(FileLayer, StatusFollowsLinksAndLinkStatusStopsAtThem) {
    using platform::fs::FileType;
    const struct {
        std::string name;
        // status follows links, while link_status reports what stands at the path itself. So a
        // dangling link is missing when followed, but is a link at the path.
        std::optional<FileType> followed, at_path;  // nothing: missing
    } cases[] = {
        {"file", FileType::file, FileType::file},
        {"folder", FileType::directory, FileType::directory},
        {"link-to-file", FileType::file, FileType::link},
        {"link-to-folder", FileType::directory, FileType::link},
        {"dangling", std::nullopt, FileType::link},
        {"absent", std::nullopt, std::nullopt},
        // A file where a folder of the path belongs: nothing can be there.
        {"file/below", std::nullopt, std::nullopt},
    };
    // Each case checks both calls. An expected type must match, and an expected absence must carry
    // the missing flag, including the file/below case where a file stands in a folder's place.
    for (const auto& c : cases) {
        const auto followed = platform::fs::status(path(c.name));
        const auto at_path = platform::fs::link_status(path(c.name));
        for (const auto& [found, expected] :
             {std::pair{followed, c.followed}, {at_path, c.at_path}}) {
            if (expected) {
                ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().text;
                EXPECT_EQ(*found, *expected) << c.name;
            } else {
                ASSERT_FALSE(found.has_value()) << c.name;
                EXPECT_TRUE(found.error().missing) << c.name;
            }
        }
    }
}

TEST_F(FileLayer, EveryOperationRefusesAPathWithANulByteAndTouchesNothing) {
    // Cut at the NUL byte, the path would name the existing "file".
    const auto cut = path(kNulName);
    const std::string text = platform::fs::nul_in_path_text;
    for (const auto& found : {platform::fs::status(cut), platform::fs::link_status(cut)}) {
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().text, text);
        EXPECT_FALSE(found.error().missing);
    }
    const auto opened = platform::fs::InputFile::open(cut);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text, text);
    EXPECT_FALSE(opened.error().missing);
    // read_file, resolve and remove_all report a bare text; the other calls report a record with
    // text and missing.
    EXPECT_EQ(platform::fs::read_file(cut).error(), text);
    EXPECT_EQ(platform::fs::resolve(cut).error(), text);
    EXPECT_EQ(platform::fs::remove_file(cut).error().text, text);
    EXPECT_EQ(platform::fs::remove_directory(path(std::string("folder\0x", 8))).error().text, text);
    EXPECT_EQ(platform::fs::remove_all(path(std::string("folder\0x", 8))).error(), text);
    EXPECT_EQ(platform::fs::remove_all_forced(path(std::string("folder\0x", 8))).error().text,
              text);
    // The file that the cut path would have named keeps its bytes, and the folder still exists.
    EXPECT_EQ(test_support::read_text(path("file")), "bytes");
    EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
}

// Only nothing at the path counts as missing. A file, a file used as a path component, or a
// non-empty folder each fail with their own text and missing false.
TEST_F(FileLayer, RemoveDirectoryCountsOnlyNothingAtThePathAsMissing) {
    test_support::write_text(path("full/inside"), "x");
    const struct {
        std::string name, text;
        bool missing;
    } cases[] = {
        {"absent", "No such file or directory", true},
        {"file", "Not a directory", false},
        {"file/below", "Not a directory", false},
        {"full", "Directory not empty", false},
    };
    for (const auto& c : cases) {
        const auto removed = platform::fs::remove_directory(path(c.name));
        ASSERT_FALSE(removed.has_value()) << c.name;
        EXPECT_EQ(removed.error().text, c.text) << c.name;
        EXPECT_EQ(removed.error().missing, c.missing) << c.name;
    }
    // An empty folder is removed, and the file beside it stays.
    EXPECT_TRUE(platform::fs::remove_directory(path("folder")).has_value());
    EXPECT_FALSE(std::filesystem::exists(path("folder")));
    EXPECT_TRUE(std::filesystem::exists(path("file")));
}

TEST_F(FileLayer, RemoveAllTakesTheTreeAndNotWhatALinkInItPointsTo) {
    test_support::write_text(path("tree/a/b/deep"), "x");
    // An absolute link inside the tree points at folder. Removal deletes the link itself and
    // leaves folder/kept.
    std::filesystem::create_symlink(path("folder"), path("tree/a/out"));
    test_support::write_text(path("folder/kept"), "kept");
    ASSERT_TRUE(platform::fs::remove_all(path("tree")).has_value());
    EXPECT_FALSE(std::filesystem::exists(path("tree")));
    EXPECT_EQ(test_support::read_text(path("folder/kept")), "kept");
    // A second call on the tree that is now absent succeeds.
    EXPECT_TRUE(platform::fs::remove_all(path("tree")).has_value()) << "nothing there is no error";
}

// Whether a folder without write permission is removed shows only for an ordinary user (the
// runtime tests run it as one); here: what the removal opens up is its own tree, never a folder a
// link points to, whether the link is in the tree or is the path itself, trailing separators or
// not.
TEST_F(FileLayer, ForcedRemovalLeavesTheModesOfWhatLinksPointTo) {
    namespace fs = std::filesystem;
    // The locked folder is made read-only and the deep one gets no permissions at all, so forced
    // removal must change modes inside its own tree. outside is made read-only to show whether its
    // mode is touched.
    test_support::write_text(path("tree/locked/deep/file"), "x");
    test_support::write_text(path("folder/inside"), "x");
    test_support::write_text(path("outside/kept"), "kept");
    fs::create_symlink(path("outside"), path("tree/locked/out"));
    // Three links to outside, later given with zero, one and two trailing slashes.
    for (const char* link : {"link", "link-slash", "link-slashes"}) {
        fs::create_symlink(path("outside"), path(link));
    }
    fs::permissions(path("outside"), fs::perms(0555));
    fs::permissions(path("tree/locked/deep"), fs::perms(0));
    fs::permissions(path("tree/locked"), fs::perms(0555));
    const struct {
        std::string given, gone;
    } removals[] = {
        {"tree", "tree"},
        {"link", "link"},
        {"link-slash/", "link-slash"},
        {"link-slashes//", "link-slashes"},
        {"folder/", "folder"},
    };

    // After each removal, outside keeps mode 0555 and its file. So a link path with trailing
    // slashes removes the link and does not open its target.
    for (const auto& r : removals) {
        const auto removed = platform::fs::remove_all_forced(path(r.given));
        ASSERT_TRUE(removed.has_value()) << r.given << ": " << removed.error().text;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path(r.gone)))) << r.given;
        EXPECT_EQ(fs::status(path("outside")).permissions(), fs::perms(0555)) << r.given;
        EXPECT_EQ(test_support::read_text(path("outside/kept")), "kept") << r.given;
    }
    // Write permission is restored so the temporary folder can be deleted afterwards.
    fs::permissions(path("outside"), fs::perms(0755));
}

// "." or ".." at the end reaches a folder through what stands before it: through a link, into
// the folder it points to; with "..", into the folder that holds the path and its siblings.
TEST_F(FileLayer, ForcedRemovalRefusesAPathEndingInDotsAndTouchesNothing) {
    namespace fs = std::filesystem;
    test_support::write_text(path("outside/kept"), "kept");
    test_support::write_text(path("folder/inside"), "inside");
    fs::create_symlink(path("outside"), path("link"));
    // Each refused path reaches a folder only through a link or a parent step. The error carries
    // the whole given path, and every file and link in the fixture remains.
    for (const char* given :
         {"link/.", "link/..", "link/./", "link/..//", "folder/.", "folder/..", "outside/.."}) {
        const auto removed = platform::fs::remove_all_forced(path(given));
        ASSERT_FALSE(removed.has_value()) << given;
        EXPECT_EQ(removed.error().path, path(given)) << given;
        EXPECT_EQ(removed.error().text, "refusing to remove a path whose last component is . or ..")
            << given;
        EXPECT_EQ(fs::read_symlink(path("link")), path("outside")) << given;
        EXPECT_EQ(test_support::read_text(path("outside/kept")), "kept") << given;
        EXPECT_EQ(test_support::read_text(path("folder/inside")), "inside") << given;
        EXPECT_EQ(test_support::read_text(path("file")), "bytes") << given;
        EXPECT_TRUE(fs::is_symlink(path("dangling"))) << given;
    }
}

TEST_F(FileLayer, ResolveGivesTheRealPathOrTheSystemText) {
    const auto real = std::filesystem::canonical(dir_.path());
    // resolve follows both links and applies .., and it is compared with the canonical root
    // because the temporary folder may itself lie below a link.
    const auto through_link = platform::fs::resolve(path("link-to-folder/../link-to-file"));
    ASSERT_TRUE(through_link.has_value()) << through_link.error();
    EXPECT_EQ(*through_link, real / "file");
    // A dangling link and a file used as a folder fail with the system's own text.
    EXPECT_EQ(platform::fs::resolve(path("dangling")).error(), "No such file or directory");
    EXPECT_EQ(platform::fs::resolve(path("file/below")).error(), "Not a directory");
}

TEST_F(FileLayer, InputFileReadsInPiecesAndTellsAFolderFromAFile) {
    // 100000 bytes is far more than one 4096-byte piece, so the loop runs many reads and ends when
    // a read returns zero or fails.
    const std::string content(100'000, 'z');
    test_support::write_text(path("big"), content);
    auto file = platform::fs::InputFile::open(path("big"));
    ASSERT_TRUE(file.has_value()) << file.error().text;
    // status on the open handle reports the type and the byte size.
    const auto status = file->status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->type, platform::fs::FileType::file);
    EXPECT_EQ(status->size, content.size());
    std::string read;
    std::uint8_t piece[4096];
    for (auto n = file->read(piece); n && *n > 0; n = file->read(piece)) {
        read.append(reinterpret_cast<const char*>(piece), *n);
    }
    EXPECT_EQ(read, content);

    // Opening a folder succeeds; only reading from it fails, with the system text.
    auto folder = platform::fs::InputFile::open(path("folder"));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->status()->type, platform::fs::FileType::directory);
    EXPECT_EQ(folder->read(piece).error(), "Is a directory");
    EXPECT_EQ(platform::fs::read_file(path("folder")).error(), "Is a directory");

    // Both a plain absent name and a path through a file count as missing.
    for (const char* absent : {"absent", "file/below"}) {
        const auto opened = platform::fs::InputFile::open(path(absent));
        ASSERT_FALSE(opened.has_value()) << absent;
        EXPECT_TRUE(opened.error().missing) << absent;
    }
}

// A failing fcntl counts as the flag not being set.
bool closed_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST_F(FileLayer, ASharedOutputFileWritesInOrderAndOutlivesTheFirst) {
    test_support::write_text(path("log"), "old content that is emptied");
    // create empties an existing file rather than appending to it.
    auto first = platform::fs::OutputFile::create(path("log"));
    ASSERT_TRUE(first.has_value()) << first.error();
    // share gives a second, distinct descriptor. Both lie above the standard streams and are
    // closed on exec.
    auto second = first->share();
    ASSERT_TRUE(second.has_value()) << second.error();
    for (const int fd : {first->descriptor(), second->descriptor()}) {
        EXPECT_GT(fd, 2);
        EXPECT_TRUE(closed_on_exec(fd)) << fd;
    }
    EXPECT_NE(first->descriptor(), second->descriptor());
    // Writes through either descriptor appear in call order without overwriting each other, and
    // the second descriptor still works after the first is closed.
    ASSERT_TRUE(first->write(platform::as_bytes("one ")).has_value());
    ASSERT_TRUE(second->write(platform::as_bytes("two ")).has_value());
    ASSERT_TRUE(first->write(platform::as_bytes("three ")).has_value());
    ASSERT_TRUE(first->close().has_value());
    ASSERT_TRUE(second->write(platform::as_bytes("four")).has_value());
    ASSERT_TRUE(second->close().has_value());
    EXPECT_EQ(test_support::read_text(path("log")), "one two three four");
}

}  // namespace
