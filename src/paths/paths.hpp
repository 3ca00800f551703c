#pragma once

// Where the launcher keeps everything on disk, and the small file operations the rest shares.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"

namespace paths {

inline constexpr const char* no_app_data_text = "Benutzerordner für App-Daten nicht gefunden.";

// What the platform tells about the user's home; each may be absent.
struct Environment {
    std::optional<std::string> home;           // $HOME
    std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME (Linux)
    std::optional<std::string> account_home;   // the password database's entry
};

// Computed by every command that touches the disk; never stored, and building it touches nothing.
struct Dirs {
    std::filesystem::path minecraft_dir;  // the official launcher's directory
    std::filesystem::path root_dir;       // the launcher's own data
    std::filesystem::path game_dir;       // the private game directory, inside root_dir
    std::vector<std::filesystem::path> runtime_dirs;  // the official launcher's Java runtimes

    // The launcher's two records: the user's settings and the install record.
    std::filesystem::path settings_file() const { return root_dir / "settings.json"; }
    std::filesystem::path installed_file() const { return root_dir / "installed.json"; }

    static std::expected<Dirs, std::string> detect();
    static std::expected<Dirs, std::string> detect(const Environment& environment);

    // Appends "<iso_now> <message>\n" to logs/launcher.log under root_dir. Never fails: a log
    // that cannot be written is skipped.
    void log(std::string_view message) const;
};

Environment current_environment();

// The temporary file that belongs to a target: the whole name with ".part" appended, so it lies
// beside the target and the final rename never crosses a file system.
std::filesystem::path part_path(const std::filesystem::path& target);

// Creates missing parents, writes the bytes to part_path(target) and renames it over the target.
// Readers see the old or the new content, never a part. The error is the system's text alone.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              platform::ByteView bytes);

// The current UTC time as "2024-05-01T12:34:56.000Z".
std::string iso_now();
// The same for a count of seconds since the Unix epoch; negative counts as 0.
std::string iso_time(std::int64_t seconds);

}  // namespace paths
