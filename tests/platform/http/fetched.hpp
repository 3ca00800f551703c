#pragma once

// Requests a URL and reads its whole body, keeping apart the errors of the two phases.

#include <asio.hpp>

#include <string>
#include <utility>

#include "platform/http/client.hpp"

namespace http_test {

struct Fetched {
    std::string request_error;
    long status = 0;
    std::string body_error;
    std::string body;
};

inline asio::awaitable<Fetched> fetch(platform::http::Client client, std::string url,
                                      platform::http::RequestOptions options = {}) {
    Fetched fetched;
    auto response = co_await client.get(std::move(url), std::move(options));
    if (!response) {
        fetched.request_error = response.error();
        co_return fetched;
    }
    fetched.status = response->status();
    auto body = co_await response->read_all();
    if (!body) {
        fetched.body_error = body.error();
    } else {
        fetched.body = std::string(platform::as_text(*body));
    }
    co_return fetched;
}

}  // namespace http_test
