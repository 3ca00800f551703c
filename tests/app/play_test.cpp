#include "app/play.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/config.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// A scratch home with the official launcher's directory, and a recording stand-in for the tool
// that opens the launcher first in PATH.
class PlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before PATH is extended below, so TearDown can put back the exact earlier value.
        saved_path_ = ::getenv("PATH");
        saved_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("HOME", home().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        const auto bin = temp_.path() / "bin";
        // The script appends all its arguments as one line, so being called with
        // minecraft-launcher leaves "minecraft-launcher\n"; calls() sits outside home, so it never
        // looks like launcher data.
        write_text(bin / "gtk-launch", "#!/bin/sh\necho \"$@\" >> \"" + calls().string() + "\"\n");
        // Gives the owner read, write and execute, so the PATH lookup can run the script.
        fs::permissions(bin / "gtk-launch", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
        // Every test starts with the profiles file present; the NeoForge version folder is added
        // only by install_neoforge.
        write_text(minecraft() / "launcher_profiles.json", R"({"profiles": {}, "version": 3})");
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::setenv("HOME", saved_home_.c_str(), 1);
    }

    fs::path home() const { return temp_.path() / "home"; }
    fs::path minecraft() const { return home() / ".minecraft"; }
    fs::path root() const { return home() / ".local/share/Ambrel"; }
    fs::path calls() const { return temp_.path() / "calls"; }
    // The folder name matches the fourth PackMeta field, 21.1.77, that the tests store, which is
    // the version play looks for.
    void install_neoforge() {
        write_text(minecraft() / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    }

    test_support::TempDir temp_;
    std::string saved_path_;
    std::string saved_home_;
    AppState state_{*platform::http::Client::create("AmbrelLauncher/0.1.0"), {}};
};

// The first refusal has no stored pack; the second has pack 21.2.0, whose version folder is
// absent. In both, the profiles stay byte for byte, no data root exists and the tool never ran.
TEST_F(PlayTest, NeedsAPreparedPackAndItsNeoForge) {
    install_neoforge();
    auto early = play(state_);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Das Modpack ist noch nicht bereit.");

    state_.pack.store(pack::PackMeta{"Ambrel III", "3.0", "1.21.1", "21.2.0"});
    auto missing = play(state_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "NeoForge fehlt. Verbinde dich mit dem Internet und versuche es erneut.");
    EXPECT_EQ(read_text(minecraft() / "launcher_profiles.json"),
              R"({"profiles": {}, "version": 3})");
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(calls()));
}

TEST_F(PlayTest, WritesProfileAndServerThenOpensTheLauncher) {
    install_neoforge();
    // 64 is above the clamp save_settings applies, yet the javaArgs must start with -Xmx64G, so
    // play uses the stored value as it is.
    write_text(root() / "settings.json", R"({"ram_gb": 64})");
    state_.pack.store(pack::PackMeta{"Ambrel III", "3.0", "1.21.1", "21.1.77"});
    auto played = play(state_);
    ASSERT_TRUE(played) << played.error();

    const std::string profiles = read_text(minecraft() / "launcher_profiles.json");
    EXPECT_NE(profiles.find("\"gameDir\": \"" + (root() / "game").string() + "\""),
              std::string::npos)
        << profiles;
    EXPECT_NE(profiles.find("\"javaArgs\": \"-Xmx64G -XX:+UnlockExperimentalVMOptions"),
              std::string::npos);
    EXPECT_NE(profiles.find("\"lastVersionId\": \"neoforge-21.1.77\""), std::string::npos);
    const std::string servers = read_text(root() / "game/servers.dat");
    EXPECT_NE(servers.find(std::string(config::game_server_host)), std::string::npos);
    EXPECT_EQ(read_text(calls()), "minecraft-launcher\n");
}

// A home folder whose name is no UTF-8 (a Latin-1 name from an older system): the profile could
// not name the game folder, so nothing is written and the official launcher is not opened.
TEST_F(PlayTest, AGameFolderPathThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    // The byte 0xFC alone is not valid UTF-8; ending the literal right after the escape keeps the
    // following letters out of it.
    const fs::path home = temp_.path() / "j\xFC"
                                         "rgen";
    ::setenv("HOME", home.c_str(), 1);
    const fs::path minecraft = home / ".minecraft";
    // This profiles file has no version key, unlike the one SetUp writes, so the later check
    // proves this exact content stayed.
    write_text(minecraft / "launcher_profiles.json", R"({"profiles": {}})");
    write_text(minecraft / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    state_.pack.store(pack::PackMeta{"Ambrel III", "3.0", "1.21.1", "21.1.77"});

    auto played = play(state_);
    ASSERT_FALSE(played);
    // Matched as a part of the message rather than the whole text.
    EXPECT_NE(played.error().find("kein gültiges UTF-8"), std::string::npos) << played.error();
    EXPECT_EQ(read_text(minecraft / "launcher_profiles.json"), R"({"profiles": {}})");
    // No server list and no calls file show that play stops before writing anything and before
    // starting the tool.
    EXPECT_FALSE(fs::exists(home / ".local/share/Ambrel/game/servers.dat"));
    EXPECT_FALSE(fs::exists(calls()));
}

}  // namespace
}  // namespace app
