#pragma once

// The launcher's start-up: builds the one HTTP client, the application state and the command
// dispatch, builds the application context on a thread of its own, then runs the window with the
// embedded launcher page until it is closed. The program's main is this with nothing added; a
// test build of the launcher adds its hooks.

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

// Returns 0 once the window was closed. A failure to start is shown (report_fatal) and ends the
// process with status 101.
int run_launcher(const StartHooks& hooks = {});

}  // namespace app
