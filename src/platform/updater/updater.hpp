#pragma once

// The update component: asks the update endpoint for the release manifest, downloads the archive
// of this platform and verifies its minisign signature in memory, installs it over the
// application directory and starts the new executable in place of the running process.
//
// On Linux the application directory is the directory of the running executable; it holds the
// executable `ambrel-launcher`, the icons and the empty marker `.ambrel-release`. Only a
// directory with that marker is ever replaced, so a launcher started from a build tree never
// touches that tree. Replacing a macOS bundle is not built.

#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/http/client.hpp"
#include "platform/updater/signature.hpp"
#include "platform/updater/version.hpp"

namespace platform::updater {

// The component's own user agent.
inline constexpr std::string_view user_agent = "ambrel-updater/0.1.0";

// Answered for a build without an update key: no release could ever be verified.
inline constexpr std::string_view no_key_text = "updater is not available in this build";

inline constexpr std::string_view executable_name = "ambrel-launcher";
inline constexpr std::string_view release_marker = ".ambrel-release";

struct Settings {
    std::string endpoint;
    // The Base64 of the minisign public-key file.
    std::string public_key;
    std::string current_version;
    // The manifest's platform keys of this build, in order (see platform_keys).
    std::vector<std::string> platform_keys;
    // Empty: the directory of the running executable.
    std::filesystem::path application_dir;
};

// The keys of the system and architecture this build is for.
std::vector<std::string> own_platform_keys();

// A newer release: its canonical version, and the archive URL and signature of this platform.
struct Update {
    std::string version;
    std::string url;
    std::string signature;
};

class Checker {
  public:
    // Fails on an empty or malformed key or running version, or when no HTTP client starts.
    static std::expected<Checker, std::string> create(Settings settings);

    const Settings& settings() const { return settings_; }
    const PublicKey& key() const { return key_; }
    const Version& current() const { return current_; }
    const http::Client& client() const { return client_; }

  private:
    Checker(Settings settings, PublicKey key, Version current, http::Client client)
        : settings_(std::move(settings)),
          key_(key),
          current_(std::move(current)),
          client_(std::move(client)) {}

    Settings settings_;
    PublicKey key_;
    Version current_;
    http::Client client_;
};

// No update (also for the status 204), a newer release, or why the check failed.
asio::awaitable<std::expected<std::optional<Update>, std::string>> check(const Checker& checker);

// Per received chunk: its length and the announced total length, if any.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
using OnFinished = std::function<void()>;

// The whole archive, its signature verified; on any fault the bytes are dropped.
asio::awaitable<std::expected<Bytes, std::string>> download(const Checker& checker,
                                                            const Update& update, OnChunk on_chunk,
                                                            OnFinished on_finished);

// Replaces the application directory with the archive's tree; gives the new executable.
std::expected<std::filesystem::path, std::string> install(const Checker& checker,
                                                          const Update& update, ByteView archive);

// The same on an explicit application directory.
std::expected<std::filesystem::path, std::string> install_into(
    const std::filesystem::path& application_dir, ByteView archive);

// Marks every descriptor above standard error close-on-exec and executes `executable` in place
// of this process with the same environment. Returns only when that failed, with the reason.
std::string exec_in_place(const std::filesystem::path& executable);

}  // namespace platform::updater
