#pragma once

// The shared HTTP client. A Client is a cheap handle: all copies share one connection pool, DNS
// cache and TLS session cache and may be used from any thread at once. Requests are GET only,
// follow up to 10 redirects, speak http and https only (also after a redirect), and carry no
// time-out of their own.
//
// get() completes with the final response head once its status has been checked; the body is
// then read through the Response, chunk by chunk as it arrives. Destroying a Response, or
// cancelling the coroutine that awaits one of these operations, abandons the transfer.

#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.hpp"

namespace platform::http {

namespace detail {
class Engine;
struct Transfer;
}  // namespace detail

class Response {
  public:
    Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer);
    Response(Response&&) noexcept = default;
    Response& operator=(Response&&) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    // The next piece of the body as it arrived; nullopt at its end.
    asio::awaitable<std::expected<std::optional<Bytes>, std::string>> next_chunk();

    // Hands each chunk to `sink` as it arrives; a sink that returns false ends the read
    // successfully and abandons the rest of the transfer.
    asio::awaitable<std::expected<void, std::string>> read(std::function<bool(ByteView)> sink);

    // The status of the final response, and the body length it announced, if any.
    long status() const;
    std::optional<std::uint64_t> content_length() const;

    // An empty buffer with room for the whole body: the length it announced, when the request
    // has a bound and that length is within it. The bytes of such a body then fill it without
    // it ever growing, and so without a second, larger copy while it moves. A request without a
    // bound gets no room up front, as an announced length alone is no reason to take memory.
    Bytes body_buffer() const;

    // The whole body, in body_buffer(); an empty body gives an empty buffer.
    asio::awaitable<std::expected<Bytes, std::string>> read_all();

  private:
    void abandon();

    std::shared_ptr<detail::Engine> engine_;
    std::shared_ptr<detail::Transfer> transfer_;
};

// What one request carries beyond the defaults.
struct RequestOptions {
    // Extra header lines, each "Name: value"; one of a name curl would send replaces it.
    std::vector<std::string> headers;
    // Hands over a response with a status from 400 to 599 like any other, for the caller to
    // read through Response::status(), instead of failing.
    bool read_any_status = false;
    // The most body bytes the caller will take. A body announced larger fails before any of it
    // is read, one that grows larger fails as soon as it does; either way the transfer stops and
    // reading the body fails with "response larger than <bound>". The bodies of redirects, which
    // are read before they are followed, count toward the bound too; one that passes it fails
    // get() with the same text. None: no bound, for a body that goes somewhere other than memory;
    // a redirect's body that passes 64 KiB then fails get() with "redirect body larger than
    // 64 KiB", so that one which never ends does not hold the request for ever.
    std::optional<std::uint64_t> body_limit;
};

class Client {
  public:
    // Fails when libcurl cannot speak TLS or cannot be set up.
    static std::expected<Client, std::string> create(std::string user_agent);

    // Completes once the final response head has arrived. A status from 400 to 599 fails with
    // "HTTP status <code> <reason>".
    asio::awaitable<std::expected<Response, std::string>> get(std::string url) const;
    asio::awaitable<std::expected<Response, std::string>> get(std::string url,
                                                              RequestOptions options) const;

  private:
    explicit Client(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}

    std::shared_ptr<detail::Engine> engine_;
};

}  // namespace platform::http
