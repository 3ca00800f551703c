#pragma once

// Brings the game directory in line with an install plan: downloads the planned files four at a
// time, each streamed through its digest into a ".part" file beside its final path and moved into
// place only when the digest matches; then, when every download succeeded, deletes the files the
// pack no longer wants. The install set is kept current throughout, so that the caller can store
// it whether or not the run succeeded.

#include <asio.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "pack/pack.hpp"
#include "pack/plan.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

// Not "sync": POSIX declares a global function of that name in <unistd.h>, which every file that
// includes Asio sees, and a namespace cannot share a name with it.
namespace file_sync {

// One finished file of a run, failed ones included.
struct Progress {
    std::size_t done = 0;   // files of this run finished so far, this one counted
    std::size_t total = 0;  // files this run downloads
    std::string current;    // display name of the file that has just finished

    friend bool operator==(const Progress&, const Progress&) = default;
};

// {"done":…,"total":…,"current":…}, in this order; the compact text has no whitespace:
// {"done":1,"total":6,"current":"Mod X"}.
platform::json::Document to_json(const Progress& progress);
using platform::json::to_compact_json;

// Called from the download tasks, possibly from several threads at once: it must be safe to share
// between threads and must not block for long.
using ProgressCallback = std::function<void(const Progress&)>;

// Downloads plan.downloads, then deletes plan.stale, then makes `installed` a copy of
// plan.wanted. `installed` gains every path downloaded in this run even when the run fails, and
// loses each stale path once its file is gone. Things of the launcher's own (in `installed`, not
// wanted) that stand in a download's way are deleted before the downloads: a file where a folder
// is needed, or a folder where the file goes when everything in it is such; a folder holding
// anything else stops the run before it starts, and a deletion that fails stops it before the
// downloads. Returns the first error in the order in which the files finished; deletes nothing
// after a failed download. A stale path where a folder stands is left on disk and leaves
// `installed`. A run that succeeds also deletes the ".part" files that stopped runs left beside
// wanted, stale or left-out paths, never a wanted path.
asio::awaitable<std::expected<void, std::string>> apply(platform::http::Client client,
                                                        std::filesystem::path game_dir,
                                                        const pack::Plan& plan,
                                                        std::set<std::string>& installed,
                                                        ProgressCallback progress);

// Downloads one file to game_dir/file.path through its ".part" file. The error begins with the
// file's display name: "Mod X: ...".
asio::awaitable<std::expected<void, std::string>> download(platform::http::Client client,
                                                           std::filesystem::path game_dir,
                                                           pack::PackFile file);

// Streams the file's body into `part`, digesting it as it passes, and checks the digest. The
// error does not name the file.
asio::awaitable<std::expected<void, std::string>> write_verified(platform::http::Client client,
                                                                 pack::PackFile file,
                                                                 std::filesystem::path part);

}  // namespace file_sync
