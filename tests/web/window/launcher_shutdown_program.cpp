// The launcher as the shutdown test runs it, in a process of its own: the program's own start-up,
// plus a way to close the window from outside (the signal SIGUSR2; the web view's JavaScript
// engine takes SIGUSR1) and a report on standard output. Once the window has closed it writes
// "closed", then waits until the page's prepare call has been answered (a minute at most) and
// writes "prepare answered: ok" or "prepare answered: error <text>", so that a preparation that
// was downloading when the window closed runs on while the process ends. It ends with the
// launcher's own status.
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/launcher.hpp"
#include "platform/webview/window.hpp"

namespace {

namespace pw = platform::webview;

struct PrepareAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> text;
};

pw::Dispatch noting_prepare(pw::Dispatch real, std::shared_ptr<PrepareAnswer> answer) {
    return
        [real = std::move(real), answer](
            std::string_view name, const platform::json::Document& args, pw::CommandReply reply) {
            if (name != "prepare") return real(name, args, std::move(reply));
            return real(name, args, [answer, reply = std::move(reply)](pw::CommandResult result) {
                {
                    std::lock_guard lock(answer->mutex);
                    answer->text = result ? std::string("ok") : "error " + result.error();
                }
                answer->changed.notify_all();
                reply(std::move(result));
            });
        };
}

}  // namespace

int main() {
    auto answer = std::make_shared<PrepareAnswer>();
    app::StartHooks hooks;
    hooks.adjust_context = [](pw::Context&) {
        g_unix_signal_add(
            SIGUSR2,
            [](gpointer) -> gboolean {
                pw::close_window();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    };
    hooks.wrap_dispatch = [answer](pw::Dispatch real) {
        return noting_prepare(std::move(real), answer);
    };
    const int status = app::run_launcher(hooks);
    std::printf("closed\n");
    std::fflush(stdout);
    {
        std::unique_lock lock(answer->mutex);
        if (answer->changed.wait_for(lock, std::chrono::minutes(1),
                                     [&] { return answer->text.has_value(); })) {
            std::printf("prepare answered: %s\n", answer->text->c_str());
        } else {
            std::printf("prepare unanswered\n");
        }
    }
    std::fflush(stdout);
    return status;
}
