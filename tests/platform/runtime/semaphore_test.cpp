#include "platform/runtime/semaphore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task_set.hpp"
#include "platform/runtime/timeout.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> hold_permit(Semaphore semaphore, std::atomic<int>& in_flight,
                                 std::atomic<int>& most) {
    auto permit = co_await semaphore.acquire();
    if (!permit) co_return -1;
    int now = ++in_flight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    --in_flight;
    co_return 0;
}

TEST(Semaphore, BoundsHowManyHoldAPermitAtOnce) {
    Semaphore semaphore(3);
    std::atomic<int> in_flight = 0;
    std::atomic<int> most = 0;
    int finished = block_on([&]() -> asio::awaitable<int> {
        TaskSet<int> tasks;
        for (int i = 0; i < 12; ++i) tasks.spawn(hold_permit(semaphore, in_flight, most));
        int count = 0;
        while (auto result = co_await tasks.next()) {
            if (*result == 0) ++count;
        }
        co_return count;
    }());
    EXPECT_EQ(finished, 12);
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);
}

asio::awaitable<void> take_in_turn(Semaphore semaphore, int id, std::vector<int>& order) {
    auto permit = co_await semaphore.acquire();
    if (permit) order.push_back(id);
}

TEST(Semaphore, GrantsPermitsInTheOrderTheyWereAskedFor) {
    auto order = block_on([]() -> asio::awaitable<std::vector<int>> {
        Semaphore semaphore(1);
        std::vector<int> order;
        auto executor = co_await asio::this_coro::executor;
        {
            auto held = co_await semaphore.acquire();
            EXPECT_TRUE(held.has_value());
            // Spawned on our own strand, each waiter runs until it queues for the permit.
            for (int id = 0; id < 5; ++id) {
                asio::co_spawn(executor, take_in_turn(semaphore, id, order), asio::detached);
            }
        }
        // Queued behind every waiter, so we get the permit only after all of them had it.
        auto last = co_await semaphore.acquire();
        EXPECT_TRUE(last.has_value());
        co_return order;
    }());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Semaphore, CancelledWaiterLeavesTheCountIntact) {
    bool acquired = block_on([]() -> asio::awaitable<bool> {
        Semaphore semaphore(1);
        {
            auto held = co_await semaphore.acquire();
            TaskSet<int> waiters;
            for (int i = 0; i < 3; ++i) {
                waiters.spawn([](Semaphore s) -> asio::awaitable<int> {
                    auto permit = co_await s.acquire();
                    co_return permit ? 1 : 0;
                }(semaphore));
            }
            asio::steady_timer settle(co_await asio::this_coro::executor, 50ms);
            co_await settle.async_wait(asio::use_awaitable);
        }  // the waiters are dropped while queued, then our permit goes back
        // Exactly one permit must be free again: the first acquire succeeds at once...
        auto first = co_await timeout(30s, semaphore.acquire());
        // ...and a second one must wait.
        auto second = co_await timeout(100ms, semaphore.acquire());
        co_return first && first->has_value() && !second.has_value();
    }());
    EXPECT_TRUE(acquired);
}

}  // namespace
}  // namespace platform::runtime
