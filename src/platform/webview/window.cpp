/*
 * Prepares what the window needs before it runs: a context whose document policy combines the
 * configured one with the bridge script's hash, the display opened through GTK, and a fatal report
 * that reaches standard error and, when a display opens, a modal dialog.
 */
#include "platform/webview/window.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace platform::webview {

Context make_context(AppConfig config, AssetTable assets) {
    // The bridge script's hash is the only extra source handed to html_policy.
    const std::array<std::string_view, 1> hashes = {bridge_script_hash()};
    std::string policy = html_policy(config.content_security_policy, hashes);
    return Context{std::move(config), assets, std::move(policy), {}, {}};
}

std::expected<void, std::string> open_display() {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open display: {}", display ? display : ""));
    }
    return {};
}

void report_fatal(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    // Without a display the text has already reached standard error, so nothing more is shown.
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string message(text);
    // The "%s" format keeps a percent sign in the text from being read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ambrel");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace platform::webview
