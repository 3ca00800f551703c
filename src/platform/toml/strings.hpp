#pragma once

#include <expected>
#include <string>

#include "platform/toml/cursor.hpp"

namespace platform::toml::detail {

// Reads a basic, literal, multi-line basic or multi-line literal string; the cursor stands on
// its opening quote and ends past the closing one. Keys pass allow_multiline = false.
std::expected<std::string, Error> read_string(Cursor& cursor, bool allow_multiline);

}  // namespace platform::toml::detail
