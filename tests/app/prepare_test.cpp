#include "app/prepare.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "in_flight.hpp"
#include "neoforge/archive_builder.hpp"
#include "pack/hash.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/descriptors.hpp"
#include "support/files.hpp"
#include "support/sample_pack.hpp"
#include "support/temp_dir.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::SampleEntry;
using test_support::write_text;

// Every event as the page would see it, in arrival order.
class Recorder {
  public:
    PrepareEvents events() {
        return {[this](std::string_view step) { add("status " + std::string(step)); },
                [this](const file_sync::Progress& p) {
                    add("progress " + file_sync::to_compact_json(p));
                }};
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

  private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

class PrepareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("AMBREL_PACK_URL", host_.pack_url().c_str(), 1);
        // NeoForge present, so the preparation ends after the sync.
        write_text(dirs_.minecraft_dir / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    }
    void TearDown() override { ::unsetenv("AMBREL_PACK_URL"); }

    std::expected<Prepared, std::string> prepare() {
        return platform::runtime::block_on(prepare_pack(recorder_.events(), state_, dirs_));
    }
    Installed installed() { return read_json<Installed>(dirs_.root_dir / "installed.json"); }
    std::string game_file(const std::string& path) { return read_text(dirs_.game_dir / path); }

    test_support::TempDir temp_;
    paths::Dirs dirs_{temp_.path() / "minecraft",
                      temp_.path() / "Ambrel",
                      temp_.path() / "Ambrel" / "game",
                      {temp_.path() / "minecraft" / "runtime"}};
    // The host outlives the client, so the client's open connections close before it stops.
    test_support::SamplePackHost host_;
    AppState state_{*platform::http::Client::create("AmbrelLauncher/0.1.0"), {}};
    Recorder recorder_;
};

const pack::PackMeta kMeta{"Ambrel III", "3.0", "1.21.1", "21.1.77"};

std::vector<SampleEntry> sample_entries() {
    return {
        {"config/ambrel.toml", "setting = 1\n"},
        {"mods/core.jar", "core mod bytes", true, "Core"},
        {"mods/map.jar", "map mod bytes", true, "Karte", true},
        {"mods/shaders.jar", "shader mod bytes", true, "Shader", false},
        {"mods/server-only.jar", "server bytes", true, "Server", std::nullopt, "server"},
    };
}

TEST_F(PrepareTest, FirstInstallThenNothingToDo) {
    host_.set(sample_entries());
    auto first = prepare();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(
        *first,
        (Prepared{kMeta,
                  {{"mods/map.jar.pw.toml", "Karte", "Beschreibung von map.jar", true},
                   {"mods/shaders.jar.pw.toml", "Shader", "Beschreibung von shaders.jar", false}},
                  false}));
    auto events = recorder_.take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "status Prüfe Modpack");
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_TRUE(events[i].starts_with("progress {\"done\":")) << events[i];
        EXPECT_NE(events[i].find("\"total\":3,"), std::string::npos) << events[i];
    }
    EXPECT_EQ(game_file("mods/core.jar"), "core mod bytes");
    EXPECT_EQ(game_file("mods/map.jar"), "map mod bytes");
    EXPECT_EQ(game_file("config/ambrel.toml"), "setting = 1\n");
    EXPECT_FALSE(fs::exists(dirs_.game_dir / "mods/shaders.jar"));
    EXPECT_FALSE(fs::exists(dirs_.game_dir / "mods/server-only.jar"));
    const Installed expected{kMeta, {"config/ambrel.toml", "mods/core.jar", "mods/map.jar"}};
    EXPECT_EQ(installed(), expected);

    const std::string record = read_text(dirs_.root_dir / "installed.json");
    fs::remove(dirs_.root_dir / "installed.json");
    auto second = prepare();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(recorder_.take(), std::vector<std::string>{"status Prüfe Modpack"});
    // Rewritten with the same content.
    EXPECT_EQ(read_text(dirs_.root_dir / "installed.json"), record);
}

