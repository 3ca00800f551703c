#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url {

// A parsed URL, split the way browsers split it. Every text is already in its
// serialised (percent-encoded, ASCII host) form.
struct Url {
    std::string scheme;  // without ':'
    std::string username, password;
    std::optional<std::string> host;    // serialised host (IPv6 in brackets)
    std::optional<std::uint16_t> port;  // null when default or absent
    std::vector<std::string> path;
    bool opaque_path = false;  // opaque: path[0] holds it
    std::optional<std::string> query, fragment;

    std::string href() const;
    std::string protocol() const;   // "https:"
    std::string host_port() const;  // "example.com:8080"
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;  // "?q" or ""
    std::string hash() const;    // "#f" or ""
    std::string origin() const;  // "null" for opaque origins

    bool operator==(const Url&) const = default;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) as a URL, relative to `base` when
// one is given. Fails with a short lower-case text naming what is wrong.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// Converts a domain (UTF-8) to its ASCII form as the URL parser does for special URLs.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace platform::url
