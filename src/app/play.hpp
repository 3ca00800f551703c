#pragma once

#include <expected>
#include <string>

#include "app/app_state.hpp"

namespace app {

// Hands the start over to the official launcher: our profile written, the community's server
// listed once in servers.dat, the official launcher opened. Needs the pack of the last
// successful prepare and its NeoForge version installed. Blocks until the open tool answers.
std::expected<void, std::string> play(const AppState& state);

}  // namespace app
