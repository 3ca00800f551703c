/*
 * Runs the launcher's start-up: it makes the HTTP client and an AppState that is never freed, and
 * sends command events into an outbox shared with the window. It then builds the webview context
 * on a thread with a large stack, opens the display and runs the window with the command dispatch;
 * test hooks may adjust the context and the dispatch. Every start-up failure goes through fatal
 * and ends the process with status 101.
 */
#include "app/launcher.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "platform/webview/config.hpp"

namespace platform::webview {
AssetTable launcher_page();
}

namespace app {
namespace {

namespace webview = platform::webview;

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Reports the failure, then leaves through _Exit, so no exit handlers or static destructors run
// while other threads may still be working.
[[noreturn]] void fatal(std::string_view what, std::string_view cause) {
    webview::report_fatal(fmt::format("{}: {}", what, cause));
    std::_Exit(kFatalStatus);
}

struct ContextJob {
    std::optional<webview::Context> context;
};

// Thread entry for pthread_create: it fills the job's context on the new thread, and the caller
// reads it only after pthread_join.
void* build_context(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    job.context = webview::make_context(webview::built_in_config(), webview::launcher_page());
    return nullptr;
}

// The context is built on a thread with an 8 MiB stack, as large generated tables may need.
webview::Context context_on_own_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    ContextJob job;
    pthread_t thread;
    // pthread_create returns its error number instead of setting errno, so that number is what
    // strerror describes.
    const int created = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal("unable to create thread with 8MiB stack", std::strerror(created));
    pthread_setname_np(thread, "gen-app-context");
    // Joining before reading job makes the context written by the thread visible here, and keeps
    // job alive while the thread uses it.
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::_Exit(kFatalStatus);
    }
    return std::move(*job.context);
}

}  // namespace

int run_launcher(const StartHooks& hooks) {
    auto client = make_client();
    if (!client) fatal("HTTP client needs a working TLS backend", client.error());

    // One per process and never destroyed: a command still running when the window closes (a
    // preparation mid-download) goes on using it until the process ends.
    static AppState& state = *new AppState{std::move(*client), {}};
    // Held by both the event callback below and run_window, so either of them keeps it alive.
    auto outbox = std::make_shared<webview::Outbox>();
    // The update component: the built-in settings, and the restart on the window's thread.
    UpdateTarget update{built_in_update_settings(), [](const std::filesystem::path& executable) {
                            return webview::restart_on_main_thread([executable] {
                                return platform::updater::exec_in_place(executable);
                            });
                        }};
    Commands commands(
        state,
        [outbox](std::string_view event, std::string payload) {
            outbox->event(event, std::move(payload));
        },
        {}, {}, std::move(update));
    webview::Context context = context_on_own_thread();
    if (hooks.adjust_context) hooks.adjust_context(context);

    if (auto display = webview::open_display(); !display) {
        fatal("Ambrel launcher failed to start", display.error());
    }
    // Captures commands by reference; commands lives in this frame until run_window returns.
    webview::Dispatch dispatch = [&commands](std::string_view name,
                                             const platform::json::Document& args,
                                             webview::CommandReply reply) {
        return commands.dispatch(name, args, std::move(reply));
    };
    if (hooks.wrap_dispatch) dispatch = hooks.wrap_dispatch(std::move(dispatch));
    if (auto ran = webview::run_window(context, dispatch, outbox); !ran) {
        fatal("Ambrel launcher failed to start", ran.error());
    }
    return 0;
}

// Flushes the standard streams by hand, since _Exit skips the stdio flush that exit would do.
void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace app
