#pragma once

// Building block of the runtime's own awaitable operations: a one-shot completion that either the
// operation (from any thread) or a cancellation of the awaiting coroutine delivers, whichever comes
// first. The loser's value is dropped.

#include <asio.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform::runtime {

// The error text of every operation that ended because its awaiting coroutine was cancelled.
inline constexpr const char* cancelled_text = "operation was cancelled";

namespace detail {

template <class R>
class Completer {
  public:
    using Handler = std::move_only_function<void(R)>;

    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // Runs on cancellation after the waiter has been completed; it undoes the operation's
    // registration (take a waiter out of a queue, stop a transfer).
    void set_cancel_hook(std::move_only_function<void()> hook) {
        std::lock_guard lock(mutex_);
        cancel_hook_ = std::move(hook);
    }

    // The right to complete; only the first caller gets a callable handler.
    Handler take() {
        std::lock_guard lock(mutex_);
        return std::exchange(handler_, nullptr);
    }

    bool complete(R value) {
        auto handler = take();
        if (!handler) return false;
        handler(std::move(value));
        return true;
    }

    void cancel() {
        Handler handler;
        std::move_only_function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            handler = std::exchange(handler_, nullptr);
            hook = std::exchange(cancel_hook_, nullptr);
        }
        if (handler) handler(R(std::unexpect, cancelled_text));
        if (hook) hook();
    }

  private:
    std::mutex mutex_;
    Handler handler_;
    std::move_only_function<void()> cancel_hook_;
};

// Suspends the calling coroutine until the operation that `start` sets up completes the
// Completer it is given. `R` is a std::expected with a text error; a cancellation of the
// coroutine completes it with "operation was cancelled". The coroutine always resumes on its own
// executor, never on the thread that completed the operation.
template <class R, class Start>
asio::awaitable<R> suspend(Start start) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        co_return R(std::unexpect, cancelled_text);
    }
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [&start](auto handler) {
            auto completer = std::make_shared<Completer<R>>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto executor = asio::get_associated_executor(handler);
            completer->set_handler([handler = std::move(handler), executor](R value) mutable {
                asio::post(executor,
                           [handler = std::move(handler), value = std::move(value)]() mutable {
                               std::move(handler)(std::move(value));
                           });
            });
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr(completer)](asio::cancellation_type) {
                    if (auto completer = weak.lock()) completer->cancel();
                });
            }
            start(completer);
        },
        asio::use_awaitable);
}

}  // namespace detail
}  // namespace platform::runtime
