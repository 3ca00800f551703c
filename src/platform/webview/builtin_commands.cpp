// The built-in commands that this layer implements itself; the permission table allows more of
// them, and those are answered as not found.
#include <expected>
#include <string>

#include "platform/webview/acl.hpp"
#include "platform/webview/arguments.hpp"
#include "platform/webview/window_parts.hpp"

namespace platform::webview::detail {

namespace {

// Event names must be non-empty and use only ASCII letters, digits, "-", "/", ":" and "_". For
// example, "app:ready" passes and "app ready" fails.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

// A text argument, or the invalid-argument text.
std::expected<std::string, std::string> text_arg(const json::Document& args, std::string_view key,
                                                 std::string_view command) {
    // A key that is absent and a key that is not a string give different reasons, both wrapped in
    // the invalid-argument text for this command.
    auto it = args.find(std::string(key));
    if (it == args.end())
        return std::unexpected(invalid_arg_text(key, command, json::missing_field(key)));
    if (!it->is_string())
        return std::unexpected(invalid_arg_text(key, command, json::invalid_type(*it, "a string")));
    return it->get<std::string>();
}

std::expected<std::string, std::string> event_arg(const json::Document& args,
                                                  std::string_view command) {
    auto name = text_arg(args, "event", command);
    // Only a name that was actually read gets checked; a missing or non-string "event" keeps
    // text_arg's error.
    if (name && !valid_event_name(*name)) {
        return std::unexpected(invalid_arg_text(
            "event", command,
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

}  // namespace

CommandResult run_plugin(Window& w, std::string_view name, const json::Document& args) {
    // The part after '|', such as "listen", names the command in argument errors. Names reaching
    // here passed the permission check, and every table row contains '|'.
    const std::string_view command = name.substr(name.find('|') + 1);
    if (name == "plugin:app|version") {
        return json::dump_compact(json::Document(w.context->config.version));
    }
    if (name == "plugin:event|listen") {
        auto event = event_arg(args, command);
        if (!event) return std::unexpected(event.error());
        // Answers with the current counter as a JSON number text and then increments it, so each
        // listen on this window gets a different id.
        return std::to_string(w.next_listener++);
    }
    if (name == "plugin:event|unlisten") {
        auto event = event_arg(args, command);
        if (!event) return std::unexpected(event.error());
        // The event name and a non-negative integer eventId are only validated; nothing is removed
        // and the answer is null.
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned()) {
            return std::unexpected(invalid_arg_text("eventId", command,
                                                    id == args.end()
                                                        ? json::missing_field("eventId")
                                                        : json::invalid_type(*id, "u32")));
        }
        return "null";
    }
    if (name == "plugin:event|emit") {
        auto event = event_arg(args, command);
        if (!event) return std::unexpected(event.error());
        auto payload = args.find("payload");
        // Queues the event to the outbox, which delivers it back to the page; a missing payload
        // travels as null.
        w.outbox->event(*event, payload == args.end() ? "null" : json::dump_compact(*payload));
        return "null";
    }
    if (name == "plugin:window|start_dragging") {
        // Starts a window move using the button, root coordinates and time stored in w.last_press.
        gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.last_press.button),
                                   w.last_press.x_root, w.last_press.y_root, w.last_press.time);
        return "null";
    }
    if (name == "plugin:window|internal_toggle_maximize") {
        if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
            gtk_window_unmaximize(GTK_WINDOW(w.window));
        } else {
            gtk_window_maximize(GTK_WINDOW(w.window));
        }
        return "null";
    }
    // Commands that the table allows but this layer does not implement, such as
    // "plugin:window|title", end here as not found.
    return std::unexpected(not_found_text(name));
}

}  // namespace platform::webview::detail
