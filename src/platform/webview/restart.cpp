// A restart runs on the main thread, where the window lives, while the caller waits for it.
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/webview/window_parts.hpp"

namespace platform::webview {

namespace {

// A restart waiting for the main loop to run it.
struct RestartJob {
    std::function<std::string()> restart;
    std::promise<std::string> done;
    guint source = 0;
};
using JobHandle = std::shared_ptr<RestartJob>;

struct Restarts {
    std::mutex mutex;
    bool loop_running = false;
    std::vector<JobHandle> waiting;
};

// Never destroyed: an update task may still ask for a restart while the process exits.
Restarts& restarts() {
    static Restarts& all = *new Restarts;
    return all;
}

}  // namespace

namespace detail {

// Once the window's loop has ended nothing would run a waiting restart: each is answered with
// the closed text instead, and so is every later one.
void set_loop_running(bool running) {
    std::vector<JobHandle> left;
    {
        Restarts& all = restarts();
        std::lock_guard lock(all.mutex);
        all.loop_running = running;
        if (!running) left.swap(all.waiting);
    }
    for (const JobHandle& job : left) {
        g_source_remove(job->source);
        job->done.set_value(std::string(window_closed_text));
    }
}

}  // namespace detail

std::string restart_on_main_thread(std::function<std::string()> restart) {
    auto job = std::make_shared<RestartJob>();
    job->restart = std::move(restart);
    auto result = job->done.get_future();
    {
        Restarts& all = restarts();
        std::lock_guard lock(all.mutex);
        if (!all.loop_running) return std::string(window_closed_text);
        all.waiting.push_back(job);
        job->source = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                const std::shared_ptr<RestartJob> job = *static_cast<JobHandle*>(data);
                {
                    Restarts& all = restarts();
                    std::lock_guard lock(all.mutex);
                    std::erase(all.waiting, job);
                }
                job->done.set_value(job->restart());
                return G_SOURCE_REMOVE;
            },
            new JobHandle(job), [](gpointer data) { delete static_cast<JobHandle*>(data); });
    }
    return result.get();
}

}  // namespace platform::webview
