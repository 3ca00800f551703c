// Reading a body of 128 MiB with an announced length through the shared client's whole-body read,
// from a loopback host: the peak resident memory above what the process held just before, as a
// multiple of the body, and the time beside libcurl writing the same body to a file in /dev/shm.
//
// The host runs in this process but generates the body as it sends it, from one block of 1 MiB,
// so it holds no copy of the body. Its threads, the client's engine thread and the connection are
// all set up by a first, small request before the baseline, so that the peak above it is what
// the read itself takes: the body's buffer, the pieces in flight and the host's send buffers.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "loopback_host.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/http_server.hpp"

namespace {

constexpr std::size_t kBodySize = std::size_t(128) << 20;
constexpr std::size_t kBlockSize = std::size_t(1) << 20;
constexpr int kRounds = 3;
constexpr double kGoal = 1.2;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes that differ from one position to the next within the block, so that a piece lost or
// misplaced shows.
std::string make_block() {
    std::string block(kBlockSize, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 % 251);
    return block;
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in KiB; -1 when it is missing.
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

bool is_the_body(const platform::Bytes& body, std::string_view block) {
    if (body.size() != kBodySize) return false;
    for (std::size_t at = 0; at < body.size(); at += block.size()) {
        if (platform::as_text(platform::ByteView(body).subspan(at, block.size())) != block) {
            return false;
        }
    }
    return true;
}

// The whole body, as the launcher reads its downloads: bounded, here by the body's own size.
asio::awaitable<std::expected<platform::Bytes, std::string>> read_whole(
    platform::http::Client client, std::string url) {
    platform::http::RequestOptions options;
    options.body_limit = kBodySize;
    auto response = co_await client.get(std::move(url), std::move(options));
    if (!response) co_return std::unexpected(response.error());
    co_return co_await response->read_all();
}

struct ClientRound {
    double seconds = 0;
    double peak_ratio = 0;  // the peak above the baseline, as a multiple of the body
};

// One whole-body read. The kernel resets the peak (VmHWM) to the current resident size when "5"
// is written to clear_refs, so the peak read afterwards is that of this read alone; the body is
// checked, and dropped, only after the peak has been read.
std::optional<ClientRound> read_through_client(const platform::http::Client& client,
                                               const std::string& url, std::string_view block) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long baseline = status_kib("VmRSS");
    const auto start = Clock::now();
    auto body = platform::runtime::block_on(read_whole(client, url));
    const double seconds = seconds_since(start);
    const long peak = status_kib("VmHWM");
    if (!body || !is_the_body(*body, block)) {
        fmt::print(stderr, "the client's read failed: {}\n", body ? "wrong body" : body.error());
        return std::nullopt;
    }
    return ClientRound{seconds, double(peak - baseline) * 1024 / double(kBodySize)};
}

// libcurl on its own, writing the body to a file on tmpfs: the time the transfer needs without
// the client's hand-over. Gives the seconds, or nothing when it failed.
std::optional<double> write_through_curl(const std::string& url, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fmt::print(stderr, "{} cannot be written\n", path);
        return std::nullopt;
    }
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    const auto start = Clock::now();
    const CURLcode code = curl_easy_perform(easy);
    const bool closed = std::fclose(file) == 0;
    const double seconds = seconds_since(start);
    curl_off_t written = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &written);
    curl_easy_cleanup(easy);
    ::unlink(path.c_str());
    if (code != CURLE_OK || !closed || written != curl_off_t(kBodySize)) {
        fmt::print(stderr, "curl failed: {}\n", curl_easy_strerror(code));
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

int main() {
    const std::string block = make_block();
    test_support::HttpServer server;
    server.get("/body", [&block](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            kBodySize, "application/octet-stream",
            [&block](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t within = offset % block.size();
                const std::size_t piece = std::min(length, block.size() - within);
                return sink.write(block.data() + within, piece);
            });
    });
    server.get("/small", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("warm", "text/plain");
    });
    auto client = bench::start_and_connect(server);
    if (!client) return 1;
    auto warm = platform::runtime::block_on(read_whole(*client, server.url("/small")));
    if (!warm) {
        fmt::print(stderr, "the first request failed: {}\n", warm.error());
        return 1;
    }

    const std::string url = server.url("/body");
    const std::string shm_path = fmt::format("/dev/shm/bench-download-{}", ::getpid());
    fmt::print("a body of {} MiB with its length announced, {} rounds\n", kBodySize >> 20, kRounds);
    double client_best = 0;
    double curl_best = 0;
    double peak_ratio = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto read = read_through_client(*client, url, block);
        if (!read) return 1;
        auto curl_seconds = write_through_curl(url, shm_path);
        if (!curl_seconds) return 1;
        fmt::print("round {}: client {:.3f} s, peak {:.2f} x body; curl to /dev/shm {:.3f} s\n",
                   round + 1, read->seconds, read->peak_ratio, *curl_seconds);
        client_best = round == 0 ? read->seconds : std::min(client_best, read->seconds);
        curl_best = round == 0 ? *curl_seconds : std::min(curl_best, *curl_seconds);
        peak_ratio = std::max(peak_ratio, read->peak_ratio);
    }
    fmt::print("best: client {:.3f} s ({:.0f} MiB/s), curl {:.3f} s ({:.0f} MiB/s), {:.1f} times\n",
               client_best, double(kBodySize >> 20) / client_best, curl_best,
               double(kBodySize >> 20) / curl_best, client_best / curl_best);
    fmt::print("download: peak ratio {:.2f} (goal {:.1f})\n", peak_ratio, kGoal);
    return 0;
}
