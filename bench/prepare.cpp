// The preparation without a window: one prepare_pack against the pack in AMBREL_PACK_URL, with
// the data root found as the launcher finds it (so set HOME or XDG_DATA_HOME to a scratch folder).
// Prints each event as one line of compact JSON as it happens, then the result, then the wall
// time; exits 1 on an error.
//
//   bench_prepare [--mojang URL] [--adoptium URL] [--maven URL]
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/prepare.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

std::mutex output;

void print_event(std::string_view name, const platform::json::Document& payload) {
    platform::json::Document line = platform::json::Document::object();
    line["event"] = name;
    line["payload"] = payload;
    std::lock_guard lock(output);
    fmt::print("{}\n", platform::json::dump_compact(line));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    neoforge::Services services;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--mojang") {
            services.mojang = argv[i + 1];
        } else if (flag == "--adoptium") {
            services.adoptium = argv[i + 1];
        } else if (flag == "--maven") {
            services.neoforged_maven = argv[i + 1];
        } else {
            fmt::print(stderr, "unknown flag {}\n", flag);
            return 2;
        }
    }
    auto client = app::make_client();
    if (!client) {
        fmt::print(stderr, "HTTP client needs a working TLS backend: {}\n", client.error());
        return 1;
    }
    app::AppState state{*client, {}};
    auto dirs = paths::Dirs::detect();
    if (!dirs) {
        fmt::print("{}\n", dirs.error());
        return 1;
    }
    app::PrepareEvents events{
        [](std::string_view step) { print_event("status", platform::json::Document(step)); },
        [](const file_sync::Progress& progress) {
            print_event("progress", file_sync::to_json(progress));
        }};

    const auto start = std::chrono::steady_clock::now();
    auto prepared = platform::runtime::block_on(app::prepare_pack(events, state, *dirs, services));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (prepared) {
        fmt::print("{}\n", app::to_compact_json(*prepared));
    } else {
        fmt::print("{}\n", prepared.error());
    }
    fmt::print("wall time {:.3f} s\n", wall.count());
    return prepared ? 0 : 1;
}
