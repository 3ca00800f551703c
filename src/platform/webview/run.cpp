// The window's life: built, shown, run until it is closed, and taken apart; and the probes that
// let the tests look at it meanwhile.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/webview/window_parts.hpp"

namespace platform::webview {

namespace {

using detail::Window;

// The window whose main loop runs, for the probes.
Window* g_running = nullptr;

void show_start_page(Window& w) {
    const std::string start = fmt::format("{}/{}", detail::kOrigin, w.context->config.window.url);
    webkit_web_view_load_uri(w.view, start.c_str());
    gtk_widget_show_all(w.window);
}

// Returns when the window has been closed.
void run_main_loop(Window& w) {
    g_running = &w;
    detail::set_loop_running(true);
    gtk_main();
    detail::set_loop_running(false);
    g_running = nullptr;
}

}  // namespace

std::expected<void, std::string> run_window(const Context& context, Dispatch dispatch,
                                            std::shared_ptr<Outbox> outbox) {
    Window w;
    w.context = &context;
    w.dispatch = std::move(dispatch);
    w.outbox = std::move(outbox);

    detail::build_window(w);
    detail::start_delivery(w);
    show_start_page(w);
    run_main_loop(w);
    detail::stop_delivery(w);
    g_object_unref(w.web_context);
    return {};
}

std::optional<WindowProbe> probe_window() {
    if (g_running == nullptr || g_running->window == nullptr) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(g_running->window), &width, &height);
    return WindowProbe{gtk_window_is_maximized(GTK_WINDOW(g_running->window)) == TRUE, width,
                       height};
}

void close_window() {
    g_idle_add(
        [](gpointer) -> gboolean {
            if (g_running != nullptr && g_running->window != nullptr) {
                gtk_widget_destroy(g_running->window);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace platform::webview
