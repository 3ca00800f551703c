// Installing NeoForge: the verified installer, run with Java against the official launcher's
// directory, its output kept in a log for the player.

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "neoforge/neoforge.hpp"
#include "pack/fetch.hpp"
#include "pack/hash.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/process.hpp"
#include "platform/utf8/utf8.hpp"

namespace neoforge {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallFailedText =
    "NeoForge-Installation fehlgeschlagen. Details stehen in Ambrel/logs/neoforge-install.log.";

// The most the two downloads may hold in memory. The companion is one line (a digest and a file
// name); the installer is a jar of a few megabytes, some tens at most.
constexpr std::uint64_t kCompanionLimit = 64 * platform::kibibyte;
constexpr std::uint64_t kInstallerLimit = 128 * platform::mebibyte;

// The characters with Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// A regular file, symbolic links followed; any error of the test counts as no.
bool is_file(const fs::path& path) {
    auto type = platform::fs::status(path);
    return type && *type == platform::fs::FileType::file;
}

// The log file, created or emptied, and a second handle to it that shares its write position, so
// that the child's two streams land in it in the order in which they are written.
struct LogHandles {
    platform::fs::OutputFile out;
    platform::fs::OutputFile err;
};

std::expected<LogHandles, std::string> open_log(const fs::path& logs_dir) {
    if (auto created = platform::fs::create_directories(logs_dir); !created) {
        return std::unexpected(created.error());
    }
    const fs::path log = logs_dir / "neoforge-install.log";
    auto out = platform::fs::OutputFile::create(log);
    if (!out) return std::unexpected(std::move(out.error()));
    auto err = out->share();
    if (!err) return std::unexpected(std::move(err.error()));
    return LogHandles{std::move(*out), std::move(*err)};
}

// Runs the installer to its end; true when it exited with status 0.
asio::awaitable<bool> run_installer(const fs::path& java, const fs::path& installer,
                                    const fs::path& minecraft_dir, LogHandles log) {
    auto child = platform::runtime::spawn_process_to(
        java, {"-jar", installer.string(), "--install-client", minecraft_dir.string()},
        log.out.descriptor(), log.err.descriptor());
    if (!child) {
        // The failure text sends the player to the log, so the log says why nothing ran: the
        // program and the system's error. A log that cannot take it changes nothing more.
        (void)log.out.write(platform::as_bytes(child.error() + "\n"));
        co_return false;
    }
    // The child holds its own copies of the log's handles.
    { LogHandles closed = std::move(log); }
    auto status = co_await child->wait();
    co_return status.has_value() && *status == 0;
}

// Java for the installer: a runtime of the official launcher for the component the game needs,
// else the launcher's own.
asio::awaitable<std::expected<fs::path, std::string>> provide_java(
    const platform::http::Client& client, const paths::Dirs& dirs, const std::string& minecraft,
    const StepReport& report, const Services& services) {
    auto requirement = co_await java_requirement(client, minecraft, services);
    if (!requirement) co_return std::unexpected(requirement.error());
    if (auto java = launcher_java(dirs.runtime_dirs, requirement->component)) {
        co_return std::move(*java);
    }
    report("Lade Java");
    co_return co_await own_java(client, dirs, requirement->major_version, services);
}

}  // namespace

std::string version_id(std::string_view neoforge_version) {
    return fmt::format("neoforge-{}", neoforge_version);
}

bool is_installed(const fs::path& minecraft_dir, std::string_view neoforge_version) {
    const std::string id = version_id(neoforge_version);
    return is_file(minecraft_dir / "versions" / id / fmt::format("{}.json", id));
}

std::string companion_digest(platform::ByteView body) {
    const std::u32string text = platform::utf8::decode(platform::as_text(body));
    const auto begin = std::find_if_not(text.begin(), text.end(), is_white_space);
    const auto end = std::find_if(begin, text.end(), is_white_space);
    return pack::lower_case(platform::utf8::encode(std::u32string_view(begin, end)));
}

asio::awaitable<std::expected<void, std::string>> install(platform::http::Client client,
                                                          paths::Dirs dirs, pack::PackMeta meta,
                                                          StepReport report, Services services) {
    if (!is_file(dirs.minecraft_dir / "launcher_profiles.json")) {
        co_return std::unexpected("Starte den Minecraft Launcher einmal, dann hier nochmal.");
    }

    report("Prüfe Java");
    auto java = co_await provide_java(client, dirs, meta.minecraft, report, services);
    if (!java) co_return std::unexpected(java.error());

    report("Lade NeoForge");
    const std::string installer_url =
        fmt::format("{0}/releases/net/neoforged/neoforge/{1}/neoforge-{1}-installer.jar",
                    services.neoforged_maven, meta.neoforge);
    auto companion = co_await pack::fetch_bytes(client, fmt::format("{}.sha256", installer_url),
                                                kCompanionLimit);
    if (!companion) co_return std::unexpected(companion.error());
    auto installer = co_await pack::fetch_bytes(client, installer_url, kInstallerLimit);
    if (!installer) co_return std::unexpected(installer.error());
    if (pack::sha256_hex(*installer) != companion_digest(*companion)) {
        co_return std::unexpected(
            "NeoForge-Installer: Prüfsumme falsch. Erneut versuchen lädt ihn neu.");
    }

    const fs::path installer_path = dirs.root_dir / "neoforge-installer.jar";
    if (auto written = platform::fs::write_file(installer_path, *installer); !written) {
        co_return std::unexpected(
            fmt::format("NeoForge-Installer konnte nicht gespeichert werden: {}", written.error()));
    }
    report("Installiere NeoForge");

    // When the log cannot be prepared the installer stays; the next attempt writes over it.
    auto log = open_log(dirs.root_dir / "logs");
    if (!log) co_return std::unexpected(log.error());
    const bool exited_cleanly =
        co_await run_installer(*java, installer_path, dirs.minecraft_dir, std::move(*log));
    (void)platform::fs::remove_file(installer_path);

    if (!exited_cleanly || !is_installed(dirs.minecraft_dir, meta.neoforge)) {
        co_return std::unexpected(kInstallFailedText);
    }
    co_return std::expected<void, std::string>();
}

}  // namespace neoforge
