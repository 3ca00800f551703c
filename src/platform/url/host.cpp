/*
 * Turns the raw host text of a URL into its serialised host: bracketed input goes through the IPv6
 * parser, opaque hosts are only checked and percent-encoded, and other hosts are percent-decoded,
 * converted to ASCII by domain_to_ascii and, when they end in a number, reparsed as IPv4.
 */
#include "platform/url/host.hpp"

#include "platform/url/ipv4.hpp"
#include "platform/url/ipv6.hpp"
#include "platform/url/percent_encode.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8/utf8.hpp"

namespace platform::url {

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse C0 controls, '%' and DEL, which an opaque host may contain.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

namespace {

std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    for (char32_t c : utf8::decode(input)) {
        if (is_forbidden_host_code_point(c)) {
            return std::unexpected(std::string("invalid host character"));
        }
    }
    return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        // The brackets are stripped before parsing and put back around the serialised address, so
        // "[0:0::1]" becomes "[::1]".
        if (!input.ends_with(']') || input.size() < 2) {
            return std::unexpected(std::string("invalid IPv6 address"));
        }
        const auto address = parse_ipv6(utf8::decode(input.substr(1, input.size() - 2)));
        if (!address) return std::unexpected(address.error());
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (is_opaque) return parse_opaque_host(input);
    // Only opaque hosts may be empty, since they return above before this check.
    if (input.empty()) return std::unexpected(std::string("empty host"));

    // Percent-decoded bytes are read as UTF-8 again; broken sequences become U+FFFD, which
    // the domain check then refuses.
    const auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::unexpected(ascii.error());
    // A host such as "0x7f.1" or "example.123" must parse as IPv4 or fail; it is never kept as a
    // domain.
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(address.error());
        return serialize_ipv4(*address);
    }
    return *ascii;
}

}  // namespace platform::url
