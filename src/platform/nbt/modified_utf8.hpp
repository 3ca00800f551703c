#pragma once

// Java's modified UTF-8, the string form of the NBT format.

#include <optional>
#include <string>
#include <string_view>

namespace platform::nbt {

// The UTF-8 form of modified UTF-8 bytes. Like Java's reader it takes any one-, two- or
// three-byte form of a UTF-16 unit (a raw NUL too); surrogate pairs become one character and a
// lone surrogate becomes U+FFFD. Nothing when a byte cannot begin a form or a form is cut off.
std::optional<std::string> from_modified_utf8(std::string_view bytes);

// The modified UTF-8 form of UTF-8 text; bytes that are not UTF-8 are taken as U+FFFD.
std::string to_modified_utf8(std::string_view text);

}  // namespace platform::nbt
