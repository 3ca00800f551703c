/*
 * Client and Response run an HTTP GET over a shared engine. get() packs the URL and options into a
 * shared Transfer, parks the coroutine until the engine thread reports the response head, and then
 * returns a Response that co-owns the engine and the transfer. Response reads the body by taking
 * chunks the engine queued under the transfer's mutex, or by leaving a waiter that the engine
 * completes later. Cancelling a wait, destroying a Response or assigning over it asks the engine
 * to abandon the transfer, unless the transfer has already ended.
 */
#include "platform/http/client.hpp"

#include <utility>

#include "platform/http/engine.hpp"
#include "platform/runtime/completion.hpp"

namespace platform::http {

using detail::ChunkResult;
using detail::HeadResult;
using runtime::detail::Completer;
using runtime::detail::suspend;

std::expected<Client, std::string> Client::create(std::string user_agent) {
    auto engine = detail::Engine::start(std::move(user_agent));
    if (!engine) return std::unexpected(engine.error());
    return Client(std::move(*engine));
}

asio::awaitable<std::expected<Response, std::string>> Client::get(std::string url) const {
    // Named first: g++ 12 destroys a temporary argument of a co_await expression twice.
    RequestOptions defaults;
    co_return co_await get(std::move(url), std::move(defaults));
}

asio::awaitable<std::expected<Response, std::string>> Client::get(std::string url,
                                                                  RequestOptions options) const {
    // This copy lives in the coroutine frame, so the engine stays alive while the coroutine is
    // suspended, even if the Client is gone.
    auto engine = engine_;
    auto transfer = std::make_shared<detail::Transfer>();
    transfer->url = std::move(url);
    transfer->headers = std::move(options.headers);
    transfer->read_any_status = options.read_any_status;
    transfer->body_limit = options.body_limit;
    // Owns the transfer from here on: if this coroutine is dropped, the transfer is abandoned.
    Response response(engine, transfer);
    // The lambda stores the waiter under the mutex before submit, so the engine thread always
    // finds a waiter when it completes the head.
    auto head = co_await suspend<HeadResult>([&](std::shared_ptr<Completer<HeadResult>> waiter) {
        waiter->set_cancel_hook(
            [weak_engine = std::weak_ptr(engine), weak = std::weak_ptr(transfer)] {
                auto engine = weak_engine.lock();
                auto transfer = weak.lock();
                if (engine && transfer) engine->abandon(transfer);
            });
        {
            std::lock_guard lock(transfer->mutex);
            transfer->head_waiter = std::move(waiter);
        }
        engine->submit(transfer);
    });
    // On this path the Response is destroyed, and it posts an abandon only if the transfer has not
    // yet ended.
    if (!head) co_return std::unexpected(head.error());
    co_return std::move(response);
}

Response::Response(std::shared_ptr<detail::Engine> engine,
                   std::shared_ptr<detail::Transfer> transfer)
    : engine_(std::move(engine)), transfer_(std::move(transfer)) {}

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        abandon();
        engine_ = std::move(other.engine_);
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

Response::~Response() {
    abandon();
}

void Response::abandon() {
    // A moved-from Response has no transfer, and an ended one has already released its handle, so
    // neither needs an abandon posted.
    if (!transfer_) return;
    {
        std::lock_guard lock(transfer_->mutex);
        if (transfer_->ended) return;
    }
    engine_->abandon(transfer_);
}

long Response::status() const {
    if (!transfer_) return 0;
    std::lock_guard lock(transfer_->mutex);
    return transfer_->status;
}

std::optional<std::uint64_t> Response::content_length() const {
    if (!transfer_) return std::nullopt;
    std::lock_guard lock(transfer_->mutex);
    return transfer_->content_length;
}

asio::awaitable<ChunkResult> Response::next_chunk() {
    auto engine = engine_;
    auto transfer = transfer_;
    if (!transfer) co_return std::unexpected("the response has been moved away");
    co_return co_await suspend<ChunkResult>([&](std::shared_ptr<Completer<ChunkResult>> waiter) {
        std::optional<ChunkResult> ready;
        bool resume = false;
        {
            std::lock_guard lock(transfer->mutex);
            if (!transfer->chunks.empty()) {
                Bytes chunk = std::move(transfer->chunks.front());
                transfer->chunks.pop_front();
                transfer->buffered -= chunk.size();
                // A paused transfer is resumed once reading brings the buffer below buffer_limit;
                // resume_requested keeps later chunks from posting further resumes until the
                // engine clears it.
                if (transfer->paused && !transfer->resume_requested &&
                    transfer->buffered < detail::buffer_limit) {
                    transfer->resume_requested = true;
                    resume = true;
                }
                ready.emplace(std::optional<Bytes>(std::move(chunk)));
            } else if (transfer->failure) {
                ready.emplace(std::unexpected(*transfer->failure));
            } else if (transfer->ended) {
                ready.emplace(std::optional<Bytes>());
            } else {
                waiter->set_cancel_hook(
                    [weak_engine = std::weak_ptr(engine), weak = std::weak_ptr(transfer)] {
                        auto engine = weak_engine.lock();
                        auto transfer = weak.lock();
                        if (engine && transfer) engine->abandon(transfer);
                    });
                transfer->chunk_waiter = std::move(waiter);
            }
        }
        // Both calls run outside the lock, and the waiter is completed only when there was a
        // result to give; otherwise the engine completes it later.
        if (resume) engine->resume(transfer);
        if (ready) waiter->complete(std::move(*ready));
    });
}

asio::awaitable<std::expected<void, std::string>> Response::read(
    std::function<bool(ByteView)> sink) {
    while (true) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return std::unexpected(chunk.error());
        if (!*chunk) co_return std::expected<void, std::string>();
        // Returning false from the sink stops the transfer early, and the read still counts as a
        // success.
        if (!sink(**chunk)) {
            abandon();
            co_return std::expected<void, std::string>();
        }
    }
}

Bytes Response::body_buffer() const {
    Bytes buffer;
    if (!transfer_) return buffer;
    const std::optional<std::uint64_t> length = content_length();
    // A length past the bound fails the read before any of the body arrives. One within it is
    // what arrives: the client asks for no content encoding, and curl announces no length for a
    // body whose transfer encoding it decodes. Should more arrive all the same, the buffer grows.
    const std::optional<std::uint64_t>& bound = transfer_->body_limit;
    // For example, an announced length of 1000 with a bound of 4096 reserves 1000 bytes; a length
    // of 5000, or a request with no bound, reserves nothing.
    if (length && bound && *length <= *bound) buffer.reserve(static_cast<std::size_t>(*length));
    return buffer;
}

asio::awaitable<std::expected<Bytes, std::string>> Response::read_all() {
    Bytes body = body_buffer();
    while (true) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return std::unexpected(chunk.error());
        if (!*chunk) co_return body;
        body.insert(body.end(), (*chunk)->begin(), (*chunk)->end());
    }
}

}  // namespace platform::http
