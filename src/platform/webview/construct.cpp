// The window's construction: the theme and icon of the process, the web context with our
// scheme, the view with the bridge, and the toplevel that holds it.
#include <string>

#include <fmt/format.h>

#include "platform/webview/window_parts.hpp"

namespace platform::webview::detail {

namespace {

GdkPixbuf* default_icon() {
    // The bytes wrap the constant without copying, which relies on kDefaultIcon lasting for the
    // whole program.
    GBytes* bytes = g_bytes_new_static(kDefaultIcon.data(), kDefaultIcon.size());
    // RGB with alpha, 8 bits per sample, 32 by 32, and a row stride of 32 * 4 = 128 bytes,
    // matching the layout of kDefaultIcon.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                  kDefaultIconSize, kDefaultIconSize * 4);
    // The pixbuf keeps its own reference to the bytes, so only ours is dropped here.
    g_bytes_unref(bytes);
    return icon;
}

void apply_theme_and_icon(const WindowConfig& config) {
    // The dark preference is set on the default GTK settings, so it applies to every window of the
    // process.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 config.dark_theme ? TRUE : FALSE, nullptr);
    GdkPixbuf* icon = default_icon();
    gtk_window_set_default_icon(icon);
    // gtk_window_set_default_icon keeps its own reference, so dropping ours leaves the icon alive.
    g_object_unref(icon);
}

gboolean remember_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // Root coordinates are screen positions, truncated to whole pixels.
    w.last_press = Press{event->button, static_cast<gint>(event->x_root),
                         static_cast<gint>(event->y_root), event->time};
    // FALSE lets the press continue on to the page; it is only recorded here.
    return FALSE;
}

WebKitWebView* new_view(Window& w, const WindowConfig& config) {
    WebKitUserContentManager* content = new_bridge_content(w);
    // The view is bound to the web context that has our scheme registered and to the bridge's
    // content manager; the view holds the manager, so our reference goes at once.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Pages may not read file URLs, open windows from script or open the developer tools.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Channels scale from 0–255 to 0.0–1.0: the configured 31, 29, 36, 255 gives about 0.122,
    // 0.114, 0.141 and 1.0, painted before the page draws anything.
    const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                             config.background.blue / 255.0, config.background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    // The handler's data is the address of w, so the Window must outlive the view.
    g_signal_connect(view, "button-press-event", G_CALLBACK(remember_press), &w);
    return view;
}

// Closing the toplevel ends the main loop; the view goes with it.
GtkWidget* new_toplevel(Window& w, const WindowConfig& config) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    // Only GDK_HINT_MIN_SIZE is flagged, so the other zeroed geometry fields are ignored.
    GdkGeometry minimum{};
    minimum.min_width = config.min_width;
    minimum.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    GtkCssProvider* css = gtk_css_provider_new();
    // CSS rgba() takes the colour channels as 0–255 but alpha as a fraction, so 255 becomes 1;
    // doubled braces print literal braces.
    const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}",
                                         config.background.red, config.background.green,
                                         config.background.blue, config.background.alpha / 255.0);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
    // Clearing both pointers tells the probes the window is gone, and gtk_main_quit ends the loop
    // that run_main_loop started.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& w = *static_cast<Window*>(data);
                         w.view = nullptr;
                         w.window = nullptr;
                         gtk_main_quit();
                     }),
                     &w);
    return window;
}

}  // namespace

void build_window(Window& w) {
    const WindowConfig& config = w.context->config.window;
    apply_theme_and_icon(config);
    w.web_context = webkit_web_context_new();
    // The scheme must be registered on the context before the view is created with it, and the
    // view before the toplevel, which adds w.view as its child.
    register_scheme(w.web_context, w);
    w.view = new_view(w, config);
    w.window = new_toplevel(w, config);
}

}  // namespace platform::webview::detail
