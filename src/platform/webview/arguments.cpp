/*
 * Formats the two texts a call gets back when its arguments cannot be used; the bridge and the
 * built-in command readers build their errors here.
 */
#include "platform/webview/arguments.hpp"

#include <fmt/format.h>

namespace platform::webview {

std::string invalid_args_text(std::string_view command, std::string_view reason) {
    return fmt::format("invalid args for command `{}`: {}", command, reason);
}

std::string invalid_arg_text(std::string_view key, std::string_view command,
                             std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace platform::webview
