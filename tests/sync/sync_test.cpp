#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "pack/hash.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/document_host.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using file_sync::Progress;
using pack::PackFile;
using PathSet = std::set<std::string>;

std::string sha1(std::string_view text) {
    pack::Hasher hasher(pack::HashAlgo::sha1);
    hasher.update(platform::as_bytes(text));
    return std::move(hasher).finish();
}

// A pack file's body on the host, optionally held back, failing or cut off.
struct FileDocument {
    std::string body;
    int status = 200;
    // Sends the head and half the body, then closes the connection.
    bool cut_off = false;
    // Runs in the server's thread before the answer.
    std::function<void()> before;
};

void serve_file(FileDocument doc, httplib::Response& response) {
    if (doc.before) doc.before();
    response.status = doc.status;
    if (doc.cut_off) {
        test_support::send_half_then_close(response, std::move(doc.body));
        return;
    }
    response.set_content(doc.body, "application/octet-stream");
}

using FileHost = test_support::DocumentHost<FileDocument>;

FileHost::Document answering(int status, std::function<void()> before = {}) {
    FileHost::Document doc;
    doc.status = status;
    doc.before = std::move(before);
    return doc;
}

FileHost::Document cut_off() {
    FileHost::Document doc;
    doc.cut_off = true;
    return doc;
}

class Sync : public ::testing::Test {
  protected:
    // A pack file named "Mod <path>" that the host serves with `body`; the digest is that of
    // `expected` when given, else that of the body.
    PackFile serve(const std::string& path, std::string body,
                   std::optional<std::string_view> expected = std::nullopt,
                   FileHost::Document doc = {}) {
        PackFile file;
        file.path = path;
        file.name = "Mod " + path;
        file.url = *platform::url::parse(host.url("/files/" + path));
        file.hash = {sha1(expected ? *expected : body), pack::HashAlgo::sha1};
        doc.body = std::move(body);
        host.put("/files/" + path, std::move(doc));
        return file;
    }

    // Every download is wanted, and so is every path of `also_wanted`.
    static pack::Plan plan(std::vector<PackFile> downloads, std::vector<std::string> stale = {},
                           PathSet also_wanted = {}) {
        pack::Plan result{std::move(downloads), std::move(stale), std::move(also_wanted)};
        for (const auto& file : result.downloads) result.wanted.insert(file.path);
        return result;
    }

    std::expected<void, std::string> apply(const pack::Plan& plan) {
        file_sync::ProgressCallback progress = [this](const Progress& event) {
            {
                std::lock_guard lock(events_mutex);
                events.push_back(event);
            }
            event_seen.notify_all();
        };
        return platform::runtime::block_on(
            file_sync::apply(client, game, plan, installed, std::move(progress)));
    }

    std::vector<Progress> progress_events() {
        std::lock_guard lock(events_mutex);
        return events;
    }

    void write(const std::string& path, std::string_view content) {
        fs::create_directories((game / path).parent_path());
        std::ofstream(game / path, std::ios::binary) << content;
    }

