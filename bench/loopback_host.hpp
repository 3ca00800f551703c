#pragma once

// The start shared by the benchmarks that download from a host on loopback.

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "platform/http/client.hpp"
#include "support/http_server.hpp"

namespace bench {

// Starts `server` and makes the client that reads from it; nothing when the client cannot be
// made, which is said on standard error.
inline std::optional<platform::http::Client> start_and_connect(test_support::HttpServer& server) {
    // Without it the host's Nagle algorithm waits on the client's delayed ACK between the response
    // head and the body, which would measure the kernel rather than the download.
    server.raw().set_tcp_nodelay(true);
    server.start();
    auto client = platform::http::Client::create("AmbrelLauncher/0.1.0");
    if (!client) {
        fmt::print(stderr, "{}\n", client.error());
        return std::nullopt;
    }
    return std::move(*client);
}

}  // namespace bench
