#pragma once

// The preparation behind the prepare command: the game directory brought in line with the pack,
// the install record stored, NeoForge installed when missing.

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/records.hpp"
#include "neoforge/neoforge.hpp"
#include "paths/paths.hpp"
#include "sync/sync.hpp"

namespace app {

// Where the preparation reports to the page. Both may be called from any worker thread, the
// progress callback from several at once; a failure to deliver is the callback's to ignore.
struct PrepareEvents {
    neoforge::StepReport status;          // "Prüfe Modpack", then the NeoForge steps
    file_sync::ProgressCallback progress;  // one call per finished download
};

// Gives the prepared pack, or the last recorded one offline when the pack cannot be fetched;
// otherwise the first error. Only the offline fallback writes the launcher log.
asio::awaitable<std::expected<Prepared, std::string>> prepare_pack(
    PrepareEvents events, const AppState& state, paths::Dirs dirs,
    neoforge::Services services = {});

}  // namespace app
