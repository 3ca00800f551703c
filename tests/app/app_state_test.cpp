/*
 * Checks two things of the application state. The HTTP client it holds sends the same User-Agent
 * from the original and from a copy, and both share one connection pool. Its pack slot loads empty
 * until a store, after which each store replaces the whole value.
 */
#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include "pack/fetch.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/http_server.hpp"

namespace {

TEST(AppState, SharedClientSendsTheUserAgentFromEveryCopy) {
    test_support::HttpServer server;
    server.get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    server.start();
    auto client = app::make_client();
    ASSERT_TRUE(client) << client.error();
    app::AppState state{*client, {}};
    platform::http::Client copy = state.client;
    // The state's client and its copy each fetch the same path through block_on, with a kibibyte
    // body limit.
    for (const auto& c : {state.client, copy}) {
        auto body =
            platform::runtime::block_on(pack::fetch_bytes(c, server.url("/x"), platform::kibibyte));
        ASSERT_TRUE(body) << body.error();
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.headers.find("User-Agent")->second, "AmbrelLauncher/0.1.0");
    }
    // One pool: the second request reuses the first one's connection.
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

TEST(AppState, PackSlotIsEmptyUntilStoredAndThenReplacedWhole) {
    auto client = app::make_client();
    ASSERT_TRUE(client);
    app::AppState state{*client, {}};
    EXPECT_EQ(state.pack.load(), std::nullopt);
    state.pack.store(pack::PackMeta{"A", "1", "1.21.1", "21.1.1"});
    // This is stored over the first value with one field empty, showing that nothing of the first
    // survives.
    state.pack.store(pack::PackMeta{"B", "", "1.21.1", "21.1.2"});
    EXPECT_EQ(state.pack.load(), (pack::PackMeta{"B", "", "1.21.1", "21.1.2"}));
}

}  // namespace
