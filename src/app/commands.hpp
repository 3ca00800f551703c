#pragma once

// The eight commands the page can call, and where each of them runs. The window layer hands every
// call to dispatch() and carries the answer and the events back to the page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "app/app_state.hpp"
#include "app/config.hpp"
#include "neoforge/neoforge.hpp"
#include "platform/json/json.hpp"
#include "platform/updater/updater.hpp"
#include "status/status.hpp"

namespace app {

namespace detail {
struct CommandContext;
}

// A command's answer: compact JSON of the success value, or one error text.
using CommandResult = std::expected<std::string, std::string>;
// May be called from any thread, exactly once.
using CommandReply = std::function<void(CommandResult)>;
// Sends one event with its compact JSON payload to every listener; any thread. A failure to
// deliver is the callee's to ignore.
using EmitEvent = std::function<void(std::string_view event, std::string payload_json)>;

// What server_status asks. Only tests point it elsewhere.
struct ServerStatusTarget {
    std::string host{config::game_server_host};
    std::uint16_t port = status::game_server_port;
    std::chrono::steady_clock::duration limit = status::default_time_limit;
};

// Answered by install_update when the build has no update key.
inline constexpr std::string_view updater_unavailable_text = platform::updater::no_key_text;

// The update settings of the built-in configuration: the manifest on the pack host, the update
// key, the application's version and the platform keys of this build.
platform::updater::Settings built_in_update_settings();

// Starts the installed executable in place of this process. Returns only when that failed, with
// the reason.
using Restart = std::function<std::string(const std::filesystem::path& executable)>;

// What check_update and install_update use. Only tests point it elsewhere or record the restart.
struct UpdateTarget {
    platform::updater::Settings settings = built_in_update_settings();
    // Empty: no restart is possible, and a successful installation is answered as a failure.
    Restart restart;
};

class Commands {
  public:
    // `state` must outlive every call still running.
    Commands(AppState& state, EmitEvent emit, neoforge::Services services = {},
             ServerStatusTarget server = {}, UpdateTarget update = {});

    // False when `name` is none of the eight commands (byte for byte): nothing is answered then.
    // Otherwise the call is answered later through `reply`; dispatch itself returns at once.
    // play, get_settings, save_settings and open_game_dir run one at a time in call order on the
    // blocking pool; prepare, server_status, check_update and install_update each run as a task
    // of their own on the worker pool, side by side with anything else.
    bool dispatch(std::string_view name, const platform::json::Document& args, CommandReply reply);

  private:
    // Shared with the running calls, so that they may end after the Commands.
    std::shared_ptr<const detail::CommandContext> context_;
    asio::strand<asio::thread_pool::executor_type> in_order_;
};

}  // namespace app
