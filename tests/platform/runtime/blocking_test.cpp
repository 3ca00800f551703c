/*
 * Tests spawn_blocking through block_on. It must give back a job's return value, turn a thrown
 * exception into the error "background task failed", and run its jobs away from the workers, so
 * that more blocked jobs than there are threads do not delay other coroutines.
 */
#include "platform/runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/timeout.hpp"

namespace platform::runtime {
namespace {

using namespace std::chrono_literals;

TEST(SpawnBlocking, GivesTheJobsResult) {
    auto result = block_on([]() -> asio::awaitable<std::expected<std::string, std::string>> {
        co_return co_await spawn_blocking([] { return std::string("done"); });
    }());
    EXPECT_EQ(result, "done");
}

TEST(SpawnBlocking, ThrowingJobGivesBackgroundTaskFailed) {
    auto result = block_on([]() -> asio::awaitable<std::expected<void, std::string>> {
        // The job returns void, so the awaited result is expected<void, string>.
        co_return co_await spawn_blocking([] { throw std::runtime_error("no"); });
    }());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "background task failed");
}

TEST(SpawnBlocking, JobsDoNotHoldUpTheWorkers) {
    // More sleeping jobs than there are worker threads, all at once: if they ran on the workers,
    // the quick check afterwards would have to wait for them.
    std::promise<void> release;
    // A shared_future lets every sleeper hold its own copy, and a single set_value releases them
    // all.
    auto released = release.get_future().share();
    // Sized from hardware_concurrency, which may return 0, with 2 as the floor.
    int workers = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::future<std::expected<void, std::string>>> sleepers;
    for (int i = 0; i < workers + 2; ++i) {
        sleepers.push_back(std::async(std::launch::async, [released] {
            return block_on([](std::shared_future<void> r)
                                -> asio::awaitable<std::expected<void, std::string>> {
                auto sleep = [r] { r.wait(); };
                co_return co_await spawn_blocking(std::move(sleep));
            }(released));
        }));
    }
    // This would give an empty optional after 30 seconds. It must finish while every sleeper is
    // still blocked, since the release comes only afterwards.
    auto quick = block_on([]() -> asio::awaitable<std::optional<int>> {
        co_return co_await timeout(30s, []() -> asio::awaitable<int> { co_return 7; }());
    }());
    release.set_value();
    EXPECT_EQ(quick, 7);
    // After the release each sleeper's job returns, and each must report success.
    for (auto& sleeper : sleepers) EXPECT_TRUE(sleeper.get().has_value());
}

}  // namespace
}  // namespace platform::runtime
