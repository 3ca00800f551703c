#pragma once

// A counting semaphore with owned permits, granted in the order in which they were asked for.
// Copies of a Semaphore share one count. A waiter that is cancelled leaves the queue without a
// permit; a permit that reaches a waiter cancelled in the meantime goes straight back.

#include <asio.hpp>

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/completion.hpp"

namespace platform::runtime {

class Permit;

namespace detail {

struct SemaphoreState {
    std::mutex mutex;
    std::size_t available = 0;
    std::deque<std::shared_ptr<Completer<std::expected<Permit, std::string>>>> waiters;

    void release(const std::shared_ptr<SemaphoreState>& self);
};

}  // namespace detail

// One permit of a Semaphore; gives it back when destroyed.
class Permit {
  public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

  private:
    friend struct detail::SemaphoreState;
    friend class Semaphore;
    explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::SemaphoreState> state_;
};

class Semaphore {
  public:
    explicit Semaphore(std::size_t permits);

    // Waits for a permit. Fails only when the awaiting coroutine is cancelled.
    asio::awaitable<std::expected<Permit, std::string>> acquire() const;

  private:
    std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace platform::runtime
