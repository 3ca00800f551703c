#include "pack/fetch.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "pack/path_rules.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task_set.hpp"

namespace pack {
namespace {

// How many entries resolve at once, and so how many metafile downloads are in flight at most.
constexpr std::size_t kParallelEntries = 8;

// The most any pack file (pack.toml, index.toml, a metafile) may hold. Real ones are kilobytes;
// an index of thousands of entries stays far below this, while a host that never ends its answer
// is cut off long before memory runs out.
constexpr std::uint64_t kPackFileLimit = 64 * platform::mebibyte;

std::string unreachable(std::string_view url, std::string_view cause) {
    return fmt::format("{} nicht erreichbar: {}", url, cause);
}

std::string directory_part(std::string_view file) {
    auto slash = file.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

std::string last_component(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::expected<PackFile, std::string> direct_file(const IndexEntry& entry, platform::url::Url url,
                                                 ExpectedHash hash) {
    auto path = safe_path(entry.alias ? *entry.alias : entry.file);
    if (!path) return std::unexpected(path.error());
    PackFile file;
    file.name = last_component(*path);
    file.path = std::move(*path);
    file.url = std::move(url);
    file.hash = std::move(hash);
    file.preserve = entry.preserve;
    return file;
}

std::expected<std::optional<PackFile>, std::string> metafile(const IndexEntry& entry,
                                                             MetaToml meta) {
    if (meta.side == "server") return std::nullopt;
    const MetaDownload& download = meta.download;
    if (download.mode && *download.mode != "url") {
        return std::unexpected(fmt::format(
            "{}: Download über CurseForge wird nicht unterstützt. Die Mod muss im Modpack über "
            "Modrinth oder eine direkte URL kommen.",
            meta.name));
    }
    if (!download.url)
        return std::unexpected(fmt::format("{}: Download-Adresse fehlt.", meta.name));
    auto url = platform::url::parse(*download.url);
    if (!url) {
        return std::unexpected(
            fmt::format("{}: Ungültige Download-Adresse ({}).", meta.name, url.error()));
    }
    std::optional<PackOption> option;
    if (meta.option && meta.option->optional) {
        option = PackOption{entry.file, meta.name, meta.option->description, meta.option->default_};
    }
    auto path = safe_path(directory_part(entry.file) + meta.filename);
    if (!path) return std::unexpected(path.error());
    auto hash = pack::hash(download.hash_format, download.hash);
    if (!hash) return std::unexpected(hash.error());
    return PackFile{std::move(*path), std::move(meta.name), std::move(*url),
                    std::move(*hash), std::move(option),    entry.preserve};
}

// Every file downloads through its path with ".part" appended, and moves into place from there.
// Two files with one path would share that file and both write it at once; a file whose path is
// another's plus ".part" would be overwritten by that one's download and moved onto it. A file
// whose path, or that path plus ".part", is a folder of another file's path needs one place to be
// a file and a folder at once. None of these packs can be installed, so each is refused before
// anything is downloaded. `files` is sorted by path; the files inside a folder need not follow
// the file of that name directly ("a-b" sorts between "a" and "a/b"), so they are searched by
// prefix.
std::expected<void, std::string> check_distinct_paths(const std::vector<PackFile>& files) {
    auto by_path = [](const PackFile& file, const std::string& path) { return file.path < path; };
    // The first file from `from` on whose path lies inside `folder` (which ends in "/"), or end.
    auto first_inside = [&](std::vector<PackFile>::const_iterator from, const std::string& folder) {
        auto found = std::lower_bound(from, files.end(), folder, by_path);
        return found != files.end() && found->path.starts_with(folder) ? found : files.end();
    };
    for (auto file = files.begin(); file != files.end(); ++file) {
        auto next = std::next(file);
        if (next != files.end() && next->path == file->path) {
            return std::unexpected(fmt::format("Das Modpack enthält zwei Dateien mit dem Pfad {}.",
                                               platform::fs::display_path(file->path)));
        }
        const std::string part = file->path + ".part";
        auto found = std::lower_bound(next, files.end(), part, by_path);
        if (found != files.end() && found->path == part) {
            return std::unexpected(fmt::format(
                "Das Modpack enthält {} und {}: Unter dem zweiten Pfad lädt der Launcher die "
                "erste Datei herunter.",
                platform::fs::display_path(file->path), platform::fs::display_path(part)));
        }
        if (auto inner = first_inside(next, file->path + "/"); inner != files.end()) {
            return std::unexpected(fmt::format(
                "Das Modpack enthält {} und {}: Der Pfad der ersten Datei ist ein Ordner der "
                "zweiten.",
                platform::fs::display_path(file->path), platform::fs::display_path(inner->path)));
        }
        if (auto inner = first_inside(next, part + "/"); inner != files.end()) {
            return std::unexpected(fmt::format(
                "Das Modpack enthält {} und {}: Unter {} lädt der Launcher die erste Datei "
                "herunter, dort braucht die zweite einen Ordner.",
                platform::fs::display_path(file->path), platform::fs::display_path(inner->path),
                platform::fs::display_path(part)));
        }
    }
    return {};
}

}  // namespace

asio::awaitable<std::expected<platform::Bytes, std::string>> fetch_bytes(
    platform::http::Client client, std::string url, std::uint64_t limit) {
    platform::http::RequestOptions options;
    options.body_limit = limit;
    auto response = co_await client.get(url, std::move(options));
    if (!response) co_return std::unexpected(unreachable(url, response.error()));
    auto body = co_await response->read_all();
    if (!body) co_return std::unexpected(unreachable(url, body.error()));
    co_return std::move(*body);
}

asio::awaitable<std::expected<std::optional<PackFile>, std::string>> resolve(
    platform::http::Client client, platform::url::Url index_url, std::string default_format,
    IndexEntry entry) {
    // The digest name is checked first, so an unsupported one fails the pack even for an entry
    // that would be skipped.
    auto hash = pack::hash(entry.hash_format ? *entry.hash_format : default_format, entry.hash);
    if (!hash) co_return std::unexpected(hash.error());
    auto url = join(index_url, entry.file);
    if (!url) co_return std::unexpected(url.error());
    if (!entry.metafile) co_return direct_file(entry, std::move(*url), std::move(*hash));

    auto bytes = co_await fetch_bytes(client, url->href(), kPackFileLimit);
    if (!bytes) co_return std::unexpected(bytes.error());
    const std::string label = platform::fs::display_path(entry.file);
    if (auto ok = verify(*bytes, *hash, label); !ok) co_return std::unexpected(ok.error());
    auto meta = parse<MetaToml>(*bytes, label);
    if (!meta) co_return std::unexpected(meta.error());
    co_return metafile(entry, std::move(*meta));
}

asio::awaitable<std::expected<Pack, std::string>> fetch(platform::http::Client client,
                                                        platform::url::Url pack_url) {
    auto pack_bytes = co_await fetch_bytes(client, pack_url.href(), kPackFileLimit);
    if (!pack_bytes) co_return std::unexpected(pack_bytes.error());
    auto pack_toml = parse<PackToml>(*pack_bytes, "pack.toml");
    if (!pack_toml) co_return std::unexpected(pack_toml.error());
    auto minecraft = pack_toml->versions.find("minecraft");
    if (minecraft == pack_toml->versions.end()) {
        co_return std::unexpected("pack.toml nennt keine Minecraft-Version.");
    }
    auto neoforge = pack_toml->versions.find("neoforge");
    if (neoforge == pack_toml->versions.end()) {
        co_return std::unexpected("Das Modpack nutzt kein NeoForge.");
    }

    auto index_url = join(pack_url, pack_toml->index.file);
    if (!index_url) co_return std::unexpected(index_url.error());
    auto index_bytes = co_await fetch_bytes(client, index_url->href(), kPackFileLimit);
    if (!index_bytes) co_return std::unexpected(index_bytes.error());
    auto index_hash = hash(pack_toml->index.hash_format, pack_toml->index.hash);
    if (!index_hash) co_return std::unexpected(index_hash.error());
    if (auto ok = verify(*index_bytes, *index_hash, "index.toml"); !ok) {
        co_return std::unexpected(ok.error());
    }
    auto index = parse<IndexToml>(*index_bytes, "index.toml");
    if (!index) co_return std::unexpected(index.error());

    using Resolved = std::expected<std::optional<PackFile>, std::string>;
    platform::runtime::Semaphore permits(kParallelEntries);
    platform::runtime::TaskSet<Resolved> tasks;
    // Every entry's task is created now, in file order; each resolves its entry once it holds a
    // permit. Tasks still waiting when the fetch ends never start.
    for (IndexEntry& entry : index->files) {
        tasks.spawn(permits, resolve(client, *index_url, index->hash_format, std::move(entry)));
    }

    std::vector<PackFile> files;
    while (auto finished = co_await tasks.next()) {
        // Returning drops the task set, which cancels every task still in it.
        if (!*finished) co_return std::unexpected(finished->error());
        Resolved& resolved = **finished;
        if (!resolved) co_return std::unexpected(resolved.error());
        if (*resolved) files.push_back(std::move(**resolved));
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const PackFile& a, const PackFile& b) { return a.path < b.path; });
    if (auto distinct = check_distinct_paths(files); !distinct) {
        co_return std::unexpected(std::move(distinct.error()));
    }

    PackMeta meta{std::move(pack_toml->name), pack_toml->version.value_or(""),
                  std::move(minecraft->second), std::move(neoforge->second)};
    co_return Pack{std::move(meta), std::move(files)};
}

}  // namespace pack
