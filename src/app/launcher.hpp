#pragma once

// The launcher's start-up: builds the one HTTP client, the application state and the command
// dispatch, builds the application context on a thread of its own, then runs the window with the
// embedded launcher page until it is closed, and then ends the process. The program's main is
// this with nothing added; a test build of the launcher adds its hooks.

#include <functional>

#include "platform/webview/window.hpp"

namespace app {

// What a test build adds to the start-up; the launcher itself leaves both empty.
struct StartHooks {
    // Sees the finished context before the window is built from it.
    std::function<void(platform::webview::Context&)> adjust_context;
    // Wraps the dispatch that the window hands the page's command calls to.
    std::function<platform::webview::Dispatch(platform::webview::Dispatch)> wrap_dispatch;
};

// Returns 0 once the window was closed; commands may still be running then. A failure to start
// is shown (report_fatal) and ends the process with status 101.
int run_launcher(const StartHooks& hooks = {});

// Ends the process with `status` once the window has closed, whatever commands are still running.
// Their threads go on until the very end, so none of the exit-time clean-up may run under them:
// the libraries' exit handlers and the static destructors would tear down locks and pools that a
// running download or hash is using. Only the standard streams are flushed. Nothing else is lost:
// the program keeps no state to save, and it only ever replaces its files whole.
[[noreturn]] void end_process(int status);

}  // namespace app
