/*
 * Reads semantic version text into a Version, writes it back in canonical form and orders two
 * versions by precedence. parse_version peels the text from the right: build metadata after the
 * first '+', then pre-release identifiers after the first '-' of what is left, and last the three
 * numeric core fields, each checked by number(). compare walks the core fields and then the
 * pre-release lists through compare_identifier, and never looks at build metadata.
 */
#include "platform/updater/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace platform::updater {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Accepts only plain decimal digits with no leading zero, so "0" passes but "00" and "01" fail;
// from_chars reports values above the uint64 range, and those are returned as too large.
std::expected<std::uint64_t, std::string> number(std::string_view text) {
    if (!is_digits(text)) return std::unexpected(fmt::format("`{}` is not a number", text));
    if (text.size() > 1 && text.front() == '0') {
        return std::unexpected(fmt::format("`{}` has a leading zero", text));
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(fmt::format("`{}` is too large", text));
    }
    return value;
}

// Always yields at least one part: an empty text gives one empty part and "a..b" gives "a", "",
// "b", so empty identifiers reach the callers' checks instead of vanishing.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
    const std::string_view original = text;
    // Every error repeats the whole input, including any leading 'v' that was stripped.
    auto invalid = [&](std::string_view why) {
        return std::unexpected(fmt::format("invalid version `{}`: {}", original, why));
    };
    while (text.starts_with('v')) text.remove_prefix(1);

    Version version;
    // Build metadata is cut off first because it may itself hold '-', which must not be taken as
    // the pre-release start; for "v1.2.3-rc.1+build.5" build becomes ["build", "5"] and the text
    // shrinks to "1.2.3-rc.1".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(part)) return invalid("bad build metadata");
            version.build.emplace_back(part);
        }
        text = text.substr(0, plus);
    }
    // The first '-' ends the core, since core fields are digits only; later hyphens belong to
    // identifiers, so "1.0.0-a-b" has the one pre-release identifier "a-b".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(part)) return invalid("bad pre-release identifier");
            if (is_digits(part) && part.size() > 1 && part.front() == '0') {
                return invalid("pre-release number with a leading zero");
            }
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return invalid("expected major.minor.patch");
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = number(core[i]);
        if (!value) return invalid(value.error());
        *fields[i] = *value;
    }
    return version;
}

std::string to_string(const Version& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty())
        text += fmt::format("-{}", fmt::join(version.pre_release, "."));
    if (!version.build.empty()) text += fmt::format("+{}", fmt::join(version.build, "."));
    return text;
}

namespace {

// Numeric identifiers compare as numbers and rank below alphanumeric ones.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_number = is_digits(a);
    const bool b_number = is_digits(b);
    if (a_number && b_number) {
        // With no leading zeros, which parse_version enforces, the longer digit string is the
        // larger number, so "10" ranks above "9" without converting and without any size limit.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // false orders below true, so the side whose list is empty (the release) compares greater,
        // and two empty lists compare equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    // When one list is a prefix of the other, the longer one ranks higher: "1.0.0-alpha" is below
    // "1.0.0-alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace platform::updater
