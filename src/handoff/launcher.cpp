/*
 * Opens the official Minecraft Launcher by its platform identifier, then by its name, and turns
 * the failure of both attempts into a message telling the player where to get it.
 */
#include "handoff/handoff.hpp"
#include "platform/os/os.hpp"

namespace handoff {
namespace {

// The official launcher as each platform's tools name it.
constexpr platform::os::Application official_launcher{
    .bundle_id = "com.mojang.minecraftlauncher",
    .name = "Minecraft",
    .desktop_entry = "minecraft-launcher",
    .command = "minecraft-launcher",
};

}  // namespace

std::expected<void, std::string> open_launcher() {
    if (platform::os::open_by_identifier(official_launcher)) return {};
    if (platform::os::open_by_name(official_launcher)) return {};
    return std::unexpected(
        "Minecraft Launcher nicht gefunden. Installiere ihn von minecraft.net und versuche es "
        "erneut.");
}

}  // namespace handoff
