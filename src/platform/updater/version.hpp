#pragma once

// Semantic versions (SemVer 2.0.0): reading, the canonical text and the precedence order.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// Reads a version; every leading "v" is dropped first, as release tags often carry one.
std::expected<Version, std::string> parse_version(std::string_view text);

// The canonical form, without a leading "v".
std::string to_string(const Version& version);

// Precedence: build metadata takes no part, so two versions that differ only there are equal.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace platform::updater
