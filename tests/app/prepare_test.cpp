#include "app/prepare.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "pack/hash.hpp"
#include "platform/runtime/runtime.hpp"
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
                [this](const file_sync::Progress& p) { add("progress " + file_sync::to_json(p)); }};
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

    void put_java(int exit_status) {
        const auto java =
            dirs_.minecraft_dir / "runtime/java-runtime-delta/linux/java-runtime-delta/bin/java";
        write_text(java,
                   "#!/bin/sh\necho installing\nmkdir -p \"$4/versions/neoforge-21.1.77\"\n"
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
