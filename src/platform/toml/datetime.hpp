#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/toml/value.hpp"

namespace platform::toml::detail {

// True when the token starts like a date ("dddd-") or a time ("dd:").
bool looks_like_datetime(std::string_view token);

// An offset date-time, local date-time, local date or local time, in RFC 3339 form with "T",
// "t" or a blank between date and time, and the seconds optional.
std::expected<DateTime, std::string> parse_datetime(std::string_view token);

}  // namespace platform::toml::detail
