#pragma once

// The application's built-in configuration as one record: identity, the one window, the page's
// content security policy, the bundle icons, the update component's settings and the package
// information. Everything is fixed at build time; nothing is read at run time.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webview {

struct Rgba {
    std::uint8_t red, green, blue, alpha;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width, height;
    int min_width, min_height;
    bool dark_theme;
    Rgba background;
};

struct SemanticVersion {
    unsigned major, minor, patch;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    // The policy as configured; html_policy() turns it into the header of our documents.
    std::string content_security_policy;
    std::vector<std::string> bundle_icons;
    // The update component's settings: compact JSON with `endpoints`, `pubkey` and `windows`.
    std::string updater_settings;
    PackageInfo package;
};

AppConfig built_in_config();

// The default icon of our windows: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr int kDefaultIconSize = 32;
extern const std::array<std::uint8_t, 32 * 32 * 4> kDefaultIcon;

}  // namespace platform::webview
