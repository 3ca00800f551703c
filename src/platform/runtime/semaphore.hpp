#pragma once

// A counting semaphore with owned permits, granted in the order in which they were asked for.
// Copies of a Semaphore share one count. A waiter that is cancelled leaves the queue without a
// permit; a permit that reaches a waiter cancelled in the meantime goes straight back.
//
// Asking for a permit and waiting for it can be two steps: a place in the queue is taken at once,
// from any thread, and waited on later. Work started on a pool in some order then receives its
// permits in that order, whichever piece of it runs first.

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

// One place in the queue; guarded by its semaphore's mutex.
struct PlaceState {
    // A permit reached the place before anyone waited on it; whoever waits takes it.
    bool granted = false;
    // The place was given up (dropped or its waiter cancelled); a permit passes it by.
    bool left = false;
    std::shared_ptr<Completer<std::expected<Permit, std::string>>> waiter;
};

struct SemaphoreState {
    std::mutex mutex;
    std::size_t available = 0;
    // Places given up stay until a release reaches them and passes them by.
    std::deque<std::shared_ptr<PlaceState>> queue;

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
    friend class Place;
    explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::SemaphoreState> state_;
};

// A place in a Semaphore's queue. Dropping it gives the place up; a permit that had already
// reached it goes on to the next place.
class Place {
  public:
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // Waits for the place's permit; waited on once. Fails when the awaiting coroutine is
    // cancelled, which gives the place up, and when the place has been given up, before the wait
    // began or while it is pending ("the place in the queue was given up"). The wait holds its
    // own share of the place, so it may end after the Place is gone, as a wait bounded in time
    // does.
    asio::awaitable<std::expected<Permit, std::string>> wait();

  private:
    friend class Semaphore;
    Place(std::shared_ptr<detail::SemaphoreState> semaphore,
          std::shared_ptr<detail::PlaceState> place)
        : semaphore_(std::move(semaphore)), place_(std::move(place)) {}

    void give_up();
    // The wait on its own shares of the semaphore and the place, never through the Place.
    static asio::awaitable<std::expected<Permit, std::string>> wait_for_permit(
        std::shared_ptr<detail::SemaphoreState> semaphore,
        std::shared_ptr<detail::PlaceState> place);

    std::shared_ptr<detail::SemaphoreState> semaphore_;
    std::shared_ptr<detail::PlaceState> place_;
};

class Semaphore {
  public:
    explicit Semaphore(std::size_t permits);

    // Takes the next place in the queue, without waiting.
    Place queue() const;

    // Waits for a permit. Fails only when the awaiting coroutine is cancelled.
    asio::awaitable<std::expected<Permit, std::string>> acquire() const;

  private:
    std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace platform::runtime
