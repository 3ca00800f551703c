#pragma once

// A status query and a download under way while a test has the launcher start its programs, as
// when the page polls the game server during a preparation. The game server accepts the query's
// connection and answers nothing, and the download's body stops after its first bytes; both go
// on until finish() lets them end.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/client.hpp"
#include "status/status.hpp"
#include "support/async.hpp"
#include "support/http_server.hpp"
#include "support/loopback_listener.hpp"

namespace app_test {

class QueryAndDownloadInFlight {
  public:
    explicit QueryAndDownloadInFlight(const platform::http::Client& client)
        : game_server_(test_support::listen_on_loopback(1)),
          // A bound far beyond the test's length: only finish() ends the query.
          query_(status::query_within("127.0.0.1", game_server_.port, std::chrono::minutes(10))) {
        pollfd incoming{game_server_.socket, POLLIN, 0};
        if (::poll(&incoming, 1, 30'000) == 1) {
            game_connection_ = ::accept(game_server_.socket, nullptr, nullptr);
        }
        files_.get("/mod.jar", [this](const auto&, auto& response) {
            test_support::send_rest_when_released(files_, response, "first", " then the rest");
        });
        // The client outlives this server: a connection kept alive in its pool would hold up the
        // server's stop.
        files_.raw().set_keep_alive_max_count(1);
        files_.start();
        download_.emplace(download(client, files_.url("/mod.jar")));
        download_started_ = files_.wait_for_requests(1);
    }

    ~QueryAndDownloadInFlight() {
        files_.release();
        if (game_connection_ >= 0) ::close(game_connection_);
        ::close(game_server_.socket);
    }

    QueryAndDownloadInFlight(const QueryAndDownloadInFlight&) = delete;
    QueryAndDownloadInFlight& operator=(const QueryAndDownloadInFlight&) = delete;

    // Lets both end. Success when both were still under way until then, the query then ending
    // offline and the download with its whole body.
    ::testing::AssertionResult finish() {
        if (game_connection_ < 0) {
            return ::testing::AssertionFailure() << "the status query never reached the server";
        }
        if (!download_started_) {
            return ::testing::AssertionFailure() << "the download never reached the server";
        }
        const bool query_was_running = !query_.finished_within(std::chrono::seconds(0));
        const bool download_was_running = !download_->finished_within(std::chrono::seconds(0));
        ::close(game_connection_);
        game_connection_ = -1;
        files_.release();
        const status::ServerStatus answered = query_.get();
        const std::string body = download_->get();
        if (!query_was_running || !download_was_running) {
            return ::testing::AssertionFailure()
                   << "ended early: the query " << (query_was_running ? "no" : "yes")
                   << ", the download " << (download_was_running ? "no" : "yes");
        }
        if (answered != status::ServerStatus{}) {
            return ::testing::AssertionFailure() << "the query was answered online";
        }
        if (body != "first then the rest") {
            return ::testing::AssertionFailure() << "the download ended with: " << body;
        }
        return ::testing::AssertionSuccess();
    }

  private:
    static asio::awaitable<std::string> download(platform::http::Client client, std::string url) {
        auto response = co_await client.get(std::move(url));
        if (!response) co_return response.error();
        auto body = co_await response->read_all();
        if (!body) co_return body.error();
        co_return std::string(platform::as_text(*body));
    }

    test_support::LoopbackListener game_server_;
    test_support::Cancellable<status::ServerStatus> query_;
    int game_connection_ = -1;
    test_support::HttpServer files_;
    std::optional<test_support::Cancellable<std::string>> download_;
    bool download_started_ = false;
};

}  // namespace app_test
