// For the tests that kill a preparation: runs prepare_pack against the pack in AMBREL_PACK_URL
// with the official launcher's directory MINECRAFT and the launcher's data root ROOT (the game
// directory is ROOT/game), and with SERVICES, when given, as the address of all three outside
// services. Exits 0 when the preparation succeeds, else 1 with its error text.
#include <cstdio>

#include "app/prepare.hpp"
#include "platform/runtime/runtime.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: prepare_program MINECRAFT ROOT [SERVICES]\n", stderr);
        return 2;
    }
    auto client = platform::http::Client::create("AmbrelLauncher/0.1.0");
    if (!client) return 2;
    const app::AppState state{std::move(*client), {}};
    const std::filesystem::path minecraft = argv[1];
    const std::filesystem::path root = argv[2];
    const paths::Dirs dirs{minecraft, root, root / "game", {minecraft / "runtime"}};
    const app::PrepareEvents events{[](std::string_view) {}, [](const file_sync::Progress&) {}};
    neoforge::Services services;
    if (argc == 4) services = {argv[3], argv[3], argv[3]};
    auto prepared = platform::runtime::block_on(app::prepare_pack(events, state, dirs, services));
    if (prepared) return 0;
    std::fprintf(stderr, "%s\n", prepared.error().c_str());
    return 1;
}
