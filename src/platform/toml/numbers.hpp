#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::toml::detail {

// True when the token can only be meant as a float (a fraction, an exponent, inf or nan).
bool looks_like_float(std::string_view token);

// Decimal with optional sign, or 0x / 0o / 0b without one; underscores only between digits.
std::expected<std::int64_t, std::string> parse_integer(std::string_view token);

std::expected<double, std::string> parse_float(std::string_view token);

}  // namespace platform::toml::detail
