// Serves a generated pack on 127.0.0.1 until stopped: pack.toml, index.toml, one metafile per mod
// and the mods' bodies of random bytes, every tenth mod optional, and one mod for the server only.
// Prints the pack URL first.
//
//   bench_sample_host [ENTRIES] [BYTES_PER_FILE]
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/sample_pack.hpp"

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::stoi(argv[1]) : 300;
    const std::size_t bytes = argc > 2 ? std::stoul(argv[2]) : 64 * 1024;
    std::mt19937_64 random(42);
    std::vector<test_support::SampleEntry> files;
    for (int i = 0; i < entries; ++i) {
        std::string body(bytes, '\0');
        for (auto& c : body) c = static_cast<char>(random());
        test_support::SampleEntry entry{fmt::format("mods/mod-{:03}.jar", i), std::move(body), true,
                                        fmt::format("Mod {}", i)};
        if (i % 10 == 9) entry.option_default = i % 20 == 9;
        files.push_back(std::move(entry));
    }
    files.push_back({"config/ambrel.toml", "setting = 1\n"});
    // Listed for the server only: the launcher never installs it.
    files.push_back(
        {"mods/server-tools.jar", "server bytes", true, "Server Tools", std::nullopt, "server"});
    // Blocked before the server's threads start, so that they inherit the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    test_support::SamplePackHost host;
    host.set(files);
    fmt::print("{}\n", host.pack_url());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
