#pragma once

// The launcher's own records: the user's settings, the install record, and what prepare answers.
// Loading is forgiving (any fault gives the default), storing is strict (every fault is reported).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pack/meta.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

namespace app {

struct Settings {
    std::uint32_t ram_gb = 4;             // not limited on reading; save_settings clamps
    std::map<std::string, bool> optional;  // option id -> on/off

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct Installed {
    std::optional<pack::PackMeta> pack;  // the last pack whose files were all brought into place
    std::set<std::string> files;         // the paths in the game directory the launcher manages

    friend bool operator==(const Installed&, const Installed&) = default;
};

struct OptionView {
    std::string id;
    std::string name;
    std::string description;
    bool enabled = false;

    friend bool operator==(const OptionView&, const OptionView&) = default;
};

struct Prepared {
    pack::PackMeta pack;
    std::vector<OptionView> options;
    bool offline = false;

    friend bool operator==(const Prepared&, const Prepared&) = default;
};

// Members in declaration order.
platform::json::Document to_json(const Settings& settings);
platform::json::Document to_json(const Installed& installed);
platform::json::Document to_json(const OptionView& option);
platform::json::Document to_json(const Prepared& prepared);

using platform::json::to_compact_json;
using platform::json::to_pretty_json;

// Reads an already parsed value: an object (undeclared keys skipped, a declared key twice
// refused) or an array of the fields in order. The error is the JSON reader's reason.
std::expected<Settings, std::string> settings_from_json(const platform::json::Document& value);
std::expected<Installed, std::string> installed_from_json(const platform::json::Document& value);

// Reads one file; a missing, unreadable or invalid file gives the default, silently.
template <class Record>
Record read_json(const std::filesystem::path& path);
extern template Settings read_json<Settings>(const std::filesystem::path&);
extern template Installed read_json<Installed>(const std::filesystem::path&);

// Stores the pretty form atomically; "<path> konnte nicht gespeichert werden: <error>".
std::expected<void, std::string> write_json(const std::filesystem::path& path,
                                            const Settings& settings);
std::expected<void, std::string> write_json(const std::filesystem::path& path,
                                            const Installed& installed);

// The address of pack.toml: AMBREL_PACK_URL when set to valid Unicode, else the built-in one.
std::expected<platform::url::Url, std::string> pack_url();
// The same for a given override, for callers that have read the environment themselves.
std::expected<platform::url::Url, std::string> pack_url(std::optional<std::string_view> override);

}  // namespace app
