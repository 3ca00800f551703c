#include "platform/runtime/semaphore.hpp"

#include <algorithm>
#include <utility>

namespace platform::runtime {

using Grant = std::expected<Permit, std::string>;

void detail::SemaphoreState::release(const std::shared_ptr<SemaphoreState>& self) {
    Completer<Grant>::Handler next;
    {
        std::lock_guard lock(mutex);
        while (!waiters.empty() && !next) {
            next = waiters.front()->take();
            waiters.pop_front();
        }
        if (!next) {
            ++available;
            return;
        }
    }
    // The permit passes directly to the next waiter; the count never shows it as free.
    next(Permit(self));
}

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

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
    state_->available = permits;
}

asio::awaitable<Grant> Semaphore::acquire() const {
    auto state = state_;
    auto grant =
        co_await detail::suspend<Grant>([&state](std::shared_ptr<detail::Completer<Grant>> waiter) {
            {
                std::lock_guard lock(state->mutex);
                if (state->available == 0 || !state->waiters.empty()) {
                    waiter->set_cancel_hook([weak = std::weak_ptr(state), raw = waiter.get()] {
                        auto state = weak.lock();
                        if (!state) return;
                        std::lock_guard lock(state->mutex);
                        std::erase_if(state->waiters,
                                      [raw](const auto& w) { return w.get() == raw; });
                    });
                    state->waiters.push_back(std::move(waiter));
                    return;
                }
                --state->available;
            }
            waiter->complete(Permit(state));
        });
    // A permit granted just before the coroutine was cancelled must not start the work it guards.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (grant && cancellation.cancelled() != asio::cancellation_type::none) {
        co_return Grant(std::unexpect, cancelled_text);
    }
    co_return grant;
}

}  // namespace platform::runtime
