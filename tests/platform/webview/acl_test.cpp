#include "platform/webview/acl.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace pw = platform::webview;

TEST(Permissions, ExactlyTheAllowedCommandsForMainAndLocalOnly) {
    const std::set<std::string> expected = {"plugin:app|bundle_type",
                                            "plugin:app|identifier",
                                            "plugin:app|name",
                                            "plugin:app|register_listener",
                                            "plugin:app|remove_listener",
                                            "plugin:app|supports_multiple_windows",
                                            "plugin:app|version",
                                            "plugin:app|framework_version",
                                            "plugin:event|emit",
                                            "plugin:event|emit_to",
                                            "plugin:event|listen",
                                            "plugin:event|unlisten",
                                            "plugin:image|from_bytes",
                                            "plugin:image|from_path",
                                            "plugin:image|new",
                                            "plugin:image|rgba",
                                            "plugin:image|size",
                                            "plugin:menu|append",
                                            "plugin:menu|create_default",
                                            "plugin:menu|get",
                                            "plugin:menu|insert",
                                            "plugin:menu|is_checked",
                                            "plugin:menu|is_enabled",
                                            "plugin:menu|items",
                                            "plugin:menu|new",
                                            "plugin:menu|popup",
                                            "plugin:menu|prepend",
                                            "plugin:menu|remove",
                                            "plugin:menu|remove_at",
                                            "plugin:menu|set_accelerator",
                                            "plugin:menu|set_as_app_menu",
                                            "plugin:menu|set_as_help_menu_for_nsapp",
                                            "plugin:menu|set_as_window_menu",
                                            "plugin:menu|set_as_windows_menu_for_nsapp",
                                            "plugin:menu|set_checked",
                                            "plugin:menu|set_enabled",
                                            "plugin:menu|set_icon",
                                            "plugin:menu|set_text",
                                            "plugin:menu|text",
                                            "plugin:path|basename",
                                            "plugin:path|dirname",
                                            "plugin:path|extname",
                                            "plugin:path|is_absolute",
                                            "plugin:path|join",
                                            "plugin:path|normalize",
                                            "plugin:path|resolve",
                                            "plugin:path|resolve_directory",
                                            "plugin:resources|close",
                                            "plugin:tray|get_by_id",
                                            "plugin:tray|new",
                                            "plugin:tray|remove_by_id",
                                            "plugin:tray|set_icon",
                                            "plugin:tray|set_icon_as_template",
                                            "plugin:tray|set_icon_with_as_template",
                                            "plugin:tray|set_menu",
                                            "plugin:tray|set_show_menu_on_left_click",
                                            "plugin:tray|set_temp_dir_path",
                                            "plugin:tray|set_title",
                                            "plugin:tray|set_tooltip",
                                            "plugin:tray|set_visible",
                                            "plugin:webview|get_all_webviews",
                                            "plugin:webview|internal_toggle_devtools",
                                            "plugin:webview|webview_position",
                                            "plugin:webview|webview_size",
                                            "plugin:window|activity_name",
                                            "plugin:window|available_monitors",
                                            "plugin:window|current_monitor",
                                            "plugin:window|cursor_position",
                                            "plugin:window|get_all_windows",
                                            "plugin:window|inner_position",
                                            "plugin:window|inner_size",
                                            "plugin:window|internal_toggle_maximize",
                                            "plugin:window|is_always_on_top",
                                            "plugin:window|is_closable",
                                            "plugin:window|is_decorated",
                                            "plugin:window|is_enabled",
                                            "plugin:window|is_focused",
                                            "plugin:window|is_fullscreen",
                                            "plugin:window|is_maximizable",
                                            "plugin:window|is_maximized",
                                            "plugin:window|is_minimizable",
                                            "plugin:window|is_minimized",
                                            "plugin:window|is_resizable",
                                            "plugin:window|is_visible",
                                            "plugin:window|monitor_from_point",
                                            "plugin:window|outer_position",
                                            "plugin:window|outer_size",
                                            "plugin:window|primary_monitor",
                                            "plugin:window|scale_factor",
                                            "plugin:window|scene_identifier",
                                            "plugin:window|start_dragging",
                                            "plugin:window|theme",
                                            "plugin:window|title"};
    ASSERT_EQ(expected.size(), 93u);
    std::set<std::string> actual;
    for (const auto& row : pw::kPermissionTable) {
        EXPECT_TRUE(actual.insert(std::string(row.command)).second) << row.command;
    }
    EXPECT_EQ(actual, expected);
    for (const auto& name : expected) {
        EXPECT_TRUE(pw::check_permission(name, "main", pw::CallContext::local).has_value());
        EXPECT_EQ(pw::check_permission(name, "other", pw::CallContext::local).error(),
                  "Command " + name + " not allowed by ACL");
        EXPECT_FALSE(pw::check_permission(name, "main", pw::CallContext::remote).has_value());
    }
}

TEST(Permissions, RefusedNamesKeepTheNameAsCalled) {
    const std::string_view refused[] = {"plugin:updater|check",   "plugin:window|close",
                                        "plugin:window|set_size", "plugin:App|version",
                                        "plugin:app|version ",    "plugin:app|versio",
                                        "plugin:app:version",     "app|version",
                                        "get_settings",           ""};
    for (auto name : refused) {
        auto result = pw::check_permission(name, "main", pw::CallContext::local);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), "Command " + std::string(name) + " not allowed by ACL");
    }
}
