#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::toml::detail {

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF are ill-formed), or nothing when the text is valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The text with every ill-formed byte replaced by U+FFFD, for showing it to a person.
std::string printable_utf8(std::string_view text);

}  // namespace platform::toml::detail
