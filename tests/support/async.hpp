#pragma once

// Runs a coroutine on the runtime with a cancellation signal that a test can fire from its own
// thread, and waits for the coroutine's result.

#include <asio.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "platform/runtime/runtime.hpp"

namespace test_support {

// Cancellation then shows as the error values of the runtime's operations, wherever between
// them it lands, instead of as asio's exception at the next co_await.
template <class T>
asio::awaitable<T> without_cancel_exceptions(asio::awaitable<T> task) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(task);
}

template <class T>
class Cancellable {
  public:
    explicit Cancellable(asio::awaitable<T> task)
        : strand_(platform::runtime::new_strand()),
          signal_(std::make_shared<asio::cancellation_signal>()),
          promise_(std::make_shared<std::promise<T>>()) {
        result_ = promise_->get_future();
        asio::co_spawn(
            strand_,
            platform::runtime::detail::deliver(without_cancel_exceptions(std::move(task)),
                                               promise_),
            asio::bind_cancellation_slot(signal_->slot(),
                                         [signal = signal_, strand = strand_](std::exception_ptr) {
                                             asio::post(strand, [signal] {});
                                         }));
    }

    // Cancels the coroutine; the signal is fired on the coroutine's own strand.
    void cancel() {
        asio::post(strand_,
                   [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
    }

    bool finished_within(std::chrono::seconds limit) {
        return result_.wait_for(limit) == std::future_status::ready;
    }
    T get() { return result_.get(); }

  private:
    asio::strand<asio::thread_pool::executor_type> strand_;
    std::shared_ptr<asio::cancellation_signal> signal_;
    std::shared_ptr<std::promise<T>> promise_;
    std::future<T> result_;
};

}  // namespace test_support
