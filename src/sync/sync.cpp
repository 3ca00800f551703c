#include "sync/sync.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pack/hash.hpp"
#include "pack/path_rules.hpp"
#include "paths/paths.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task_set.hpp"

namespace file_sync {
namespace {

namespace fs = platform::fs;
using Done = std::expected<void, std::string>;
using platform::http::Client;

// Files in work at once.
constexpr std::size_t kParallelFiles = 4;

// Body bytes gathered before one write on the blocking pool. The client hands the body over in
// pieces of about 16 KiB; a hop to the pool for each would cost more than the write itself.
constexpr std::size_t kWriteBatch = 1024 * 1024;

// A direct file's name is the last part of its path, and may carry the same control bytes.
std::string with_name(const pack::PackFile& file, std::string_view text) {
    return fmt::format("{}: {}", fs::display_path(file.name), text);
}

// Runs a file operation that gives std::expected<T, std::string> on the blocking pool; a pool
// that cannot run it gives "background task failed" in place of the operation's own text.
template <class F, class T = typename std::invoke_result_t<F&>::value_type>
asio::awaitable<std::expected<T, std::string>> on_blocking_pool(F operation) {
    auto result = co_await platform::runtime::spawn_blocking(std::move(operation));
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return std::move(*result);
}

// The open ".part" file and the body bytes not yet written to it. Shared with the write on the
// blocking pool, which runs to its end even when its waiter is gone.
struct PartWriter {
    fs::OutputFile file;
    platform::Bytes pending;
};

asio::awaitable<Done> write_pending(std::shared_ptr<PartWriter> writer) {
    auto write = [writer] {
        auto written = writer->file.write(writer->pending);
        writer->pending.clear();
        return written;
    };
    co_return co_await on_blocking_pool(std::move(write));
}

// What the download tasks of one run share.
struct Run {
    Run(std::size_t total, ProgressCallback progress)
        : total(total), progress(std::move(progress)) {}

