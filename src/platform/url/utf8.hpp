#pragma once

#include <string>
#include <string_view>

namespace platform::url {

// Decodes UTF-8; every invalid or truncated sequence becomes one U+FFFD, never a failure.
std::u32string utf8_decode(std::string_view text);

std::string utf8_encode(std::u32string_view text);

}  // namespace platform::url
