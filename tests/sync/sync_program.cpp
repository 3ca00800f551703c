// For the tests that run the file sync as an ordinary user: runs file_sync::apply in the game
// directory GAME for the plan and install set given as one JSON text,
//
//   {"downloads": [{"path": …, "name": …, "url": …, "hash_format": "sha1", "hash": …}, …],
//    "stale": […], "wanted": […], "left_out": […], "installed": […]}
//
// ("left_out" may be missing), and writes {"error": TEXT or null, "installed": […]} with the
// install set as the run left it. Exits 0 when the run succeeded, 1 when it failed, 2 when the
// input could not be read.
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "pack/hash.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/url/url.hpp"
#include "sync/sync.hpp"

namespace {

using Strings = std::vector<std::string>;

pack::PackFile read_file(const platform::json::Document& in) {
    pack::PackFile file;
    file.path = in.at("path").get<std::string>();
    file.name = in.at("name").get<std::string>();
    file.url = platform::url::parse(in.at("url").get<std::string>()).value();
    file.hash =
        pack::hash(in.at("hash_format").get<std::string>(), in.at("hash").get<std::string>())
            .value();
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: sync_program GAME PLAN_JSON\n", stderr);
        return 2;
    }
    pack::Plan plan;
    std::set<std::string> installed;
    try {
        const auto in = platform::json::parse(argv[2]).value();
        for (const auto& file : in.at("downloads")) plan.downloads.push_back(read_file(file));
        plan.stale = in.at("stale").get<Strings>();
        plan.wanted = in.at("wanted").get<std::set<std::string>>();
        plan.left_out =
            in.value("left_out", platform::json::Document::array()).get<std::set<std::string>>();
        installed = in.at("installed").get<std::set<std::string>>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sync_program: %s\n", error.what());
        return 2;
    }
    auto client = platform::http::Client::create("AmbrelLauncher/0.1.0");
    if (!client) return 2;

    auto applied = platform::runtime::block_on(
        file_sync::apply(std::move(*client), argv[1], plan, installed, {}));

    platform::json::Document out = platform::json::Document::object();
    out["error"] = applied ? platform::json::Document() : platform::json::Document(applied.error());
    out["installed"] = installed;
    std::fputs(platform::json::dump_compact(out).c_str(), stdout);
    return applied ? 0 : 1;
}
