/*
 * Checks the fixed values of the built-in configuration: the product identity, the main window's
 * sizes, the content security policy, the package version, the updater settings read as JSON and
 * pointed at the pack host, and the alpha channel of the default icon.
 */
#include "platform/webview/config.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/config.hpp"

namespace pw = platform::webview;

TEST(Config, BuiltInValues) {
    const auto config = pw::built_in_config();
    EXPECT_EQ(config.product_name, "Ambrel");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_EQ(config.identifier, "org.example.ambrel");
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.url, "index.html");
    EXPECT_EQ(config.window.width, 980);
    EXPECT_EQ(config.window.height, 640);
    EXPECT_EQ(config.window.min_width, 860);
    EXPECT_EQ(config.window.min_height, 600);
    EXPECT_EQ(config.content_security_policy,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self'; connect-src ipc:");
    EXPECT_EQ(config.package.version.major, 0u);
    EXPECT_EQ(config.package.version.minor, 1u);
    EXPECT_EQ(config.package.version.patch, 0u);
    EXPECT_EQ(config.package.package_name, "ambrel-launcher");
}

TEST(Config, UpdaterSettingsUseTheBuiltInPackHost) {
    // ordered_json keeps members in the order the text gives them, so the key list below checks
    // the order written in updater_settings and not a sorted one.
    const auto updater = nlohmann::ordered_json::parse(pw::built_in_config().updater_settings);
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_EQ(updater["endpoints"],
              nlohmann::ordered_json::array(
                  {"https://" + std::string(app::config::pack_host) + "/launcher/latest.json"}));
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

TEST(Config, DefaultIconIsOpaqueInsideAndClearAtTheCorners) {
    // The icon is read as 32 pixels per row with four bytes each and alpha as the fourth, so (16,
    // 16) is byte (16 * 32 + 16) * 4 + 3 = 2115 and (16, 0) is byte 67.
    const auto alpha = [](int x, int y) { return pw::kDefaultIcon[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(alpha(16, 0), 255);
}
