// Finding a Java runtime for the NeoForge installer: the version the game needs, the official
// launcher's runtimes, and the launcher's own runtime under the data root.

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "neoforge/neoforge.hpp"
#include "pack/fetch.hpp"
#include "pack/hash.hpp"
#include "platform/fs/fs.hpp"
#include "platform/os/host.hpp"
#include "platform/runtime/blocking.hpp"

namespace neoforge {
namespace {

namespace fs = std::filesystem;
using platform::json::Document;
using platform::json::member;
using platform::os::Processor;
using platform::os::System;

// The runtime image Adoptium is asked for, in Adoptium's names; empty where it has none.
constexpr std::string_view adoptium_os(System system) {
    switch (system) {
        case System::macos:
            return "mac";
        case System::gnu_linux:
            return "linux";
        case System::other:
            break;
    }
    return {};
}

// The macOS build asks for the x86-64 image, which also runs on Apple silicon; elsewhere only a
// runtime of the host itself can run.
constexpr std::string_view adoptium_architecture(System system, Processor processor) {
    if (system == System::macos) return "x64";
    switch (processor) {
        case Processor::x86_64:
            return "x64";
        case Processor::aarch64:
            return "aarch64";
        case Processor::other:
            break;
    }
    return {};
}

constexpr std::string_view kRuntimeOs = adoptium_os(platform::os::this_system);
constexpr std::string_view kRuntimeArchitecture =
    adoptium_architecture(platform::os::this_system, platform::os::this_processor);
static_assert(!kRuntimeOs.empty(), "no Adoptium runtime known for this system");
static_assert(!kRuntimeArchitecture.empty(),
              "no Adoptium runtime architecture known for this processor");

// The most a JSON document of the services may hold: Mojang's version manifest, the largest of
// them, is a few hundred kilobytes.
constexpr std::uint64_t kDocumentLimit = 8 * platform::mebibyte;

// The most the runtime archive may hold. A JRE image is about 50 MB, a full JDK about 200 MB; the
// archive is held in memory whole, so an endless answer must stop well before memory runs out.
constexpr std::uint64_t kRuntimeArchiveLimit = 512 * platform::mebibyte;

// value.a.b.c as a JSON string, or nothing when any level is missing or of another kind.
const std::string* string_at(const Document& value, std::initializer_list<std::string_view> keys) {
    const Document* current = &value;
    for (auto key : keys) {
        current = member(*current, key);
        if (!current) return nullptr;
    }
    return current->is_string() ? &current->get_ref<const std::string&>() : nullptr;
}

// The first runtime found in one of the directories below `dir`, each mapped to its runtime
// directory by `runtime_of`; an entry it maps to nothing is passed over.
template <class RuntimeOf>
std::optional<fs::path> first_runtime_below(const fs::path& dir, RuntimeOf runtime_of) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::optional<fs::path> runtime = runtime_of(it->path());
        if (!runtime) continue;
        if (auto java = java_in(*runtime)) return java;
    }
    return std::nullopt;
}

// The same text as a failure of the extraction itself: for the player, the unpack failed.
std::unexpected<std::string> unpack_failed(const std::string& text) {
    return std::unexpected(fmt::format("Java konnte nicht entpackt werden: {}", text));
}

// What stood in the way: the entry that could not be removed, named by its path below the data
// folder `root_dir`, and the system's text.
std::string removal_text(const platform::fs::RemovalError& error, const fs::path& root_dir) {
    return fmt::format("{} konnte nicht gelöscht werden: {}",
                       platform::fs::display_path(error.path.lexically_relative(root_dir).native()),
                       error.text);
}

// Moves every entry that `unpack` left in `from` to the same name in `to`, each in one rename.
// Whatever stands there already is no runtime (else nothing would have been downloaded) and
// gives way.
std::expected<void, std::string> move_entries(const fs::path& from, const fs::path& to) {
    // Listed in full first: a listing need not stay whole while entries leave the folder.
    std::vector<fs::path> names;
    std::error_code error;
    fs::directory_iterator it(from, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename());
    }
    if (error) return std::unexpected(error.message());
    for (const auto& name : names) {
        // An archive entry of that name would have to take its own folder's place; it would
        // never count as a runtime anyway.
        if (name == unpacking_folder) continue;
        if (auto cleared = platform::fs::remove_all_forced(to / name); !cleared) {
            return std::unexpected(removal_text(cleared.error(), to.parent_path()));
        }
        if (auto moved = platform::fs::rename(from / name, to / name); !moved) return moved;
    }
    return {};
}

// Unpacks into a folder of its own below `java_dir` and brings the runtime into place only once
// the archive is written whole, so that a launcher killed halfway never leaves a `java` beside
// a cut-off runtime that every later start would take. A failure deletes `java_dir` whole:
// nothing in it was a runtime, or nothing would have been downloaded.
std::expected<void, std::string> unpack_into_place(platform::ByteView archive,
                                                   const fs::path& java_dir) {
    const fs::path unpacking = java_dir / unpacking_folder;
    const fs::path root_dir = java_dir.parent_path();
    auto done = [&]() -> std::expected<void, std::string> {
        // What an interrupted unpack left would otherwise mix with this archive's files.
        if (auto cleared = platform::fs::remove_all_forced(unpacking); !cleared) {
            return unpack_failed(removal_text(cleared.error(), root_dir));
        }
        if (auto unpacked = unpack(archive, unpacking); !unpacked) return unpacked;
        if (auto moved = move_entries(unpacking, java_dir); !moved) {
            return unpack_failed(moved.error());
        }
        if (auto removed = platform::fs::remove_all_forced(unpacking); !removed) {
            return unpack_failed(removal_text(removed.error(), root_dir));
        }
        return {};
    }();
    if (!done) (void)platform::fs::remove_all_forced(java_dir);
    return done;
}

}  // namespace