TEST_F(PrepareTest, SwitchingAnOptionOffDeletesItsFile) {
    host_.set(sample_entries());
    ASSERT_TRUE(prepare());
    write_text(dirs_.root_dir / "settings.json",
               R"({"optional": {"mods/map.jar.pw.toml": false, "gone.pw.toml": true}})");
    auto again = prepare();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->options[0].enabled);
    EXPECT_FALSE(fs::exists(dirs_.game_dir / "mods/map.jar"));
    EXPECT_TRUE(fs::is_directory(dirs_.game_dir / "mods"));
    EXPECT_EQ(installed().files, (std::set<std::string>{"config/ambrel.toml", "mods/core.jar"}));
    // The settings are never written here: the unknown id stays.
    EXPECT_NE(read_text(dirs_.root_dir / "settings.json").find("gone.pw.toml"), std::string::npos);
}

// A preserved entry over the player's own folder is recorded like any wanted path. Once the
// pack drops the entry, the folder and what it holds stay, the record forgets the path, and the
// pack can be prepared again.
TEST_F(PrepareTest, APlayersFolderStaysWhenThePreservedEntryOverItGoes) {
    write_text(dirs_.game_dir / "config/foo/own.toml", "mine");
    SampleEntry preserved{"config/foo", "default"};
    preserved.preserve = true;
    const SampleEntry core{"mods/core.jar", "core mod bytes"};
    host_.set({preserved, core});
    auto first = prepare();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(installed().files, (std::set<std::string>{"config/foo", "mods/core.jar"}));

    host_.set({core});
    auto again = prepare();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(game_file("config/foo/own.toml"), "mine");
    EXPECT_EQ(installed(), (Installed{kMeta, {"mods/core.jar"}}));
}

TEST_F(PrepareTest, OfflineFallbackUsesTheRecordAndTouchesNothing) {
    host_.set(sample_entries());
    ASSERT_TRUE(prepare());
    const std::string record = read_text(dirs_.root_dir / "installed.json");
    recorder_.take();

    host_.remove("/pack.toml");
    write_text(dirs_.game_dir / "mods/extra.jar", "mine");
    auto offline = prepare();
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(*offline, (Prepared{kMeta, {}, true}));
    EXPECT_EQ(recorder_.take(), std::vector<std::string>{"status Prüfe Modpack"});
    EXPECT_EQ(read_text(dirs_.root_dir / "installed.json"), record);
    EXPECT_EQ(game_file("mods/extra.jar"), "mine");
    const std::string log = read_text(dirs_.root_dir / "logs/launcher.log");
    const std::string line =
        " " + host_.pack_url() + " nicht erreichbar: HTTP status 404 Not Found\n";
    EXPECT_TRUE(log.ends_with(line)) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(PrepareTest, UnreachablePackOnAFirstStartIsTheError) {
    host_.set(sample_entries());
    host_.remove("/pack.toml");
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), host_.pack_url() + " nicht erreichbar: HTTP status 404 Not Found");
    EXPECT_FALSE(fs::exists(dirs_.root_dir / "installed.json"));
    EXPECT_FALSE(fs::exists(dirs_.root_dir / "logs"));
}

TEST_F(PrepareTest, BadPackAddressIsNoOfflineStart) {
    host_.set(sample_entries());
    ASSERT_TRUE(prepare());
    ::setenv("AMBREL_PACK_URL", "not a url", 1);
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Ungültige Modpack-Adresse not a url: "))
        << result.error();
}

TEST_F(PrepareTest, FailedSyncOnAFirstInstallRecordsWhatArrived) {
    host_.set({{"config/a.toml", "a"}, {"config/b.toml", "b"}});
    host_.remove("/config/b.toml");
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "b.toml: Download fehlgeschlagen (HTTP status 404 Not Found). Erneut versuchen "
              "startet ihn neu.");
    EXPECT_EQ(installed(), (Installed{std::nullopt, {"config/a.toml"}}));
    EXPECT_NE(read_text(dirs_.root_dir / "installed.json").find("\"pack\": null"),
              std::string::npos);
}

