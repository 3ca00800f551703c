#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/toml/value.hpp"

namespace platform::toml {

// Parses a whole TOML 1.1.0 document. The text must be valid UTF-8 (refused otherwise).
// Never crashes, whatever the input: deep nesting ends in an error.
std::expected<Table, Error> parse(std::string_view text);

// The error report: with a position, five lines, each ended by "\n":
//   "TOML parse error at line L, column C"
//   gutter (blanks, one more than the digits of L) then "|"
//   "L | " and the source line
//   gutter, "|", C blanks, then a run of "^" (position.length, at least 1)
//   the message
// Without a position: the message and "\n", then "in `key.path`\n" when key_path is set.
std::string render(std::string_view source, const Error& error);

}  // namespace platform::toml
