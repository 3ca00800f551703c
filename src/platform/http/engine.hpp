#pragma once

// Internal: one libcurl multi handle driven by one thread. All curl calls happen on that thread;
// other threads hand it commands through a queue and wake it with curl_multi_wakeup. The multi
// handle owns the connection pool, DNS cache and TLS session cache that every copy of a Client
// shares.
//
// The Engine is only a handle: the loop it drives is owned by the engine thread as well, so the
// last reference to an Engine may be dropped anywhere, the engine thread included (a completion
// run there may release the last Client or Response). The loop then winds down on its own.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/runtime/completion.hpp"

namespace platform::http::detail {

using HeadResult = std::expected<void, std::string>;
using ChunkResult = std::expected<std::optional<Bytes>, std::string>;

// A transfer stops reading from the network while this much of its body waits unconsumed.
inline constexpr std::size_t buffer_limit = 256 * 1024;

// curl reads the body of a redirect it follows, only to throw it away. A request without a bound
// of its own reads no more than this much of it (give or take what curl reads in one pass).
inline constexpr std::uint64_t redirect_body_limit = 64 * 1024;

struct Transfer {
    std::string url;
    // Extra request header lines, "Name: value".
    std::vector<std::string> headers;
    // An error status is handed over like any other instead of failing the request.
    bool read_any_status = false;
    // The most body bytes the consumer takes; none: no bound.
    std::optional<std::uint64_t> body_limit;

    // Set once the status is judged, before get() completes.
    long status = 0;
    std::optional<std::uint64_t> content_length;

    // Engine thread only.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool judged = false;    // the status of the response whose body is delivered has been checked
    bool rejected = false;  // that status was an error; the transfer was stopped
    // Body bytes counted against body_limit so far, those of the redirects followed included.
    std::uint64_t received = 0;
    std::uint64_t discarded = 0;      // body bytes curl has read of the redirect it is following
    std::uint64_t head_bytes = 0;     // of the response head being read
    std::uint64_t interim_bytes = 0;  // of the interim (1xx) heads before it
    // Why a callback stopped the transfer (a body past its bound); the reader's failure.
    std::optional<std::string> stop_reason;

    // Shared with the consumer.
    std::mutex mutex;
    bool head_done = false;  // get() has its response
    bool ended = false;      // nothing more arrives
    std::optional<std::string> failure;
    std::deque<Bytes> chunks;
    std::size_t buffered = 0;
    bool paused = false;
    bool resume_requested = false;
    std::shared_ptr<runtime::detail::Completer<HeadResult>> head_waiter;
    std::shared_ptr<runtime::detail::Completer<ChunkResult>> chunk_waiter;
};

class Loop;

class Engine {
  public:
    static std::expected<std::shared_ptr<Engine>, std::string> start(std::string user_agent);
    Engine(CURLM* multi, std::string user_agent);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // From any thread.
    void submit(std::shared_ptr<Transfer> transfer);
    void abandon(std::shared_ptr<Transfer> transfer);
    void resume(std::shared_ptr<Transfer> transfer);

  private:
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace platform::http::detail
