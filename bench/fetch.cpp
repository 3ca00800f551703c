// Resolving a pack whose 400 entries are all metafiles, from a loopback host that answers every
// request after 20 ms: the wall time of pack::fetch against the latency bound of fetching
// pack.toml, then index.toml, then the metafiles eight at a time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "loopback_host.hpp"
#include "pack/fetch.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/http_server.hpp"

namespace {

// Each entry becomes one metafile, so the pack needs 400 fetches besides pack.toml and index.toml.
constexpr int kEntries = 400;
constexpr int kParallel = 8;
// The host sleeps this long before every answer, including 404s, so each request costs at least 20
// ms.
constexpr auto kDelay = std::chrono::milliseconds(20);
constexpr int kRounds = 5;
// The goal printed beside the final ratio, 15 percent above the latency bound.
constexpr double kGoal = 1.15;

}  // namespace

int main() {
    std::map<std::string, std::string> documents;
    // The index declares sha256, so every hash it lists below is a SHA-256 digest.
    std::string index = "hash-format = \"sha256\"\n";
    for (int i = 0; i < kEntries; ++i) {
        // The padding keeps names of equal width: i = 7 gives mods/mod-007.pw.toml.
        std::string path = fmt::format("mods/mod-{:03}.pw.toml", i);
        std::string body = fmt::format(
            "name = \"Mod {0}\"\nfilename = \"mod-{0:03}.jar\"\nside = \"both\"\n\n[download]\n"
            "url = \"https://cdn.example/data/mod-{0:03}.jar\"\nhash-format = \"sha1\"\n"
            "hash = \"{1}\"\n",
            i, std::string(40, 'a'));
        // The listed hash is the digest of the exact body that is served, so every metafile a
        // fetch checks against the index matches.
        index += fmt::format("[[files]]\nfile = \"{}\"\nhash = \"{}\"\nmetafile = true\n\n", path,
                             pack::sha256_hex(platform::as_bytes(body)));
        // The key keeps the leading slash because the handler looks documents up by request.path,
        // which has it.
        documents["/" + path] = body;
    }
    documents["/index.toml"] = index;
    // pack.toml carries the digest of the finished index, so it can only be built after the loop
    // has appended every entry.
    documents["/pack.toml"] = fmt::format(
        "name = \"Bench\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = "
        "\"{}\"\n"
        "[versions]\nminecraft = \"1.21.1\"\nneoforge = \"21.1.77\"\n",
        pack::sha256_hex(platform::as_bytes(index)));

    test_support::HttpServer server;
    server.get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::this_thread::sleep_for(kDelay);
        auto it = documents.find(request.path);
        if (it == documents.end()) {
            response.status = 404;
            return;
        }
        response.set_content(it->second, "text/plain");
    });
    auto client = bench::start_and_connect(server);
    if (!client) return 1;
    auto url = platform::url::parse(server.url("/pack.toml"));

    // The bound counts two sequential round trips and then ceil(400 / 8) = 50 waves of eight: (2 +
    // 50) * 0.020 = 1.04 s.
    const double bound = (2 + std::ceil(double(kEntries) / kParallel)) *
                         std::chrono::duration<double>(kDelay).count();
    fmt::print("{} metafile entries, {} ms per response, latency bound {:.3f} s\n", kEntries,
               kDelay.count(), bound);
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto pack = platform::runtime::block_on(pack::fetch(*client, *url));
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A fetch that succeeds but resolves fewer or more files than 400 counts as a failure.
        if (!pack || pack->files.size() != kEntries) {
            fmt::print(stderr, "fetch failed: {}\n", pack ? "wrong file count" : pack.error());
            return 1;
        }
        fmt::print("round {}: {:.3f} s (ratio {:.3f})\n", round + 1, elapsed, elapsed / bound);
        times.push_back(elapsed);
    }
    std::sort(times.begin(), times.end());
    // With 5 sorted times the index is 2, the middle one.
    const double median = times[times.size() / 2];
    fmt::print("median {:.3f} s\n", median);
    fmt::print("fetch: ratio {:.3f} (goal {:.2f})\n", median / bound, kGoal);
    return 0;
}
