#pragma once

// What the files of the window layer share: the state of the one window being run, and the
// pieces that its construction wires into GTK and WebKit. Only this folder's own sources include
// it; everyone else sees window.hpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/webview/window.hpp"

namespace platform::webview::detail {

// Every document we show and every file we serve lives under this origin.
inline constexpr std::string_view kOrigin = "ambrel://localhost";

// The last button press on the view: a drag that the page asks for starts from it.
struct Press {
    guint button = 1;
    gint x_root = 0, y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
};

struct Window {
    const Context* context;
    Dispatch dispatch;
    std::shared_ptr<Outbox> outbox;
    WebKitWebContext* web_context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Press last_press;
    std::uint64_t next_listener = 1;
    std::atomic<bool> drain_scheduled = false;
};

// Creates the view and its toplevel for `w`, wired to the scheme handler, the bridge and the
// navigation policy; nothing is shown yet.
void build_window(Window& w);

// A URI of a document on our origin: the origin followed by a path.
bool on_our_origin(const char* uri);

// The navigation policy: the view never leaves our origin.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data);

// Serves the embedded files under our scheme in `web_context`.
void register_scheme(WebKitWebContext* web_context, Window& w);

// A content manager that carries the page's calls to `w` and injects the bridge script (and a
// test's extra scripts) into our documents.
WebKitUserContentManager* new_bridge_content(Window& w);

// From start to stop, whatever the outbox receives reaches the page from the main loop; what was
// queued before the start goes first.
void start_delivery(Window& w);
void stop_delivery(Window& w);

// Runs a built-in "plugin:" command that the permission table allowed.
CommandResult run_plugin(Window& w, std::string_view name, const json::Document& args);

// Whether the window's main loop runs; a restart needs it.
void set_loop_running(bool running);

}  // namespace platform::webview::detail
