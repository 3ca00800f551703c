#include "platform/http/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/http_server.hpp"

namespace platform::http::detail {
namespace {

using namespace std::chrono_literals;

// A transfer whose head completion runs `on_head` on the engine thread.
std::shared_ptr<Transfer> transfer_to(std::string url,
                                      runtime::detail::Completer<HeadResult>::Handler on_head) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = std::move(url);
    transfer->head_waiter = std::make_shared<runtime::detail::Completer<HeadResult>>();
    transfer->head_waiter->set_handler(std::move(on_head));
    return transfer;
}

struct HeadSeen {
    HeadResult result;
    std::thread::id thread;
};

// A completion on the engine thread may release the last reference to the engine (the last
// Client and Response): the engine must not wait for its own thread, and must still wind down.
TEST(EngineTest, LastReferenceDroppedOnTheEngineThreadStillShutsItDown) {
    std::promise<void> answer_gate;
    auto answer_opened = answer_gate.get_future().share();
    test_support::HttpServer server;
    server.get("/answer", [answer_opened](const auto&, auto& res) {
        answer_opened.wait();
        res.set_content("answer", "text/plain");
    });
    server.get("/stalled", [&server](const auto&, auto& res) {
        server.wait_released();
        res.set_content("too late", "text/plain");
    });
    server.start();

    auto engine = Engine::start("AmbrelTest/1.0");
    ASSERT_TRUE(engine.has_value()) << engine.error();

    std::promise<HeadSeen> stalled_seen;
    auto stalled_head = stalled_seen.get_future();
    auto stalled = transfer_to(server.url("/stalled"), [&stalled_seen](HeadResult result) {
        stalled_seen.set_value({std::move(result), std::this_thread::get_id()});
    });
    std::promise<HeadSeen> answer_seen;
    auto answer_head = answer_seen.get_future();
    auto answer = transfer_to(
        server.url("/answer"), [keep = *engine, &answer_seen](HeadResult result) mutable {
            keep.reset();  // the last reference
            answer_seen.set_value({std::move(result), std::this_thread::get_id()});
        });

    (*engine)->submit(stalled);
    (*engine)->submit(answer);
    ASSERT_TRUE(server.wait_for_requests(2));
    engine->reset();  // from here on only the completion holds the engine
    answer_gate.set_value();

    ASSERT_EQ(answer_head.wait_for(30s), std::future_status::ready);
    auto seen = answer_head.get();
    EXPECT_TRUE(seen.result.has_value());
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    // The engine winds down and cancels what is still in flight.
    ASSERT_EQ(stalled_head.wait_for(30s), std::future_status::ready);
    auto cancelled = stalled_head.get();
    ASSERT_FALSE(cancelled.result.has_value());
    EXPECT_EQ(cancelled.result.error(), runtime::cancelled_text);
    EXPECT_EQ(cancelled.thread, seen.thread);
}

}  // namespace
}  // namespace platform::http::detail
