// The launcher as the shutdown test runs it, in a process of its own: the program's own start-up
// and end, plus a way to close the window from outside (the signal SIGUSR2; the web view's
// JavaScript engine takes SIGUSR1) and a pause between the two. Once the window has closed it
// writes "closed" on standard output and waits for a line, or the end, on standard input before it
// ends the process as the program does: the test lets the commands that were running at the close
// go on working right up to the end.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>

#include "app/launcher.hpp"
#include "platform/webview/window.hpp"

int main() {
    app::StartHooks hooks;
    hooks.adjust_context = [](platform::webview::Context&) {
        g_unix_signal_add(
            SIGUSR2,
            [](gpointer) -> gboolean {
                platform::webview::close_window();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    };
    const int status = app::run_launcher(hooks);
    std::printf("closed\n");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    app::end_process(status);
}
