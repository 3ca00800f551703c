#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::url {

// True when the last label of an ASCII host looks numeric, so the host must be an IPv4 address.
bool ends_in_a_number(std::string_view host);

// Parses the IPv4 forms browsers accept: one to four parts, each decimal, octal ("0" prefix)
// or hex ("0x" prefix), the last part filling the remaining bytes.
std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view host);

std::string serialize_ipv4(std::uint32_t address);

}  // namespace platform::url
