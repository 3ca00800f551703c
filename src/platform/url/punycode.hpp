#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

// Bootstring with the parameters of IDNA labels (the part after "xn--").
std::optional<std::u32string> punycode_decode(std::string_view encoded);
std::optional<std::string> punycode_encode(std::u32string_view label);

}  // namespace platform::url