    std::optional<std::string> read(const std::string& path) {
        if (!fs::is_regular_file(game / path)) return std::nullopt;
        std::ifstream in(game / path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Every ".part" file left anywhere in the game directory.
    std::vector<std::string> part_files() {
        std::vector<std::string> found;
        if (!fs::exists(game)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(game)) {
            if (entry.path().extension() == ".part") {
                found.push_back(fs::relative(entry.path(), game).string());
            }
        }
        return found;
    }

    test_support::TempDir dir;
    fs::path game = dir.path() / "game";
    FileHost host{serve_file};
    platform::http::Client client = *platform::http::Client::create("AmbrelLauncher/0.1.0");
    std::set<std::string> installed;

    std::mutex events_mutex;
    std::condition_variable event_seen;
    std::vector<Progress> events;
};

TEST(ProgressJson, IsOneCompactObjectInFieldOrder) {
    struct Case {
        Progress progress;
        std::string json;
    };
    const Case cases[] = {
        {{1, 6, "Sodium"}, R"({"done":1,"total":6,"current":"Sodium"})"},
        {{0, 0, ""}, R"({"done":0,"total":0,"current":""})"},
        {{3, 3, "Über \"Mod\" \\ 1\n"}, R"({"done":3,"total":3,"current":"Über \"Mod\" \\ 1\n"})"},
        {{std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(), "x"},
         R"({"done":18446744073709551615,"total":18446744073709551615,"current":"x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_sync::to_compact_json(c.progress), c.json);
}

TEST_F(Sync, DownloadsVerifiesAndThenDeletesStaleFiles) {
    write("mods/old.jar", "old");
    write("mods/replaced.jar", "before");
    write("mods/users-own.jar", "mine");
    installed = {"mods/old.jar", "mods/gone.jar", "mods/replaced.jar", "kept.txt"};

    PackFile sha256 = serve("mods/replaced.jar", "after");
    sha256.hash = *pack::hash("sha256", pack::sha256_hex(platform::as_bytes("after")));
    PackFile sha512 = serve("config/deep/a.toml", "a = 1");
    {
        pack::Hasher hasher(pack::HashAlgo::sha512);
        hasher.update(platform::as_bytes("a = 1"));
        sha512.hash = {std::move(hasher).finish(), pack::HashAlgo::sha512};
    }
    // The pack may give the digest in upper case.
    PackFile upper = serve("upper.txt", "upper");
    std::string upper_hex = sha1("upper");
    std::transform(upper_hex.begin(), upper_hex.end(), upper_hex.begin(), ::toupper);
    upper.hash = *pack::hash("sha1", upper_hex);
    PackFile empty = serve("empty.txt", "");
    std::string large(3 * 1024 * 1024 + 5, '\0');  // several writes
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
    PackFile large_file = serve("large.bin", large);

    auto result = apply(plan({empty, large_file, sha256, sha512, upper},
                             {"mods/gone.jar", "mods/old.jar"}, {"kept.txt"}));
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(read("mods/replaced.jar"), "after");
    EXPECT_EQ(read("config/deep/a.toml"), "a = 1");
    EXPECT_EQ(read("upper.txt"), "upper");
    EXPECT_EQ(read("empty.txt"), "");
    EXPECT_TRUE(read("large.bin") == large);
    EXPECT_EQ(read("mods/old.jar"), std::nullopt);
    EXPECT_EQ(read("mods/users-own.jar"), "mine");
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(installed, (PathSet{"config/deep/a.toml", "empty.txt", "kept.txt", "large.bin",
                                  "mods/replaced.jar", "upper.txt"}));
}

TEST_F(Sync, AtMostFourFilesAtOnceAndEveryOneReported) {
    constexpr std::size_t kFiles = 10;
    std::vector<PackFile> files;
    FileHost::Document slow;
    // Each answer waits until four requests have come, then a moment longer, so that a fifth
    // request sent too early would meet four unanswered ones.
    slow.before = [this] {
        host.server().wait_for_requests(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    for (std::size_t i = 0; i < kFiles; ++i) {
        files.push_back(
            serve(fmt::format("mods/m{}.jar", i), fmt::format("mod {}", i), std::nullopt, slow));
    }
    installed = {"before.txt"};

    auto result = apply(plan(files));
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(host.server().max_in_flight(), 4u);
    EXPECT_EQ(host.server().request_count(), kFiles);
    auto events = progress_events();
    ASSERT_EQ(events.size(), kFiles);
    std::vector<std::size_t> done;
    PathSet names;
    for (const auto& event : events) {
        EXPECT_EQ(event.total, kFiles);
        done.push_back(event.done);
        names.insert(event.current);
    }
    std::sort(done.begin(), done.end());
    for (std::size_t i = 0; i < kFiles; ++i) EXPECT_EQ(done[i], i + 1);
    EXPECT_EQ(names.size(), kFiles);
    EXPECT_TRUE(names.contains("Mod mods/m7.jar"));
    for (std::size_t i = 0; i < kFiles; ++i) {
        EXPECT_EQ(read(fmt::format("mods/m{}.jar", i)), fmt::format("mod {}", i));
    }
    EXPECT_EQ(installed, plan(files).wanted);
}

TEST_F(Sync, NothingToDownloadSendsNoProgressAndTakesOverWanted) {
    struct Case {
        std::vector<std::string> stale;
        PathSet installed;
    };
    const Case cases[] = {
        {{}, {"other.txt"}},
        {{"a.txt", "sub/b.txt", "missing.txt"}, {"a.txt", "sub/b.txt", "missing.txt", "keep"}},
    };
    for (const auto& c : cases) {
        write("a.txt", "a");
        write("sub/b.txt", "b");
        installed = c.installed;
        auto result = apply(plan({}, c.stale, {"keep", "wanted.txt"}));
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(progress_events().empty());
        EXPECT_EQ(installed, (PathSet{"keep", "wanted.txt"}));
        for (const auto& path : c.stale) EXPECT_EQ(read(path), std::nullopt) << path;
        if (c.stale.empty()) {
            EXPECT_EQ(read("a.txt"), "a");
        }
        // Deleting leaves the folder, even an empty one.
        EXPECT_TRUE(fs::is_directory(game / "sub"));
    }
}

// One file that fails; the file at its final path is left as it was, and the run still reports it.
TEST_F(Sync, FailedFileLeavesTheFinalPathAsItWas) {
    const std::string body(1536 * 1024, 'x');  // more than one write
    enum class Obstacle { none, folder_at_part, part_on_full_device };
    struct Case {
        const char* what;
        FileHost::Document doc;
        std::optional<std::string> expected;  // digest of this instead of the body
        Obstacle obstacle;
        std::string prefix;
        std::string suffix;
    };
    const Case cases[] = {
        {"status",
         answering(404),
         {},
         Obstacle::none,
         "Mod f.jar: Download fehlgeschlagen (",
         "). Erneut versuchen startet ihn neu."},
        {"cut off",
         cut_off(),
         {},
         Obstacle::none,
         "Mod f.jar: Download abgebrochen (",
         "). Erneut versuchen startet ihn neu."},
        {"digest",
         {},
         "other",
         Obstacle::none,
         "Mod f.jar: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.",
         ""},
        {"part is a folder",
         {},
         {},
         Obstacle::folder_at_part,
         "Mod f.jar: " + std::string(std::strerror(EISDIR)),
         ""},
        {"write fails",
         {},
         {},
         Obstacle::part_on_full_device,
         "Mod f.jar: " + std::string(std::strerror(ENOSPC)),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game);
        write("f.jar", "old content");
        write("stale.txt", "stale");
        if (c.obstacle == Obstacle::folder_at_part) fs::create_directories(game / "f.jar.part/x");
        // Every write to the device fails for want of space.
        if (c.obstacle == Obstacle::part_on_full_device) {
            fs::create_symlink("/dev/full", game / "f.jar.part");
        }
        installed = {"f.jar", "stale.txt"};
        {
            std::lock_guard lock(events_mutex);
            events.clear();
        }
        PackFile f = serve("f.jar", body, c.expected, c.doc);
        PackFile good = serve("good.jar", "good");

        auto result = apply(plan({f, good}, {"stale.txt"}));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
        EXPECT_TRUE(result.error().ends_with(c.suffix)) << result.error();
        if (c.suffix.empty()) {
            EXPECT_EQ(result.error(), c.prefix);
        }

        EXPECT_EQ(read("f.jar"), "old content");
        EXPECT_EQ(read("good.jar"), "good");
        EXPECT_EQ(read("stale.txt"), "stale");
        if (c.obstacle != Obstacle::folder_at_part) {
            EXPECT_TRUE(part_files().empty());
        }
        EXPECT_EQ(installed, (PathSet{"f.jar", "good.jar", "stale.txt"}));
        auto events = progress_events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].current == "Mod f.jar" || events[1].current == "Mod f.jar");
    }
}

TEST_F(Sync, OneOfFiveMissingOnTheServer) {
    std::vector<PackFile> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(serve(fmt::format("m{}.jar", i), fmt::format("mod {}", i), std::nullopt,
                              answering(i == 2 ? 404 : 200)));
    }
    write("stale.txt", "stale");
    installed = {"stale.txt"};

    auto result = apply(plan(files, {"stale.txt"}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Mod m2.jar: Download fehlgeschlagen (HTTP status 404"))
        << result.error();
    EXPECT_TRUE(result.error().ends_with("). Erneut versuchen startet ihn neu.")) << result.error();
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(read(fmt::format("m{}.jar", i)), fmt::format("mod {}", i));
    EXPECT_EQ(read("m2.jar"), std::nullopt);
    EXPECT_EQ(read("stale.txt"), "stale");
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(progress_events().size(), 5u);
    EXPECT_EQ(installed, (PathSet{"m0.jar", "m1.jar", "m3.jar", "m4.jar", "stale.txt"}));
}

TEST_F(Sync, TheFirstErrorToFinishIsTheOneReturned) {
    // Four files take the four permits; "b" gets one only once a file's task has ended and given
    // its permit back. The three others hold theirs until "b" has been asked for, so the permit
    // "b" gets is that of "a", which has failed and been reported by then.
    std::mutex mutex;
    std::condition_variable asked;
    bool b_asked = false;
    auto hold_until_b_asked = [&] {
        std::unique_lock lock(mutex);
        asked.wait_for(lock, std::chrono::seconds(30), [&] { return b_asked; });
    };
    std::vector<PackFile> files = {serve("a.jar", "a", "not a")};
    for (const char* path : {"h1.jar", "h2.jar", "h3.jar"}) {
        files.push_back(serve(path, path, std::nullopt, answering(200, hold_until_b_asked)));
    }
    files.push_back(serve("b.jar", "b", std::nullopt, answering(404, [&] {
                              std::lock_guard lock(mutex);
                              b_asked = true;
                              asked.notify_all();
                          })));
    auto result = apply(plan(files));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Mod a.jar: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.");
    EXPECT_EQ(progress_events().size(), 5u);
    EXPECT_EQ(installed, (PathSet{"h1.jar", "h2.jar", "h3.jar"}));
}

TEST_F(Sync, FailedRenameKeepsTheVerifiedPartForTheNextRun) {
    const std::string first = "the first, longer content";
    // A folder that appears at the final path while the file downloads, after the way was
    // cleared: the rename cannot replace it.
    PackFile f =
        serve("mods/f.jar", first, std::nullopt,
              answering(200, [this] { fs::create_directories(game / "mods/f.jar/inside"); }));
    installed = {"stale.txt"};
    write("stale.txt", "stale");

    auto result = apply(plan({f}, {"stale.txt"}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Mod mods/f.jar: konnte nicht gespeichert werden ("))
        << result.error();
    EXPECT_TRUE(result.error().ends_with("). Läuft Minecraft noch?")) << result.error();
    EXPECT_EQ(read("mods/f.jar.part"), first);
    EXPECT_EQ(read("stale.txt"), "stale");
    EXPECT_EQ(installed, PathSet{"stale.txt"});

    // Once the way is clear, the next run truncates and reuses the part file.
    fs::remove_all(game / "mods/f.jar");
    f = serve("mods/f.jar", "short");
    result = apply(plan({f}, {"stale.txt"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("mods/f.jar"), "short");
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(installed, PathSet{"mods/f.jar"});
}

// A stale path below a link that points at itself cannot be deleted, as root too.
void loop_at(const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(link.filename(), link);
}

// A folder at a recorded path is the player's (a preserved entry once covered it): it stays and
// leaves the set, also when a later deletion fails.
TEST_F(Sync, FailedDeletionStopsTheDeletions) {
    write("a.txt", "a");
    fs::create_directories(game / "b-folder/inside");
    write("b-folder/inside/mine.txt", "mine");
    loop_at(game / "c-loop");
    write("d.txt", "d");
    const std::vector<std::string> stale = {"a.txt", "b-folder", "c-loop/x.txt", "d.txt"};
    installed = PathSet(stale.begin(), stale.end());
    PackFile f = serve("new.jar", "new");

    auto result = apply(plan({f}, stale));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "c-loop/x.txt konnte nicht gelöscht werden: " + std::string(std::strerror(ELOOP)));
    EXPECT_EQ(read("a.txt"), std::nullopt);
    EXPECT_EQ(read("b-folder/inside/mine.txt"), "mine");
    EXPECT_EQ(read("d.txt"), "d");
    EXPECT_EQ(installed, (PathSet{"c-loop/x.txt", "d.txt", "new.jar"}));
}

// A preserved entry over the player's folder is recorded like any wanted path. Once the pack
// drops the entry, the folder, empty or not, stays where it is and the run goes through.
TEST_F(Sync, StaleFoldersAreLeftAndLeaveTheSet) {
    fs::create_directories(game / "config/foo/sub");
    write("config/foo/sub/own.toml", "own");
    fs::create_directories(game / "config/empty");
    write("config/old.toml", "old");
    installed = {"config/empty", "config/foo", "config/old.toml", "kept.txt"};
    const std::vector<std::string> stale = {"config/empty", "config/foo", "config/old.toml"};

    auto result = apply(plan({}, stale, {"kept.txt"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("config/foo/sub/own.toml"), "own");
    EXPECT_TRUE(fs::is_directory(game / "config/empty"));
    EXPECT_EQ(read("config/old.toml"), std::nullopt);
    EXPECT_EQ(installed, PathSet{"kept.txt"});
}

// installed.json can be edited by hand, so a path may hold a control byte; the text shows it
// escaped and stays one line.
TEST_F(Sync, AFailedDeletionShowsControlBytesOfThePathEscaped) {
    loop_at(game / "a\nb");
    installed = {"a\nb/x"};
    auto result = apply(plan({}, {"a\nb/x"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "a\\x0ab/x konnte nicht gelöscht werden: " + std::string(std::strerror(ELOOP)));
    EXPECT_EQ(installed, PathSet{"a\nb/x"});
}

// installed.json can be edited by hand: a stale path that could never have been installed is
// not deleted, even where a file stands at it.
TEST_F(Sync, StalePathsOutsideTheRulesAreLeftAlone) {
    std::ofstream(dir.path() / "outside.txt") << "outside";
    write("inside.txt", "inside");
    const std::vector<std::string> unsafe = {
        "../outside.txt",
        "mods/../../outside.txt",
        (dir.path() / "outside.txt").string(),
        "./inside.txt",
        "inside.txt/",
        std::string("inside.txt\0x", 12),
    };
    installed = PathSet(unsafe.begin(), unsafe.end());
    fs::create_directories(game / "mods");

    auto result = apply(plan({}, unsafe, {"wanted.txt"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
    EXPECT_EQ(read("inside.txt"), "inside");
    EXPECT_EQ(installed, PathSet{"wanted.txt"});
}

// A pack that turns the file "config" into a folder "config/": the old file, which the launcher
// installed, is cleared out of the way before the download below it.
TEST_F(Sync, InstalledFileInTheWayOfAFolderIsDeletedFirst) {
    write("config", "the old single file");
    installed = {"config"};
    const std::vector<PackFile> files = {serve("config/a.toml", "a"),
                                         serve("config/sub/b.toml", "b")};
    auto all_on = [](std::string_view) { return true; };

    auto planned = pack::plan(files, game, installed, all_on);
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned->stale, std::vector<std::string>{"config"});
    auto result = apply(*planned);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("config/a.toml"), "a");
    EXPECT_EQ(read("config/sub/b.toml"), "b");
    EXPECT_EQ(installed, (PathSet{"config/a.toml", "config/sub/b.toml"}));

    auto again = pack::plan(files, game, installed, all_on);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->downloads.empty());
    EXPECT_TRUE(again->stale.empty());
}

TEST_F(Sync, ClearedFileLeavesTheSetEvenWhenTheRunFails) {
    write("config", "the old single file");
    installed = {"config"};
    std::vector<PackFile> files = {serve("config/a.toml", "a"),
                                   serve("mods/broken.jar", "x", std::nullopt, answering(500))};
    auto all_on = [](std::string_view) { return true; };

    auto planned = pack::plan(files, game, installed, all_on);
    ASSERT_TRUE(planned) << planned.error();
    auto result = apply(*planned);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Mod mods/broken.jar: ")) << result.error();
    EXPECT_EQ(read("config/a.toml"), "a");
    EXPECT_EQ(installed, PathSet{"config/a.toml"});

    // The next preparation no longer trips over the old file.
    files[1] = serve("mods/broken.jar", "x");
    planned = pack::plan(files, game, installed, all_on);
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_TRUE(planned->stale.empty());
    ASSERT_EQ(planned->downloads.size(), 1u);
    result = apply(*planned);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed, (PathSet{"config/a.toml", "mods/broken.jar"}));
}

// A file of the player's own is never deleted: the download below it fails with the system's
// text for the folder that cannot be made.
TEST_F(Sync, PlayersOwnFileInTheWayFailsTheDownload) {
    write("config", "the player's own");
    PackFile f = serve("config/a.toml", "a");
    PackFile other = serve("other.txt", "other");

    auto result = apply(plan({f, other}));
    ASSERT_FALSE(result);
    const std::string not_a_folder = std::strerror(ENOTDIR);
    const std::string exists = std::strerror(EEXIST);
    EXPECT_TRUE(result.error() == "Mod config/a.toml: " + not_a_folder ||
                result.error() == "Mod config/a.toml: " + exists)
        << result.error();
    EXPECT_EQ(read("config"), "the player's own");
    EXPECT_EQ(read("other.txt"), "other");
    EXPECT_EQ(installed, PathSet{"other.txt"});
}

// The mirror: a pack that turns the folder "config/" into a file "config". The old folder holds
// only what the launcher installed and the pack no longer wants, a ".part" file that a stopped
// run left of one, and a folder that is then empty; it goes before the download.
TEST_F(Sync, InstalledFolderInTheWayOfAFileIsClearedFirst) {
    write("config/x.toml", "x");
    write("config/sub/y.toml", "y");
    write("config/sub/y.toml.part", "half of y");
    fs::create_directories(game / "config/empty");
    write("mods/a.jar", "a");
    installed = {"config/sub/y.toml", "config/x.toml", "mods/a.jar"};
    const std::vector<PackFile> files = {serve("config", "now one file"), serve("mods/a.jar", "a")};
    auto all_on = [](std::string_view) { return true; };

    auto planned = pack::plan(files, game, installed, all_on);
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned->stale, (std::vector<std::string>{"config/sub/y.toml", "config/x.toml"}));
    auto result = apply(*planned);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("config"), "now one file");
    EXPECT_EQ(read("mods/a.jar"), "a");
    EXPECT_TRUE(part_files().empty());
    EXPECT_EQ(installed, (PathSet{"config", "mods/a.jar"}));

    auto again = pack::plan(files, game, installed, all_on);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->downloads.empty());
    EXPECT_TRUE(again->stale.empty());
}

// Anything in the folder that is not the launcher's own and stale stops the run before anything
// is deleted or downloaded, with a text that names it.
TEST_F(Sync, FolderInTheWayHoldingAnythingElseStopsTheRun) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "outside.txt") << "outside";
    struct Case {
        std::string put;    // below the folder
        bool link = false;  // a link to `elsewhere` instead of a file
    };
    const Case cases[] = {
        {"config/deep/mine.txt"},
        // The ".part" name of a path that is not the launcher's.
        {"config/mine.txt.part"},
        // Never followed: what it leads to is not the game directory's.
        {"config/linked", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.put);
        fs::remove_all(game);
        write("config/x.toml", "x");
        write("stale.txt", "stale");
        if (c.link) {
            fs::create_symlink(elsewhere, game / c.put);
        } else {
            write(c.put, "the player's own");
        }
        installed = {"config/x.toml", "stale.txt"};
        PackFile config = serve("config", "now one file");
        PackFile other = serve("other.txt", "other");
        const std::size_t requests = host.server().request_count();

        auto result = apply(plan({config, other}, {"config/x.toml", "stale.txt"}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Ordner config konnte nicht ersetzt werden: " + c.put +
                                      " gehört nicht zum Modpack.");
        EXPECT_EQ(read("config/x.toml"), "x");
        EXPECT_EQ(read("stale.txt"), "stale");
        EXPECT_TRUE(fs::exists(elsewhere / "outside.txt"));
        EXPECT_EQ(host.server().request_count(), requests);
        EXPECT_TRUE(progress_events().empty());
        EXPECT_EQ(installed, (PathSet{"config/x.toml", "stale.txt"}));
    }
}

// A run stopped after it cleared the way but before the install set was stored leaves paths in
// the record that no longer name files: one that has become a folder of the pack's, and one
// below a folder that has become a file. Both count as gone, so the next run goes through.
TEST_F(Sync, StalePathsOfAFinishedTurnCountAsGone) {
    write("config/a.toml", "a");
    write("options", "o");
    installed = {"config", "config/a.toml", "options", "options/x.txt"};
    const std::vector<PackFile> files = {serve("config/a.toml", "a"), serve("options", "o")};

    auto planned = pack::plan(files, game, installed, [](std::string_view) { return true; });
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_TRUE(planned->downloads.empty());
    EXPECT_EQ(planned->stale, (std::vector<std::string>{"config", "options/x.txt"}));
    auto result = apply(*planned);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("config/a.toml"), "a");
    EXPECT_EQ(read("options"), "o");
    EXPECT_EQ(installed, (PathSet{"config/a.toml", "options"}));
}

// A stopped run leaves the ".part" files of the downloads it had in flight. The next successful
// run deletes those of paths no longer wanted that the record (stale) or the pack (left out)
// knows; any other ".part" name is left alone, and a failed run deletes none.
TEST_F(Sync, PartFilesOfPathsNoLongerWantedGoAfterASuccessfulRun) {
    write("mods/old.jar.part", "half");
    write("mods/off.jar.part", "half");
    write("mods/mine.jar.part", "the player's own");
    fs::create_directories(game / "mods/gone.jar.part/inside");
    std::ofstream(dir.path() / "outside.part") << "outside";
    installed = {"../outside", "mods/gone.jar", "mods/old.jar"};
    const std::vector<std::string> stale = {"../outside", "mods/gone.jar", "mods/old.jar"};

    PackFile broken = serve("mods/new.jar", "new", std::nullopt, answering(500));
    pack::Plan failing = plan({broken}, stale);
    failing.left_out = {"mods/off.jar"};
    ASSERT_FALSE(apply(failing));
    EXPECT_EQ(read("mods/old.jar.part"), "half");
    EXPECT_EQ(read("mods/off.jar.part"), "half");

    pack::Plan working = plan({serve("mods/new.jar", "new")}, stale);
    working.left_out = {"mods/off.jar"};
    auto result = apply(working);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("mods/new.jar"), "new");
    EXPECT_EQ(read("mods/old.jar.part"), std::nullopt);
    EXPECT_EQ(read("mods/off.jar.part"), std::nullopt);
    EXPECT_EQ(read("mods/mine.jar.part"), "the player's own");
    EXPECT_TRUE(fs::is_directory(game / "mods/gone.jar.part/inside"));
    EXPECT_TRUE(fs::exists(dir.path() / "outside.part"));
    EXPECT_EQ(installed, PathSet{"mods/new.jar"});
}

// A stopped run's ".part" file beside a wanted file that needs no download (the pack went back
// to bytes already on disk) has no download left to reuse it: the next successful run deletes
// it. A path the pack wants is never deleted, even where it is the ".part" name of a stale, a
// left-out or another wanted path.
TEST_F(Sync, PartFilesBesideWantedPathsGoButWantedPathsStay) {
    write("mods/current.jar", "current");
    write("mods/current.jar.part", "complete and verified");
    write("mods/fresh.jar.part", "half");
    write("mods/x.jar.part", "wanted x");
    write("mods/y.jar.part", "wanted y");
    write("z", "wanted z");
    write("z.part", "wanted z.part");
    installed = {"mods/current.jar", "mods/x.jar", "z", "z.part"};

    pack::Plan run =
        plan({serve("mods/fresh.jar", "fresh")}, {"mods/x.jar"},
             {"mods/current.jar", "mods/x.jar.part", "mods/y.jar.part", "z", "z.part"});
    run.left_out = {"mods/y.jar"};
    auto result = apply(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read("mods/current.jar"), "current");
    EXPECT_EQ(read("mods/current.jar.part"), std::nullopt);
    EXPECT_EQ(read("mods/fresh.jar"), "fresh");
    EXPECT_EQ(read("mods/fresh.jar.part"), std::nullopt);
    EXPECT_EQ(read("mods/x.jar.part"), "wanted x");
    EXPECT_EQ(read("mods/y.jar.part"), "wanted y");
    EXPECT_EQ(read("z"), "wanted z");
    EXPECT_EQ(read("z.part"), "wanted z.part");
    EXPECT_EQ(installed, run.wanted);
}

}  // namespace
