/*
 * Builds the application's fixed configuration and its default window icon, both without reading
 * anything at run time. built_in_config copies identity and package strings from app::config and
 * fills in the one window, the content security policy, the bundle icon paths and the updater
 * settings as compact JSON. parse_version turns the version text into numbers for the package
 * record. draw_icon paints the 32 x 32 RGBA icon at compile time into kDefaultIcon.
 */
#include "platform/webview/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/config.hpp"

namespace platform::webview {

namespace {

// "0.1.0" as numbers; the version text is fixed, so a malformed one is a build mistake.
SemanticVersion parse_version(std::string_view text) {
    SemanticVersion version{};
    // Pointers to the three fields let one loop fill them in order: "0.1.0" gives 0, 1, 0, and
    // digits after a third dot are dropped because part stops indexing at 3.
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t part = 0;
    for (char c : text) {
        if (c == '.') {
            ++part;
        } else if (part < 3) {
            *parts[part] = *parts[part] * 10 + static_cast<unsigned>(c - '0');
        }
    }
    return version;
}

// A round amber mark on a rounded dark tile, computed once into a constant.
constexpr std::array<std::uint8_t, 32 * 32 * 4> draw_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> pixels{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int at = (y * 32 + x) * 4;
            // Twice the distance from the centre, so that the centre falls between pixels.
            const int dx = 2 * x - 31, dy = 2 * y - 31;
            // How far, in doubled units, the pixel lies beyond the inner square of half-width 23;
            // zero inside it, so only the corners are rounded.
            const int corner_x = dx < -23 ? -23 - dx : dx > 23 ? dx - 23 : 0;
            const int corner_y = dy < -23 ? -23 - dy : dy > 23 ? dy - 23 : 0;
            // The corners are rounded with radius 8 in doubled units, 4 pixels. For x = y = 31: dx
            // = dy = 31, both corners are 8, and 128 > 64, so the pixel is off the tile.
            const bool on_tile = corner_x * corner_x + corner_y * corner_y <= 8 * 8;
            const int ring = dx * dx + dy * dy;
            // Pixels off the tile keep all four bytes zero from the initialiser, so they stay
            // fully transparent.
            if (!on_tile) continue;
            // A ring from radius 5.5 to 9 pixels, a lighter dot inside 3.5 pixels, and the tile
            // colour 31, 29, 36 elsewhere, which matches the window background below.
            if (ring <= 18 * 18 && ring >= 11 * 11) {
                pixels[at] = 0xf0, pixels[at + 1] = 0xa8, pixels[at + 2] = 0x30;
            } else if (ring < 7 * 7) {
                pixels[at] = 0xf6, pixels[at + 1] = 0xc8, pixels[at + 2] = 0x6a;
            } else {
                pixels[at] = 0x1f, pixels[at + 1] = 0x1d, pixels[at + 2] = 0x24;
            }
            pixels[at + 3] = 0xff;
        }
    }
    return pixels;
}

}  // namespace

constexpr std::array<std::uint8_t, 32 * 32 * 4> kDefaultIcon = draw_icon();

AppConfig built_in_config() {
    AppConfig config;
    config.product_name = std::string(app::config::product_name);
    config.version = std::string(app::config::version);
    config.identifier = std::string(app::config::identifier);
    config.window = WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "Ambrel",
        .width = 980,
        .height = 640,
        .min_width = 860,
        .min_height = 600,
        .dark_theme = true,
        .background = Rgba{31, 29, 36, 255},
    };
    // Our bridge opens no connection of its own, so no IPC origin follows "ipc:".
    config.content_security_policy =
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src "
        "'self'; connect-src ipc:";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    // ordered_json keeps the keys in insertion order, and dump() without an indent gives the
    // compact text the header promises.
    nlohmann::ordered_json updater;
    // The braces make endpoints a one-element array holding the URL built from pack_host.
    updater["endpoints"] = {fmt::format("https://{}/launcher/latest.json", app::config::pack_host)};
    updater["pubkey"] = app::config::update_public_key;
    // The nested braces form the object {"installMode": "passive"}.
    updater["windows"] = {{"installMode", "passive"}};
    config.updater_settings = updater.dump();
    config.package = PackageInfo{
        .name = std::string(app::config::product_name),
        .version = parse_version(app::config::version),
        .authors = "",
        .description = "",
        .package_name = std::string(app::config::package_name),
    };
    return config;
}

}  // namespace platform::webview
