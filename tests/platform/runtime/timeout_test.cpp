/*
 * Checks `timeout` with an operation that waits on a steady timer and records in a shared `Seen`
 * whether its wait ended and whether it ended as aborted. An operation that ends in time gives its
 * value and is not cancelled. One that takes too long gives `nullopt`, and its wait must still be
 * seen ending with `operation_aborted` after `timeout` has returned, polled for up to 30 seconds.
 */
#include "platform/runtime/timeout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

// Shared through a `shared_ptr` and atomic, so the test thread can read both flags while the
// cancelled operation may still be finishing elsewhere.
struct Seen {
    std::atomic<bool> ended = false;
    std::atomic<bool> cancelled = false;
};

asio::awaitable<int> wait_then_give(std::chrono::milliseconds delay, int value,
                                    std::shared_ptr<Seen> seen) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    asio::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    // `redirect_error` makes an aborted wait resume normally with the error code instead of
    // throwing, so both flags get recorded.
    seen->cancelled = error == asio::error::operation_aborted;
    seen->ended = true;
    co_return value;
}

TEST(Timeout, GivesTheResultOfAnOperationThatEndsInTime) {
    auto seen = std::make_shared<Seen>();
    auto value = block_on(timeout(30s, wait_then_give(1ms, 5, seen)));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(seen->cancelled);
}

TEST(Timeout, CancelsAnOperationThatTakesTooLong) {
    auto seen = std::make_shared<Seen>();
    auto value = block_on(timeout(20ms, wait_then_give(1h, 5, seen)));
    EXPECT_EQ(value, std::nullopt);
    for (int i = 0; i < 3000 && !seen->ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(seen->cancelled);
}

}  // namespace
}  // namespace platform::runtime
