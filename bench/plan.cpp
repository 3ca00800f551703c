// Digesting the game directory: pack::plan over 256 current files of 4 MiB against one
// `openssl dgst` call over the same files, page cache warm for both.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "pack/plan.hpp"
#include "support/temp_dir.hpp"

// Passed to posix_spawnp so openssl runs with this process's environment.
extern char** environ;

namespace {

constexpr int kFiles = 256;
// 4 MiB, that is 4194304 bytes.
constexpr std::size_t kFileSize = 4u << 20;
constexpr int kRounds = 3;
// The goal printed beside the worst ratio of the three digests.
constexpr double kGoal = 1.10;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs one openssl dgst over every file and gives its wall time, including process start. On a
// failed start or a nonzero exit it ends the whole program with 1 instead of returning.
double time_openssl(const char* flag, const std::vector<std::string>& files) {
    std::vector<char*> argv{const_cast<char*>("openssl"), const_cast<char*>("dgst"),
                            const_cast<char*>(flag)};
    for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null, so the printed digests never reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start openssl\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "openssl dgst failed\n");
        std::exit(1);
    }
    return elapsed;
}

}  // namespace

int main() {
    test_support::TempDir dir;
    std::vector<std::string> names, full_paths;
    std::vector<std::uint8_t> content(kFileSize);
    // A fixed seed writes the same files on each run.
    std::mt19937_64 random(1);
    for (int i = 0; i < kFiles; ++i) {
        // The buffer is refilled for each file, so no two files share content.
        for (auto& b : content) b = static_cast<std::uint8_t>(random());
        names.push_back(fmt::format("mods/file-{:03}.jar", i));
        full_paths.push_back((dir.path() / names.back()).string());
        std::filesystem::create_directories(dir.path() / "mods");
        std::ofstream(full_paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), content.size());
    }
    // 256 files of 4 MiB make 1024 MiB.
    const double mib = double(kFiles) * kFileSize / (1 << 20);
    fmt::print("{} files of {} MiB ({} MiB), best of {} rounds\n", kFiles, kFileSize >> 20, mib,
               kRounds);

    struct Algo {
        pack::HashAlgo algo;
        const char* name;
        const char* flag;
    };
    const Algo algos[] = {{pack::HashAlgo::sha1, "sha1", "-sha1"},
                          {pack::HashAlgo::sha256, "sha256", "-sha256"},
                          {pack::HashAlgo::sha512, "sha512", "-sha512"}};
    double worst = 0;
    for (const auto& a : algos) {
        std::vector<pack::PackFile> files;
        // The expected digests are computed here, before any timing. Reading every file back also
        // warms the page cache for both plan and openssl.
        for (int i = 0; i < kFiles; ++i) {
            std::ifstream in(full_paths[i], std::ios::binary);
            in.read(reinterpret_cast<char*>(content.data()), content.size());
            pack::Hasher hasher(a.algo);
            hasher.update(content);
            pack::PackFile f;
            f.path = names[i];
            f.name = names[i];
            f.hash = {std::move(hasher).finish(), a.algo};
            files.push_back(std::move(f));
        }
        // Starting at 1e9 lets the first round's time replace it.
        double best_plan = 1e9, best_openssl = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            // The predicate accepts every path it is given.
            auto result = pack::plan(files, dir.path(), {}, [](std::string_view) { return true; });
            best_plan = std::min(best_plan, seconds_since(start));
            // Every file on disk already has its expected digest, so any download in the plan
            // means plan judged a current file out of date.
            if (!result || !result->downloads.empty()) {
                std::fprintf(stderr, "plan did not find every file current\n");
                return 1;
            }
            best_openssl = std::min(best_openssl, time_openssl(a.flag, full_paths));
        }
        // A ratio above 1 means plan took longer than openssl for this digest.
        double ratio = best_plan / best_openssl;
        // The figure reported against the goal is the slowest of sha1, sha256 and sha512.
        worst = std::max(worst, ratio);
        fmt::print(
            "{:>6}: plan {:.3f} s ({:.0f} MiB/s), openssl dgst {:.3f} s ({:.0f} MiB/s), "
            "ratio {:.3f}\n",
            a.name, best_plan, mib / best_plan, best_openssl, mib / best_openssl, ratio);
    }
    fmt::print("plan: ratio {:.3f} (goal {:.2f})\n", worst, kGoal);
    return 0;
}
