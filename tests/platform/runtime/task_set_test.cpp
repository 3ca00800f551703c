#include "platform/runtime/task_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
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

// Tasks behind one permit run one after another. Their results come in the order in which they
// were spawned only when the permits reach them in that order, and a permit goes on only once
// the result of the task that held it is recorded.
TEST(TaskSet, ResultsOfTasksBehindOnePermitComeInTheOrderTheyWereSpawned) {
    auto in_order = block_on([]() -> asio::awaitable<int> {
        int rounds_in_order = 0;
        for (int round = 0; round < 200; ++round) {
            Semaphore semaphore(1);
            TaskSet<int> tasks;
            for (int i = 0; i < 20; ++i) {
                tasks.spawn(semaphore, [](int i) -> asio::awaitable<int> { co_return i; }(i));
            }
            std::vector<int> order;
            while (auto result = co_await tasks.next()) order.push_back(*result ? **result : -1);
            std::vector<int> expected(20);
            std::iota(expected.begin(), expected.end(), 0);
            if (order == expected) ++rounds_in_order;
        }
        co_return rounds_in_order;
    }());
    EXPECT_EQ(in_order, 200);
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
    std::shared_ptr<std::atomic<int>> started, std::shared_ptr<int> /*frame_token*/) {
    // The eighth to start fails, so that every permit has been taken when the set is dropped.
    if ((*started)++ == 7) co_return std::unexpected(std::string("first task failed"));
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
        for (int i = 0; i < 20; ++i) tasks.spawn(semaphore, guarded_work(started, frame_token));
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
    // Eight ran before the failure; the failed one's permit may have reached one waiter before
    // the drop. Nobody else started, although the cancelled tasks gave their permits back.
    EXPECT_GE(started->load(), 8);
    EXPECT_LE(started->load(), 9);
}

// One round of the race below: how many bodies hand their permit straight on before the
// remaining ones start to hold theirs until they are cancelled.
struct PermitRound {
    int brief = 0;
    int permits = 0;
    std::atomic<int> started = 0;
    std::atomic<int> holding = 0;
    std::promise<void> all_held;
};

asio::awaitable<int> take_turn(std::shared_ptr<PermitRound> round,
                               std::shared_ptr<int> /*frame_token*/) {
    const int turn = round->started++;
    auto executor = co_await asio::this_coro::executor;
    if (turn < round->brief) {
        // Hand the permit on after one trip through the pool.
        co_await asio::post(executor, asio::use_awaitable);
        co_return turn;
    }
    if (++round->holding == round->permits) round->all_held.set_value();
    asio::steady_timer until_cancelled(executor, 1h);
    co_await until_cancelled.async_wait(asio::use_awaitable);
    co_return turn;
}

TEST(TaskSet, NoBodyStartsAfterTheDropWhilePermitsAreHandedOn) {
    // The drop comes from this thread once every permit is held by a running body. Cancelling
    // those bodies hands their permits to tasks still queued, racing with the cancellations that
    // the drop sends to those tasks. Since every permit was held by a body that had already
    // recorded its start, any start beyond brief + permits came after the drop.
    for (int permits : {1, 2}) {
        for (int i = 0; i < 300; ++i) {
            auto round = std::make_shared<PermitRound>();
            round->brief = i % 8;
            round->permits = permits;
            auto all_held = round->all_held.get_future();
            auto frames_gone = std::make_shared<std::promise<void>>();
            auto gone = frames_gone->get_future();
            // Each task's frame owns a copy; the last one to go reports it.
            std::shared_ptr<int> frame_token(new int(0), [frames_gone](int* token) {
                delete token;
                frames_gone->set_value();
            });
            Semaphore semaphore(permits);
            std::optional<TaskSet<int>> tasks(std::in_place);
            for (int t = 0; t < round->brief + permits + 16; ++t) {
                tasks->spawn(semaphore, take_turn(round, frame_token));
            }
            frame_token.reset();
            all_held.wait();
            tasks.reset();
            gone.wait();
            ASSERT_EQ(round->started.load(), round->brief + permits)
                << "permits " << permits << ", round " << i;
        }
    }
}

}  // namespace
}  // namespace platform::runtime
