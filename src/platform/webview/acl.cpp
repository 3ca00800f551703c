/*
 * Decides which built-in "plugin:" commands the page may call, and formats the refusal and
 * not-found texts that both built-in and application commands answer with. kPermissionTable is a
 * flat list of allowed (command, window, context) triples. check_permission scans it linearly, and
 * a call is allowed only when all three fields match exactly. Every row names the window "main"
 * and the local context, so a call from any other window label or from a remote origin is refused
 * whatever the command.
 */
#include "platform/webview/acl.hpp"

#include <fmt/format.h>

namespace platform::webview {

// The element count is fixed by the array type here and in the header, so adding a row means
// raising 93 in both places. Too many initializers fails to compile. Too few leaves trailing rows
// with an empty command, and those can never match because check_permission first requires the
// "plugin:" prefix. Row order does not matter, and a duplicate row does no harm since the first
// match returns.
const std::array<PermissionRow, 93> kPermissionTable = {{
    // app
    {"plugin:app|bundle_type", "main", CallContext::local},
    {"plugin:app|identifier", "main", CallContext::local},
    {"plugin:app|name", "main", CallContext::local},
    {"plugin:app|register_listener", "main", CallContext::local},
    {"plugin:app|remove_listener", "main", CallContext::local},
    {"plugin:app|supports_multiple_windows", "main", CallContext::local},
    {"plugin:app|version", "main", CallContext::local},
    {"plugin:app|framework_version", "main", CallContext::local},
    // event
    {"plugin:event|emit", "main", CallContext::local},
    {"plugin:event|emit_to", "main", CallContext::local},
    {"plugin:event|listen", "main", CallContext::local},
    {"plugin:event|unlisten", "main", CallContext::local},
    // image
    {"plugin:image|from_bytes", "main", CallContext::local},
    {"plugin:image|from_path", "main", CallContext::local},
    {"plugin:image|new", "main", CallContext::local},
    {"plugin:image|rgba", "main", CallContext::local},
    {"plugin:image|size", "main", CallContext::local},
    // menu
    {"plugin:menu|append", "main", CallContext::local},
    {"plugin:menu|create_default", "main", CallContext::local},
    {"plugin:menu|get", "main", CallContext::local},
    {"plugin:menu|insert", "main", CallContext::local},
    {"plugin:menu|is_checked", "main", CallContext::local},
    {"plugin:menu|is_enabled", "main", CallContext::local},
    {"plugin:menu|items", "main", CallContext::local},
    {"plugin:menu|new", "main", CallContext::local},
    {"plugin:menu|popup", "main", CallContext::local},
    {"plugin:menu|prepend", "main", CallContext::local},
    {"plugin:menu|remove", "main", CallContext::local},
    {"plugin:menu|remove_at", "main", CallContext::local},
    {"plugin:menu|set_accelerator", "main", CallContext::local},
    {"plugin:menu|set_as_app_menu", "main", CallContext::local},
    {"plugin:menu|set_as_help_menu_for_nsapp", "main", CallContext::local},
    {"plugin:menu|set_as_window_menu", "main", CallContext::local},
    {"plugin:menu|set_as_windows_menu_for_nsapp", "main", CallContext::local},
    {"plugin:menu|set_checked", "main", CallContext::local},
    {"plugin:menu|set_enabled", "main", CallContext::local},
    {"plugin:menu|set_icon", "main", CallContext::local},
    {"plugin:menu|set_text", "main", CallContext::local},
    {"plugin:menu|text", "main", CallContext::local},
    // path
    {"plugin:path|basename", "main", CallContext::local},
    {"plugin:path|dirname", "main", CallContext::local},
    {"plugin:path|extname", "main", CallContext::local},
    {"plugin:path|is_absolute", "main", CallContext::local},
    {"plugin:path|join", "main", CallContext::local},
    {"plugin:path|normalize", "main", CallContext::local},
    {"plugin:path|resolve", "main", CallContext::local},
    {"plugin:path|resolve_directory", "main", CallContext::local},
    // resources
    {"plugin:resources|close", "main", CallContext::local},
    // tray
    {"plugin:tray|get_by_id", "main", CallContext::local},
    {"plugin:tray|new", "main", CallContext::local},
    {"plugin:tray|remove_by_id", "main", CallContext::local},
    {"plugin:tray|set_icon", "main", CallContext::local},
    {"plugin:tray|set_icon_as_template", "main", CallContext::local},
    {"plugin:tray|set_icon_with_as_template", "main", CallContext::local},
    {"plugin:tray|set_menu", "main", CallContext::local},
    {"plugin:tray|set_show_menu_on_left_click", "main", CallContext::local},
    {"plugin:tray|set_temp_dir_path", "main", CallContext::local},
    {"plugin:tray|set_title", "main", CallContext::local},
    {"plugin:tray|set_tooltip", "main", CallContext::local},
    {"plugin:tray|set_visible", "main", CallContext::local},
    // webview
    {"plugin:webview|get_all_webviews", "main", CallContext::local},
    {"plugin:webview|internal_toggle_devtools", "main", CallContext::local},
    {"plugin:webview|webview_position", "main", CallContext::local},
    {"plugin:webview|webview_size", "main", CallContext::local},
    // window
    {"plugin:window|activity_name", "main", CallContext::local},
    {"plugin:window|available_monitors", "main", CallContext::local},
    {"plugin:window|current_monitor", "main", CallContext::local},
    {"plugin:window|cursor_position", "main", CallContext::local},
    {"plugin:window|get_all_windows", "main", CallContext::local},
    {"plugin:window|inner_position", "main", CallContext::local},
    {"plugin:window|inner_size", "main", CallContext::local},
    {"plugin:window|internal_toggle_maximize", "main", CallContext::local},
    {"plugin:window|is_always_on_top", "main", CallContext::local},
    {"plugin:window|is_closable", "main", CallContext::local},
    {"plugin:window|is_decorated", "main", CallContext::local},
    {"plugin:window|is_enabled", "main", CallContext::local},
    {"plugin:window|is_focused", "main", CallContext::local},
    {"plugin:window|is_fullscreen", "main", CallContext::local},
    {"plugin:window|is_maximizable", "main", CallContext::local},
    {"plugin:window|is_maximized", "main", CallContext::local},
    {"plugin:window|is_minimizable", "main", CallContext::local},
    {"plugin:window|is_minimized", "main", CallContext::local},
    {"plugin:window|is_resizable", "main", CallContext::local},
    {"plugin:window|is_visible", "main", CallContext::local},
    {"plugin:window|monitor_from_point", "main", CallContext::local},
    {"plugin:window|outer_position", "main", CallContext::local},
    {"plugin:window|outer_size", "main", CallContext::local},
    {"plugin:window|primary_monitor", "main", CallContext::local},
    {"plugin:window|scale_factor", "main", CallContext::local},
    {"plugin:window|scene_identifier", "main", CallContext::local},
    {"plugin:window|start_dragging", "main", CallContext::local},
    {"plugin:window|theme", "main", CallContext::local},
    {"plugin:window|title", "main", CallContext::local},
}};

// Succeeds with no value when a row allows the call; otherwise the error carries
// not_allowed_text(name). For example, "plugin:window|title" from window "main" in the local
// context passes. The same name from window "settings", or in the remote context, yields "Command
// plugin:window|title not allowed by ACL".
std::expected<void, std::string> check_permission(std::string_view name, std::string_view window,
                                                  CallContext context) {
    // A name without the prefix is refused outright, without a scan. The bridge only consults this
    // check for "plugin:" names and sends the others to the application's dispatch.
    if (name.starts_with("plugin:")) {
        for (const auto& row : kPermissionTable) {
            // The window is compared as an exact string, so the label "main" matches only a window
            // labelled exactly "main".
            if (row.command == name && row.window == window && row.context == context) return {};
        }
    }
    return std::unexpected(not_allowed_text(name));
}

// The bridge also sends this refusal text for any call from a remote origin, before the arguments
// are looked at.
std::string not_allowed_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

// Answered when a name passed the permission check but nothing handles it. This is run_plugin's
// fallback, and the bridge uses it when the application's dispatch is absent or declines the name.
std::string not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace platform::webview
