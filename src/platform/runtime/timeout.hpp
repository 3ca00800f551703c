#pragma once

// Bounds an operation in time: nullopt when the time ran out first, in which case the operation
// is cancelled. An exception of the operation passes through.
//
// The call returns as soon as its time is up, without waiting for the cancelled operation to end:
// a bounded operation may outlive the call, and whatever it touches once it resumes must be its
// own, not something the caller drops after the call.

#include <asio.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace platform::runtime {

namespace detail {

template <class T>
struct Race {
    explicit Race(const asio::any_io_executor& executor) : timer(executor) {}

    asio::steady_timer timer;
    asio::cancellation_signal cancel_operation;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
};

template <class T>
asio::awaitable<void> run_race(std::shared_ptr<Race<T>> race, asio::awaitable<T> operation) {
    try {
        race->result.emplace(co_await std::move(operation));
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    race->timer.cancel();
}

}  // namespace detail

// The operation runs on the caller's executor, which must be a strand (as every coroutine of the
// runtime's is): the race's state is shared without a lock.
template <class T>
asio::awaitable<std::optional<T>> timeout(std::chrono::steady_clock::duration limit,
                                          asio::awaitable<T> operation) {
    auto executor = co_await asio::this_coro::executor;
    auto race = std::make_shared<detail::Race<T>>(executor);
    race->timer.expires_after(limit);
    asio::co_spawn(executor, detail::run_race(race, std::move(operation)),
                   asio::bind_cancellation_slot(
                       race->cancel_operation.slot(),
                       [race, executor](std::exception_ptr) { asio::post(executor, [race] {}); }));
    // However this coroutine leaves (time-out, or its own cancellation throwing out of the wait),
    // an operation still running is cancelled rather than left without a bound.
    struct CancelUnfinished {
        detail::Race<T>& race;
        ~CancelUnfinished() {
            if (!race.done) race.cancel_operation.emit(asio::cancellation_type::terminal);
        }
    } cancel_unfinished{*race};
    if (!race->done) {
        asio::error_code ignored;
        co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!race->done) co_return std::nullopt;
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(race->result);
}

}  // namespace platform::runtime
