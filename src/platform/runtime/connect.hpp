#pragma once

// A TCP connection to a host name (or address literal) and port. The name lookup runs on the
// blocking pool; the addresses are then tried in the resolver's order until one connects.

#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace platform::runtime {

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect(std::string host,
                                                                           std::uint16_t port);

}  // namespace platform::runtime
