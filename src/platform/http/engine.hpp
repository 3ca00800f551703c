#pragma once

// Internal: one libcurl multi handle driven by one thread. All curl calls happen on that thread;
// other threads hand it commands through a queue and wake it with curl_multi_wakeup. The multi
// handle owns the connection pool, DNS cache and TLS session cache that every copy of a Client
// shares.

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/runtime/completion.hpp"

namespace platform::http::detail {

using HeadResult = std::expected<void, std::string>;
using ChunkResult = std::expected<std::optional<Bytes>, std::string>;

// A transfer stops reading from the network while this much of its body waits unconsumed.
inline constexpr std::size_t buffer_limit = 256 * 1024;

struct Transfer {
    std::string url;

    // Engine thread only.
    CURL* easy = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    long status = 0;            // of the response whose head is being read
    bool has_location = false;  // that response names a redirect target
    bool head_seen = false;     // the final head has been judged
    bool rejected = false;      // the final status was an error; the transfer was stopped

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
    void post(std::move_only_function<void()> command);
    void run();
    void add(const std::shared_ptr<Transfer>& transfer);
    void finish(CURL* easy, CURLcode code);
    void stop_transfer(const std::shared_ptr<Transfer>& transfer, const std::string& reason);
    void release_handle(Transfer& transfer);

    CURLM* multi_;
    std::string user_agent_;
    std::mutex mutex_;
    std::vector<std::move_only_function<void()>> commands_;
    bool stopping_ = false;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
    std::thread thread_;
};

}  // namespace platform::http::detail