    const std::size_t total;
    const ProgressCallback progress;
    std::atomic<std::size_t> finished = 0;
};

// A file's path for the install set, or its error text.
using FileResult = std::expected<std::string, std::string>;

// One file of a run, from making its folders to its progress call; ends with the file's path for
// the install set.
asio::awaitable<FileResult> download_task(Client client, std::filesystem::path game_dir,
                                          pack::PackFile file, std::shared_ptr<Run> run) {
    auto downloaded = co_await download(std::move(client), std::move(game_dir), file);
    const Progress progress{run->finished.fetch_add(1) + 1, run->total, file.name};
    if (run->progress) run->progress(progress);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    co_return std::move(file.path);
}

bool is_file_or_link(const std::filesystem::path& path) {
    auto type = fs::link_status(path);
    return type && (*type == fs::FileType::file || *type == fs::FileType::link);
}

bool is_folder(const std::filesystem::path& path) {
    auto type = fs::link_status(path);
    return type && *type == fs::FileType::directory;
}

// A path the launcher installed that the pack no longer wants, or the ".part" file of one.
bool ours_and_stale(const std::string& path, const pack::Plan& plan,
                    const std::set<std::string>& installed) {
    auto stale = [&](const std::string& candidate) {
        return installed.contains(candidate) && !plan.wanted.contains(candidate);
    };
    constexpr std::string_view part = ".part";
    return stale(path) ||
           (path.ends_with(part) && stale(path.substr(0, path.size() - part.size())));
}

// Something below a folder that stands where a download goes.
struct Below {
    std::string path;  // relative to the game directory
    bool folder = false;
};

// Everything below game_dir/folder, each folder before what it holds; links are not followed.
std::expected<std::vector<Below>, std::string> list_below(const std::filesystem::path& game_dir,
                                                          const std::string& folder) {
    const std::filesystem::path root = game_dir / folder;
    std::vector<Below> found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(root, error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code unknown;  // a type that cannot be read is no folder
        const bool is_folder =
            entry->symlink_status(unknown).type() == std::filesystem::file_type::directory;
        found.push_back(
            {folder + "/" + entry->path().lexically_relative(root).generic_string(), is_folder});
    }
    if (error) {
        return std::unexpected(fmt::format("{} konnte nicht gelesen werden: {}",
                                           fs::display_path(folder), error.message()));
    }
    return found;
}

// Deletes a file, or an empty folder, of the game directory; one that is gone already counts as
// deleted.
Done remove_path(const std::filesystem::path& game_dir, const std::string& path, bool folder) {
    const std::filesystem::path full = game_dir / path;
    auto removed = folder ? fs::remove_directory(full) : fs::remove_file(full);
    if (removed || removed.error().missing) return {};
    return std::unexpected(fmt::format("{} konnte nicht gelöscht werden: {}",
                                       fs::display_path(path), removed.error().text));
}

// Makes way for the downloads before the first one starts, where a pack turned a file into a
// folder or a folder into a file. Deleting the launcher's own things in the way with the other
// stale files, after the downloads, would be too late, in this run and in every later one. What
// is deleted leaves the install set.
//
// A file "config" that became a folder "config/" stands in the way of every download below it.
// It is deleted when the launcher installed it and the pack no longer wants it; a file of the
// player's own stays, and the download below it fails with the system's text. A deletion that
// fails (a folder the player may not write) stops the run with a text that names the file: the
// download's own failure would name the download.
//
// A folder "config/" that became a file "config" stands where the download goes. It is deleted
// with everything in it when everything in it is the launcher's own and no longer wanted: stale
// files, their ".part" files, and folders. Anything else, such as a file of the player's own,
// stops the run before anything is deleted or downloaded, with a text that names it.
Done clear_the_way(const std::filesystem::path& game_dir, const pack::Plan& plan,
                   std::set<std::string>& installed) {
    std::map<std::string, std::vector<Below>> folders;
    for (const pack::PackFile& file : plan.downloads) {
        if (folders.contains(file.path) || !is_folder(game_dir / file.path)) continue;
        auto below = list_below(game_dir, file.path);
        if (!below) return std::unexpected(std::move(below.error()));
        for (const Below& entry : *below) {
            if (entry.folder || ours_and_stale(entry.path, plan, installed)) continue;
            return std::unexpected(
                fmt::format("Ordner {} konnte nicht ersetzt werden: {} gehört nicht zum Modpack.",
                            fs::display_path(file.path), fs::display_path(entry.path)));
        }
        folders.emplace(file.path, std::move(*below));
    }
    for (const auto& [folder, below] : folders) {
        // What a folder holds goes before the folder.
        for (auto entry = below.rbegin(); entry != below.rend(); ++entry) {
            if (auto removed = remove_path(game_dir, entry->path, entry->folder); !removed) {
                return removed;
            }
            installed.erase(entry->path);
        }
        if (auto removed = remove_path(game_dir, folder, true); !removed) return removed;
    }

    for (const pack::PackFile& file : plan.downloads) {
        for (auto slash = file.path.find('/'); slash != std::string::npos;
             slash = file.path.find('/', slash + 1)) {
            std::string folder = file.path.substr(0, slash);
            if (!installed.contains(folder) || plan.wanted.contains(folder)) continue;
            if (!is_file_or_link(game_dir / folder)) continue;
            if (auto removed = remove_path(game_dir, folder, false); !removed) return removed;
            installed.erase(folder);
            break;
        }
    }
    return {};
}

// Whether the pack wants files below this path, so that it is a folder of the pack's now.
bool holds_wanted(const std::string& path, const std::set<std::string>& wanted) {
    const std::string prefix = path + "/";
    auto next = wanted.lower_bound(prefix);
    return next != wanted.end() && next->starts_with(prefix);
}

// installed.json can be edited by hand, so a stale path is checked again before a deletion: one
// that the launcher would never have recorded, such as one that climbs out of the game
// directory, is not deleted. A NUL byte cannot name a file at all.
bool may_delete(const std::string& path) {
    return path.find('\0') == std::string::npos && pack::safe_path(path).has_value();
}

}  // namespace

platform::json::Document to_json(const Progress& progress) {
    platform::json::Document out = platform::json::Document::object();
    out["done"] = progress.done;
    out["total"] = progress.total;
    out["current"] = progress.current;
    return out;
}

asio::awaitable<Done> write_verified(Client client, pack::PackFile file,
                                     std::filesystem::path part) {
    auto response = co_await client.get(file.url.href());
    if (!response) {
        co_return std::unexpected(fmt::format(
            "Download fehlgeschlagen ({}). Erneut versuchen startet ihn neu.", response.error()));
    }
    auto open = [part] { return fs::OutputFile::create(part); };
    auto opened = co_await on_blocking_pool(std::move(open));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto writer = std::make_shared<PartWriter>(std::move(*opened), platform::Bytes());
    writer->pending.reserve(kWriteBatch);

    pack::Hasher hasher(file.hash.algo);
    while (true) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            co_return std::unexpected(fmt::format(
                "Download abgebrochen ({}). Erneut versuchen startet ihn neu.", chunk.error()));
        }
        if (!*chunk) break;
        const platform::Bytes& bytes = **chunk;
        hasher.update(bytes);
        if (!writer->pending.empty() && writer->pending.size() + bytes.size() > kWriteBatch) {
            auto written = co_await write_pending(writer);
            if (!written) co_return std::unexpected(std::move(written.error()));
        }
        writer->pending.insert(writer->pending.end(), bytes.begin(), bytes.end());
    }
    // Our writes are unbuffered, so the close is where a file system reports what it could not
    // store: it counts as part of the flush.
    auto flush = [writer]() -> Done {
        if (auto written = writer->file.write(writer->pending); !written) return written;
        writer->pending = {};
        return writer->file.close();
    };
    if (auto flushed = co_await on_blocking_pool(std::move(flush)); !flushed) {
        co_return std::unexpected(std::move(flushed.error()));
    }
    if (std::move(hasher).finish() != file.hash.hex) {
        co_return std::unexpected("Prüfsumme falsch. Erneut versuchen lädt die Datei neu.");
    }
    co_return Done();
}

