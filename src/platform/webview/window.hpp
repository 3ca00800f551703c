#pragma once

// The window layer on GTK 3 and WebKitGTK: one window holding one web view that shows our page
// from the table of embedded files under the scheme "ambrel", the bridge that carries the page's
// command calls to the native side, and the queue that carries replies and events back.
//
// GTK is used on the main thread only. Replies and events may come from any thread: they go into
// one FIFO queue that the main thread drains into the page, so a command's events reach the page
// before its reply.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/webview/assets.hpp"
#include "platform/webview/config.hpp"

namespace platform::webview {

// A command's answer: compact JSON of the success value, or one error text.
using CommandResult = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandResult)>;
// The application's own commands; false when `name` is none of them.
using Dispatch =
    std::function<bool(std::string_view name, const json::Document& args, CommandReply reply)>;

// What goes to the page, in order. Safe from any thread, before the window exists too.
class Outbox {
  public:
    struct Item {
        bool is_event;
        std::string name_or_id;
        bool ok;
        std::string json;
    };
    void event(std::string_view name, std::string payload_json);
    void reply(std::string id, CommandResult result);

    // Called when something was added; set by the window while it runs.
    void set_wake(std::function<void()> wake);
    std::vector<Item> take();

  private:
    std::mutex mutex_;
    std::vector<Item> items_;
    std::function<void()> wake_;
};

// Everything the window is built from.
struct Context {
    AppConfig config;
    AssetTable assets;
    // The Content-Security-Policy header of every HTML document we serve.
    std::string html_policy;
    // Sees every answer of the scheme handler with its request path; tests only.
    std::function<void(std::string_view path, const Served& served)> observe_served;
    // Injected after the bridge script, at document start in the top frame; tests only.
    std::vector<std::string> extra_scripts;
};

// The configuration, the given page and the policy with the bridge script's hash.
Context make_context(AppConfig config, AssetTable assets);

// Opens the display; fails with a text naming the cause when there is none.
std::expected<void, std::string> open_display();

// Shows the window and runs the main loop until the window is closed. `open_display` first.
std::expected<void, std::string> run_window(const Context& context, Dispatch dispatch,
                                            std::shared_ptr<Outbox> outbox);

// Answered for a restart asked for when no window's main loop runs, or whose loop ended before
// it ran the restart.
inline constexpr std::string_view window_closed_text = "the window has been closed";

// Runs `restart` on the main thread, where the window lives, and waits for it. A restart that
// succeeds replaces the process and never comes back; otherwise its text is handed back. Without
// a running window it does not run and the closed text comes back at once.
std::string restart_on_main_thread(std::function<std::string()> restart);

// Prints "{text}" on standard error and, when a display opens, shows it in a message dialog.
void report_fatal(std::string_view text);

// For tests: the state of the window being run, and a way to close it from its main loop.
struct WindowProbe {
    bool maximized;
    int width, height;
};
std::optional<WindowProbe> probe_window();
void close_window();

// The injected bridge script and its hash as a policy source; generated at build time.
std::string_view bridge_script();
std::string_view bridge_script_hash();

}  // namespace platform::webview
