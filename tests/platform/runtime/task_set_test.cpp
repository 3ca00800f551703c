#include "platform/runtime/task_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/semaphore.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

// Finishes when the test says so.
asio::awaitable<int> finish_when(std::shared_future<void> go, int value) {
    auto wait_for_go = [go] { go.wait(); };
    co_await spawn_blocking(std::move(wait_for_go));
    co_return value;
}

TEST(TaskSet, GivesResultsInTheOrderTasksFinish) {
    std::vector<std::promise<void>> go(3);
    auto order = block_on([&]() -> asio::awaitable<std::vector<int>> {
        TaskSet<int> tasks;
        for (int i = 0; i < 3; ++i) tasks.spawn(finish_when(go[i].get_future().share(), i));
        std::vector<int> order;
        for (int i : {2, 0, 1}) {
            go[i].set_value();
            auto result = co_await tasks.next();
            order.push_back(result && *result ? **result : -1);
        }
        auto end = co_await tasks.next();
        if (!end.has_value()) order.push_back(99);
        co_return order;
    }());
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1, 99}));
}

TEST(TaskSet, EmptySetGivesNothing) {
    bool empty = block_on([]() -> asio::awaitable<bool> {
        TaskSet<int> tasks;
        co_return !(co_await tasks.next()).has_value();
    }());
    EXPECT_TRUE(empty);
}

TEST(TaskSet, ThrowingTaskGivesAnErrorText) {
    auto result = block_on([]() -> asio::awaitable<std::optional<std::expected<int, std::string>>> {
        TaskSet<int> tasks;
        tasks.spawn([]() -> asio::awaitable<int> {
            throw std::runtime_error("disk on fire");
            co_return 1;
        }());
        co_return co_await tasks.next();
    }());
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "task failed: disk on fire");
}

asio::awaitable<std::expected<int, std::string>> guarded_work(
    Semaphore semaphore, std::shared_ptr<std::atomic<int>> started,
    std::shared_ptr<int> /*frame_token*/) {
    auto permit = co_await semaphore.acquire();
    if (!permit) co_return std::unexpected(permit.error());
    if ((*started)++ == 0) co_return std::unexpected(std::string("first task failed"));
    // The others work until they are cancelled.
    asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
    co_await forever.async_wait(asio::use_awaitable);
    co_return 0;
}

TEST(TaskSet, DroppingTheSetStopsWaitingTasksFromStarting) {
    auto started = std::make_shared<std::atomic<int>>(0);
    // Each task's frame owns a copy; it expires once every frame is gone.
    auto frame_token = std::make_shared<int>(0);
    std::weak_ptr<int> frames_alive = frame_token;
    auto first = block_on([&]() -> asio::awaitable<std::string> {
        Semaphore semaphore(8);
        TaskSet<std::expected<int, std::string>> tasks;
        for (int i = 0; i < 20; ++i) tasks.spawn(guarded_work(semaphore, started, frame_token));
        while (auto result = co_await tasks.next()) {
            if (!*result) co_return result->error();
            if (!**result) co_return (*result)->error();
        }
        co_return "no error";
    }());
    EXPECT_EQ(first, "first task failed");
    frame_token.reset();

    // Every task ends (the running ones are cancelled) and leaves no frame behind.
    for (int i = 0; i < 3000 && !frames_alive.expired(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(frames_alive.expired());
    // Eight ran from the start; the failed one's permit may have reached one waiter before the
    // drop. Nobody else started, although the cancelled tasks gave their permits back.
    EXPECT_GE(started->load(), 8);
    EXPECT_LE(started->load(), 9);
}

}  // namespace
}  // namespace platform::runtime
