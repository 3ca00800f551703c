#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses the text between the brackets: hex pieces, one "::" compression, an optional trailing
// dotted IPv4 part.
std::expected<Ipv6Address, std::string> parse_ipv6(std::u32string_view input);

// Lower-case hex pieces with the first longest run of two or more zero pieces written as "::".
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace platform::url
