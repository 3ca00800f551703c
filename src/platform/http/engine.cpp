#include "platform/http/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/http/error_text.hpp"

namespace platform::http::detail {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// "HTTP/1.1 200 OK", "HTTP/2 200"
long parse_status(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    auto rest = trim(line.substr(space + 1));
    long status = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), status);
    return status;
}

void complete_head(Transfer& transfer, HeadResult result) {
    std::shared_ptr<runtime::detail::Completer<HeadResult>> waiter;
    {
        std::lock_guard lock(transfer.mutex);
        if (result) transfer.head_done = true;
        waiter = std::move(transfer.head_waiter);
    }
    if (waiter) waiter->complete(std::move(result));
}

// The end of a response head. Interim (1xx) responses and redirects that curl follows are not the
// response the caller asked for; the first other head is, and its status decides.
std::size_t on_head_end(Transfer& transfer, std::size_t length) {
    if (transfer.head_seen) return length;  // the end of trailers
    long status = transfer.status;
    if (status >= 100 && status < 200) return length;
    // libcurl follows any 3xx that names a Location, 304 included.
    if (status >= 300 && status < 400 && transfer.has_location) return length;
    transfer.head_seen = true;
    if (status >= 400 && status <= 599) {
        transfer.rejected = true;
        complete_head(transfer, std::unexpected(status_error_text(status)));
        return 0;  // stops the transfer: the error body is of no use
    }
    complete_head(transfer, {});
    return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.status = parse_status(line);
        transfer.has_location = false;
    } else if (trim(line).empty()) {
        return on_head_end(transfer, length);
    } else if (starts_with_ignoring_case(line, "location:")) {
        transfer.has_location = !trim(line.substr(9)).empty();
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    runtime::detail::Completer<ChunkResult>::Handler handler;
    {
        std::lock_guard lock(transfer.mutex);
        if (transfer.buffered >= buffer_limit) {
            // curl hands the same bytes again once the transfer is resumed.
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (auto waiter = std::exchange(transfer.chunk_waiter, nullptr)) handler = waiter->take();
        if (!handler) {
            transfer.chunks.emplace_back(data, data + length);
            transfer.buffered += length;
            return length;
        }
    }
    handler(std::optional<Bytes>(Bytes(data, data + length)));
    return length;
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
    : multi_(multi), user_agent_(std::move(user_agent)), thread_([this] { run(); }) {}

Engine::~Engine() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    while (!active_.empty()) {
        auto transfer = active_.begin()->second;
        stop_transfer(transfer, runtime::cancelled_text);
    }
    curl_multi_cleanup(multi_);
}

void Engine::post(std::move_only_function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void Engine::submit(std::shared_ptr<Transfer> transfer) {
    post([this, transfer = std::move(transfer)] { add(transfer); });
}

void Engine::abandon(std::shared_ptr<Transfer> transfer) {
    post([this, transfer = std::move(transfer)] {
        stop_transfer(transfer, runtime::cancelled_text);
    });
}

void Engine::resume(std::shared_ptr<Transfer> transfer) {
    post([transfer = std::move(transfer)] {
        {
            std::lock_guard lock(transfer->mutex);
            transfer->resume_requested = false;
            if (!transfer->paused || transfer->easy == nullptr) return;
            transfer->paused = false;
        }
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    });
}

void Engine::run() {
    while (true) {
        std::vector<std::move_only_function<void()>> commands;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands) command();
        if (stopping) return;

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

void Engine::add(const std::shared_ptr<Transfer>& transfer) {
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
    active_.emplace(easy, transfer);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        stop_transfer(transfer, "libcurl could not start the request");
    }
}

void Engine::release_handle(Transfer& transfer) {
    if (transfer.easy == nullptr) return;
    curl_multi_remove_handle(multi_, transfer.easy);
    curl_easy_cleanup(transfer.easy);
    active_.erase(transfer.easy);
    std::lock_guard lock(transfer.mutex);
    transfer.easy = nullptr;
}

void Engine::finish(CURL* easy, CURLcode code) {
    auto found = active_.find(easy);
    if (found == active_.end()) return;
    auto transfer = found->second;
    long os_error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
    std::string detail = transfer->error_buffer;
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
            failure = code == CURLE_OK
                          ? std::string("server sent no response")
                          : transfer_error_text(code, os_error, detail, Phase::request);
        } else {
            if (code != CURLE_OK) {
                failure = transfer_error_text(code, os_error, detail, Phase::body);
                transfer->failure = failure;
            }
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

void Engine::stop_transfer(const std::shared_ptr<Transfer>& transfer, const std::string& reason) {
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
