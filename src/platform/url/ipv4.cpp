/*
 * Recognises and parses the IPv4 host forms of URLs. split_dots cuts the host at every dot,
 * parse_ipv4_number reads one part in its radix, ends_in_a_number decides from the last part
 * whether a host must be IPv4, and parse_ipv4 combines the parts into one 32-bit address that
 * serialize_ipv4 writes as four decimal bytes.
 */
#include "platform/url/ipv4.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace platform::url {

namespace {

constexpr std::string_view invalid_ipv4 = "invalid IPv4 address";

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values beyond 2^32 are all equally invalid; saturating keeps huge inputs from overflowing.
constexpr std::uint64_t saturation = std::uint64_t{1} << 40;

// A lone "0" is decimal, "0x" with no digits reads as 0, and a digit outside the radix, such as
// '8' in "08", fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (radix == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        if (value > saturation) value = saturation;
    }
    return value;
}

}  // namespace

// One trailing empty label is dropped, so "a.1." is judged by "1"; an empty host gives false.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    // Non-decimal numbers such as "0x1f" count too, while a last label like "1a" does not.
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(std::string(invalid_ipv4));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected(std::string(invalid_ipv4));
        numbers.push_back(*number);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(std::string(invalid_ipv4));
    }
    // The last part fills all the bytes the earlier parts leave: with three parts it may reach
    // 2^16 - 1, with one part 2^32 - 1. For "192.168.1" the address is (192 << 24) + (168 << 16) +
    // 1, written as 192.168.0.1.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected(std::string(invalid_ipv4));
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

}  // namespace platform::url
