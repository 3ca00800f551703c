/*
 * Connects the updater's steps to the host platform and the HTTP client. Checker::create validates
 * the settings once and holds the parsed key, running version and client. check fetches and parses
 * the manifest and gives an Update; download streams that update's archive into memory and
 * verifies it against the checker's key; install resolves the application directory and hands the
 * bytes to install_into. Each step takes the previous one's result.
 */
#include "platform/updater/updater.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/os/host.hpp"
#include "platform/updater/manifest.hpp"

namespace platform::updater {
namespace {

// The most each download may hold in memory. The manifest names a version and a few archives
// (a few kilobytes, with long release notes still far below this); the archive holds the
// executable and its icons, some tens of megabytes, and is verified only once it is whole.
constexpr std::uint64_t kManifestLimit = mebibyte;
constexpr std::uint64_t kArchiveLimit = 256 * mebibyte;

// The names that platform_keys takes.
constexpr std::string_view system_name(os::System system) {
    // Systems without releases map to "other", which platform_keys answers with no keys.
    switch (system) {
        case os::System::macos:
            return "macos";
        case os::System::gnu_linux:
            return "linux";
        case os::System::other:
            break;
    }
    return "other";
}

constexpr std::string_view processor_name(os::Processor processor) {
    switch (processor) {
        case os::Processor::x86_64:
            return "x86_64";
        case os::Processor::aarch64:
            return "aarch64";
        case os::Processor::other:
            break;
    }
    return "other";
}

}  // namespace

std::vector<std::string> own_platform_keys() {
    return platform_keys(system_name(os::this_system), processor_name(os::this_processor));
}

std::expected<Checker, std::string> Checker::create(Settings settings) {
    // The empty key is tested here, so the caller gets no_key_text rather than parse_public_key's
    // own message.
    if (settings.public_key.empty()) return std::unexpected(std::string(no_key_text));
    auto key = parse_public_key(settings.public_key);
    if (!key) return std::unexpected(key.error());
    auto current = parse_version(settings.current_version);
    if (!current) return std::unexpected(current.error());
    // The client is created last, only once the key and version have parsed.
    auto client = http::Client::create(std::string(user_agent));
    if (!client) return std::unexpected(client.error());
    return Checker(std::move(settings), *key, std::move(*current), std::move(*client));
}

asio::awaitable<std::expected<std::optional<Update>, std::string>> check(const Checker& checker) {
    using Result = std::expected<std::optional<Update>, std::string>;
    http::RequestOptions options{{"Accept: application/json"}, true, kManifestLimit};
    std::string endpoint = checker.settings().endpoint;
    // The endpoint and options are copied so they can be moved into the request while the
    // checker's settings stay intact.
    auto response = co_await checker.client().get(std::move(endpoint), std::move(options));
    if (!response) co_return std::unexpected(response.error());
    const long status = response->status();
    // 204 is tested before the 2xx range, so an empty answer means no update instead of a parse
    // error on an empty body.
    if (status == 204) co_return Result(std::nullopt);
    if (status < 200 || status > 299) {
        co_return std::unexpected(fmt::format("the update server answered with status {}", status));
    }
    auto body = co_await response->read_all();
    if (!body) co_return std::unexpected(body.error());
    auto manifest = parse_manifest(as_text(*body));
    if (!manifest) co_return std::unexpected(manifest.error());
    // The version decides first: a release that is no newer is no update, whatever it offers.
    if (compare(manifest->version, checker.current()) <= 0) co_return Result(std::nullopt);
    auto entry = entry_for(*manifest, checker.settings().platform_keys);
    if (!entry) co_return std::unexpected("the release manifest has no archive for this platform");
    co_return Result(
        Update{to_string(manifest->version), std::move(entry->url), std::move(entry->signature)});
}

asio::awaitable<std::expected<Bytes, std::string>> download(const Checker& checker,
                                                            const Update& update, OnChunk on_chunk,
                                                            OnFinished on_finished) {
    // The version is parsed before any network traffic, so a malformed Update fails without
    // downloading; the signature's version check needs it.
    auto version = parse_version(update.version);
    if (!version) co_return std::unexpected(version.error());
    http::RequestOptions options{{"Accept: application/octet-stream"}, true, kArchiveLimit};
    std::string url = update.url;
    auto response = co_await checker.client().get(std::move(url), std::move(options));
    if (!response) co_return std::unexpected(response.error());
    if (const long status = response->status(); status < 200 || status > 299) {
        co_return std::unexpected(fmt::format("Download request failed with status: {}", status));
    }
    const std::optional<std::uint64_t> total = response->content_length();
    // Sized once for an archive of announced length, so that it is never held twice.
    Bytes archive = response->body_buffer();
    while (true) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::unexpected(chunk.error());
        // An empty optional marks the end of the body; an error returns at once and drops what was
        // received.
        if (!*chunk) break;
        // `total` stays empty when the response announced no length, and callers still get each
        // chunk's length.
        if (on_chunk) on_chunk((*chunk)->size(), total);
        archive.insert(archive.end(), (*chunk)->begin(), (*chunk)->end());
    }
    // on_finished runs once the transfer is complete, before the signature check and whatever its
    // outcome.
    if (on_finished) on_finished();
    // Verification takes the whole archive, so no bytes are returned until all of them have
    // arrived and matched the signature.
    if (auto verified = verify_signature(checker.key(), update.signature, archive, *version);
        !verified) {
        co_return std::unexpected(verified.error());
    }
    co_return archive;
}

std::expected<std::filesystem::path, std::string> install(const Checker& checker, const Update&,
                                                          ByteView archive) {
    // An empty setting means the directory of the running executable, found through the Linux
    // /proc/self/exe link.
    std::filesystem::path dir = checker.settings().application_dir;
    if (dir.empty()) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return std::unexpected(
                fmt::format("the running executable is not known: {}", error.message()));
        }
        dir = executable.parent_path();
    }
    return install_into(dir, archive);
}

}  // namespace platform::updater
