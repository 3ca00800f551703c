/*
 * Opens a TCP connection in two stages: getaddrinfo runs on the blocking pool, then each resolved
 * address is tried in order on a socket this code opens itself with close-on-exec. The lookup
 * result has two layers of failure, the pool's and the lookup's own, and each is checked in turn.
 * Connection errors become short lowercase texts. An aborted connect, or a cancellation noticed
 * between attempts, stops the loop with the cancellation text.
 */
#include "platform/runtime/connect.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/runtime/blocking.hpp"

namespace platform::runtime {

namespace {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// Asks for TCP stream addresses of either family. Each result is copied byte for byte into an Asio
// endpoint. A result longer than the endpoint's capacity is skipped, and if that leaves none, the
// same error is returned as for a failed lookup.
std::expected<Endpoints, std::string> lookup(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    auto service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return std::unexpected(fmt::format("could not resolve host {}", host));
    }
    Endpoints endpoints;
    for (auto* info = found; info != nullptr; info = info->ai_next) {
        asio::ip::tcp::endpoint endpoint;
        if (info->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), info->ai_addr, info->ai_addrlen);
        endpoint.resize(info->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    // The endpoints hold their own copies of the addresses, so the list can be freed before they
    // are used.
    freeaddrinfo(found);
    if (endpoints.empty()) return std::unexpected(fmt::format("could not resolve host {}", host));
    return endpoints;
}

// Asio opens its sockets without close-on-exec. Our own child processes are given none of our
// descriptors anyway, but a program that anything else in the process starts would keep the
// connection open for as long as it runs.
asio::error_code open_closed_on_exec(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol) {
    // SOCK_CLOEXEC sets the flag as the socket is created, so there is no moment in which an exec
    // elsewhere in the process could inherit it.
    const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) return {errno, asio::error::get_system_category()};
    asio::error_code error;
    socket.assign(protocol, fd, error);
    // After a failed assign the socket does not own fd, so it is closed here or it would leak.
    if (error) ::close(fd);
    return error;
}

// A system message only has its first letter lowered to match the fixed texts, e.g. "Broken pipe"
// becomes "broken pipe".
std::string connect_error_text(const asio::error_code& error) {
    if (error == asio::error::connection_refused) return "connection refused";
    if (error == asio::error::timed_out) return "connection timed out";
    if (error == asio::error::network_unreachable) return "network unreachable";
    if (error == asio::error::host_unreachable) return "host unreachable";
    if (error == asio::error::operation_aborted) return cancelled_text;
    auto text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect(std::string host,
                                                                           std::uint16_t port) {
    auto resolve = [host, port] { return lookup(host, port); };
    auto endpoints = co_await spawn_blocking(std::move(resolve));
    if (!endpoints) co_return std::unexpected(endpoints.error());
    // The first check catches a failed or cancelled blocking job, the second a failed lookup.
    if (!*endpoints) co_return std::unexpected(endpoints->error());

    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    asio::error_code error;
    // The addresses in turn, as Asio's range connect would try them, but each on a socket of our
    // own opening.
    for (const auto& endpoint : **endpoints) {
        // Drops the socket of the previous failed attempt. The error is ignored because on the
        // first pass the socket is not open yet.
        socket.close(error);
        error = open_closed_on_exec(socket, endpoint.protocol());
        if (!error) {
            co_await socket.async_connect(endpoint,
                                          asio::redirect_error(asio::use_awaitable, error));
        }
        if (!error) co_return socket;
        // An aborted connect means the coroutine was cancelled, so no further address is tried.
        if (error == asio::error::operation_aborted) break;
        // Catches a cancellation that arrived while no connect was pending, so that it does not
        // start on the next address.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            error = asio::error::operation_aborted;
            break;
        }
    }
    // Reports the error of the last address tried. For example, if the first address is refused
    // and the second times out, the text is "connection timed out".
    co_return std::unexpected(connect_error_text(error));
}

}  // namespace platform::runtime
