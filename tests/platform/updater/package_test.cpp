// scripts/package around a stand-in executable: its archive, signature and manifest are what
// the component accepts, and its staged directory is an application the installer replaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/updater/manifest.hpp"
#include "platform/updater/test_signing.hpp"
#include "platform/updater/updater.hpp"
#include "support/temp_dir.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;

TEST(Package, MakesASignedReleaseThatInstalls) {
    test_support::TempDir dir;
    const auto key = test_support::make_signing_key(dir.path(), "release");
    const fs::path stand_in = dir.path() / "stand-in";
    std::ofstream(stand_in) << "#!/bin/sh\necho stand-in\n";
    const fs::path out = dir.path() / "out";
    const std::string command =
        std::string("'") + AMBREL_SOURCE_DIR + "/scripts/package' --executable '" +
        stand_in.string() + "' --key '" + key.secret.string() +
        "' --url http://127.0.0.1:8000/ --out '" + out.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto manifest = parse_manifest(test_support::read_text(out / "latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    auto entry = entry_for(*manifest, own_platform_keys());
    ASSERT_TRUE(entry);
    const std::string name = fs::path(entry->url).filename().string();
    EXPECT_EQ(entry->url, "http://127.0.0.1:8000/" + name);
    const std::string archive = test_support::read_text(out / name);
    auto public_key = parse_public_key(key.public_base64);
    ASSERT_TRUE(public_key);
    auto verified =
        verify_signature(*public_key, entry->signature, as_bytes(archive), manifest->version);
    EXPECT_TRUE(verified) << verified.error();

    // The staged directory, copied, is an installed application that the archive replaces.
    const fs::path app = dir.path() / "opt" / "ambrel-launcher";
    fs::create_directories(app.parent_path());
    fs::copy(out / "stage" / "ambrel-launcher", app, fs::copy_options::recursive);
    std::ofstream(app / "ambrel-launcher", std::ios::trunc) << "#!/bin/sh\necho old\n";
    auto installed = install_into(app, as_bytes(archive));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(test_support::read_text(*installed), "#!/bin/sh\necho stand-in\n");
    EXPECT_TRUE(fs::exists(app / ".ambrel-release"));
    EXPECT_TRUE(fs::exists(app / "icons" / "128x128.png"));
}

// Each run builds with the hosts it was given: a host passed to an earlier run into the same
// output folder must not stay in the cache of a later run without it. The configure step is real;
// the stand-in cmake only skips compiling, so the test reads the generated configuration.
TEST(Package, EachRunBuildsWithExactlyTheHostsItWasGiven) {
    test_support::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "cmake")
        << "#!/bin/sh\n"
           "if [ \"$1\" = --build ]; then\n"
           "  mkdir -p \"$2/src/app\" && printf '#!/bin/sh\\n' >\"$2/src/app/ambrel\"\n"
           "  exit\n"
           "fi\n"
           "exec '" AMBREL_CMAKE_COMMAND "' \"$@\"\n";
    fs::permissions(bin / "cmake", fs::perms::owner_all, fs::perm_options::add);
    const fs::path out = dir.path() / "out";
    const auto package = [&](const std::string& options) {
        const std::string command = "PATH='" + bin.string() + "':\"$PATH\" '" +
                                    AMBREL_SOURCE_DIR + "/scripts/package' " + options +
                                    " --out '" + out.string() + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return test_support::read_text(out / "build" / "generated" / "app" / "config.hpp");
    };

    const std::string given =
        package("--pack-host packs.test.invalid --game-server-host game.test.invalid");
    EXPECT_NE(given.find("pack_host = \"packs.test.invalid\""), std::string::npos) << given;
    EXPECT_NE(given.find("game_server_host = \"game.test.invalid\""), std::string::npos) << given;

    const std::string defaults = package("");
    EXPECT_NE(defaults.find("pack_host = \"pack.ambrel.example\""), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("game_server_host = \"play.ambrel.example\""), std::string::npos)
        << defaults;
}

}  // namespace
}  // namespace platform::updater
