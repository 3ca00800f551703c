#pragma once

// A real HTTP server on 127.0.0.1 for tests that download: listens on a free port in a thread of
// its own, counts requests and the most handled at once, and records each request's headers and
// client port. Register handlers with get() before start().
//
// Handlers that must stall (to show that a client did not wait for them) call wait_released();
// the destructor releases them before stopping the server.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

struct SeenRequest {
    std::string path;
    httplib::Headers headers;
    int remote_port = -1;
};

class HttpServer {
  public:
    HttpServer() {
        // The default of 8 threads would hide a client that opens more connections than that.
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    }

    ~HttpServer() {
        release();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // A GET handler whose calls are counted and recorded.
    void get(const std::string& pattern, httplib::Server::Handler handler) {
        server_.Get(pattern, [this, handler = std::move(handler)](const httplib::Request& request,
                                                                  httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({request.path, request.headers, request.remote_port});
                ++in_flight_;
                max_in_flight_ = std::max(max_in_flight_, in_flight_);
            }
            changed_.notify_all();
            handler(request, response);
            std::lock_guard lock(mutex_);
            --in_flight_;
        });
    }

    httplib::Server& raw() { return server_; }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test server could not bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t request_count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    std::size_t max_in_flight() const {
        std::lock_guard lock(mutex_);
        return max_in_flight_;
    }

    // Blocks until `count` requests have reached their handlers (or a generous limit passed).
    bool wait_for_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return seen_.size() >= count; });
    }

    // For stalling handlers: true once released, false when the limit passed first.
    bool wait_released(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return released_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenRequest> seen_;
    std::size_t in_flight_ = 0;
    std::size_t max_in_flight_ = 0;
    bool released_ = false;
};

// Announces the whole of `body` but sends only its first half, then closes the connection: a
// transfer cut off mid-body.
inline void send_half_then_close(httplib::Response& response, std::string body) {
    const std::size_t size = body.size();
    response.set_content_provider(
        size, "application/octet-stream",
        [body = std::move(body)](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write(body.data(), body.size() / 2);
            return false;  // closes the connection
        });
}

// Announces a body of `length` bytes, then closes the connection without sending any of it: a
// client that does not judge the announced length sees only a connection cut short.
inline void announce_then_close(httplib::Response& response, std::size_t length) {
    response.set_content_provider(length, "application/octet-stream",
                                  [](std::size_t, std::size_t, httplib::DataSink&) {
                                      return false;  // closes the connection
                                  });
}

// A chunked body that never ends: `piece` again and again, until the client goes away.
inline void send_endless(httplib::Response& response, std::string piece) {
    response.set_chunked_content_provider(
        "application/octet-stream",
        [piece = std::move(piece)](std::size_t, httplib::DataSink& sink) {
            return sink.write(piece.data(), piece.size());
        });
}

// A chunked body of which `first` (not empty) goes out at once and `rest` only once `server` is
// released: a download that stays under way for as long as the test needs.
inline void send_rest_when_released(HttpServer& server, httplib::Response& response,
                                    std::string first, std::string rest) {
    response.set_chunked_content_provider(
        "application/octet-stream", [&server, first = std::move(first), rest = std::move(rest)](
                                        std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(first.data(), first.size());
            server.wait_released();
            sink.write(rest.data(), rest.size());
            sink.done();
            return true;
        });
}

}  // namespace test_support
