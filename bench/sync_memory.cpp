// Syncing one file of 1 GiB: the peak resident memory of this process while file_sync::apply
// downloads it from a loopback host that runs in a process of its own and streams from disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "pack/hash.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync.hpp"

namespace {

constexpr std::size_t kFileSize = std::size_t(1) << 30;
constexpr std::size_t kBlock = 1 << 20;
constexpr double kGoal = 64;

// Writes the file block by block, digesting it on the way; gives the SHA-1 hex.
std::string write_random_file(const std::filesystem::path& path) {
    std::vector<std::uint8_t> block(kBlock);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    pack::Hasher hasher(pack::HashAlgo::sha1);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += kBlock) {
        for (std::size_t i = 0; i < kBlock; i += 8) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            const std::uint64_t word = state * 0x2545F4914F6CDD1Dull;
            std::memcpy(block.data() + i, &word, 8);
        }
        hasher.update(block);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    }
    return std::move(hasher).finish();
}

// The host's process: serves the file from disk and reports its port through `port_pipe`.
[[noreturn]] void serve(const std::filesystem::path& path, int port_pipe) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/big.bin", [fd](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            kFileSize, "application/octet-stream",
            [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
                return n > 0 && sink.write(buffer.data(), std::size_t(n));
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    (void)!::write(port_pipe, &port, sizeof port);
    ::close(port_pipe);
    server.listen_after_bind();
    ::_exit(0);
}

// VmHWM or VmRSS from /proc/self/status, in KiB.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

}  // namespace

int main() {
    test_support::TempDir dir;
    const auto source = dir.path() / "big.bin";
    fmt::print("writing a file of {} MiB\n", kFileSize >> 20);
    const std::string digest = write_random_file(source);

    // The host is forked before this process starts any thread.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return 1;
    const pid_t host = ::fork();
    if (host < 0) return 1;
    if (host == 0) {
        ::close(pipe_ends[0]);
        serve(source, pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    int port = -1;
    if (::read(pipe_ends[0], &port, sizeof port) != sizeof port || port <= 0) {
        fmt::print(stderr, "the host did not start\n");
        return 1;
    }
    ::close(pipe_ends[0]);
    auto stop_host = [host] {
        ::kill(host, SIGTERM);
        int status = 0;
        ::waitpid(host, &status, 0);
    };

    auto client = platform::http::Client::create("AmbrelLauncher/0.1.0");
    if (!client) {
        fmt::print(stderr, "{}\n", client.error());
        stop_host();
        return 1;
    }
    pack::PackFile file;
    file.path = "mods/big.bin";
    file.name = "big.bin";
    file.url = *platform::url::parse(fmt::format("http://127.0.0.1:{}/big.bin", port));
    file.hash = {digest, pack::HashAlgo::sha1};
    pack::Plan plan;
    plan.downloads.push_back(file);
    plan.wanted.insert(file.path);

    // Counts the peak from here on; what writing the source file used is not the sync's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    std::set<std::string> installed;
    const auto start = std::chrono::steady_clock::now();
    auto result = platform::runtime::block_on(
        file_sync::apply(*client, dir.path() / "game", plan, installed, {}));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    stop_host();
    if (!result) {
        fmt::print(stderr, "sync failed: {}\n", result.error());
        return 1;
    }
    fmt::print("downloaded in {:.3f} s ({:.0f} MiB/s)\n", elapsed,
               double(kFileSize >> 20) / elapsed);
    fmt::print("resident before {:.1f} MiB, peak {:.1f} MiB\n", before / 1024.0, peak / 1024.0);
    fmt::print("sync-memory: peak MiB {:.1f} (goal {:.0f})\n", peak / 1024.0, kGoal);
    return 0;
}