TEST_F(PrepareTest, GameDirectoryThatCannotBeCreated) {
    write_text(dirs_.root_dir, "a file where the data root belongs");
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Spielordner konnte nicht angelegt werden: Not a directory");
    EXPECT_TRUE(recorder_.take().empty());
}

// No file is brought into place before the record names it: when the record cannot be stored,
// nothing is downloaded.
TEST_F(PrepareTest, NothingIsDownloadedWhenTheRecordCannotBeStored) {
    host_.set(sample_entries());
    fs::create_directories(dirs_.root_dir / "installed.json/inside");
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_TRUE(
        result.error().ends_with("installed.json konnte nicht gespeichert werden: Is a "
                                 "directory"))
        << result.error();
    EXPECT_TRUE(test_support::files_below(dirs_.game_dir).empty());
    EXPECT_EQ(recorder_.take(), std::vector<std::string>{"status Prüfe Modpack"});
}

// One preparation in a program of its own, killed as kill -9 kills it (closing the window during
// the downloads ends the launcher the same way). `services` is the stand-in services' address;
// without it the real ones are asked.
class PreparationProcess {
  public:
    explicit PreparationProcess(const paths::Dirs& dirs, std::string services = {}) {
        std::string program = AMBREL_PREPARE_PROGRAM;
        std::string minecraft = dirs.minecraft_dir.string();
        std::string root = dirs.root_dir.string();
        char* arguments[] = {program.data(), minecraft.data(), root.data(),
                             services.empty() ? nullptr : services.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
            pid_ = -1;
        }
    }
    ~PreparationProcess() { kill(); }
    PreparationProcess(const PreparationProcess&) = delete;
    PreparationProcess& operator=(const PreparationProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // True when the program was still running and the kill ended it.
    bool kill() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        const bool waited = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

  private:
    pid_t pid_ = -1;
};

// Polls the disk until the condition holds (or a generous limit passed).
template <class Condition>
bool wait_until(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A preparation killed at several points of its downloads, after which the player switches the
// optional mods off: the next preparation leaves exactly the wanted files, each with its right
// content and no ".part" file beside them. At the kill, the record already names every file in
// place, so the switched-off mods among them are known to be the launcher's.
TEST_F(PrepareTest, AKilledPreparationConverges) {
    constexpr std::size_t kMods = 8;
    std::vector<SampleEntry> entries = {{"config/ambrel.toml", "setting = 1\n"}};
    std::map<std::string, std::string> wanted = {{"config/ambrel.toml", "setting = 1\n"}};
    std::string all_off;
    for (std::size_t i = 0; i < kMods; ++i) {
        std::string body;
        for (int line = 0; line < 8; ++line) body += fmt::format("mod {} line {}\n", i, line);
        SampleEntry mod{fmt::format("mods/mod-{}.jar", i), body, true, fmt::format("Mod {}", i)};
        // Most are optional and on by default; mod 0 and mod 4 are always wanted.
        if (i % 4 == 0) {
            wanted[mod.path] = mod.body;
        } else {
            mod.option_default = true;
            all_off +=
                fmt::format("{}\"{}.pw.toml\": false", all_off.empty() ? "" : ", ", mod.path);
        }
        entries.push_back(std::move(mod));
    }
    host_.set(entries);
    const fs::path mods = dirs_.game_dir / "mods";

    // How many held downloads finish before the kill; the next ones (up to four) are in flight.
    for (const std::size_t finished : {std::size_t{0}, std::size_t{3}, kMods - 1}) {
        SCOPED_TRACE(fmt::format("killed after {} mods", finished));
        fs::remove_all(dirs_.root_dir);
        host_.hold_bodies();
        PreparationProcess child(dirs_);
        ASSERT_TRUE(child.started());
        host_.let_through(finished);
        const std::size_t in_flight = std::min<std::size_t>(4, kMods - finished);
        ASSERT_TRUE(wait_until([&] {
            if (!fs::is_directory(mods)) return false;
            std::size_t placed = 0;
            std::size_t parts = 0;
            for (const auto& entry : fs::directory_iterator(mods)) {
                ++(entry.path().extension() == ".part" ? parts : placed);
            }
            return placed == finished && parts == in_flight;
        }));
        ASSERT_TRUE(child.kill());
        host_.stop_holding();

        const Installed record = installed();
        for (const auto& [path, content] : test_support::files_below(dirs_.game_dir)) {
            if (!path.ends_with(".part")) {
                EXPECT_TRUE(record.files.contains(path)) << path;
            }
        }

        write_text(dirs_.root_dir / "settings.json", "{\"optional\": {" + all_off + "}}");
        auto prepared = prepare();
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(test_support::files_below(dirs_.game_dir), wanted);
        std::set<std::string> paths;
        for (const auto& [path, content] : wanted) paths.insert(path);
        EXPECT_EQ(installed(), (Installed{kMeta, paths}));
    }
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// NeoForge missing: the official launcher's runtime runs a stand-in installer that writes the
// version file (or fails), with Mojang's manifest and the installer served beside the pack.
class PrepareNeoForgeTest : public PrepareTest {
  protected:
    void SetUp() override {
        ::setenv("AMBREL_PACK_URL", host_.pack_url().c_str(), 1);
        write_text(dirs_.minecraft_dir / "launcher_profiles.json", R"({"profiles": {}})");
        const std::string installer = "PK the installer";
        const std::string maven = "/releases/net/neoforged/neoforge/21.1.77/";
        host_.put("/mc/game/version_manifest_v2.json",
                  R"({"versions": [{"id": "1.21.1", "url": ")" + host_.server().url("/v/1.json") +
                      R"("}]})");
        host_.put("/v/1.json",
                  R"({"javaVersion": {"component": "java-runtime-delta", "majorVersion": 21}})");
        host_.put(maven + "neoforge-21.1.77-installer.jar", installer);
        host_.put(maven + "neoforge-21.1.77-installer.jar.sha256",
                  pack::sha256_hex(platform::as_bytes(installer)));
        host_.set(sample_entries());
    }

    // The stand-in installer runs `first` (shell commands) before anything else.
    void put_java(int exit_status, const std::string& first = "") {
        const auto java =
            dirs_.minecraft_dir / "runtime/java-runtime-delta/linux/java-runtime-delta/bin/java";
        write_text(java,
                   "#!/bin/sh\n" + first +
                       "echo installing\nmkdir -p \"$4/versions/neoforge-21.1.77\"\n"
                       "echo '{}' > \"$4/versions/neoforge-21.1.77/neoforge-21.1.77.json\"\nexit " +
                       std::to_string(exit_status) + "\n");
        fs::permissions(java, fs::perms(0755));
    }

    std::expected<Prepared, std::string> prepare() {
        const auto base = host_.server().url("");
        return platform::runtime::block_on(
            prepare_pack(recorder_.events(), state_, dirs_, neoforge::Services{base, base, base}));
    }

    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto& line : recorder_.take()) {
            if (line.starts_with("status ")) out.push_back(line.substr(7));
        }
        return out;
    }
};

