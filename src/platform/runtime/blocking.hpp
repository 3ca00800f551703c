#pragma once

// Runs a blocking job on the runtime's blocking pool and awaits its result without tying up a
// worker. A job that throws, or that the pool cannot take, gives "background task failed". When
// the awaiting coroutine is cancelled it stops waiting at once ("operation was cancelled"); the
// job itself still runs to its end and its result is dropped.

#include <asio.hpp>

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/runtime/completion.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::runtime {

inline constexpr const char* background_failure_text = "background task failed";

namespace detail {

template <class R, class F>
std::expected<R, std::string> run_job(F& job) {
    try {
        if constexpr (std::is_void_v<R>) {
            job();
            return {};
        } else {
            return job();
        }
    } catch (...) {
        return std::unexpected(std::string(background_failure_text));
    }
}

}  // namespace detail

template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<std::expected<R, std::string>> spawn_blocking(F job) {
    using Result = std::expected<R, std::string>;
    co_return co_await detail::suspend<Result>(
        [&job](std::shared_ptr<detail::Completer<Result>> done) {
            try {
                asio::post(runtime().blocking(), [job = std::move(job), done]() mutable {
                    done->complete(detail::run_job<R>(job));
                });
            } catch (...) {
                done->complete(Result(std::unexpect, background_failure_text));
            }
        });
}

}  // namespace platform::runtime
