#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform::url {

bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

// Parses the host part of an authority (UTF-8) into its serialised form: a bracketed IPv6
// address, a dotted IPv4 address, an ASCII domain or, for non-special schemes, an opaque host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace platform::url
