#include "platform/http/engine.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/error_text.hpp"

namespace platform::http::detail {

// The engine thread's side: the multi handle, the command queue and the transfers in flight.
// Owned by the engine thread itself (and shared with the Engine handle), so it outlives every
// command and callback that runs there.
class Loop {
  public:
    using Command = std::move_only_function<void(Loop&)>;

    Loop(CURLM* multi, std::string user_agent)
        : multi_(multi), user_agent_(std::move(user_agent)) {}
    ~Loop() { curl_multi_cleanup(multi_); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // From any thread.
    void post(Command command);
    void request_stop();

    // Engine thread only.
    void run();
    void add(const std::shared_ptr<Transfer>& transfer);
    void stop_transfer(const std::shared_ptr<Transfer>& transfer, const std::string& reason);

  private:
    void finish(CURL* easy, CURLcode code);
    void release_handle(Transfer& transfer);

    CURLM* multi_;
    std::string user_agent_;
    std::mutex mutex_;
    std::vector<Command> commands_;
    bool stopping_ = false;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
};

namespace {

void complete_head(Transfer& transfer, HeadResult result) {
    std::shared_ptr<runtime::detail::Completer<HeadResult>> waiter;
    {
        std::lock_guard lock(transfer.mutex);
        if (result) transfer.head_done = true;
        waiter = std::move(transfer.head_waiter);
    }
    if (waiter) waiter->complete(std::move(result));
}

long response_code(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Counts `bytes` of body against the request's bound: false when they pass it, and the transfer
// is then stopped with the reason for its reader.
bool within_limit(Transfer& transfer, std::uint64_t bytes) {
    if (!transfer.body_limit || bytes <= *transfer.body_limit) return true;
    transfer.stop_reason = too_large_text(*transfer.body_limit);
    return false;
}

// What curl read of the body of a redirect it followed counts toward the bound of what follows.
void count_discarded(Transfer& transfer) {
    transfer.received += std::exchange(transfer.discarded, 0);
}

// Checks the status of the response whose body the caller gets. False when the transfer is to
// stop: on an error status, as its body is of no use, and on a body announced larger than the
// request takes, which is then never read.
bool judge(Transfer& transfer, long status) {
    transfer.judged = true;
    count_discarded(transfer);
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    {
        std::lock_guard lock(transfer.mutex);
        transfer.status = status;
        if (length >= 0) transfer.content_length = static_cast<std::uint64_t>(length);
    }
    if (!transfer.read_any_status && status >= 400 && status <= 599) {
        transfer.rejected = true;
        complete_head(transfer, std::unexpected(status_error_text(status)));
        return false;
    }
    complete_head(transfer, {});
    return length < 0 ||
           within_limit(transfer, transfer.received + static_cast<std::uint64_t>(length));
}

// Which response is the one asked for is libcurl's decision; its status is read back from curl
// rather than from the header lines. curl passes each head's lines here, ending with an empty one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer.judged) return length;  // trailers
    // Counted to tell, should curl find the heads too large, whether one head or many interim
    // ones made them so.
    transfer.head_bytes += length;
    std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") return length;
    long status = response_code(transfer.easy);
    // An interim (1xx) head is followed by the real one. A 3xx head may be a redirect that curl
    // follows, or the answer itself: that shows only once its body arrives (curl skips the bodies
    // of redirects it follows) or the transfer ends. Any other head is the answer.
    if (status < 200) {
        transfer.interim_bytes += std::exchange(transfer.head_bytes, 0);
        return length;
    }
    // curl bounds the heads of each request it sends anew.
    transfer.head_bytes = 0;
    transfer.interim_bytes = 0;
    if (status >= 300 && status < 400) {
        count_discarded(transfer);
        return length;
    }
    return judge(transfer, status) ? length : 0;
}

// curl reads the body of a redirect it follows, so that the connection can carry the next
// request, and hands none of it to on_body: body bytes read while no response has been judged
// are such a body. They count toward the request's bound; a request without one still reads no
// more than redirect_body_limit of a redirect's body, as one that never ended would otherwise
// hold the transfer for ever. A length announced past the bound stops the transfer at once.
// curl calls this between its reads, so it may read up to one pass beyond the bound.
int on_progress(void* user, curl_off_t announced, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.judged || now <= 0) return 0;
    // curl counts each response's body from zero, before its head arrives.
    transfer.discarded = std::max(transfer.discarded, static_cast<std::uint64_t>(now));
    const std::uint64_t size = std::max(
        transfer.discarded, static_cast<std::uint64_t>(std::max<curl_off_t>(announced, 0)));
    if (transfer.body_limit) {
        if (within_limit(transfer, transfer.received + size)) return 0;
    } else {
        if (size <= redirect_body_limit) return 0;
        transfer.stop_reason = redirect_too_large_text(redirect_body_limit);
    }
    return 1;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer.judged && !judge(transfer, response_code(transfer.easy))) return 0;
    // As bytes, so the copies below are one block move rather than a per-character conversion.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    runtime::detail::Completer<ChunkResult>::Handler handler;
    {
        std::lock_guard lock(transfer.mutex);
        if (transfer.buffered >= buffer_limit) {
            // curl hands the same bytes again once the transfer is resumed.
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // A body of no announced length is checked as it arrives, and stops as soon as it passes
        // the bound.
        if (!within_limit(transfer, transfer.received + length)) return 0;
        transfer.received += length;
        if (auto waiter = std::exchange(transfer.chunk_waiter, nullptr)) handler = waiter->take();
        if (!handler) {
            transfer.chunks.emplace_back(bytes, bytes + length);
            transfer.buffered += length;
            return length;
        }
    }
    handler(std::optional<Bytes>(Bytes(bytes, bytes + length)));
    return length;
}

// libcurl opens its connections without close-on-exec. Our own child processes are given none of
// our descriptors anyway, but a program that anything else in the process starts would keep a
// connection open for as long as it runs.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

std::expected<std::shared_ptr<Engine>, std::string> Engine::start(std::string user_agent) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        return std::unexpected(
            fmt::format("libcurl could not be set up: {}", curl_easy_strerror(global)));
    }
    const auto* version = curl_version_info(CURLVERSION_NOW);
    if (version == nullptr || (version->features & CURL_VERSION_SSL) == 0) {
        return std::unexpected("libcurl has no TLS backend");
    }
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return std::unexpected("libcurl could not be set up");
    return std::make_shared<Engine>(multi, std::move(user_agent));
}