TEST_F(PrepareNeoForgeTest, InstalledWhenMissingThenLeftAlone) {
    put_java(0);
    auto first = prepare();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Prüfe Modpack", "Prüfe Java", "Lade NeoForge",
                                                    "Installiere NeoForge"}));
    EXPECT_TRUE(neoforge::is_installed(dirs_.minecraft_dir, "21.1.77"));
    EXPECT_EQ(read_text(dirs_.root_dir / "logs/neoforge-install.log"), "installing\n");

    auto second = prepare();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(statuses(), std::vector<std::string>{"Prüfe Modpack"});
}

// The installer gets its standard streams and nothing else: not the connections of a status
// query and a download that are under way meanwhile, nor any file of ours.
TEST_F(PrepareNeoForgeTest, TheInstallerGetsOnlyTheStandardStreams) {
    const auto report = temp_.path() / "installer-descriptors";
    put_java(0, test_support::record_descriptors(report));
    app_test::QueryAndDownloadInFlight in_flight(state_.client);

    auto prepared = prepare();

    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(test_support::only_standard_streams(report));
    EXPECT_TRUE(in_flight.finish());
}

// Whether a file named `modules` lies anywhere below `dir`. The tree may change meanwhile: what
// cannot be looked at counts as not there yet.
bool modules_below(const fs::path& dir) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() == "modules") return true;
    }
    return false;
}

