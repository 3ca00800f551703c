#pragma once

// The answers to a command call whose arguments cannot be used. The built-in commands of the
// window layer and the application's own commands give the same texts, so the page sees one form
// whichever side a command lives on.

#include <string>
#include <string_view>

namespace platform::webview {

// The arguments of `command` as a whole: not a JSON text, or not an object.
std::string invalid_args_text(std::string_view command, std::string_view reason);

// One key of the arguments of `command` is missing or holds a value that does not fit.
std::string invalid_arg_text(std::string_view key, std::string_view command,
                             std::string_view reason);

}  // namespace platform::webview