asio::awaitable<Done> download(Client client, std::filesystem::path game_dir, pack::PackFile file) {
    const std::filesystem::path target = game_dir / file.path;
    auto make_folders = [folder = target.parent_path()] { return fs::create_directories(folder); };
    if (auto made = co_await on_blocking_pool(std::move(make_folders)); !made) {
        co_return std::unexpected(with_name(file, made.error()));
    }
    const std::filesystem::path part = paths::part_path(target);
    auto written = co_await write_verified(std::move(client), file, part);
    if (!written) {
        // It may never have been created; either way there is nothing left to do about it.
        auto remove = [part] { (void)fs::remove_file(part); };
        co_await platform::runtime::spawn_blocking(std::move(remove));
        co_return std::unexpected(with_name(file, written.error()));
    }
    auto move_into_place = [part, target] { return fs::rename(part, target); };
    if (auto moved = co_await on_blocking_pool(std::move(move_into_place)); !moved) {
        co_return std::unexpected(with_name(
            file, fmt::format("konnte nicht gespeichert werden ({}). Läuft Minecraft noch?",
                              moved.error())));
    }
    co_return Done();
}

asio::awaitable<Done> apply(Client client, std::filesystem::path game_dir, const pack::Plan& plan,
                            std::set<std::string>& installed, ProgressCallback progress) {
    if (auto cleared = clear_the_way(game_dir, plan, installed); !cleared) {
        co_return std::unexpected(std::move(cleared.error()));
    }

    auto run = std::make_shared<Run>(plan.downloads.size(), std::move(progress));
    platform::runtime::Semaphore permits(kParallelFiles);
    platform::runtime::TaskSet<FileResult> tasks;
    // Each task holds a permit for its whole body; one still waiting when the run ends never
    // starts.
    for (const pack::PackFile& file : plan.downloads) {
        tasks.spawn(permits, download_task(client, game_dir, file, run));
    }
    // Every task is waited for, also after an error: a task stopped half-way would leave a
    // ".part" file and an unreported file behind.
    std::optional<std::string> first_error;
    while (auto finished = co_await tasks.next()) {
        // The outer error is the runtime's account of a task that ended abnormally.
        FileResult file =
            *finished ? std::move(**finished) : FileResult(std::unexpect, finished->error());
        if (file) {
            installed.insert(std::move(*file));
            continue;
        }
        if (!first_error) first_error = std::move(file.error());
        // Only a cancellation of this run itself makes next() fail again and again; the set,
        // dropped on return, then cancels the tasks.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            co_return std::unexpected(std::move(*first_error));
        }
    }
    if (first_error) co_return std::unexpected(std::move(*first_error));

    for (const std::string& path : plan.stale) {
        if (!may_delete(path)) continue;
        // A file that the pack turned into a folder of its own was deleted to clear the way, in
        // this run or in one that was stopped before the install set was stored; a file below
        // one that became a file went with its folder, and counts as missing. A folder at a
        // recorded path is no file of the launcher's, which writes only files: the player's own,
        // such as one that a preserved entry once covered. It stays, and leaves the record, or
        // every later run would stop on it.
        if (!holds_wanted(path, plan.wanted) && !is_folder(game_dir / path)) {
            if (auto removed = remove_path(game_dir, path, false); !removed) co_return removed;
        }
        installed.erase(path);
    }
    // A run that was stopped (the process killed, the window closed) leaves the ".part" files of
    // the downloads it had in flight. One of a path no longer wanted, or of a wanted path whose
    // file is current by now (the pack went back to bytes already on disk), would stay for good,
    // as no download comes to reuse it. Only ".part" names of paths that the install set or the
    // pack knows are touched, and never one that is itself a path the pack wants; a failure
    // leaves the file to the next run.
    auto remove_part = [&game_dir, &plan](const std::string& path) {
        if (!may_delete(path) || plan.wanted.contains(path + ".part")) return;
        (void)fs::remove_file(paths::part_path(game_dir / path));
    };
    std::for_each(plan.wanted.begin(), plan.wanted.end(), remove_part);
    std::for_each(plan.stale.begin(), plan.stale.end(), remove_part);
    std::for_each(plan.left_out.begin(), plan.left_out.end(), remove_part);
    installed = plan.wanted;
    co_return Done();
}

}  // namespace file_sync
