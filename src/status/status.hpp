#pragma once

// Whether the community's game server is up, and how many players are on it: one exchange of the
// game's server-list status protocol over TCP.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/json.hpp"
#include "status/protocol.hpp"

namespace status {

// What the page is told about the game server.
struct ServerStatus {
    bool online = false;
    std::uint64_t players = 0;
    std::uint64_t max = 0;

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// {"online":…,"players":…,"max":…}, in this order.
platform::json::Document to_json(const ServerStatus& status);
using platform::json::to_compact_json;

inline constexpr std::uint16_t game_server_port = 25565;
inline constexpr std::chrono::steady_clock::duration default_time_limit = std::chrono::seconds(4);

// Connects to `host` (a name, looked up on the blocking pool, or an address literal) and `port`,
// sends the handshake and the status request in one write and reads the one reply. Nothing on
// any failure; it writes no log. It has no time limit of its own: a server that accepts and
// then stays silent keeps it waiting, so a caller bounds it (see query_within). Cancelling it
// closes the connection.
asio::awaitable<std::optional<PlayerCounts>> query(std::string host, std::uint16_t port);

// The query bounded as a whole (lookup, connect, write, read) by `limit`; when the time runs out
// the query is cancelled and its connection closed. Online with the counts when the query gave
// them in time, otherwise offline with both counts 0. Never fails. Runs on a strand, as every
// coroutine of the runtime does.
asio::awaitable<ServerStatus> query_within(
    std::string host, std::uint16_t port,
    std::chrono::steady_clock::duration limit = default_time_limit);

}  // namespace status
