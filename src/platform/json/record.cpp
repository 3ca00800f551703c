/*
 * Reads strings, booleans and u32 numbers out of a parsed Document for the record tables, giving
 * the readers' invalid type or invalid value text on failure.
 */
#include "platform/json/record.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/describe/describe.hpp"

namespace platform::json {

std::expected<std::string, std::string> ValueReader<std::string>::read(const Document& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> ValueReader<bool>::read(const Document& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::uint32_t, std::string> ValueReader<std::uint32_t>::read(
    const Document& value) {
    constexpr std::string_view expected = "u32";
    // nlohmann parses non-negative integers as unsigned, so 7 lands here, while 4294967296 exceeds
    // the u32 maximum and is an invalid value.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(number);
        }
        return std::unexpected(fmt::format("invalid value: {}, expected {}",
                                           platform::describe::integer(number), expected));
    }
    // Unsigned numbers are handled above, so this is a negative integer: -1 gives "invalid value:
    // integer `-1`, expected u32".
    if (value.is_number_integer()) {
        return std::unexpected(fmt::format("invalid value: {}, expected {}",
                                           platform::describe::integer(value.get<std::int64_t>()),
                                           expected));
    }
    // Floats such as 1.0, strings and other kinds are a wrong type, not a wrong value.
    return std::unexpected(invalid_type(value, expected));
}

}  // namespace platform::json
