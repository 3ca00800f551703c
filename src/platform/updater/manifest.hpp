#pragma once

// The release manifest that the update endpoint serves, and the platform keys that pick this
// build's archive from it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/updater/version.hpp"

namespace platform::updater {

// One archive: its absolute URL and the Base64 of its minisign signature file.
struct ReleaseEntry {
    std::string url;
    std::string signature;
};

struct Manifest {
    Version version;
    // With `platforms`: every entry by its key, in key order. Without: the one entry for all.
    std::vector<std::pair<std::string, ReleaseEntry>> platforms;
    std::optional<ReleaseEntry> everywhere;
};

std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The entry of the first key present, or the entry for every platform.
std::optional<ReleaseEntry> entry_for(const Manifest& manifest,
                                      const std::vector<std::string>& keys);

// The keys a build for `os` and `arch` looks for, in order; none for a system without releases.
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch);

// Date and time in RFC 3339 form, ranges of every field included.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace platform::updater
