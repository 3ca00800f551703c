#include "platform/runtime/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"

extern char** environ;

namespace platform::runtime {

namespace detail {

struct ChildState {
    pid_t pid = -1;
    // Readable once the child has ended; absent where pidfd_open is not available.
    std::optional<asio::posix::stream_descriptor> exit_signal;
    std::mutex mutex;
    std::optional<std::expected<int, std::string>> outcome;  // once reaped
    bool reaper_started = false;  // a blocking-pool waitpid owns the reaping
};

}  // namespace detail

namespace {

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::expected<int, std::string> reap(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return std::unexpected(
            fmt::format("could not wait for the process: {}", error_text(errno)));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return std::unexpected(fmt::format("process ended by signal {}", WTERMSIG(status)));
    return std::unexpected("process ended abnormally");
}

// Reaps the child once it ends, whoever is still interested in it.
void reap_in_background(std::shared_ptr<detail::ChildState> state) {
    {
        std::lock_guard lock(state->mutex);
        if (state->outcome || state->reaper_started) return;
        state->reaper_started = true;
    }
    if (state->exit_signal) {
        auto& signal = *state->exit_signal;
        signal.async_wait(asio::posix::stream_descriptor::wait_read,
                          [state](const asio::error_code&) { reap(state->pid); });
    } else {
        asio::post(runtime().blocking(), [state] { reap(state->pid); });
    }
}

std::optional<asio::posix::stream_descriptor> open_exit_signal(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return asio::posix::stream_descriptor(runtime().workers(), fd);
    }
#endif
    return std::nullopt;
}

}  // namespace

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (state_) reap_in_background(std::move(state_));
        state_ = std::move(other.state_);
    }
    return *this;
}

Child::~Child() {
    if (state_) reap_in_background(std::move(state_));
}

asio::awaitable<std::expected<int, std::string>> Child::wait() {
    auto state = state_;
    if (!state) co_return std::unexpected("no process to wait for");
    {
        std::lock_guard lock(state->mutex);
        if (state->outcome) co_return *state->outcome;
    }
    std::expected<int, std::string> outcome;
    if (state->exit_signal) {
        asio::error_code error;
        co_await state->exit_signal->async_wait(asio::posix::stream_descriptor::wait_read,
                                                asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted) co_return std::unexpected(cancelled_text);
        outcome = reap(state->pid);
    } else {
        {
            std::lock_guard lock(state->mutex);
            state->reaper_started = true;  // the job below reaps, even if we stop waiting
        }
        auto wait_for_end = [pid = state->pid] { return reap(pid); };
        auto job = co_await spawn_blocking(std::move(wait_for_end));
        if (!job) co_return std::unexpected(job.error());
        outcome = *job;
    }
    std::lock_guard lock(state->mutex);
    state->outcome = outcome;
    co_return outcome;
}

std::expected<Child, std::string> spawn_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& output,
    const std::optional<std::filesystem::path>& working_directory) {
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        return std::unexpected(
            fmt::format("could not open {}: {}", output.string(), error_text(errno)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    if (working_directory) {
        posix_spawn_file_actions_addchdir_np(&actions, working_directory->c_str());
    }

    std::vector<std::string> arguments;
    arguments.push_back(program.string());
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (error != 0) {
        return std::unexpected(
            fmt::format("could not start {}: {}", program.string(), error_text(error)));
    }

    auto state = std::make_shared<detail::ChildState>();
    state->pid = pid;
    state->exit_signal = open_exit_signal(pid);
    return Child(std::move(state));
}

}  // namespace platform::runtime
