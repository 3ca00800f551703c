#pragma once

// Hands the start of the game over to the official Minecraft Launcher: our profile in its
// launcher_profiles.json, the community's server in the game's server list, and the launcher
// opened. Every file is replaced through paths::write_atomic, never left half-written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace handoff {

// Writes the profile "ambrel" into minecraft_dir/launcher_profiles.json: name, type, lastUsed,
// icon, lastVersionId (version_id), gameDir and javaArgs (-Xmx<ram_gb>G and the fixed Java
// options); created only when the profile is new. Every other member, profile and root member
// stays. The whole file is rewritten with the members of every object in byte order of their
// keys, in the two-blank pretty layout without a final line feed. A file that is missing or
// unreadable, not JSON, or whose root, profiles or profile is no object fails and stays as it
// was.
std::expected<void, std::string> upsert_profile(const std::filesystem::path& minecraft_dir,
                                                std::string_view version_id,
                                                const std::filesystem::path& game_dir,
                                                std::uint32_t ram_gb);

// Appends the entry "Ambrel" with `host` to the list "servers" of game_dir/servers.dat, creating
// the file when it is missing, unless a compound there already has exactly this host as its
// "ip"; then nothing is written. Every other value in the file stays. Errors read
// "servers.dat: <reason>".
std::expected<void, std::string> add_server(const std::filesystem::path& game_dir,
                                            std::string_view host);

// Opens the official launcher by its identifier, else by its name; fails with the text that it
// was not found when both attempts fail.
std::expected<void, std::string> open_launcher();

}  // namespace handoff