Engine::Engine(CURLM* multi, std::string user_agent)
    : loop_(std::make_shared<Loop>(multi, std::move(user_agent))),
      thread_([loop = loop_]() mutable {
          loop->run();
          loop.reset();
      }) {}

Engine::~Engine() {
    loop_->request_stop();
    // A thread cannot wait for itself; its loop, which it co-owns, winds down after the command or
    // callback that dropped the last reference returns.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Engine::submit(std::shared_ptr<Transfer> transfer) {
    loop_->post([transfer = std::move(transfer)](Loop& loop) { loop.add(transfer); });
}

void Engine::abandon(std::shared_ptr<Transfer> transfer) {
    loop_->post([transfer = std::move(transfer)](Loop& loop) {
        loop.stop_transfer(transfer, runtime::cancelled_text);
    });
}

void Engine::resume(std::shared_ptr<Transfer> transfer) {
    loop_->post([transfer = std::move(transfer)](Loop&) {
        {
            std::lock_guard lock(transfer->mutex);
            transfer->resume_requested = false;
            if (!transfer->paused || transfer->easy == nullptr) return;
            transfer->paused = false;
        }
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    });
}

void Loop::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void Loop::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
}

void Loop::run() {
    while (true) {
        std::vector<Command> commands;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands) command(*this);
        if (stopping) break;

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    while (!active_.empty()) {
        auto transfer = active_.begin()->second;
        stop_transfer(transfer, runtime::cancelled_text);
    }
}

