#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pack/meta.hpp"
#include "platform/http/client.hpp"

namespace app {

// Fixed; it repeats the application's version but is not derived from it.
inline constexpr std::string_view kUserAgent = "AmbrelLauncher/0.1.0";

// The one HTTP client of the process: every request of the launcher's own carries the user agent,
// and all copies share one connection pool.
std::expected<platform::http::Client, std::string> make_client();

// A value behind a mutex that is held only to copy or replace it, never across a wait.
template <class T>
class Locked {
  public:
    void store(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

// The only state that outlives a command call.
struct AppState {
    platform::http::Client client;
    // The pack of the last successful prepare, read by play; empty until then.
    Locked<std::optional<pack::PackMeta>> pack;
};

}  // namespace app
