// Syncing 64 files of 16 MiB of random bytes from a loopback host into an empty game directory:
// the wall time of file_sync::apply against the curl tool doing the same work in two passes,
// `curl --parallel --parallel-max 4` into files and then `sha1sum` over them, in the same run,
// against the same server, on the same file system.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "loopback_host.hpp"
#include "pack/hash.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync.hpp"

extern char** environ;

namespace {

constexpr std::size_t kFiles = 64;
constexpr std::size_t kFileSize = 16 * 1024 * 1024;
constexpr int kRounds = 5;
constexpr double kGoal = 1.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Random bytes that no compression or deduplication could shortcut.
void fill_random(std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
        std::memcpy(data + i, &word, 8);
    }
}

// Runs a program with its standard output sent to `output`; true when it exits with 0.
bool run(const std::vector<std::string>& arguments, const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fmt::print(stderr, "{} could not be started: {}\n", arguments[0], std::strerror(error));
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[kFiles * kFileSize]);
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < kFiles; ++i) {
        std::uint8_t* file = data.get() + i * kFileSize;
        fill_random(file, kFileSize, i + 1);
        pack::Hasher hasher(pack::HashAlgo::sha1);
        hasher.update({file, kFileSize});
        digests.push_back(std::move(hasher).finish());
    }

    test_support::HttpServer server;
    server.get(R"(/f/(\d+)\.bin)",
               [&](const httplib::Request& request, httplib::Response& response) {
                   const std::size_t index = std::stoul(request.matches[1]);
                   if (index >= kFiles) {
                       response.status = 404;
                       return;
                   }
                   const std::uint8_t* file = data.get() + index * kFileSize;
                   response.set_content_provider(
                       kFileSize, "application/octet-stream",
                       [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                           return sink.write(reinterpret_cast<const char*>(file) + offset, length);
                       });
               });
    auto client = bench::start_and_connect(server);
    if (!client) return 1;
    pack::Plan plan;
    // The progress meter of --parallel is shown even with --silent.
    std::vector<std::string> curl = {"curl", "--parallel",          "--parallel-max",
                                     "4",    "--no-progress-meter", "--fail"};
    test_support::TempDir dir;
    const auto curl_dir = dir.path() / "curl";
    std::vector<std::string> sha1sum = {"sha1sum"};
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string name = fmt::format("{:02}.bin", i);
        const std::string url = server.url(fmt::format("/f/{}.bin", i));
        pack::PackFile file;
        file.path = "mods/" + name;
        file.name = name;
        file.url = *platform::url::parse(url);
        file.hash = {digests[i], pack::HashAlgo::sha1};
        plan.downloads.push_back(file);
        plan.wanted.insert(file.path);
        curl.insert(curl.end(), {"--output", (curl_dir / name).string(), url});
        sha1sum.push_back((curl_dir / name).string());
    }

    fmt::print("{} files of {} MiB, 4 at a time, loopback; {} rounds\n", kFiles, kFileSize >> 20,
               kRounds);
    // Each side starts on an empty directory with no dirty pages of the other pending.
    auto clear = [&] {
        std::filesystem::remove_all(dir.path() / "game");
        std::filesystem::remove_all(curl_dir);
        std::filesystem::create_directories(curl_dir);
        ::sync();
    };
    auto time_sync = [&]() -> std::optional<double> {
        std::set<std::string> installed;
        const auto start = Clock::now();
        auto result = platform::runtime::block_on(
            file_sync::apply(*client, dir.path() / "game", plan, installed, {}));
        const double elapsed = seconds_since(start);
        if (!result) {
            fmt::print(stderr, "sync failed: {}\n", result.error());
            return std::nullopt;
        }
        return elapsed;
    };
    // The time of curl alone and of curl followed by sha1sum.
    auto time_curl = [&]() -> std::optional<std::pair<double, double>> {
        const auto start = Clock::now();
        if (!run(curl)) {
            fmt::print(stderr, "curl failed\n");
            return std::nullopt;
        }
        const double curl_time = seconds_since(start);
        const auto sums = dir.path() / "sums.txt";
        if (!run(sha1sum, sums.string())) {
            fmt::print(stderr, "sha1sum failed\n");
            return std::nullopt;
        }
        const double both_time = seconds_since(start);
        const std::string listed = test_support::read_text(sums);
        for (const auto& digest : digests) {
            if (listed.find(digest) == std::string::npos) {
                fmt::print(stderr, "curl's files do not match\n");
                return std::nullopt;
            }
        }
        return std::pair(curl_time, both_time);
    };

    // The first transfer of a process runs through memory that the system has never handed out
    // before, which on a virtual machine costs more than the transfer itself; neither side is
    // measured on it.
    clear();
    if (!time_sync() || !time_curl()) return 1;

    std::vector<double> sync_times, curl_times, curl_sha1_times;
    for (int round = 0; round < kRounds; ++round) {
        // Whichever side goes first in a round meets the file system as the other left it, so
        // the sides take turns.
        std::optional<double> sync_time;
        std::optional<std::pair<double, double>> curl_time;
        clear();
        if (round % 2 == 0) {
            sync_time = time_sync();
            ::sync();
            curl_time = time_curl();
        } else {
            curl_time = time_curl();
            ::sync();
            sync_time = time_sync();
        }
        if (!sync_time || !curl_time) return 1;
        fmt::print(
            "round {}: sync {:.3f} s, curl {:.3f} s, curl + sha1sum {:.3f} s (ratio {:.3f})\n",
            round + 1, *sync_time, curl_time->first, curl_time->second,
            *sync_time / curl_time->second);
        sync_times.push_back(*sync_time);
        curl_times.push_back(curl_time->first);
        curl_sha1_times.push_back(curl_time->second);
    }
    const double sync_median = median(sync_times);
    const double curl_median = median(curl_times);
    const double both_median = median(curl_sha1_times);
    fmt::print("median: sync {:.3f} s ({:.0f} MiB/s), curl {:.3f} s, curl + sha1sum {:.3f} s\n",
               sync_median, double(kFiles * (kFileSize >> 20)) / sync_median, curl_median,
               both_median);
    fmt::print("ratio against curl alone {:.3f}\n", sync_median / curl_median);
    fmt::print("sync: ratio {:.3f} (goal {:.1f})\n", sync_median / both_median, kGoal);
    return 0;
}
