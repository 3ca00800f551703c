/*
 * Asks a game server for its player counts over one TCP connection. query connects and sends the
 * handshake and status request in one write. It then reads the reply's length prefix byte by byte
 * through read_length and rejects a length above max_reply_length before allocating. It reads
 * exactly that many bytes and hands them to read_reply. query_within wraps query in the runtime's
 * timeout and turns every outcome, exceptions included, into a ServerStatus, which to_json
 * serialises for the page.
 */
#include "status/status.hpp"

#include <utility>
#include <vector>

#include "platform/runtime/connect.hpp"
#include "platform/runtime/timeout.hpp"

namespace status {

namespace {

// The reply's length prefix, read a byte at a time straight from the connection so that
// nothing past it is taken before the length has been checked.
asio::awaitable<std::optional<std::uint32_t>> read_length(asio::ip::tcp::socket& socket) {
    VarIntReader reader;
    for (;;) {
        std::uint8_t byte = 0;
        asio::error_code error;
        co_await asio::async_read(socket, asio::buffer(&byte, 1),
                                  asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::nullopt;
        // Each byte goes to the reader until it reports the VarInt complete, so a prefix that runs
        // past five bytes ends the read with nothing.
        switch (reader.take(byte)) {
            case VarIntReader::Step::done:
                co_return reader.value();
            case VarIntReader::Step::too_long:
                co_return std::nullopt;
            case VarIntReader::Step::more:
                break;
        }
    }
}

}  // namespace

platform::json::Document to_json(const ServerStatus& status) {
    platform::json::Document out = platform::json::Document::object();
    out["online"] = status.online;
    out["players"] = status.players;
    out["max"] = status.max;
    return out;
}

asio::awaitable<std::optional<PlayerCounts>> query(std::string host, std::uint16_t port) {
    auto socket = co_await platform::runtime::connect(host, port);
    if (!socket) co_return std::nullopt;

    const auto request = status_request(host, port);
    asio::error_code error;
    auto written = co_await asio::async_write(*socket, asio::buffer(request),
                                              asio::redirect_error(asio::use_awaitable, error));
    if (error || written == 0) co_return std::nullopt;

    auto length = co_await read_length(*socket);
    // The cap is checked before the vector is sized: a prefix of 2,000,000 exceeds 1,048,576 and
    // ends the query without any allocation.
    if (!length || *length > max_reply_length) co_return std::nullopt;
    std::vector<std::uint8_t> packet(*length);
    co_await asio::async_read(*socket, asio::buffer(packet),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;

    // The close's own error is ignored, because the reply is already in hand.
    socket->close(error);
    co_return read_reply(packet);
}

asio::awaitable<ServerStatus> query_within(std::string host, std::uint16_t port,
                                           std::chrono::steady_clock::duration limit) {
    try {
        auto counts = co_await platform::runtime::timeout(limit, query(std::move(host), port));
        // An empty result at either level gives the default offline status with both counts 0.
        if (!counts || !*counts) co_return ServerStatus{};
        co_return ServerStatus{true, (*counts)->online, (*counts)->max};
    } catch (...) {
        // Whatever went wrong, the page is only ever told that the server is offline.
    }
    co_return ServerStatus{};
}

}  // namespace status
