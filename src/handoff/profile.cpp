#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"
#include "handoff/icon.hpp"
#include "paths/paths.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json/json.hpp"
#include "platform/utf8/utf8.hpp"

namespace handoff {
namespace {

constexpr std::string_view profile_id = "ambrel";
constexpr std::string_view profile_name = "Ambrel III";
constexpr std::string_view java_options =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
    "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";

constexpr const char* unreadable_text =
    "launcher_profiles.json fehlt. Starte den Minecraft Launcher einmal, dann hier nochmal.";
constexpr const char* unknown_format_text = "launcher_profiles.json hat ein unbekanntes Format.";

// The member `key` of an object, inserted as `initial` when missing; nothing when the object or
// the member is no object.
nlohmann::json* object_member(nlohmann::json& object, std::string_view key,
                              const nlohmann::json& initial) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end()) found = object.emplace(std::string(key), initial).first;
    return found->is_object() ? &*found : nullptr;
}

}  // namespace

std::expected<void, std::string> upsert_profile(const std::filesystem::path& minecraft_dir,
                                                std::string_view version_id,
                                                const std::filesystem::path& game_dir,
                                                std::uint32_t ram_gb) {
    // JSON texts are Unicode, so a path with bytes that are no UTF-8 cannot be written as it is;
    // any stand-in would name a folder that does not exist and the game would start elsewhere.
    const std::string game_dir_text = game_dir.string();
    if (platform::utf8::find_invalid(game_dir_text)) {
        return std::unexpected(fmt::format(
            "Der Spielordner {} lässt sich nicht in launcher_profiles.json eintragen: sein Pfad "
            "ist kein gültiges UTF-8.",
            platform::utf8::printable(platform::fs::display_path(game_dir_text))));
    }
    const auto path = minecraft_dir / "launcher_profiles.json";
    const auto text = platform::fs::read_file(path);
    if (!text) return std::unexpected(unreadable_text);
    const auto document = platform::json::parse(*text);
    if (!document) {
        return std::unexpected(
            fmt::format("launcher_profiles.json ist beschädigt: {}", document.error()));
    }
    const std::string now = paths::iso_now();

    // Objects of the generic value keep their members in byte order of the keys, so the whole
    // file comes out sorted at every level.
    nlohmann::json root = platform::json::sorted(*document);
    nlohmann::json* profiles = object_member(root, "profiles", nlohmann::json::object());
    nlohmann::json* profile =
        profiles ? object_member(*profiles, profile_id, {{"created", now}}) : nullptr;
    if (profile == nullptr) return std::unexpected(unknown_format_text);

    (*profile)["name"] = profile_name;
    (*profile)["type"] = "custom";
    (*profile)["lastUsed"] = now;
    (*profile)["icon"] = profile_icon_data_url();
    (*profile)["lastVersionId"] = version_id;
    (*profile)["gameDir"] = game_dir_text;
    (*profile)["javaArgs"] = fmt::format("-Xmx{}G {}", ram_gb, java_options);

    const std::string written = platform::json::dump_pretty(root);
    if (auto stored = paths::write_atomic(path, platform::as_bytes(written)); !stored) {
        return std::unexpected(fmt::format(
            "launcher_profiles.json konnte nicht gespeichert werden: {}", stored.error()));
    }
    return {};
}

}  // namespace handoff
