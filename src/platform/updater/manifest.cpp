/*
 * Parses and checks a JSON release manifest, then picks the archive entry for this build.
 * parse_manifest reads the version, validates an optional pub_date, and fills either the
 * per-platform list or the single entry for all platforms, each through read_entry and text_field.
 * entry_for chooses from that result with the keys that platform_keys gives.
 */
#include "platform/updater/manifest.hpp"

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

namespace platform::updater {

namespace {

using Value = nlohmann::json;

// Gives the string at `key`, or an error prefixed with `where` that tells a missing key apart from
// a value that is not a string.
std::expected<std::string, std::string> text_field(const Value& object, std::string_view where,
                                                   const char* key) {
    auto found = object.find(key);
    if (found == object.end()) {
        return std::unexpected(fmt::format("{}: {}", where, platform::json::missing_field(key)));
    }
    if (!found->is_string()) {
        return std::unexpected(fmt::format("{}: `{}` is not a text", where, key));
    }
    return found->get<std::string>();
}

// The URL is parsed only to reject malformed ones; the entry keeps the text as written.
std::expected<ReleaseEntry, std::string> read_entry(const Value& object, std::string_view where) {
    if (!object.is_object()) return std::unexpected(fmt::format("{}: not an object", where));
    auto url = text_field(object, where, "url");
    if (!url) return std::unexpected(url.error());
    auto parsed = platform::url::parse(*url);
    if (!parsed) return std::unexpected(fmt::format("{}: invalid url: {}", where, parsed.error()));
    auto signature = text_field(object, where, "signature");
    if (!signature) return std::unexpected(signature.error());
    return ReleaseEntry{std::move(*url), std::move(*signature)};
}

// Reads exactly `count` decimal digits from `at` into `value`, as "0912" at 1 with count 2 gives
// 91; false when the text is too short or a character is not a digit.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Expects a month in 1..12, which the caller checks first; a year divisible by 100 but not by 400
// is no leap year, so its February has 28 days.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
    int year, month, day, hour, minute, second;
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SS
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return false;
    }
    // The month is range-checked before days_in_month is called, so its table is never indexed out
    // of range; a second of 60 allows a leap second.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        const std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return false;
    }
    // A time zone is required: "Z" or "z" ending the text, or a numeric offset.
    if (at == text.size()) return false;
    if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
    if (text[at] != '+' && text[at] != '-') return false;
    int offset_hour, offset_minute;
    // The offset must be exactly a sign, two digits, a colon and two digits, as in "+05:30", with
    // nothing after it.
    return at + 6 == text.size() && digits(text, at + 1, 2, offset_hour) && text[at + 3] == ':' &&
           digits(text, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    auto document = platform::json::parse(text);
    if (!document) return std::unexpected(fmt::format("invalid manifest: {}", document.error()));
    // A repeated key counts once, with its last value.
    const Value root = platform::json::sorted(*document);
    if (!root.is_object()) return std::unexpected("invalid manifest: not an object");

    auto version_value = root.find("version");
    // A manifest without "version" may carry it under "name"; "version" wins when both exist.
    if (version_value == root.end()) version_value = root.find("name");
    if (version_value == root.end()) return std::unexpected("invalid manifest: no version");
    if (!version_value->is_string()) {
        return std::unexpected("invalid manifest: the version is not a text");
    }
    auto version = parse_version(version_value->get_ref<const std::string&>());
    if (!version) return std::unexpected(fmt::format("invalid manifest: {}", version.error()));

    // The publication date is only validated; it is not kept in the result.
    if (auto date = root.find("pub_date"); date != root.end()) {
        if (!date->is_string() || !is_rfc3339_date_time(date->get_ref<const std::string&>())) {
            return std::unexpected("invalid manifest: `pub_date` is not an RFC 3339 date-time");
        }
    }

    Manifest manifest{std::move(*version), {}, std::nullopt};
    // When "platforms" exists, any top-level url and signature are ignored, and the first bad
    // platform entry fails the whole manifest.
    if (auto platforms = root.find("platforms"); platforms != root.end()) {
        if (!platforms->is_object()) {
            return std::unexpected("invalid manifest: `platforms` is not an object");
        }
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_entry(value, fmt::format("invalid manifest: platform `{}`", key));
            if (!entry) return std::unexpected(entry.error());
            manifest.platforms.emplace_back(key, std::move(*entry));
        }
        return manifest;
    }
    // Without "platforms", the root object itself must carry url and signature.
    auto entry = read_entry(root, "invalid manifest");
    if (!entry) return std::unexpected(entry.error());
    manifest.everywhere = std::move(*entry);
    return manifest;
}

std::optional<ReleaseEntry> entry_for(const Manifest& manifest,
                                      const std::vector<std::string>& keys) {
    // A build without keys has no releases, whatever form the manifest has.
    if (keys.empty()) return std::nullopt;
    // The single entry for all platforms wins over any key; otherwise the order of `keys`, not the
    // manifest's, decides priority.
    if (manifest.everywhere) return manifest.everywhere;
    for (const std::string& key : keys) {
        for (const auto& [name, entry] : manifest.platforms) {
            if (name == key) return entry;
        }
    }
    return std::nullopt;
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch) {
    // A macOS x86_64 build prefers the "-app" key and falls back to the plain one; macOS on other
    // processors and every other system get no keys, so entry_for finds nothing for them.
    if (os == "macos" && arch == "x86_64") return {"darwin-x86_64-app", "darwin-x86_64"};
    if (os == "linux" && (arch == "x86_64" || arch == "aarch64")) {
        return {fmt::format("linux-{}", arch)};
    }
    return {};
}

}  // namespace platform::updater
