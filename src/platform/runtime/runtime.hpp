#pragma once

// The process-wide async runtime: a multi-threaded worker pool for coroutines and a separate,
// bounded pool for blocking work (file I/O, name lookups, anything that may sleep).
//
// Every coroutine started by the runtime (block_on, TaskSet) runs on a strand of its own, so that
// it never runs on two threads at once and cancellation reaches it safely; the runtime's
// operations rely on that.
//
// g++ 12 miscompiles a lambda or aggregate temporary that is created inside a co_await
// expression: it is copied into the coroutine frame byte by byte and then destroyed twice, which
// breaks any capture that owns something (a std::string, a shared_ptr). Name such a value first
// and pass it with std::move, e.g. `auto job = [path] { ... }; co_await
// spawn_blocking(std::move(job));`. (Temporaries made by a constructor, such as a std::function
// built from a named lambda, are fine.)

#include <asio.hpp>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::runtime {

class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
    asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

  private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

// Created on first use; lives until the process exits.
Runtime& runtime();

// A fresh strand on the worker pool: the executor for one new coroutine.
asio::strand<asio::thread_pool::executor_type> new_strand();

namespace detail {

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise->set_value();
        } else {
            promise->set_value(co_await std::move(task));
        }
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

}  // namespace detail

// Runs a coroutine on the worker pool and waits for its result. For synchronous callers, tests
// and benchmarks; never call it from a thread of the runtime's pools.
template <class T>
T block_on(asio::awaitable<T> task) {
    // Shared, so that the coroutine may still be leaving set_value() when the caller returns.
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    asio::co_spawn(new_strand(), detail::deliver(std::move(task), promise), asio::detached);
    return result.get();
}

}  // namespace platform::runtime
