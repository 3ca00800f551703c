#pragma once

// The system's `open` tool and its nearest Linux equivalents. Like `open`, each call returns once
// the program it starts is on its way, never waiting for that program to end. Each answers
// whether the attempt succeeded: the tool could be started and ended with exit status 0 (a start
// failure, another status or an end by a signal is a failure). Tools are looked up in PATH and
// get their arguments as given, never through a shell; their standard input and outputs are the
// launcher's own, and they get no other descriptor of ours.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::os {

// How an application is named to each platform's tools.
struct Application {
    std::string_view bundle_id;      // macOS: `/usr/bin/open -b <bundle_id>`
    std::string_view name;           // macOS: `/usr/bin/open -a <name>`
    std::string_view desktop_entry;  // Linux: `gtk-launch <desktop_entry>`
    std::string_view command;        // Linux: `<command>`, started detached
};

// macOS: `open -b <bundle_id>`. Linux: `gtk-launch <desktop_entry>`, which starts the entry's
// program and returns.
bool open_by_identifier(const Application& application);

// macOS: `open -a <name>`. Linux: the application's command, started in a session of its own
// without waiting for it; success means it could be started. It is not left as our child, so
// nothing has to reap it.
bool open_by_name(const Application& application);

// macOS: `open <folder>`. Linux: `xdg-open <folder>`.
bool open_folder(const std::filesystem::path& folder);

// The same tool for the folder, but only started: the call returns once the tool runs, never
// waits for its end and never looks at its exit status. Like open_by_name, the tool is not left
// as our child. The error is the system's text when the tool cannot be started.
std::expected<void, std::string> start_open_folder(const std::filesystem::path& folder);

}  // namespace platform::os
