/*
 * Tests connect against a loopback listener run by LoopbackPeer. It checks reaching the listener
 * by address and by name, the close-on-exec flag on the returned socket, and the error texts for a
 * refused port and an unresolvable host. greeting connects and reads the peer's five-byte reply,
 * passing connect's error through unchanged.
 */
#include "platform/runtime/connect.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace platform::runtime {
namespace {

// Connects and reads the greeting that the peer sends.
asio::awaitable<std::expected<std::string, std::string>> greeting(std::string host,
                                                                  std::uint16_t port) {
    auto socket = co_await connect(std::move(host), port);
    if (!socket) co_return std::unexpected(socket.error());
    // Five bytes, the length of the peer's "hello"; async_read waits for all of them.
    std::string text(5, '\0');
    co_await asio::async_read(*socket, asio::buffer(text), asio::use_awaitable);
    co_return text;
}

class LoopbackPeer {
  public:
    // Port 0 lets the system choose a free port, which port() reads back. The acceptor exists
    // before the thread starts, so a client can connect at once. The thread accepts one
    // connection, writes to it, and ends.
    LoopbackPeer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            asio::error_code error;
            auto socket = acceptor_.accept(error);
            // A failed accept or write is not reported here; the client sees it as a short read
            // instead.
            if (!error) asio::write(socket, asio::buffer(std::string("hello")), error);
        });
    }
    ~LoopbackPeer() {
        // Wakes the accept should the client never have come.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

TEST(Connect, ReachesAListenerByAddressAndByName) {
    // A fresh peer for each host, because each peer accepts only one connection.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        LoopbackPeer peer;
        auto text = block_on(greeting(host, peer.port()));
        EXPECT_EQ(text, "hello") << host;
    }
}

// Asio opens its sockets without close-on-exec; a program that anything in the process starts
// would then hold the connection open.
TEST(Connect, TheConnectionIsClosedOnExec) {
    LoopbackPeer peer;
    auto socket = block_on(connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(socket.has_value()) << socket.error();
    EXPECT_NE(::fcntl(socket->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Connect, ClosedPortIsRefused) {
    std::uint16_t port;
    {
        // The probe binds a port the system chose and is closed at the end of the block, leaving
        // that port with nobody listening.
        asio::io_context context;
        asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    auto socket = block_on(connect("127.0.0.1", port));
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), "connection refused");
}

TEST(Connect, UnknownHostIsNamed) {
    // Names under .invalid never resolve, so the error must name the host.
    auto socket = block_on(connect("example.invalid", 80));
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), "could not resolve host example.invalid");
}

}  // namespace
}  // namespace platform::runtime
