/*
 * Tests how a Java runtime is found or provisioned. java_in searches the three runtime layouts,
 * launcher_java searches the launcher's runtime directories, unpacked_java searches the root's
 * java folder, java_requirement reads the version manifest and version document, and own_java
 * downloads, verifies and unpacks a runtime. Network cases run against the test host. The
 * as-player and full-disk cases run own_java in a separate program and read its exit status and
 * output. Each test builds its own temporary tree and checks the returned path, the requests made
 * and the files left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_builder.hpp"
#include "neoforge/neoforge.hpp"
#include "pack/hash.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/runtime.hpp"
#include "service_host.hpp"
#include "support/as_player.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using neoforge::JavaRequirement;
using platform::runtime::block_on;
using test_support::write_text;
using namespace neoforge_test;

#if defined(__APPLE__)
// The query that own_java's runtime list request carries on this build's platform. Tests compare
// the recorded request against it.
constexpr const char* kQuery = "architecture=x64&image_type=jre&os=mac&vendor=eclipse";
#elif defined(__x86_64__)
constexpr const char* kQuery = "architecture=x64&image_type=jre&os=linux&vendor=eclipse";
#elif defined(__aarch64__)
constexpr const char* kQuery = "architecture=aarch64&image_type=jre&os=linux&vendor=eclipse";
#endif

constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";

platform::http::Client client() {
    return *platform::http::Client::create("AmbrelLauncher/0.1.0");
}

// A `java` file at runtime_dir/layout/java.
fs::path put_java(const fs::path& runtime_dir, const std::string& layout) {
    // Creates the layout's folders on the way and returns the path, so tests can compare it with
    // what the searches return.
    const fs::path java = runtime_dir / layout / "java";
    write_text(java, "#!/bin/sh\n");
    fs::permissions(java, fs::perms(0755));
    return java;
}

// In the order java_in tries them. The first layout holding a regular file wins.
const std::vector<std::string> kLayouts = {"bin", "jre.bundle/Contents/Home/bin",
                                           "Contents/Home/bin"};

// ---- java_in, launcher_java, unpacked_java

TEST(JavaIn, FindsEachLayout) {
    for (const auto& layout : kLayouts) {
        test_support::TempDir temp;
        const fs::path java = put_java(temp.path(), layout);
        EXPECT_EQ(neoforge::java_in(temp.path()), java) << layout;
    }
}

TEST(JavaIn, TriesTheLayoutsInOrderAndWantsARegularFile) {
    test_support::TempDir temp;
    const fs::path& runtime = temp.path();
    // An empty runtime directory gives nullopt, not an error.
    EXPECT_EQ(neoforge::java_in(runtime), std::nullopt);

    const fs::path third = put_java(runtime, "Contents/Home/bin");
    const fs::path second = put_java(runtime, "jre.bundle/Contents/Home/bin");
    EXPECT_EQ(neoforge::java_in(runtime), second);

    // A directory named java does not count; a dangling link does not either.
    fs::create_directories(runtime / "bin/java");
    EXPECT_EQ(neoforge::java_in(runtime), second);
    fs::remove_all(runtime / "bin");
    fs::create_directories(runtime / "bin");
    fs::create_symlink(runtime / "missing", runtime / "bin/java");
    EXPECT_EQ(neoforge::java_in(runtime), second);

    // A link to a file counts, and the first layout wins.
    fs::remove(runtime / "bin/java");
    fs::create_symlink(third, runtime / "bin/java");
    // The link's own path is returned, not its target.
    EXPECT_EQ(neoforge::java_in(runtime), runtime / "bin/java");
}

TEST(LauncherJava, SearchesTheComponentInEveryRuntimeDirectoryInOrder) {
    test_support::TempDir temp;
    const fs::path missing = temp.path() / "missing";
    const fs::path first = temp.path() / "first";
    const fs::path second = temp.path() / "second";
    // Entries without a runtime, a file among the entries, another component's runtime.
    fs::create_directories(first / "java-runtime-delta/linux/java-runtime-delta");
    write_text(first / "java-runtime-delta/readme", "not a runtime");
    put_java(first / "java-runtime-gamma/linux/java-runtime-gamma", "bin");
    const fs::path wanted = put_java(second / "java-runtime-delta/mac-os/java-runtime-delta",
                                     "jre.bundle/Contents/Home/bin");
    put_java(temp.path() / "third/java-runtime-delta/mac-os/java-runtime-delta", "bin");

    // A missing directory is skipped rather than failing the search.
    EXPECT_EQ(neoforge::launcher_java({missing, first, second, temp.path() / "third"},
                                      "java-runtime-delta"),
              wanted);
    EXPECT_EQ(neoforge::launcher_java({missing, first}, "java-runtime-delta"), std::nullopt);
    EXPECT_EQ(neoforge::launcher_java({}, "java-runtime-delta"), std::nullopt);

    // The component directory is a file.
    write_text(temp.path() / "odd/java-runtime-delta", "x");
    // A file where the component folder is expected yields nullopt, not an error.
    EXPECT_EQ(neoforge::launcher_java({temp.path() / "odd"}, "java-runtime-delta"), std::nullopt);
}

TEST(LauncherJava, UsesTheSecondLayoutWhenBinJavaIsADirectory) {
    test_support::TempDir temp;
    const fs::path runtime = temp.path() / "java-runtime-delta/mac-os-arm64/java-runtime-delta";
    // java_in's regular-file rule holds inside launcher_java too.
    fs::create_directories(runtime / "bin/java");
    const fs::path java = put_java(runtime, "jre.bundle/Contents/Home/bin");
    EXPECT_EQ(neoforge::launcher_java({temp.path()}, "java-runtime-delta"), java);
}

TEST(UnpackedJava, FindsARuntimeOneLevelDown) {
    test_support::TempDir temp;
    const fs::path dir = temp.path() / "java";
    EXPECT_EQ(neoforge::unpacked_java(dir), std::nullopt);
    write_text(dir / "stray-file", "x");
    // Only folders directly under dir are candidate runtimes. jdk-17 has java only under lib, not
    // in a layout of its own.
    put_java(dir / "jdk-17/lib", "bin");  // two levels down: not a runtime
    EXPECT_EQ(neoforge::unpacked_java(dir), std::nullopt);
    // Any direct subfolder name counts, with any of the three layouts inside it.
    const fs::path java = put_java(dir / "jdk-17.0.12+7-jre", "Contents/Home/bin");
    EXPECT_EQ(neoforge::unpacked_java(dir), java);
}

TEST(UnpackedJava, NeverTakesTheUnpackingFolder) {
    test_support::TempDir temp;
    const fs::path dir = temp.path() / "java";
    // A runtime in the unpacking folder is ignored even when it looks complete. Only other
    // subfolders count.
    put_java(dir / neoforge::unpacking_folder, "bin");
    EXPECT_EQ(neoforge::unpacked_java(dir), std::nullopt);
    const fs::path java = put_java(dir / "jdk-21", "bin");
    EXPECT_EQ(neoforge::unpacked_java(dir), java);
}

// ---- java_requirement

class JavaRequirementTest : public ::testing::Test {
  protected:
    std::expected<JavaRequirement, std::string> requirement(const std::string& minecraft) {
        return block_on(neoforge::java_requirement(client(), minecraft, host_.services()));
    }
    ServiceHost host_;
};

TEST_F(JavaRequirementTest, ReadsTheFirstMatchingVersionDocument) {
    // The manifest mixes a string, an entry with a numeric id, an older version and two entries
    // for 1.21.1. Only the first 1.21.1 entry's URL is fetched, with its query sent as written.
    host_.put(kManifestPath,
              fmt::format(R"({{"latest":{{}},"versions":[
                  {{"id":"1.20.1","url":"{}"}}, "odd", {{"id":1}},
                  {{"id":"1.21.1","url":"{}"}}, {{"id":"1.21.1","url":"{}"}}]}})",
                          host_.url("/v/old.json"), host_.url("/v/new.json?sig=a%20b"),
                          host_.url("/v/later.json")));
    host_.put(
        "/v/new.json",
        R"({"id":"1.21.1","javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");

    auto requirement = this->requirement("1.21.1");

    ASSERT_TRUE(requirement.has_value()) << requirement.error();
    EXPECT_EQ(*requirement, (JavaRequirement{"java-runtime-delta", 21}));
    // Exactly two requests: no other version document is fetched.
    EXPECT_EQ(host_.targets(), (std::vector<std::string>{kManifestPath, "/v/new.json?sig=a%20b"}));
}

TEST_F(JavaRequirementTest, UnknownVersions) {
    const std::string url = host_.url("/v/new.json");
    host_.put("/v/new.json",
              R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
    // No versions key, a top-level array, versions as an object or empty, and only near-miss ids
    // such as 1.21 and 1.21.10: the id must match exactly.
    for (const std::string& manifest : {
             std::string(R"({})"),
             std::string(R"([])"),
             std::string(R"({"versions":{}})"),
             std::string(R"({"versions":[]})"),
             std::string(R"({"versions":[{"id":"1.21"},{"id":"1.21.10","url":")" + url + "\"}]}"),
             // The first match decides, although the second has a URL.
             std::string(R"({"versions":[{"id":"1.21.1","url":7},{"id":"1.21.1","url":")" + url +
                         "\"}]}"),
         }) {
        // Each manifest gives the unknown-version text, not a data error.
        host_.put(kManifestPath, manifest);
        EXPECT_EQ(requirement("1.21.1"),
                  std::unexpected("Minecraft 1.21.1 ist bei Mojang nicht bekannt."))
            << manifest;
    }
}

TEST_F(JavaRequirementTest, JavaVersionMustBeAStringAndANonNegativeInteger) {
    host_.put(kManifestPath, fmt::format(R"({{"versions":[{{"id":"1.21.1","url":"{}"}}]}})",
                                         host_.url("/v.json")));
    // A missing field, a component that is not a string, and a majorVersion given as a string, as
    // a negative number, or with a fraction or exponent part (even one equal to 21) all give the
    // same not-found text.
    for (const char* document : {
             R"({})",
             R"({"javaVersion":"21"})",
             R"({"javaVersion":{"majorVersion":21}})",
             R"({"javaVersion":{"component":21,"majorVersion":21}})",
             R"({"javaVersion":{"component":"java-runtime-delta"}})",
             R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21.0}})",
             R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":2.1e1}})",
             R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":"21"}})",
             R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":-21}})",
         }) {
        host_.put("/v.json", document);
        EXPECT_EQ(requirement("1.21.1"),
                  std::unexpected("Java-Version für Minecraft 1.21.1 nicht gefunden."))
            << document;
    }
    // A valid pair is taken as given, whatever its component name and major.
    host_.put("/v.json", R"({"javaVersion":{"component":"jre-legacy","majorVersion":8}})");
    EXPECT_EQ(requirement("1.21.1"), (JavaRequirement{"jre-legacy", 8}));
}

TEST_F(JavaRequirementTest, DownloadAndJsonErrorsNameTheUrl) {
    const std::string manifest_url = host_.url(kManifestPath);
    // Nothing is served yet, so the manifest request fails and the error names its URL.
    auto missing = requirement("1.21.1");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with(manifest_url + " nicht erreichbar: "))
        << missing.error();

    // Trailing text, an empty body and bytes before the object are invalid JSON. The error names
    // the URL with the invalid-data text instead of the unreachable one.
    for (const char* body : {R"({"versions":[]} trailing)", "", "\xEF\xBB\xBF{}"}) {
        host_.put(kManifestPath, body);
        auto invalid = requirement("1.21.1");
        ASSERT_FALSE(invalid.has_value());
        EXPECT_TRUE(invalid.error().starts_with(manifest_url + " liefert ungültige Daten: "))
            << invalid.error();
    }

    // Whitespace around the document is fine.
    host_.put(kManifestPath,
              fmt::format(" \n{{\"versions\":[{{\"id\":\"1.21.1\",\"url\":\"{}\"}}]}}\r\n\t",
                          host_.url("/v.json")));
    // The manifest padded with white space parses. The version document's trailing text is then
    // reported under that document's own URL.
    host_.put("/v.json", "{\"javaVersion\":1}x");
    auto document = requirement("1.21.1");
    ASSERT_FALSE(document.has_value());
    EXPECT_TRUE(document.error().starts_with(host_.url("/v.json") + " liefert ungültige Daten: "))
        << document.error();
}

TEST_F(JavaRequirementTest, DocumentsLargerThanTheirBoundAreUnreachable) {
    // One byte over the manifest's 8 MiB bound.
    host_.announce(kManifestPath, 8 * 1024 * 1024 + 1);
    EXPECT_EQ(requirement("1.21.1"),
              std::unexpected(host_.url(kManifestPath) +
                              " nicht erreichbar: response larger than 8 MiB"));
}

// ---- own_java

class OwnJavaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dirs_.root_dir = temp_.path() / "Ambrel";
        dirs_.minecraft_dir = temp_.path() / "minecraft";
        dirs_.game_dir = dirs_.root_dir / "game";
        dirs_.runtime_dirs = {dirs_.minecraft_dir / "runtime"};
        // Only the game directory is created. The root's java folder stays absent, so each test
        // sets it up itself.
        fs::create_directories(dirs_.game_dir);
    }

    std::expected<fs::path, std::string> own_java(std::uint64_t major = 21) {
        return block_on(neoforge::own_java(client(), dirs_, major, host_.services()));
    }

    // The runtime list naming the archive at /jre.tar.gz with the given checksum.
    void offer(const platform::Bytes& archive, const std::string& checksum) {
        // The first entry carries the archive and checksum, and the second is a decoy that
        // own_java must ignore. The checksum goes through a JSON string dump, so empty, padded or
        // upper-case values are still embedded as valid JSON.
        host_.put("/v3/assets/latest/21/hotspot",
                  fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":{}}}}}}},
                                  {{"binary":{{"package":{{"link":"elsewhere","checksum":"x"}}}}}}])",
                              host_.url("/jre.tar.gz"), nlohmann::json(checksum).dump()));
        host_.put("/jre.tar.gz", archive);
    }
    // Uses the correct lower-case digest of the archive.
    void offer(const platform::Bytes& archive) { offer(archive, pack::sha256_hex(archive)); }

    fs::path java_dir() const { return dirs_.root_dir / "java"; }

    test_support::TempDir temp_;
    paths::Dirs dirs_;
    ServiceHost host_;
};

// Upper-cases ASCII letters byte by byte. The unsigned char cast keeps bytes above 127 from
// reaching toupper as negative values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(OwnJavaTest, ReusesAnUnpackedRuntimeOfAnyVersionWithoutTheNetwork) {
    // An existing Java 17 satisfies a request for 21, and no request is made.
    const fs::path java = put_java(java_dir() / "jdk-17.0.12+7-jre", "bin");
    EXPECT_EQ(own_java(21), java);
    EXPECT_TRUE(host_.targets().empty());
}

TEST_F(OwnJavaTest, DownloadsVerifiesAndUnpacksTheFirstRuntime) {
    // The archive's top directory becomes a folder under java, and the runtime inside it uses the
    // Contents/Home/bin layout.
    const auto archive = tar({directory("jdk-21.0.4+7-jre"),
                              file("jdk-21.0.4+7-jre/Contents/Home/bin/java", "#!/bin/sh\n", 0755),
                              file("jdk-21.0.4+7-jre/Contents/Home/release", "21")});
    // An upper-case digest matches.
    offer(archive, upper(pack::sha256_hex(archive)));

    auto java = own_java();

    ASSERT_TRUE(java.has_value()) << java.error();
    EXPECT_EQ(*java, java_dir() / "jdk-21.0.4+7-jre/Contents/Home/bin/java");
    // The archive's 0755 mode survives unpacking.
    EXPECT_EQ(fs::status(*java).permissions(), fs::perms(0755));
    // The runtime list request carries the platform query, and then the archive is fetched by its
    // link.
    EXPECT_EQ(host_.targets(),
              (std::vector<std::string>{fmt::format("/v3/assets/latest/21/hotspot?{}", kQuery),
                                        "/jre.tar.gz"}));
}

// What an unpack killed halfway left: a `java` in place and a cut-off file beside it, both in
// the folder the runtime is unpacked into, and, in another try, at the folder's top as an archive
// without a top directory would leave them.
TEST_F(OwnJavaTest, LeftoversOfAnInterruptedUnpackAreNeverUsedAndAreRemoved) {
    const fs::path unpacking = java_dir() / neoforge::unpacking_folder;
    // The leftovers sit once inside a top directory and once at the unpacking folder's top. Both
    // times they include a stale file that the new archive lacks.
    for (const std::string top : {"jdk-21.0.4+7-jre/", ""}) {
        SCOPED_TRACE(top);
        fs::remove_all(java_dir());
        put_java(unpacking / top, "bin");
        write_text(unpacking / top / "lib/modules", "cut off");
        write_text(unpacking / top / "lib/stale", "from the earlier archive");
        offer(tar({file("jdk-21.0.4+7-jre/bin/java", "#!/bin/sh\n", 0755),
                   file("jdk-21.0.4+7-jre/lib/modules", "whole")}));
        const auto before = host_.targets().size();

        auto java = own_java();

        ASSERT_TRUE(java.has_value()) << java.error();
        EXPECT_EQ(*java, java_dir() / "jdk-21.0.4+7-jre/bin/java");
        EXPECT_EQ(host_.targets().size(), before + 2);  // the runtime list and the archive
        // Only the new archive's files remain: the cut-off modules file is replaced and the stale
        // file is gone.
        EXPECT_EQ(test_support::files_below(java_dir()),
                  (std::map<std::string, std::string>{{"jdk-21.0.4+7-jre/bin/java", "#!/bin/sh\n"},
                                                      {"jdk-21.0.4+7-jre/lib/modules", "whole"}}));
        EXPECT_FALSE(fs::exists(unpacking));
    }
}

// Files of a foreign hand without a usable `java` under the archive's top directory's name give
// way to the runtime as a whole; other entries stay.
TEST_F(OwnJavaTest, ARuntimeTakesThePlaceOfSameNamedFilesWithoutJava) {
    // jdk holds java only two levels down, where no layout finds it, so the archive's jdk replaces
    // the whole folder. readme beside it is not part of the runtime and stays.
    write_text(java_dir() / "jdk/jre/bin/java", "two levels down");
    write_text(java_dir() / "jdk/lib/modules", "old");
    write_text(java_dir() / "readme", "foreign");
    offer(tar({file("jdk/bin/java", "#!/bin/sh\n", 0755), file("jdk/lib/modules", "new")}));

    auto java = own_java();

    ASSERT_TRUE(java.has_value()) << java.error();
    EXPECT_EQ(*java, java_dir() / "jdk/bin/java");
    EXPECT_EQ(
        test_support::files_below(java_dir()),
        (std::map<std::string, std::string>{
            {"jdk/bin/java", "#!/bin/sh\n"}, {"jdk/lib/modules", "new"}, {"readme", "foreign"}}));
}

// The runtime provisioning as players run it, as an ordinary user: folders that their owner may
// not write, whether they come in the archive or were left by an earlier unpack or another hand,
// neither stop a runtime from coming into place nor stay in the way of the next one.
class OwnJavaAsPlayerTest : public OwnJavaTest {
  protected:
    // The entries of `kept` stay another user's.
    std::expected<fs::path, std::string> own_java_as_player(std::vector<fs::path> kept = {}) {
        // Passes the root folder and the runtime list base to the separate program. Exit status 0
        // means the output is the java path and 1 means it is the error text. Anything else,
        // including not exiting, is reported as a program failure.
        auto run = test_support::run_as_player(AMBREL_OWN_JAVA_PROGRAM,
                                               {dirs_.root_dir.string(), host_.services().adoptium},
                                               temp_.path(), kept);
        if (run.exited && run.status == 0) return fs::path(run.output);
        if (run.exited && run.status == 1) return std::unexpected(run.output);
        return std::unexpected(fmt::format("the program failed ({}): {}", run.status, run.output));
    }

    // A folder with one file in it, both then made read-only.
    static void put_read_only_folder(const fs::path& folder) {
        // The file is written before the folder loses its write bit, since a 0555 folder refuses
        // new entries to an ordinary user.
        write_text(folder / "LICENSE", "GPLv2");
        fs::permissions(folder / "LICENSE", fs::perms(0444));
        fs::permissions(folder, fs::perms(0555));
    }
};

const std::string kJava = "#!/bin/sh\necho 21\n";

TEST_F(OwnJavaAsPlayerTest, ReadOnlyFoldersNeverStopARuntime) {
    const fs::path unpacking = java_dir() / neoforge::unpacking_folder;
    // An archive with ordinary modes, used by the cases whose obstacle lies on disk rather than in
    // the archive.
    const auto ordinary =
        tar({file("jdk/bin/java", kJava, 0755), file("jdk/lib/modules", "whole")});
    const std::map<std::string, std::string> ordinary_files = {{"jdk/bin/java", kJava},
                                                               {"jdk/lib/modules", "whole"}};
    struct Case {
        std::string name;
        std::function<void()> leave;  // what stands in `java` before the run
        platform::Bytes archive;
        std::map<std::string, std::string> files;  // what `java` holds after it
    };
    // In the first case the archive itself declares read-only folders and a 0555 java, so the
    // unpack must still place files inside folders it made read-only.
    const std::vector<Case> cases = {
        {"an archive whose folders are read-only",
         [] {},
         tar({directory("jdk", 0555), directory("jdk/bin", 0555), directory("jdk/legal", 0555),
              file("jdk/legal/LICENSE", "GPLv2", 0444), file("jdk/bin/java", kJava, 0555)}),
         {{"jdk/bin/java", kJava}, {"jdk/legal/LICENSE", "GPLv2"}}},
        {"an interrupted unpack's read-only folders",
         [&] {
             put_java(unpacking / "jdk", "bin");
             put_read_only_folder(unpacking / "jdk/legal");
             fs::permissions(unpacking / "jdk", fs::perms(0555));
         },
         ordinary, ordinary_files},
        {"a foreign folder of the runtime's name without java, holding a read-only folder",
         [&] {
             put_read_only_folder(java_dir() / "jdk/legal");
             fs::permissions(java_dir() / "jdk", fs::perms(0555));
         },
         ordinary, ordinary_files},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's tree, read-only folders included.
        ASSERT_TRUE(platform::fs::remove_all_forced(java_dir()));
        c.leave();
        offer(c.archive);

        auto java = own_java_as_player();

        if (!java) {
            ADD_FAILURE() << java.error();
            continue;
        }
        EXPECT_EQ(*java, java_dir() / "jdk/bin/java");
        EXPECT_EQ(test_support::files_below(java_dir()), c.files);
        // Others must keep execute permission on java, whatever modes the archive declared.
        EXPECT_NE(fs::status(*java).permissions() & fs::perms::others_exec, fs::perms::none);
        // The next start takes it as it is.
        const auto fetched = host_.targets().size();
        EXPECT_EQ(own_java_as_player(), java);
        // The second run makes no request.
        EXPECT_EQ(host_.targets().size(), fetched);
    }
}

// A failed unpack deletes `java` whole, read-only folders of another hand included, and the next
// archive comes into place.
TEST_F(OwnJavaAsPlayerTest, AFailedUnpackRemovesReadOnlyFoldersToo) {
    // A foreign read-only folder under java, then a plain tar that cannot be unpacked.
    put_read_only_folder(java_dir() / "leftover/legal");
    fs::permissions(java_dir() / "leftover", fs::perms(0555));
    offer(tar({file("jdk/bin/java", kJava, 0755)}, Compression::none));

    auto failed = own_java_as_player();

    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Java konnte nicht entpackt werden: "))
        << failed.error();
    EXPECT_FALSE(fs::exists(java_dir()));

    // A gzip archive on the next run unpacks into a fresh java folder.
    offer(tar({file("jdk/bin/java", kJava, 0755)}));
    EXPECT_EQ(own_java_as_player(), java_dir() / "jdk/bin/java");
}

// What belongs to another user cannot be removed by the player: the failure names that entry, by
// its path below the data folder, and the system's error.
TEST_F(OwnJavaAsPlayerTest, AnEntryOfAnotherUserInTheWayIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a folder of another user";
    const std::string denied = std::strerror(EACCES);
    const struct {
        const char* where;  // a folder of another user, with a file in it
        std::string error;
    } cases[] = {
        {"java/.unpacking/theirs",
         "Java konnte nicht entpackt werden: java/.unpacking/theirs/data konnte nicht gelöscht "
         "werden: " +
             denied},
        {"java/jdk",
         "Java konnte nicht entpackt werden: java/jdk/data konnte nicht gelöscht werden: " +
             denied},
    };
    // One case sits in a leftover unpacking folder and one in a folder named like the archive's
    // top. Both block the run, and the message gives the path below the root folder.
    for (const auto& c : cases) {
        fs::remove_all(java_dir());
        write_text(dirs_.root_dir / c.where / "data", "theirs");
        offer(tar({file("jdk/bin/java", kJava, 0755)}));

        // The entry's folder is passed as kept, so it stays another user's while the player runs.
        auto java = own_java_as_player({dirs_.root_dir / c.where});
        ASSERT_FALSE(java.has_value()) << c.where;
        EXPECT_EQ(java.error(), c.error) << c.where;
        EXPECT_EQ(test_support::read_text(dirs_.root_dir / c.where / "data"), "theirs") << c.where;
    }
}

// A disk that runs full while the runtime is unpacked: the player is told, nothing of the runtime
// stays to be taken at the next start, and once there is room again a whole runtime comes.
TEST_F(OwnJavaTest, ARuntimeCutShortByAFullDiskIsDeletedAndComesWholeOnceThereIsRoom) {
    // A 64 KiB disk and a modules file four times that size, so the unpack must run out of space.
    constexpr std::size_t disk_size = 64 * 1024;
    const fs::path root = temp_.path() / "disk";
    fs::create_directories(root);
    auto disk = test_support::SmallDisk::mount(root, disk_size);
    if (!disk) GTEST_SKIP() << "no file system of its own can be mounted here";
    const std::string modules = test_support::random_bytes(4 * disk_size);
    offer(tar({file("jdk/bin/java", kJava, 0755), file("jdk/lib/modules", modules),
               file("jdk/release", "21")}));
    // Runs own_java in the separate program on the small disk's root, and each run is a fresh
    // start.
    auto own_java_on_disk = [&] {
        return disk->run(AMBREL_OWN_JAVA_PROGRAM, {root.string(), host_.services().adoptium},
                         temp_.path());
    };

    const auto full = own_java_on_disk();

    EXPECT_TRUE(full.exited && full.status == 1) << full.status << ": " << full.output;
    // The player sees the unpack failure together with the system's no-space text.
    EXPECT_EQ(full.output, std::string("Java konnte nicht entpackt werden: Write failed: ") +
                               std::strerror(ENOSPC));
    // Nothing of the java folder stays, so the next start cannot take a partial runtime.
    EXPECT_FALSE(fs::exists(disk->outside(root / "java")));

    // Sixteen times the original size, 1 MiB, leaves room for the 256 KiB modules file.
    ASSERT_TRUE(disk->resize(16 * disk_size));
    const auto fetched = host_.targets().size();
    const auto roomy = own_java_on_disk();

    EXPECT_TRUE(roomy.exited && roomy.status == 0) << roomy.status << ": " << roomy.output;
    EXPECT_EQ(roomy.output, (root / "java/jdk/bin/java").string());
    // Both requests repeat because nothing was kept.
    EXPECT_EQ(host_.targets().size(), fetched + 2);  // the runtime list and the archive
    EXPECT_EQ(test_support::files_below(disk->outside(root / "java")),
              (std::map<std::string, std::string>{
                  {"jdk/bin/java", kJava}, {"jdk/lib/modules", modules}, {"jdk/release", "21"}}));
}

TEST_F(OwnJavaTest, RuntimeListWithoutAUsableFirstRuntime) {
    const std::string link = host_.url("/jre.tar.gz");
    // An object instead of an array, an empty array, an entry without binary, a null link, and a
    // first entry lacking a checksum before a complete one: only the first entry counts.
    for (const std::string& list : {
             fmt::format(R"({{"binary":{{"package":{{"link":"{}","checksum":"ab"}}}}}})", link),
             std::string("[]"),
             std::string(R"([{}])"),
             std::string(R"([{"binary":{"package":{"link":null,"checksum":"ab"}}}])"),
             fmt::format(R"([{{"binary":{{"package":{{"link":"{}"}}}}}},
                             {{"binary":{{"package":{{"link":"{}","checksum":"ab"}}}}}}])",
                         link, link),
         }) {
        host_.put("/v3/assets/latest/21/hotspot", list);
        EXPECT_EQ(own_java(), std::unexpected("Keine Java-21-Laufzeit für dieses System gefunden."))
            << list;
    }
    // One list request for each of the five lists.
    EXPECT_EQ(host_.targets().size(), 5u);  // the archive was never asked for
}

TEST_F(OwnJavaTest, ChecksumMismatchWritesNothing) {
    const auto archive = tar({file("jdk/bin/java", "#!/bin/sh\n", 0755)});
    const std::string digest = pack::sha256_hex(archive);
    // A trailing space or newline, another file's digest and an empty string all fail. Only letter
    // case is forgiven.
    for (const std::string& checksum :
         {digest + " ", digest + "\n", pack::sha256_hex(platform::as_bytes("other")),
          std::string()}) {
        offer(archive, checksum);
        EXPECT_EQ(
            own_java(),
            std::unexpected("Java-Download: Prüfsumme falsch. Erneut versuchen lädt ihn neu."))
            << checksum;
        // The java folder is not even created when the digest fails.
        EXPECT_FALSE(fs::exists(java_dir()));
    }
}

TEST_F(OwnJavaTest, MatchingChecksumButNoGzipLeavesNoJavaDirectory) {
    // A leftover folder without a runtime. The failed unpack removes the whole java folder, this
    // folder included.
    write_text(java_dir() / "leftover/readme", "files without a runtime");
    offer(tar({file("jdk/bin/java", "#!/bin/sh\n", 0755)}, Compression::none));

    auto java = own_java();

    ASSERT_FALSE(java.has_value());
    EXPECT_TRUE(java.error().starts_with("Java konnte nicht entpackt werden: ")) << java.error();
    EXPECT_FALSE(fs::exists(java_dir()));
}

TEST_F(OwnJavaTest, UnpackedButNotFoundKeepsTheFiles) {
    // java sits two levels down, where no layout looks, so the search after unpacking fails but
    // the files stay.
    offer(tar({file("jdk/jre/bin/java", "#!/bin/sh\n", 0755)}));

    EXPECT_EQ(own_java(), std::unexpected("Java wurde entpackt, aber nicht gefunden."));
    EXPECT_TRUE(fs::is_regular_file(java_dir() / "jdk/jre/bin/java"));
}

TEST_F(OwnJavaTest, ArchiveLargerThanItsBoundIsUnreachable) {
    offer(tar({file("jdk/bin/java", "#!/bin/sh\n", 0755)}));
    // One byte over the archive's 512 MiB bound, and the java folder is then never created.
    host_.announce("/jre.tar.gz", std::size_t{512} * 1024 * 1024 + 1);

    EXPECT_EQ(own_java(), std::unexpected(host_.url("/jre.tar.gz") +
                                          " nicht erreichbar: response larger than 512 MiB"));
    EXPECT_FALSE(fs::exists(java_dir()));
}

TEST_F(OwnJavaTest, DownloadErrorsComeFromFetch) {
    // With nothing served, the runtime list request fails and the error names its URL with the
    // query.
    auto list_missing = own_java();
    ASSERT_FALSE(list_missing.has_value());
    EXPECT_TRUE(list_missing.error().starts_with(
        host_.url(fmt::format("/v3/assets/latest/21/hotspot?{}", kQuery)) + " nicht erreichbar: "))
        << list_missing.error();

    // The list now points at an archive the host does not serve. The checksum never matters
    // because the fetch fails first.
    host_.put("/v3/assets/latest/21/hotspot",
              fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":"ab"}}}}}}])",
                          host_.url("/gone.tar.gz")));
    auto archive_missing = own_java();
    ASSERT_FALSE(archive_missing.has_value());
    EXPECT_TRUE(
        archive_missing.error().starts_with(host_.url("/gone.tar.gz") + " nicht erreichbar: "))
        << archive_missing.error();
}

}  // namespace
