/*
 * Works out where the launcher keeps its data and provides the shared helpers for logging, atomic
 * writes and UTC timestamps. Dirs::detect() reads the live environment through
 * current_environment, and the overload taking an Environment does the pure computation from HOME,
 * XDG_DATA_HOME and the password database's home. write_atomic needs part_path to put the
 * temporary file beside its target before the rename; log stamps each line through iso_now, which
 * formats via iso_time.
 */
#include "paths/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace paths {
namespace {

// An unset variable gives nullopt, while one set to an empty string is kept as empty; home_dir and
// detect treat empty as absent.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> account_home() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A fixed 16 KiB buffer for the entry's strings; if the entry does not fit, getpwuid_r returns
    // an error and the home counts as unknown.
    std::string buffer(16 * 1024, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::optional<std::filesystem::path> home_dir(const Environment& environment) {
    // $HOME wins over the password database, and an empty value in either is skipped, so HOME=""
    // falls back to the account's entry.
    for (const auto& candidate : {environment.home, environment.account_home}) {
        if (candidate && !candidate->empty()) return std::filesystem::path(*candidate);
    }
    return std::nullopt;
}

}  // namespace

Environment current_environment() {
    return {variable("HOME"), variable("XDG_DATA_HOME"), account_home()};
}

std::expected<Dirs, std::string> Dirs::detect() {
    return detect(current_environment());
}

std::expected<Dirs, std::string> Dirs::detect(const Environment& environment) {
    auto home = home_dir(environment);
    if (!home) return std::unexpected(no_app_data_text);
    Dirs dirs;
#ifdef __APPLE__
    const std::filesystem::path app_data = *home / "Library" / "Application Support";
    dirs.minecraft_dir = app_data / "minecraft";
#else
    // The XDG rule: a relative value is to be ignored.
    std::filesystem::path app_data = *home / ".local" / "share";
    if (environment.xdg_data_home && !environment.xdg_data_home->empty() &&
        std::filesystem::path(*environment.xdg_data_home).is_absolute()) {
        app_data = *environment.xdg_data_home;
    }
    // The official launcher keeps its directory in the home directory on Linux; profiles written
    // anywhere else would never be read by it.
    dirs.minecraft_dir = *home / ".minecraft";
#endif
    // On Linux root_dir follows XDG_DATA_HOME while minecraft_dir stays under the home:
    // XDG_DATA_HOME=/data gives /data/Ambrel but ~/.minecraft.
    dirs.root_dir = app_data / "Ambrel";
    dirs.game_dir = dirs.root_dir / "game";
    dirs.runtime_dirs = {dirs.minecraft_dir / "runtime"};
    return dirs;
}

// Each step's failure is ignored or ends the call quietly, which keeps the header's promise that
// logging never fails.
void Dirs::log(std::string_view message) const {
    const auto logs = root_dir / "logs";
    (void)platform::fs::create_directories(logs);
    auto file = platform::fs::OutputFile::append(logs / "launcher.log");
    if (!file) return;
    (void)file->write(platform::as_bytes(iso_now()));
    (void)file->write(platform::as_bytes(" "));
    (void)file->write(platform::as_bytes(message));
    (void)file->write(platform::as_bytes("\n"));
}

std::filesystem::path part_path(const std::filesystem::path& target) {
    // Appends to the whole native name rather than replacing the extension, so "a.json" becomes
    // "a.json.part".
    return std::filesystem::path(target.native() + ".part");
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              platform::ByteView bytes) {
    if (target.has_parent_path()) {
        if (auto made = platform::fs::create_directories(target.parent_path()); !made) return made;
    }
    const auto part = part_path(target);
    if (auto written = platform::fs::write_file(part, bytes); !written) return written;
    // Reached only once the part file is written and closed; a failed write leaves the part file
    // where it is.
    return platform::fs::rename(part, target);
}

std::string iso_time(std::int64_t seconds) {
    // Clamping first keeps every division below on non-negative values, where / and % need no
    // floor correction.
    if (seconds < 0) seconds = 0;
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    // Days to a proleptic Gregorian date, on eras of 400 years that begin on 1 March.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = doy < 306 ? mp + 3 : mp - 9;
    // Years here begin in March, so January and February belong to the following calendar year.
    const std::int64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", year, month, day, rest / 3600,
                       rest % 3600 / 60, rest % 60);
}

std::string iso_now() {
    // Flooring to whole seconds drops the fraction, which is why the text always ends in ".000Z".
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return iso_time(std::chrono::floor<std::chrono::seconds>(now).count());
}

}  // namespace paths
