/*
 * Implements the queued semaphore. All shared state sits in SemaphoreState under one mutex, and
 * each Place points at a PlaceState in its queue. queue() either takes a free permit at once and
 * marks the place granted, or appends the place. wait_for_permit either takes that granted permit
 * or registers its Completer as the place's waiter. release walks the queue from the front: it
 * skips places that were left, parks the permit on a place nobody waits on yet, or hands it to the
 * first live waiter outside the lock. Permits and places give back what they hold when destroyed
 * or overwritten.
 */
#include "platform/runtime/semaphore.hpp"

#include <utility>

namespace platform::runtime {

using Grant = std::expected<Permit, std::string>;

void detail::SemaphoreState::release(const std::shared_ptr<SemaphoreState>& self) {
    Completer<Grant>::Handler next;
    {
        // The handler is called only after this lock is released. If the Permit it receives is
        // dropped there, its destructor calls release again, which takes this mutex.
        std::lock_guard lock(mutex);
        while (!queue.empty() && !next) {
            auto place = std::move(queue.front());
            queue.pop_front();
            if (place->left) continue;
            if (!place->waiter) {
                // Nobody waits on the place yet: the permit stays there for whoever will.
                place->granted = true;
                return;
            }
            // Empty when the waiter was cancelled just now; the cancellation gives the place up.
            next = std::exchange(place->waiter, nullptr)->take();
        }
        // Reached with no handler only when the queue ran out. For example, with available at 0
        // and one left place queued, that place is popped and available becomes 1.
        if (!next) {
            ++available;
            return;
        }
    }
    // The permit passes directly to the next waiter; the count never shows it as free.
    next(Permit(self));
}

// The permit held until now is given back first. Self-assignment is skipped so a permit still kept
// is not released.
Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        if (state_) state_->release(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

Permit::~Permit() {
    if (state_) state_->release(state_);
}

// The old place is given up before the other's is taken over, so a permit parked on it moves on.
Place& Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        give_up();
        semaphore_ = std::move(other.semaphore_);
        place_ = std::move(other.place_);
    }
    return *this;
}

Place::~Place() {
    give_up();
}

namespace {

// The wait of a place given up while it is pending ends with this text; dropping it instead would
// destroy the waiting coroutine without an answer.
constexpr const char* given_up_text = "the place in the queue was given up";

// Marks the place left under the lock so later releases pass it by. A permit parked on it is
// released onward, and a pending waiter is answered with given_up_text. Both happen after
// unlocking because release takes the mutex itself.
void give_up_place(const std::shared_ptr<detail::SemaphoreState>& semaphore,
                   detail::PlaceState& place) {
    bool give_back = false;
    std::shared_ptr<detail::Completer<Grant>> waiter;
    {
        std::lock_guard lock(semaphore->mutex);
        // Clearing the flag makes a second give-up return nothing, e.g. a failed wait followed by
        // the Place's destruction.
        give_back = std::exchange(place.granted, false);
        place.left = true;
        waiter = std::exchange(place.waiter, nullptr);
    }
    if (give_back) semaphore->release(semaphore);
    if (waiter) waiter->complete(Grant(std::unexpect, given_up_text));
}

}  // namespace

asio::awaitable<Grant> Place::wait_for_permit(std::shared_ptr<detail::SemaphoreState> semaphore,
                                              std::shared_ptr<detail::PlaceState> place) {
    if (!place) co_return Grant(std::unexpect, "no place in the queue to wait on");
    auto grant = co_await detail::suspend<Grant>(
        [&semaphore, &place](std::shared_ptr<detail::Completer<Grant>> waiter) {
            bool ready = false;
            bool given_up = false;
            {
                std::lock_guard lock(semaphore->mutex);
                if (place->left) {
                    given_up = true;
                } else if (place->granted) {
                    place->granted = false;
                    ready = true;
                } else {
                    // The hook holds weak pointers only, and runs after the waiter was completed
                    // with the cancellation text. It marks the place left so a release skips it.
                    waiter->set_cancel_hook([weak_semaphore = std::weak_ptr(semaphore),
                                             weak_place = std::weak_ptr(place)] {
                        auto semaphore = weak_semaphore.lock();
                        auto place = weak_place.lock();
                        if (!semaphore || !place) return;
                        std::lock_guard lock(semaphore->mutex);
                        place->left = true;
                        place->waiter.reset();
                    });
                    place->waiter = std::move(waiter);
                }
            }
            // Completed outside the lock. The handler posts to the coroutine's executor, so the
            // coroutine does not resume inside this call.
            if (given_up) waiter->complete(Grant(std::unexpect, given_up_text));
            if (ready) waiter->complete(Permit(semaphore));
        });
    if (!grant) {
        // Covers a cancellation caught before suspending too. There a permit may already be parked
        // on the place, and give_up_place passes it on.
        give_up_place(semaphore, *place);
        co_return grant;
    }
    // A permit granted just before the coroutine was cancelled must not start the work it guards.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    // Returning the error drops the Grant, and the Permit inside it is released to the next place.
    if (cancellation.cancelled() != asio::cancellation_type::none) {
        co_return Grant(std::unexpect, cancelled_text);
    }
    co_return grant;
}

void Place::give_up() {
    if (place_) give_up_place(semaphore_, *place_);
}

asio::awaitable<Grant> Place::wait() {
    return wait_for_permit(semaphore_, place_);
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
    state_->available = permits;
}

Place Semaphore::queue() const {
    auto place = std::make_shared<detail::PlaceState>();
    {
        std::lock_guard lock(state_->mutex);
        // A free permit is taken at once only when no place is ahead, so a newcomer never
        // overtakes the queue.
        if (state_->available > 0 && state_->queue.empty()) {
            --state_->available;
            place->granted = true;
        } else {
            state_->queue.push_back(place);
        }
    }
    return Place(state_, std::move(place));
}

asio::awaitable<Grant> Semaphore::acquire() const {
    // The place outlives the wait. On success its granted flag and waiter are already cleared, so
    // destroying it then gives nothing back.
    Place place = queue();
    co_return co_await place.wait();
}

}  // namespace platform::runtime
