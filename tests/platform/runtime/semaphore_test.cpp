#include "platform/runtime/semaphore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

asio::awaitable<void> wait_in_place(Place place, int id, std::vector<int>& order) {
    auto permit = co_await place.wait();
    if (permit) order.push_back(id);
}

// Runs `ask` on our own strand while the only permit is held, then gives it back: the order in
// which the waiters that `ask` started got the permit.
template <class Ask>
std::vector<int> order_of_grants(Ask ask) {
    return block_on([ask]() -> asio::awaitable<std::vector<int>> {
        Semaphore semaphore(1);
        std::vector<int> order;
        auto executor = co_await asio::this_coro::executor;
        {
            auto held = co_await semaphore.acquire();
            EXPECT_TRUE(held.has_value());
            ask(semaphore, executor, order);
        }
        // Queued behind every waiter, so we get the permit only after all of them had it.
        auto last = co_await semaphore.acquire();
        EXPECT_TRUE(last.has_value());
        co_return order;
    }());
}

TEST(Semaphore, GrantsPermitsInTheOrderTheyWereAskedFor) {
    auto order = order_of_grants([](Semaphore semaphore, auto executor, std::vector<int>& order) {
        // Spawned on our own strand, each waiter runs until it queues for the permit.
        for (int id = 0; id < 5; ++id) {
            asio::co_spawn(executor, take_in_turn(semaphore, id, order), asio::detached);
        }
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Semaphore, PermitsReachPlacesInTheOrderTheyWereTaken) {
    auto order = order_of_grants([](Semaphore semaphore, auto executor, std::vector<int>& order) {
        std::vector<Place> places;
        for (int id = 0; id < 5; ++id) places.push_back(semaphore.queue());
        // Waited on in the opposite order to the one they were taken in.
        for (int id = 4; id >= 0; --id) {
            asio::co_spawn(executor, wait_in_place(std::move(places[id]), id, order),
                           asio::detached);
        }
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A permit can reach a place before anyone waits on it; a place given up must pass it on, or
// hand it back, and a place never reached must not take one later.
TEST(Semaphore, PlacesGivenUpLeaveTheCountIntact) {
    bool intact = block_on([]() -> asio::awaitable<bool> {
        Semaphore semaphore(1);
        auto granted = co_await semaphore.acquire();
        if (!granted) co_return false;
        std::optional<Permit> held(std::move(*granted));
        Place reached = semaphore.queue();
        Place next = semaphore.queue();
        Place never_reached = semaphore.queue();
        held.reset();                            // reaches `reached`, which nobody waits on yet
        { Place dropped = std::move(reached); }  // passes it on to `next`
        auto second = co_await timeout(30s, next.wait());
        if (!second || !second->has_value()) co_return false;
        { Place dropped = std::move(never_reached); }
        { Permit dropped = std::move(**second); }  // nobody queued any more: the permit is free
        auto first = co_await timeout(30s, semaphore.acquire());
        auto extra = co_await timeout(100ms, semaphore.acquire());
        co_return first && first->has_value() && !extra.has_value();
    }());
    EXPECT_TRUE(intact);
}

// The only permit of the semaphore is free: it is granted at once, and a second one is not.
asio::awaitable<bool> only_permit_is_free(Semaphore semaphore) {
    auto first = co_await timeout(30s, semaphore.acquire());
    auto extra = co_await timeout(100ms, semaphore.acquire());
    co_return first && first->has_value() && !extra.has_value();
}

// Takes a place while the only permit is held and waits on it until the time runs out; the place
// is dropped on return, while its cancelled wait has yet to end. `release` gives the permit back
// after the time-out, before the place is dropped: it passes the place by.
asio::awaitable<bool> time_out_in_place(Semaphore semaphore, std::optional<Permit>& held,
                                        bool release) {
    Place place = semaphore.queue();
    auto waited = co_await timeout(1ms, place.wait());
    if (release) held.reset();
    co_return !waited.has_value();
}

// A wait bounded in time may end after the time-out has returned and its Place is gone; the
// permit must come back all the same.
TEST(Semaphore, AWaitThatTimedOutOutlivesItsPlaceAndLeavesTheCountIntact) {
    for (bool release : {false, true}) {
        bool intact = block_on([release]() -> asio::awaitable<bool> {
            Semaphore semaphore(1);
            for (int round = 0; round < 200; ++round) {
                auto granted = co_await timeout(30s, semaphore.acquire());
                if (!granted || !granted->has_value()) co_return false;
                std::optional<Permit> held(std::move(**granted));
                if (!co_await time_out_in_place(semaphore, held, release)) co_return false;
            }
            co_return co_await only_permit_is_free(semaphore);
        }());
        EXPECT_TRUE(intact) << (release ? "released after the time-out" : "never released");
    }
}

// Holds the only permit, takes a place and waits on it with no time at all, while a timer due
// earlier gives the permit back. On one thread both timers are due when they are first looked at,
// and the earlier runs first: the permit reaches the waiting place, then the time-out fires
// before the wait has resumed with it, and the place is dropped.
asio::awaitable<bool> release_as_time_runs_out(Semaphore semaphore) {
    auto executor = co_await asio::this_coro::executor;
    for (int round = 0; round < 50; ++round) {
        auto granted = co_await timeout(30s, semaphore.acquire());
        if (!granted || !granted->has_value()) co_return false;
        auto held = std::make_shared<std::optional<Permit>>(std::move(**granted));
        Place place = semaphore.queue();
        asio::steady_timer release(executor, std::chrono::steady_clock::now() - 1s);
        release.async_wait([held](asio::error_code) { held->reset(); });
        auto waited = co_await timeout(0s, place.wait());
        if (waited || *held) co_return false;  // the order above did not hold
    }
    co_return co_await only_permit_is_free(semaphore);
}

TEST(Semaphore, APermitThatReachesAPlaceAsItsTimeOutFiresGoesBack) {
    asio::io_context context;
    auto intact = asio::co_spawn(context, release_as_time_runs_out(Semaphore(1)), asio::use_future);
    context.run();
    EXPECT_TRUE(intact.get());
}

constexpr const char* kGivenUp = "the place in the queue was given up";

// A place may be given up before anyone waits on it, also after the permit reached it: its wait,
// taken earlier and awaited only now, ends at once instead of waiting for a permit that passes it
// by.
TEST(Semaphore, AWaitOnAPlaceGivenUpBeforeItBeganEndsAtOnce) {
    for (bool reached : {false, true}) {
        bool intact = block_on([reached]() -> asio::awaitable<bool> {
            Semaphore semaphore(1);
            auto granted = co_await semaphore.acquire();
            if (!granted) co_return false;
            std::optional<Permit> held(std::move(*granted));
            std::optional<Place> place = semaphore.queue();
            auto wait = place->wait();
            if (reached) held.reset();
            place.reset();
            auto waited = co_await timeout(30s, std::move(wait));
            if (!waited || waited->has_value() || waited->error() != kGivenUp) co_return false;
            held.reset();
            co_return co_await only_permit_is_free(semaphore);
        }());
        EXPECT_TRUE(intact) << (reached ? "the permit had reached the place" : "still queued");
    }
}

// On a single thread the waiter, spawned first, is queued on its place by the time the place is
// dropped.
TEST(Semaphore, AWaitPendingWhenItsPlaceIsDroppedEndsWithAnAnswer) {
    Semaphore semaphore(1);
    auto granted = block_on(semaphore.acquire());
    ASSERT_TRUE(granted.has_value());
    asio::io_context context;
    std::optional<Place> place = semaphore.queue();
    auto answer = asio::co_spawn(
        context,
        [](asio::awaitable<std::expected<Permit, std::string>> wait)
            -> asio::awaitable<std::string> {
            auto waited = co_await std::move(wait);
            co_return waited ? "a permit" : waited.error();
        }(place->wait()),
        asio::use_future);
    asio::post(context, [&place] { place.reset(); });
    context.run_for(30s);
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "no answer in time";
    EXPECT_EQ(answer.get(), kGivenUp);
    { Permit given_back = std::move(*granted); }
    EXPECT_TRUE(block_on(only_permit_is_free(semaphore)));
}

// The place is dropped on another thread while its wait runs on the pool, before or after the
// waiter is queued: either way the caller gets the answer, never a broken promise or a wait
// without end.
TEST(Semaphore, APlaceDroppedFromAnotherThreadAnswersItsWait) {
    Semaphore semaphore(1);
    auto granted = block_on(semaphore.acquire());
    ASSERT_TRUE(granted.has_value());
    for (int round = 0; round < 200; ++round) {
        std::optional<Place> place = semaphore.queue();
        auto wait = place->wait();
        std::thread dropper([&place] { place.reset(); });
        auto waited = block_on(timeout(30s, std::move(wait)));
        dropper.join();
        ASSERT_TRUE(waited.has_value()) << "round " << round << ": no answer in time";
        ASSERT_FALSE(waited->has_value()) << "round " << round;
        ASSERT_EQ(waited->error(), kGivenUp) << "round " << round;
    }
    { Permit given_back = std::move(*granted); }
    EXPECT_TRUE(block_on(only_permit_is_free(semaphore)));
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
