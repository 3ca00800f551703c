#pragma once

// A game server stand-in on 127.0.0.1 for one connection: it takes the client's request (as many
// bytes as the test expects), answers with canned bytes, then keeps reading until the client
// closes, recording everything the client sent and whether it saw the connection closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_listener.hpp"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

struct PeerSeen {
    Bytes request;        // the first bytes the client sent, up to the expected request size
    Bytes after_request;  // anything the client sent after that
    bool closed = false;  // the client closed the connection (rather than resetting it)
};

struct PeerReply {
    Bytes bytes;
    std::size_t chunk = 0;    // bytes per write; 0 writes it all at once
    bool end_stream = false;  // shut our sending side after the reply
};

class StatusPeer {
  public:
    StatusPeer(std::size_t request_size, PeerReply reply) {
        const auto listener = test_support::listen_on_loopback(4);
        listener_ = listener.socket;
        port_ = listener.port;
        seen_ = promise_.get_future();
        request_received_ = request_promise_.get_future();
        thread_ = std::thread([this, request_size, reply = std::move(reply)] {
            promise_.set_value(serve(request_size, reply));
        });
    }

    ~StatusPeer() {
        // Wakes an accept or a read that would otherwise wait for a client that never comes.
        ::shutdown(listener_, SHUT_RDWR);
        if (int connection = connection_.load(); connection >= 0) ::shutdown(connection, SHUT_RDWR);
        thread_.join();
        if (int connection = connection_.load(); connection >= 0) ::close(connection);
        ::close(listener_);
    }

    StatusPeer(const StatusPeer&) = delete;
    StatusPeer& operator=(const StatusPeer&) = delete;

    std::uint16_t port() const { return port_; }

    // Whether the whole request has arrived; does not wait.
    bool request_received() const {
        return request_received_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // What the peer saw, once the client has closed the connection; nothing if that did not
    // happen within the limit (a generous bound that only turns a hang into a failure).
    std::optional<PeerSeen> seen(std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (seen_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return seen_.get();
    }

  private:
    PeerSeen serve(std::size_t request_size, const PeerReply& reply) {
        PeerSeen seen;
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return seen;
        connection_ = connection;
        int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        std::uint8_t buffer[4096];
        while (seen.request.size() < request_size) {
            auto want = std::min(sizeof buffer, request_size - seen.request.size());
            auto got = ::recv(connection, buffer, want, 0);
            if (got <= 0) {
                seen.closed = got == 0;
                return seen;
            }
            seen.request.insert(seen.request.end(), buffer, buffer + got);
        }
        request_promise_.set_value();

        std::size_t chunk = reply.chunk == 0 ? reply.bytes.size() : reply.chunk;
        for (std::size_t at = 0; at < reply.bytes.size();) {
            auto sent = ::send(connection, reply.bytes.data() + at,
                               std::min(chunk, reply.bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0) break;
            at += static_cast<std::size_t>(sent);
            // Separate segments, so the client really sees the reply in pieces.
            if (reply.chunk != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (reply.end_stream) ::shutdown(connection, SHUT_WR);

        for (;;) {
            auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                seen.closed = got == 0;
                return seen;
            }
            seen.after_request.insert(seen.after_request.end(), buffer, buffer + got);
        }
    }

    int listener_ = -1;
    std::atomic<int> connection_ = -1;
    std::uint16_t port_ = 0;
    std::promise<PeerSeen> promise_;
    std::future<PeerSeen> seen_;
    std::promise<void> request_promise_;
    std::future<void> request_received_;
    std::thread thread_;
};

}  // namespace test_support
