#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace platform::runtime {

namespace {

// Enough for the parallel downloads and file writes of one preparation plus the odd name lookup;
// bounded so that a burst of blocking jobs queues instead of spawning threads without end.
constexpr unsigned blocking_threads = 32;

unsigned worker_threads() {
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime() : workers_(worker_threads()), blocking_(blocking_threads) {}

Runtime::~Runtime() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

Runtime& runtime() {
    // Never destroyed: the HTTP client's thread and the pools may still complete work while the
    // process exits, and must never post to pools that static destruction has torn down.
    static Runtime& instance = *new Runtime;
    return instance;
}

asio::strand<asio::thread_pool::executor_type> new_strand() {
    return asio::make_strand(runtime().workers());
}

}  // namespace platform::runtime
