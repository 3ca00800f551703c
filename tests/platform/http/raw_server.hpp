#pragma once

// A hand-written HTTP peer on 127.0.0.1 for replies that no real server library sends: canned
// bytes by request path, and replies that never end. One connection at a time; each connection
// carries one request and ends after the answer as the reply says: closed, reset, or closed once
// the client has closed its side.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/loopback_listener.hpp"

namespace http_test {

// How the peer ends a connection once its answer is sent.
enum class Ending {
    close,
    // Left open until the client closes it, so that what the client makes of the answer is not
    // owed to a close.
    wait_for_client,
    // Reset: closed with a zero linger time, which sends a reset in place of the orderly end.
    reset,
};

// What the peer sends for one path: `start` as it goes on the wire, then `repeat` again and again
// until `budget` bytes in all have gone out or the client has gone away.
struct RawReply {
    std::string start;
    std::string repeat;
    std::uint64_t budget = 0;
    Ending ending = Ending::close;
};

class RawServer {
  public:
    explicit RawServer(std::map<std::string, RawReply> replies) : replies_(std::move(replies)) {
        const auto listener = test_support::listen_on_loopback(16);
        listener_ = listener.socket;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }

    // Canned replies, each sent whole.
    explicit RawServer(const std::map<std::string, std::string>& responses)
        : RawServer(as_replies(responses)) {}

    ~RawServer() {
        // Wakes the blocked accept() with an error.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // How many bytes the answer to `path` got out, once that answer has ended (its budget spent or
    // the client gone); each answer is told once. None when no answer to it ended within a
    // generous limit.
    std::optional<std::uint64_t> sent(const std::string& path) {
        std::unique_lock lock(mutex_);
        if (!answered_.wait_for(lock, std::chrono::seconds(60),
                                [&] { return sent_.contains(path); })) {
            return std::nullopt;
        }
        return sent_.extract(path).mapped();
    }

  private:
    static std::map<std::string, RawReply> as_replies(
        const std::map<std::string, std::string>& responses) {
        std::map<std::string, RawReply> replies;
        for (const auto& [path, response] : responses) replies[path] = RawReply{response, "", 0};
        return replies;
    }

    void serve() {
        while (true) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            answer(connection);
            ::close(connection);
        }
    }

    // False once the client has gone away.
    static bool send_all(int connection, std::string_view bytes, std::uint64_t& sent) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto wrote = ::send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
            sent += static_cast<std::uint64_t>(wrote);
        }
        return true;
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // "GET /path HTTP/1.1"
        auto start = request.find(' ') + 1;
        auto path = request.substr(start, request.find(' ', start) - start);
        auto found = replies_.find(path);
        const RawReply reply = found != replies_.end()
                                   ? found->second
                                   : RawReply{
                                         "HTTP/1.1 500 No Such Case\r\nContent-Length: 0\r\n"
                                         "Connection: close\r\n\r\n",
                                         "", 0};
        std::uint64_t sent = 0;
        bool open = send_all(connection, reply.start, sent);
        while (open && !reply.repeat.empty() && sent < reply.budget) {
            const auto left = static_cast<std::size_t>(
                std::min<std::uint64_t>(reply.repeat.size(), reply.budget - sent));
            open = send_all(connection, std::string_view(reply.repeat).substr(0, left), sent);
        }
        {
            std::lock_guard lock(mutex_);
            sent_[path] = sent;
        }
        answered_.notify_all();
        if (open) end(connection, reply.ending);
    }

    // What comes before `connection` is closed, as `ending` says: waiting for the client to close
    // its side, or setting the close to reset. A client that keeps the connection for another
    // request holds the peer until that client is gone.
    static void end(int connection, Ending ending) {
        switch (ending) {
            case Ending::close:
                return;
            case Ending::wait_for_client: {
                char buffer[4096];
                while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
                }
                return;
            }
            case Ending::reset: {
                const linger no_linger{.l_onoff = 1, .l_linger = 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
                return;
            }
        }
    }

    std::map<std::string, RawReply> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::string, std::uint64_t> sent_;
};

}  // namespace http_test
