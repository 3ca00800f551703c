#pragma once

// A set of tasks running on the worker pool whose results are taken in the order in which the
// tasks finish. Dropping the set cancels every task still in it: a task waiting in one of the
// runtime's operations (a semaphore permit, an HTTP transfer, a timer) ends there. Whether a task
// starts its body is decided under the set's lock, so once the drop has returned no body of the
// set starts any more, whatever the task was waiting for. Results of tasks that end after the drop
// are discarded.
//
// A task spawned behind a semaphore takes its place in the semaphore's queue when it is spawned,
// so permits reach the tasks in the order in which they were spawned. It holds its permit while
// its body runs and gives it back only once its result is recorded: a task that starts on that
// permit finishes after it. A permit that arrives after the drop goes straight back; that task
// ends with "operation was cancelled" without having run its body.

#include <fmt/format.h>
#include <asio.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/completion.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/semaphore.hpp"

namespace platform::runtime {

namespace detail {

// One task's means of cancellation. The signal is only ever emitted on the task's own strand,
// and only while the task is still running.
struct TaskControl {
    explicit TaskControl(asio::strand<asio::thread_pool::executor_type> s) : strand(std::move(s)) {}

    asio::strand<asio::thread_pool::executor_type> strand;
    asio::cancellation_signal signal;
    bool running = true;  // touched on the strand only
};

}  // namespace detail

template <class T>
class TaskSet {
  public:
    using Result = std::expected<T, std::string>;

    TaskSet() : state_(std::make_shared<State>()) {}
    TaskSet(TaskSet&&) noexcept = default;
    TaskSet& operator=(TaskSet&&) = delete;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    ~TaskSet() {
        if (!state_) return;
        std::vector<std::shared_ptr<detail::TaskControl>> live;
        {
            std::lock_guard lock(state_->mutex);
            state_->dropped = true;
            state_->finished.clear();
            live.swap(state_->live);
        }
        // Each task hears of it on its own strand, possibly after a permit has reached it; it still
        // does not start, since the start is decided under the lock taken above.
        for (auto& control : live) {
            asio::post(control->strand, [control] {
                if (control->running) control->signal.emit(asio::cancellation_type::terminal);
            });
        }
    }

    // Starts the task on the worker pool at once.
    void spawn(asio::awaitable<T> task) { launch(std::nullopt, std::move(task)); }

    // Starts the task on the worker pool; it queues for a permit of `gate` at once, and its body
    // runs once it holds one.
    void spawn(Semaphore gate, asio::awaitable<T> task) {
        launch(std::move(gate), std::move(task));
    }

    // The result of the next task to finish; nullopt once the set is empty.
    asio::awaitable<std::optional<Result>> next() {
        using Next = std::expected<std::optional<Result>, std::string>;
        auto state = state_;
        auto next = co_await detail::suspend<Next>(
            [&state](std::shared_ptr<detail::Completer<Next>> waiter) {
                std::optional<Result> ready;
                {
                    std::lock_guard lock(state->mutex);
                    if (state->finished.empty() && state->pending > 0) {
                        state->waiter = std::move(waiter);
                        return;
                    }
                    if (!state->finished.empty()) {
                        ready.emplace(std::move(state->finished.front()));
                        state->finished.pop_front();
                    }
                }
                waiter->complete(std::move(ready));
            });
        if (!next) co_return Result(std::unexpect, next.error());
        co_return std::move(*next);
    }

  private:
    struct State {
        std::mutex mutex;
        std::deque<Result> finished;
        std::size_t pending = 0;
        bool dropped = false;
        std::vector<std::shared_ptr<detail::TaskControl>> live;
        std::shared_ptr<detail::Completer<std::expected<std::optional<Result>, std::string>>>
            waiter;

        // Decided under the lock that the drop takes, so that no body starts once the drop has
        // returned.
        bool may_start() {
            std::lock_guard lock(mutex);
            return !dropped;
        }

        void finish(const std::shared_ptr<detail::TaskControl>& control, Result result) {
            decltype(waiter) to_wake;
            {
                std::lock_guard lock(mutex);
                --pending;
                std::erase(live, control);
                if (dropped) return;
                if (waiter) {
                    to_wake = std::move(waiter);
                } else {
                    finished.push_back(std::move(result));
                    return;
                }
            }
            if (auto handler = to_wake->take()) {
                handler(std::optional<Result>(std::move(result)));
            } else {
                // The waiter was cancelled meanwhile: keep the result for the next call.
                std::lock_guard lock(mutex);
                if (!dropped) finished.push_front(std::move(result));
            }
        }
    };

    void launch(std::optional<Semaphore> gate, asio::awaitable<T> task) {
        // Taken here rather than when the task first runs on the pool, which is in no set order.
        std::optional<Place> place;
        if (gate) place.emplace(gate->queue());
        auto control = std::make_shared<detail::TaskControl>(new_strand());
        {
            std::lock_guard lock(state_->mutex);
            state_->live.push_back(control);
            ++state_->pending;
        }
        // The signal holds the coroutine's cancellation state, so it must outlive the coroutine:
        // the last reference is dropped in a handler that runs after the coroutine has unwound.
        asio::co_spawn(
            control->strand, run(std::move(place), std::move(task), state_, control),
            asio::bind_cancellation_slot(control->signal.slot(), [control](std::exception_ptr) {
                asio::post(control->strand, [control] {});
            }));
    }

    static asio::awaitable<void> run(std::optional<Place> place, asio::awaitable<T> task,
                                     std::shared_ptr<State> state,
                                     std::shared_ptr<detail::TaskControl> control) {
        std::optional<Permit> permit;
        Result result = co_await run_body(std::move(place), std::move(task), *state, permit);
        control->running = false;
        state->finish(control, std::move(result));
        // The permit goes back only now, so that a task it lets start finishes after this one.
    }

    // The permit, if any, is held from before the start is decided.
    static asio::awaitable<Result> run_body(std::optional<Place> place, asio::awaitable<T> task,
                                            State& state, std::optional<Permit>& permit) {
        if (place) {
            auto granted = co_await place->wait();
            if (!granted) co_return Result(std::unexpect, granted.error());
            permit.emplace(std::move(*granted));
        }
        if (!state.may_start()) co_return Result(std::unexpect, cancelled_text);
        Result result(std::unexpect, cancelled_text);
        try {
            result = co_await std::move(task);
        } catch (const std::exception& e) {
            result = Result(std::unexpect, fmt::format("task failed: {}", e.what()));
        } catch (...) {
            result = Result(std::unexpect, "task failed: unknown exception");
        }
        co_return result;
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