// A first start killed while the launcher's own runtime is being unpacked: its `java` is already
// written while the large `lib/modules` is not yet whole. The stand-in `java` runs the installer
// only with its `lib/modules` whole, as a real one fails without it. The next preparation must
// not take the cut-off runtime: it downloads the archive again, unpacks it and succeeds.
TEST_F(PrepareNeoForgeTest, AJavaUnpackKilledHalfwayIsDoneAgainByTheNext) {
    // Large enough that writing it takes a while, and well compressible, so the download is small.
    constexpr std::size_t kModules = 64 * 1024 * 1024;
    const std::string java =
        "#!/bin/sh\n"
        "[ \"$(wc -c < \"$(dirname \"$0\")/../lib/modules\")\" -eq " +
        std::to_string(kModules) +
        " ] || exit 1\n"
        "mkdir -p \"$4/versions/neoforge-21.1.77\"\n"
        "echo '{}' > \"$4/versions/neoforge-21.1.77/neoforge-21.1.77.json\"\n";
    const platform::Bytes archive =
        neoforge_test::tar({neoforge_test::file("jdk/bin/java", java, 0755),
                            neoforge_test::file("jdk/lib/modules", std::string(kModules, 'm'))});
    host_.put("/v3/assets/latest/21/hotspot",
              fmt::format(R"([{{"binary": {{"package": {{"link": "{}", "checksum": "{}"}}}}}}])",
                          host_.server().url("/jre.tar.gz"), pack::sha256_hex(archive)));
    host_.put("/jre.tar.gz", std::string(platform::as_text(archive)));
    fs::path java_dir;
    fs::path modules;

    // The kill may come too late, once the runtime is whole; then the scenario starts afresh in
    // directories of its own, out of reach of an installer the late kill left running.
    bool interrupted = false;
    for (int attempt = 0; attempt < 50 && !interrupted; ++attempt) {
        if (attempt > 0) {
            const fs::path fresh = temp_.path() / fmt::format("attempt-{}", attempt);
            dirs_ = {fresh / "minecraft",
                     fresh / "Ambrel",
                     fresh / "Ambrel/game",
                     {fresh / "minecraft/runtime"}};
            write_text(dirs_.minecraft_dir / "launcher_profiles.json", R"({"profiles": {}})");
        }
        java_dir = dirs_.root_dir / "java";
        modules = java_dir / "jdk/lib/modules";
        PreparationProcess child(dirs_, host_.server().url(""));
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_until([&] { return modules_below(java_dir); }));
        const bool killed = child.kill();
        std::error_code error;
        interrupted = killed && fs::file_size(modules, error) != kModules;
    }
    ASSERT_TRUE(interrupted) << "every preparation had its runtime whole before the kill";
    ASSERT_FALSE(neoforge::is_installed(dirs_.minecraft_dir, "21.1.77"));
    const std::size_t fetched = host_.requests("/jre.tar.gz");

    auto prepared = prepare();

    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(host_.requests("/jre.tar.gz"), fetched + 1);
    EXPECT_EQ(fs::file_size(modules), kModules);
    EXPECT_TRUE(neoforge::is_installed(dirs_.minecraft_dir, "21.1.77"));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(java_dir)) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"jdk"});
}

TEST_F(PrepareNeoForgeTest, FailedInstallationKeepsTheNewRecord) {
    put_java(3);
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "NeoForge-Installation fehlgeschlagen. Details stehen in "
              "Ambrel/logs/neoforge-install.log.");
    EXPECT_EQ(installed().pack, kMeta);
}

}  // namespace
}  // namespace app
