#pragma once

// The permission table of the framework's built-in commands: which "plugin:" commands the page
// may call, from which window and in which context. Built from the default sets of the core
// groups plus `start_dragging`; nothing of the update component, nothing denied, no scopes.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace platform::webview {

// Where a call comes from: our own page (local) or any other origin (remote).
enum class CallContext { local, remote };

struct PermissionRow {
    std::string_view command;  // "plugin:{group}|{command}"
    std::string_view window;   // the window label pattern
    CallContext context;
};

extern const std::array<PermissionRow, 93> kPermissionTable;

// "Command {} not allowed by ACL" unless a row allows `name` for the window and context.
std::expected<void, std::string> check_permission(std::string_view name, std::string_view window,
                                                  CallContext context);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace platform::webview