void Loop::add(const std::shared_ptr<Transfer>& transfer) {
    {
        std::lock_guard lock(transfer->mutex);
        if (transfer->ended) return;  // abandoned before it started
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        {
            std::lock_guard lock(transfer->mutex);
            transfer->ended = true;
        }
        complete_head(*transfer, std::unexpected("libcurl could not start the request"));
        return;
    }
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT reply is not the server's response head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    for (const std::string& header : transfer->headers) {
        transfer->header_list = curl_slist_append(transfer->header_list, header.c_str());
    }
    if (transfer->header_list != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    }
    active_.emplace(easy, transfer);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        stop_transfer(transfer, "libcurl could not start the request");
    }
}

void Loop::release_handle(Transfer& transfer) {
    if (transfer.easy == nullptr) return;
    curl_multi_remove_handle(multi_, transfer.easy);
    curl_easy_cleanup(transfer.easy);
    curl_slist_free_all(std::exchange(transfer.header_list, nullptr));
    active_.erase(transfer.easy);
    std::lock_guard lock(transfer.mutex);
    transfer.easy = nullptr;
}

void Loop::finish(CURL* easy, CURLcode code) {
    auto found = active_.find(easy);
    if (found == active_.end()) return;
    auto transfer = found->second;
    // A response that is still undecided here (a 3xx that curl did not follow, without a body)
    // is the answer.
    if (code == CURLE_OK && !transfer->judged) {
        if (long status = response_code(easy); status != 0) judge(*transfer, status);
    }
    TransferFailure curl_failure{.code = code, .detail = transfer->error_buffer};
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &curl_failure.os_error);
    long request_size = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
    curl_failure.request_sent = request_size > 0;
    curl_failure.mostly_interim = transfer->interim_bytes > transfer->head_bytes;
    release_handle(*transfer);

    std::shared_ptr<runtime::detail::Completer<HeadResult>> head_waiter;
    runtime::detail::Completer<ChunkResult>::Handler chunk_handler;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(transfer->mutex);
        transfer->ended = true;
        if (transfer->rejected) return;  // the status error has been reported
        if (!transfer->head_done) {
            head_waiter = std::move(transfer->head_waiter);
            if (transfer->stop_reason) {
                failure = transfer->stop_reason;
            } else if (code == CURLE_OK) {
                failure = "server sent no response";
            } else {
                failure = transfer_error_text(curl_failure);
            }
        } else {
            if (transfer->stop_reason) {
                failure = transfer->stop_reason;
            } else if (code != CURLE_OK) {
                curl_failure.phase = Phase::body;
                failure = transfer_error_text(curl_failure);
            }
            if (failure) transfer->failure = failure;
            if (auto waiter = std::exchange(transfer->chunk_waiter, nullptr)) {
                chunk_handler = waiter->take();
            }
        }
    }
    if (head_waiter) head_waiter->complete(std::unexpected(*failure));
    if (chunk_handler) {
        if (failure) {
            chunk_handler(std::unexpected(*failure));
        } else {
            chunk_handler(std::optional<Bytes>());
        }
    }
}

void Loop::stop_transfer(const std::shared_ptr<Transfer>& transfer, const std::string& reason) {
    release_handle(*transfer);
    std::shared_ptr<runtime::detail::Completer<HeadResult>> head_waiter;
    std::shared_ptr<runtime::detail::Completer<ChunkResult>> chunk_waiter;
    {
        std::lock_guard lock(transfer->mutex);
        if (transfer->ended && transfer->failure) return;
        transfer->ended = true;
        if (!transfer->failure) transfer->failure = reason;
        transfer->chunks.clear();
        transfer->buffered = 0;
        head_waiter = std::move(transfer->head_waiter);
        chunk_waiter = std::move(transfer->chunk_waiter);
    }
    if (head_waiter) head_waiter->complete(std::unexpected(reason));
    if (chunk_waiter) chunk_waiter->complete(std::unexpected(reason));
}

}  // namespace platform::http::detail
