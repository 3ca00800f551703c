/*
 * Checks that the last prepared pack and its NeoForge version are in place, then writes the
 * profile, lists the server and opens the official launcher, stopping at the first failure and
 * passing its message on unchanged.
 */
#include "app/play.hpp"

#include "app/config.hpp"
#include "app/records.hpp"
#include "handoff/handoff.hpp"
#include "neoforge/neoforge.hpp"
#include "paths/paths.hpp"

namespace app {

std::expected<void, std::string> play(const AppState& state) {
    auto dirs = paths::Dirs::detect();
    if (!dirs) return std::unexpected(dirs.error());
    const std::optional<pack::PackMeta> meta = state.pack.load();
    if (!meta) return std::unexpected("Das Modpack ist noch nicht bereit.");
    // Checked before anything is written, so a missing NeoForge leaves launcher_profiles.json and
    // servers.dat untouched.
    if (!neoforge::is_installed(dirs->minecraft_dir, meta->neoforge)) {
        return std::unexpected(
            "NeoForge fehlt. Verbinde dich mit dem Internet und versuche es erneut.");
    }
    // A missing or broken settings file gives the default Settings, so ram_gb falls back to 4 here
    // instead of failing.
    const Settings settings = read_json<Settings>(dirs->settings_file());
    if (auto profile = handoff::upsert_profile(dirs->minecraft_dir,
                                               neoforge::version_id(meta->neoforge),
                                               dirs->game_dir, settings.ram_gb);
        !profile) {
        return profile;
    }
    if (auto listed = handoff::add_server(dirs->game_dir, config::game_server_host); !listed) {
        return listed;
    }
    return handoff::open_launcher();
}

}  // namespace app