asio::awaitable<std::expected<Document, std::string>> json(platform::http::Client client,
                                                           std::string url) {
    auto body = co_await pack::fetch_bytes(std::move(client), url, kDocumentLimit);
    if (!body) co_return std::unexpected(body.error());
    auto document = platform::json::parse(platform::as_text(*body));
    if (!document) {
        co_return std::unexpected(
            fmt::format("{} liefert ungültige Daten: {}", url, document.error()));
    }
    co_return std::move(*document);
}

asio::awaitable<std::expected<JavaRequirement, std::string>> java_requirement(
    platform::http::Client client, std::string minecraft, Services services) {
    auto manifest = co_await json(client, services.mojang + "/mc/game/version_manifest_v2.json");
    if (!manifest) co_return std::unexpected(manifest.error());

    const std::string* version_url = nullptr;
    const Document* versions = member(*manifest, "versions");
    if (versions && versions->is_array()) {
        for (const auto& version : *versions) {
            const std::string* id = string_at(version, {"id"});
            if (id && *id == minecraft) {
                version_url = string_at(version, {"url"});
                break;
            }
        }
    }
    if (!version_url) {
        co_return std::unexpected(
            fmt::format("Minecraft {} ist bei Mojang nicht bekannt.", minecraft));
    }

    auto version = co_await json(client, *version_url);
    if (!version) co_return std::unexpected(version.error());
    const std::string* component = string_at(*version, {"javaVersion", "component"});
    const Document* java_version = member(*version, "javaVersion");
    const Document* major = java_version ? member(*java_version, "majorVersion") : nullptr;
    // Only a plain non-negative integer counts: the reader keeps 17.0 and 1.7e1 as floating point.
    if (!component || !major || !major->is_number_unsigned()) {
        co_return std::unexpected(
            fmt::format("Java-Version für Minecraft {} nicht gefunden.", minecraft));
    }
    co_return JavaRequirement{*component, major->get<std::uint64_t>()};
}

std::optional<fs::path> java_in(const fs::path& runtime_dir) {
    for (const char* layout : {"bin", "jre.bundle/Contents/Home/bin", "Contents/Home/bin"}) {
        fs::path java = runtime_dir / layout / "java";
        auto type = platform::fs::status(java);
        if (type && *type == platform::fs::FileType::file) return java;
    }
    return std::nullopt;
}

std::optional<fs::path> launcher_java(const std::vector<fs::path>& runtime_dirs,
                                      std::string_view component) {
    for (const auto& runtime_dir : runtime_dirs) {
        auto java = first_runtime_below(runtime_dir / component, [component](const fs::path& e) {
            return std::optional<fs::path>(e / component);
        });
        if (java) return java;
    }
    return std::nullopt;
}

std::optional<fs::path> unpacked_java(const fs::path& dir) {
    return first_runtime_below(dir, [](const fs::path& entry) -> std::optional<fs::path> {
        if (entry.filename() == unpacking_folder) return std::nullopt;
        return entry;
    });
}

asio::awaitable<std::expected<fs::path, std::string>> own_java(platform::http::Client client,
                                                               paths::Dirs dirs,
                                                               std::uint64_t major_version,
                                                               Services services) {
    const fs::path java_dir = dirs.root_dir / "java";
    if (auto java = unpacked_java(java_dir)) co_return std::move(*java);

    auto runtimes = co_await json(
        client, fmt::format("{}/v3/assets/latest/{}/hotspot?architecture={}&image_type=jre&os={}"
                            "&vendor=eclipse",
                            services.adoptium, major_version, kRuntimeArchitecture, kRuntimeOs));
    if (!runtimes) co_return std::unexpected(runtimes.error());
    const std::string* link = nullptr;
    const std::string* checksum = nullptr;
    if (runtimes->is_array() && !runtimes->empty()) {
        link = string_at(runtimes->front(), {"binary", "package", "link"});
        checksum = string_at(runtimes->front(), {"binary", "package", "checksum"});
    }
    if (!link || !checksum) {
        co_return std::unexpected(
            fmt::format("Keine Java-{}-Laufzeit für dieses System gefunden.", major_version));
    }

    auto archive = co_await pack::fetch_bytes(client, *link, kRuntimeArchiveLimit);
    if (!archive) co_return std::unexpected(archive.error());
    if (pack::sha256_hex(*archive) != pack::lower_case(*checksum)) {
        co_return std::unexpected(
            "Java-Download: Prüfsumme falsch. Erneut versuchen lädt ihn neu.");
    }

    auto job = [archive = std::move(*archive), java_dir] {
        return unpack_into_place(archive, java_dir);
    };
    auto unpacked = co_await platform::runtime::spawn_blocking(std::move(job));
    if (!unpacked) co_return std::unexpected(unpacked.error());
    if (!*unpacked) co_return std::unexpected(unpacked->error());

    if (auto java = unpacked_java(java_dir)) co_return std::move(*java);
    co_return std::unexpected("Java wurde entpackt, aber nicht gefunden.");
}

}  // namespace neoforge
