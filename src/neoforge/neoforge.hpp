#pragma once

// Installs the pack's NeoForge version into the official launcher's directory. NeoForge's
// installer is a Java program, so this also finds a Java runtime that suits the pack's Minecraft
// version: one of the official launcher's, or one of the launcher's own under the data root,
// downloaded from Adoptium and unpacked there when none is present yet.
//
// Nothing is kept in memory between calls: every attempt reads the services anew.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/meta.hpp"
#include "paths/paths.hpp"
#include "platform/bytes.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"

namespace neoforge {

// Where the outside services live: scheme and host (and port), without a final slash. Tests point
// them at a server of their own.
struct Services {
    std::string mojang = "https://piston-meta.mojang.com";
    std::string adoptium = "https://api.adoptium.net";
    std::string neoforged_maven = "https://maven.neoforged.net";
};

// The Java runtime a Minecraft version asks for: the component name, which is also the name of
// the official launcher's runtime directory, and the Java major version.
struct JavaRequirement {
    std::string component;
    std::uint64_t major_version = 0;

    friend bool operator==(const JavaRequirement&, const JavaRequirement&) = default;
};

// Downloads one JSON document.
asio::awaitable<std::expected<platform::json::Document, std::string>> json(
    platform::http::Client client, std::string url);

// Looks the Minecraft version up in Mojang's version manifest and reads its version document.
asio::awaitable<std::expected<JavaRequirement, std::string>> java_requirement(
    platform::http::Client client, std::string minecraft, Services services = {});

// The `java` of a runtime directory in one of its three layouts, tried in order: bin/java,
// jre.bundle/Contents/Home/bin/java, Contents/Home/bin/java. Only a regular file counts
// (symbolic links followed); whether it is executable is not checked.
std::optional<std::filesystem::path> java_in(const std::filesystem::path& runtime_dir);

// The first runtime of the component among the official launcher's runtime directories: R/C/E/C
// for every entry E of R/C, in listing order. Unlistable directories yield nothing.
std::optional<std::filesystem::path> launcher_java(
    const std::vector<std::filesystem::path>& runtime_dirs, std::string_view component);

// The folder below root_dir/java that a runtime is unpacked into before it moves into place.
// It is never taken for a runtime; what an interrupted unpack left there is removed by the next.
inline constexpr std::string_view unpacking_folder = ".unpacking";

// The first runtime one level below `dir`, in listing order, whatever its Java version; the
// unpacking folder is passed over.
std::optional<std::filesystem::path> unpacked_java(const std::filesystem::path& dir);

// The launcher's own runtime under root_dir/java: reused when one is there, otherwise downloaded
// from Adoptium, checked against its digest in memory, unpacked into the unpacking folder and
// moved into place once whole (each entry of the archive's top level in one rename).
asio::awaitable<std::expected<std::filesystem::path, std::string>> own_java(
    platform::http::Client client, paths::Dirs dirs, std::uint64_t major_version,
    Services services = {});

// Unpacks a gzip-compressed tar archive held in memory into `target` (blocking). Nothing is
// written outside `target`: entries that would leave it are skipped. Any failure deletes
// `target` with everything in it.
std::expected<void, std::string> unpack(platform::ByteView archive,
                                        const std::filesystem::path& target);

// "neoforge-<version>": the directory and file name the installer gives the installed version.
std::string version_id(std::string_view neoforge_version);

// Whether minecraft_dir/versions/<id>/<id>.json is a regular file. Never fails.
bool is_installed(const std::filesystem::path& minecraft_dir, std::string_view neoforge_version);

// The digest a ".sha256" companion file publishes: its first run of non-white-space characters,
// lower-cased; empty when there is none.
std::string companion_digest(platform::ByteView body);

// Receives each step of an installation as it begins: "Prüfe Java", "Lade Java",
// "Lade NeoForge", "Installiere NeoForge".
using StepReport = std::function<void(std::string_view step)>;

// Provides Java, downloads and verifies NeoForge's installer, runs it against minecraft_dir with
// its output in root_dir/logs/neoforge-install.log, and succeeds only when it exited with 0 and
// the version is installed.
asio::awaitable<std::expected<void, std::string>> install(platform::http::Client client,
                                                          paths::Dirs dirs, pack::PackMeta meta,
                                                          StepReport report,
                                                          Services services = {});

}  // namespace neoforge
