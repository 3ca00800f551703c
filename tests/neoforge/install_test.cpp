/*
 * Runs neoforge::install end to end against the test host and a shell script placed where a Java
 * runtime is looked for. It then checks the steps install reports, the requests it makes and their
 * order, the files it leaves and its error texts. SetUp serves a version manifest, a version
 * document asking for component java-runtime-delta major 21, the installer and its checksum
 * companion. Each test places the script or an obstacle, swaps a served body, calls install() and
 * inspects steps_, host_.targets(), the record directory and the log. is_installed and
 * companion_digest are also checked directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive_builder.hpp"
#include "neoforge/neoforge.hpp"
#include "pack/hash.hpp"
#include "platform/runtime/runtime.hpp"
#include "service_host.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::runtime::block_on;
using test_support::read_text;
using test_support::write_text;
using namespace neoforge_test;
using Steps = std::vector<std::string>;

constexpr const char* kVersion = "21.1.77";
constexpr const char* kInstallerPath =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
constexpr const char* kCompanionPath =
    "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar.sha256";
constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";
// Every installer failure yields this one text, whatever its cause, and the details go only to the
// log.
constexpr const char* kFailed =
    "NeoForge-Installation fehlgeschlagen. Details stehen in Ambrel/logs/neoforge-install.log.";
constexpr const char* kChecksumWrong =
    "NeoForge-Installer: Prüfsumme falsch. Erneut versuchen lädt ihn neu.";
const std::string kInstaller = "PK\x03\x04 the NeoForge installer 21.1.77";
// What every stand-in installer writes, alternating between its two streams.
const std::string kInstallerOutput = "stdout 1\nstderr 1\nstdout 2\nstderr 2\nstdout 3\n";

const Steps kStepsWithLauncherJava = {"Prüfe Java", "Lade NeoForge", "Installiere NeoForge"};
const Steps kStepsWithOwnJava = {"Prüfe Java", "Lade Java", "Lade NeoForge",
                                 "Installiere NeoForge"};

// Splits on newlines so the recorded arguments, written one per line, compare as a list. A final
// newline adds no empty element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// How the stand-in installer ends.
enum class Ending { installed, failed, no_version_file, killed };

// The stand-in for `java -jar installer --install-client dir`: writes to both streams in turn,
// records its arguments and the installer it was given under `record`, and ends as asked.
std::string installer_script(const fs::path& record, Ending ending) {
    // The {0} placeholders take the record directory, and fmt leaves the shell's printf format
    // alone. Arguments arrive as -jar, installer path, --install-client, game directory, so $2 is
    // the installer the script copies and $4 the directory it installs into.
    std::string script = fmt::format(
        "#!/bin/sh\n"
        "echo 'stdout 1'\n"
        "echo 'stderr 1' >&2\n"
        "echo 'stdout 2'\n"
        "echo 'stderr 2' >&2\n"
        "echo 'stdout 3'\n"
        "printf '%s\\n' \"$@\" > '{0}/args'\n"
        "cp \"$2\" '{0}/installer-seen'\n",
        record.string());
    // A plain string, not a format, so echo writes the two literal braces. This file's presence at
    // this path is what neoforge::is_installed checks.
    const std::string version_file =
        "mkdir -p \"$4/versions/neoforge-21.1.77\" && "
        "echo '{}' > \"$4/versions/neoforge-21.1.77/neoforge-21.1.77.json\"\n";
    // failed and killed still write the version file, so only the exit status or the signal can
    // make install() fail there. no_version_file exits 0 without writing it.
    switch (ending) {
        case Ending::installed:
            return script + version_file + "exit 0\n";
        case Ending::failed:
            return script + version_file + "exit 3\n";
        case Ending::no_version_file:
            return script + "exit 0\n";
        case Ending::killed:
            return script + version_file + "kill -KILL $$\n";
    }
    // Reached only for a value outside the enumerators.
    return script;
}

class InstallTest : public ::testing::Test {
  protected:
    // The tree imitates a machine where the official launcher ran once: its profiles file exists,
    // and a single runtime directory is searched for launcher runtimes.
    void SetUp() override {
        record_ = temp_.path() / "record";
        fs::create_directories(record_);
        dirs_.minecraft_dir = temp_.path() / "minecraft";
        dirs_.root_dir = temp_.path() / "Ambrel";
        dirs_.game_dir = dirs_.root_dir / "game";
        dirs_.runtime_dirs = {dirs_.minecraft_dir / "runtime"};
        fs::create_directories(dirs_.game_dir);
        write_text(dirs_.minecraft_dir / "launcher_profiles.json", R"({"profiles":{}})");
        meta_ = {"Ambrel III", "3.2", "1.21.1", kVersion};

        // The manifest points at /v/1.21.1.json through host_.url, so the version document is
        // fetched from the same host.
        host_.put(kManifestPath, fmt::format(R"({{"versions":[{{"id":"1.21.1","url":"{}"}}]}})",
                                             host_.url("/v/1.21.1.json")));
        host_.put("/v/1.21.1.json",
                  R"({"javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
        host_.put(kInstallerPath, kInstaller);
        // The companion holds the installer's real digest followed by a file name, a layout the
        // digest reader must accept.
        host_.put(kCompanionPath, pack::sha256_hex(platform::as_bytes(kInstaller)) +
                                      "  neoforge-21.1.77-installer.jar\n");
    }

    fs::path launcher_runtime() const {
        // The launcher's folder for component java-runtime-delta. Tests add one of the three java
        // layouts below it.
        return dirs_.minecraft_dir / "runtime/java-runtime-delta/linux/java-runtime-delta";
    }

    // Writes the stand-in as an executable `java`.
    fs::path put_java(const fs::path& java, Ending ending = Ending::installed) {
        write_text(java, installer_script(record_, ending));
        fs::permissions(java, fs::perms(0755));
        return java;
    }

    // Clears steps_ first so each call's reported steps stand alone. block_on waits for the
    // install to finish.
    std::expected<void, std::string> install() {
        steps_.clear();
        auto report = [this](std::string_view step) { steps_.emplace_back(step); };
        return block_on(
            neoforge::install(client_, dirs_, meta_, std::move(report), host_.services()));
    }

    fs::path installer_file() const { return dirs_.root_dir / "neoforge-installer.jar"; }
    fs::path log_file() const { return dirs_.root_dir / "logs/neoforge-install.log"; }
    // The script writes args only after its output, so this file exists only if the script
    // actually ran.
    bool java_ran() const { return fs::exists(record_ / "args"); }

    // Keeps only the installer and companion requests, in order, dropping the manifest, version
    // document and runtime list requests.
    std::vector<std::string> maven_targets() const {
        std::vector<std::string> out;
        for (const auto& target : host_.targets()) {
            if (target.starts_with("/releases/")) out.push_back(target);
        }
        return out;
    }

    test_support::TempDir temp_;
    fs::path record_;
    paths::Dirs dirs_;
    pack::PackMeta meta_;
    ServiceHost host_;
    platform::http::Client client_ = *platform::http::Client::create("AmbrelLauncher/0.1.0");
    Steps steps_;
};

// ---- success, once for each runtime layout of the official launcher

class InstallLayoutTest : public InstallTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallLayoutTest, RunsTheVerifiedInstallerWithTheLaunchersJava) {
    // Each layout parameter puts the script in one of the launcher runtime layouts. A long earlier
    // log must be replaced by this run's interleaved output, not appended to.
    put_java(launcher_runtime() / GetParam() / "java");
    write_text(log_file(), std::string(4096, 'o') + "\nan older run's output\n");

    auto installed = install();

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(steps_, kStepsWithLauncherJava);
    EXPECT_EQ(read_text(log_file()), kInstallerOutput);
    // The installer runs from the file saved in the root directory and installs into the game
    // directory.
    EXPECT_EQ(lines(read_text(record_ / "args")),
              (std::vector<std::string>{"-jar", installer_file().string(), "--install-client",
                                        dirs_.minecraft_dir.string()}));
    EXPECT_EQ(read_text(record_ / "installer-seen"), kInstaller);
    // The saved installer is deleted after a successful run.
    EXPECT_FALSE(fs::exists(installer_file()));
    EXPECT_TRUE(neoforge::is_installed(dirs_.minecraft_dir, kVersion));
    // The companion is fetched before the installer.
    EXPECT_EQ(host_.targets(), (std::vector<std::string>{kManifestPath, "/v/1.21.1.json",
                                                         kCompanionPath, kInstallerPath}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, InstallLayoutTest,
                         ::testing::Values("bin", "jre.bundle/Contents/Home/bin",
                                           "Contents/Home/bin"));

// ---- the launcher's own Java

TEST_F(InstallTest, UsesAnUnpackedRuntimeWhenTheLauncherHasNone) {
    // The component's folder exists but holds no runtime, so the launcher offers none. The already
    // unpacked Java 17 is used although 21 is asked for, and no runtime list is requested.
    fs::create_directories(dirs_.minecraft_dir / "runtime/java-runtime-delta");
    put_java(dirs_.root_dir / "java/jdk-17.0.12+7-jre/bin/java");

    auto installed = install();

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(steps_, kStepsWithOwnJava);
    for (const auto& target : host_.targets()) EXPECT_FALSE(target.starts_with("/v3/")) << target;
}

TEST_F(InstallTest, DownloadsJavaAndRunsTheInstallerWithIt) {
    // The archive's java is the script itself, so the unpacked runtime runs the installer.
    const auto archive = tar(
        {directory("jdk-21.0.4+7-jre"),
         file("jdk-21.0.4+7-jre/bin/java", installer_script(record_, Ending::installed), 0755)});
    host_.put("/v3/assets/latest/21/hotspot",
              fmt::format(R"([{{"binary":{{"package":{{"link":"{}","checksum":"{}"}}}}}}])",
                          host_.url("/jre.tar.gz"), pack::sha256_hex(archive)));
    host_.put("/jre.tar.gz", archive);

    auto installed = install();

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(steps_, kStepsWithOwnJava);
    EXPECT_EQ(read_text(log_file()), kInstallerOutput);
    EXPECT_TRUE(fs::is_regular_file(dirs_.root_dir / "java/jdk-21.0.4+7-jre/bin/java"));
}

TEST_F(InstallTest, JavaProvisioningErrorsEndTheInstallation) {
    // A manifest without 1.21.1 stops in the first step, before any runtime search.
    host_.put(kManifestPath, R"({"versions":[]})");
    EXPECT_EQ(install(), std::unexpected("Minecraft 1.21.1 ist bei Mojang nicht bekannt."));
    EXPECT_EQ(steps_, Steps{"Prüfe Java"});

    host_.put(kManifestPath, fmt::format(R"({{"versions":[{{"id":"1.21.1","url":"{}"}}]}})",
                                         host_.url("/v/1.21.1.json")));
    // An empty runtime list fails in the second step, and no installer request follows.
    host_.put("/v3/assets/latest/21/hotspot", "[]");
    EXPECT_EQ(install(), std::unexpected("Keine Java-21-Laufzeit für dieses System gefunden."));
    EXPECT_EQ(steps_, (Steps{"Prüfe Java", "Lade Java"}));
    EXPECT_TRUE(maven_targets().empty());
}

// ---- the official launcher must have run

TEST_F(InstallTest, ProfilesMissingOrADirectoryReportNoStep) {
    put_java(launcher_runtime() / "bin/java");
    const fs::path profiles = dirs_.minecraft_dir / "launcher_profiles.json";
    // A missing profiles file and a directory of that name both fail before the first step is
    // reported and before any request.
    fs::remove(profiles);
    EXPECT_EQ(install(),
              std::unexpected("Starte den Minecraft Launcher einmal, dann hier nochmal."));
    fs::create_directories(profiles);
    EXPECT_EQ(install(),
              std::unexpected("Starte den Minecraft Launcher einmal, dann hier nochmal."));
    EXPECT_TRUE(steps_.empty());
    EXPECT_TRUE(host_.targets().empty());
}

TEST_F(InstallTest, ProfilesMayBeASymbolicLinkToAFile) {
    put_java(launcher_runtime() / "bin/java");
    const fs::path profiles = dirs_.minecraft_dir / "launcher_profiles.json";
    fs::rename(profiles, temp_.path() / "profiles.json");
    fs::create_symlink(temp_.path() / "profiles.json", profiles);

    auto installed = install();
    EXPECT_TRUE(installed.has_value()) << installed.error();
}

// ---- the installer's download

TEST_F(InstallTest, CompanionDigestsThatMatch) {
    put_java(launcher_runtime() / "bin/java");
    std::string digest = pack::sha256_hex(platform::as_bytes(kInstaller));
    // The digest is accepted in upper case. The second body also puts Unicode white space before
    // the digest and a line separator right after it, which ends the first non-space run there.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& body : {digest + "  neoforge-21.1.77-installer.jar\n",
                                    "\u00A0\u3000\n" + digest + "\u2028second line"}) {
        host_.put(kCompanionPath, body);
        auto installed = install();
        EXPECT_TRUE(installed.has_value()) << body << ": " << installed.error();
    }
}

TEST_F(InstallTest, CompanionDigestsThatDoNotMatch) {
    put_java(launcher_runtime() / "bin/java");
    const std::string digest = pack::sha256_hex(platform::as_bytes(kInstaller));
    // Empty, blank, with a byte prefix, with an invalid trailing byte, and with its first
    // character dropped: none of these bodies reduces to the installer's digest.
    for (const std::string& body : {std::string(), std::string("  \n\n \t"),
                                    "\xEF\xBB\xBF" + digest, digest + "\xFF", digest.substr(1)}) {
        host_.put(kCompanionPath, body);
        // Counts the requests so far, so only this run's requests are checked.
        const auto before = host_.targets().size();

        EXPECT_EQ(install(), std::unexpected(kChecksumWrong)) << body;

        // The installer was still downloaded, but nothing was written.
        EXPECT_EQ(host_.targets().size() - before, 4u);
        // The last request is the installer, so the digest is compared only after both downloads.
        EXPECT_EQ(host_.targets().back(), kInstallerPath);
        EXPECT_EQ(steps_, (Steps{"Prüfe Java", "Lade NeoForge"}));
        EXPECT_FALSE(fs::exists(installer_file()));
        EXPECT_FALSE(fs::exists(dirs_.root_dir / "logs"));
    }
}

TEST_F(InstallTest, DownloadErrorsNameTheUrlConcerned) {
    put_java(launcher_runtime() / "bin/java");
    {
        // Only services.neoforged_maven is redirected, to a host serving nothing, so the manifest
        // and version document still come from host_.
        ServiceHost other;  // no documents at all
        auto services = host_.services();
        services.neoforged_maven = other.base();
        steps_.clear();
        auto report = [this](std::string_view step) { steps_.emplace_back(step); };
        auto result =
            block_on(neoforge::install(client_, dirs_, meta_, std::move(report), services));
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(other.url(kCompanionPath) + " nicht erreichbar: "))
            << result.error();
        // Without the companion the installer is not even asked for.
        EXPECT_EQ(other.targets(), std::vector<std::string>{kCompanionPath});
    }

    ServiceHost companion_only;
    // A bare digest without a file name. The run then fails on the installer request, which this
    // host cannot answer.
    companion_only.put(kCompanionPath, pack::sha256_hex(platform::as_bytes(kInstaller)));
    auto services = host_.services();
    services.neoforged_maven = companion_only.base();
    auto result = block_on(neoforge::install(
        client_, dirs_, meta_, [](std::string_view) {}, services));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(
        result.error().starts_with(companion_only.url(kInstallerPath) + " nicht erreichbar: "))
        << result.error();
}

TEST_F(InstallTest, DownloadsLargerThanTheirBoundAreUnreachable) {
    put_java(launcher_runtime() / "bin/java");

    // One byte over the installer's 128 MiB bound turns the download into an unreachable error
    // that names its URL.
    host_.announce(kInstallerPath, 128 * 1024 * 1024 + 1);
    EXPECT_EQ(install(), std::unexpected(host_.url(kInstallerPath) +
                                         " nicht erreichbar: response larger than 128 MiB"));

    // One byte over the companion's 64 KiB bound. Because the companion comes first, the installer
    // is then not requested.
    host_.announce(kCompanionPath, 64 * 1024 + 1);
    EXPECT_EQ(install(), std::unexpected(host_.url(kCompanionPath) +
                                         " nicht erreichbar: response larger than 64 KiB"));
    EXPECT_EQ(maven_targets().back(), kCompanionPath);

    EXPECT_FALSE(java_ran());
    EXPECT_FALSE(fs::exists(installer_file()));
}

TEST_F(InstallTest, InstallerThatCannotBeSaved) {
    put_java(launcher_runtime() / "bin/java");
    // A directory in the installer's place makes saving it fail with EISDIR, after the download
    // step and before the install step.
    fs::create_directories(installer_file());

    EXPECT_EQ(install(),
              std::unexpected(fmt::format("NeoForge-Installer konnte nicht gespeichert werden: {}",
                                          std::strerror(EISDIR))));
    EXPECT_EQ(steps_, (Steps{"Prüfe Java", "Lade NeoForge"}));
    EXPECT_FALSE(java_ran());
}

// ---- the log

TEST_F(InstallTest, LogThatCannotBePreparedKeepsTheInstaller) {
    put_java(launcher_runtime() / "bin/java");
    struct Case {
        fs::path obstacle;  // a file or a directory in the way
        bool as_directory;
        int error;
    };
    for (const auto& [obstacle, as_directory, error] :
         {Case{dirs_.root_dir / "logs", false, ENOTDIR}, Case{log_file(), true, EISDIR}}) {
        if (as_directory) {
            fs::create_directories(obstacle);
        } else {
            write_text(obstacle, "in the way");
        }

        // The system's text alone.
        EXPECT_EQ(install(), std::unexpected(std::string(std::strerror(error)))) << obstacle;

        // The installer was saved and all three steps reported, but the script never started, and
        // the installer file stays in place.
        EXPECT_EQ(read_text(installer_file()), kInstaller) << obstacle;
        EXPECT_EQ(steps_, kStepsWithLauncherJava) << obstacle;
        EXPECT_FALSE(java_ran()) << obstacle;
        // Clears the obstacle before the next case.
        fs::remove_all(dirs_.root_dir / "logs");
    }
}

// ---- the installer's outcome

TEST_F(InstallTest, InstallerFailuresLeaveTheLogAndNoInstaller) {
    for (Ending ending : {Ending::failed, Ending::no_version_file, Ending::killed}) {
        // Each ending starts without a version file or recorded arguments, so java_ran() and
        // is_installed reflect this run alone.
        fs::remove_all(dirs_.minecraft_dir / "versions");
        fs::remove_all(record_ / "args");
        put_java(launcher_runtime() / "bin/java", ending);

        // A nonzero exit, an exit 0 without the version file, and death by signal all give the
        // same text.
        EXPECT_EQ(install(), std::unexpected(kFailed)) << static_cast<int>(ending);

        EXPECT_EQ(steps_, kStepsWithLauncherJava);
        EXPECT_TRUE(java_ran());
        EXPECT_EQ(read_text(log_file()), kInstallerOutput);
        EXPECT_FALSE(fs::exists(installer_file()));
    }
}

// The failure text sends the player to the log, so the log tells why the installer never ran.
TEST_F(InstallTest, JavaThatCannotStartIsExplainedInTheLogAndLeavesNoInstaller) {
    const struct {
        const char* what;
        std::string script;  // empty: the stand-in, without its execute bits
        int error;
    } cases[] = {
        {"not executable", "", EACCES},
        {"interpreter missing", "#!/nonexistent/sh\nexit 0\n", ENOENT},
    };
    for (const auto& c : cases) {
        // put_java rewrites the script with mode 0755 first, which undoes the previous case before
        // this one breaks it.
        const fs::path java = put_java(launcher_runtime() / "bin/java");
        if (c.script.empty()) {
            fs::permissions(java, fs::perms(0644));
        } else {
            write_text(java, c.script);
        }
        write_text(log_file(), "an older run's output\n");
        // Left by an earlier run: the failed start alone must fail the installation.
        write_text(dirs_.minecraft_dir / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");

        EXPECT_EQ(install(), std::unexpected(kFailed)) << c.what;

        EXPECT_EQ(steps_, kStepsWithLauncherJava) << c.what;
        EXPECT_FALSE(java_ran()) << c.what;
        // The log holds only the start failure and replaces the earlier run's output.
        EXPECT_EQ(read_text(log_file()),
                  fmt::format("could not start {}: {}\n", java.string(), std::strerror(c.error)))
            << c.what;
        EXPECT_FALSE(fs::exists(installer_file())) << c.what;
    }
}

// ---- is_installed and the companion's digest

TEST(IsInstalled, OnlyARegularVersionFileCounts) {
    test_support::TempDir temp;
    const fs::path dir = temp.path() / "versions/neoforge-21.1.77";
    // A missing game directory, a version folder without the file, and a directory in the file's
    // place all count as not installed. A symbolic link to a regular file counts, and only for the
    // exact version.
    EXPECT_FALSE(neoforge::is_installed(temp.path() / "missing", kVersion));
    fs::create_directories(dir);
    EXPECT_FALSE(neoforge::is_installed(temp.path(), kVersion));
    fs::create_directories(dir / "neoforge-21.1.77.json");
    EXPECT_FALSE(neoforge::is_installed(temp.path(), kVersion));
    fs::remove(dir / "neoforge-21.1.77.json");
    write_text(temp.path() / "elsewhere.json", "{}");
    fs::create_symlink(temp.path() / "elsewhere.json", dir / "neoforge-21.1.77.json");
    EXPECT_TRUE(neoforge::is_installed(temp.path(), kVersion));
    EXPECT_FALSE(neoforge::is_installed(temp.path(), "21.1.78"));
}

TEST(CompanionDigest, FirstRunOfNonWhiteSpaceLowerCased) {
    struct Case {
        std::string body;
        std::string digest;
    };
    // The split literal keeps the hex escape to \xC3 alone, since an escape takes every following
    // hex digit, and each invalid byte then becomes U+FFFD. The white-space case stops its run at
    // U+2003. Lower-casing follows Unicode's full mappings, so one capital becomes two code points
    // and a word-final capital sigma takes its final form.
    for (const auto& [body, digest] : std::vector<Case>{
             {"ABCdef  neoforge.jar\n", "abcdef"},
             {"", ""},
             {" \t\r\n\v\f", ""},
             {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000ab\u2003cd", "ab"},
             // No White_Space: zero-width space, byte-order mark, Mongolian vowel separator.
             {"a\u200Bb\u180Ec", "a\u200Bb\u180Ec"},
             {"\uFEFFab", "\uFEFFab"},
             {"\xFF\xC3"
              "AB",
              "\uFFFD\uFFFDab"},
             {"\u00C4\u0130\u03A3", "\u00E4i\u0307\u03C2"},
         }) {
        EXPECT_EQ(neoforge::companion_digest(platform::as_bytes(body)), digest) << body;
    }
}

}  // namespace
