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
#include <vector>

#include "platform/runtime/completion.hpp"
#include "platform/runtime/runtime.hpp"

extern char** environ;

namespace platform::runtime {

namespace detail {

// One reaper per child, started with it, is the only caller of waitpid for that pid: waiters
// only read the outcome it stores, so no second waitpid can reap a reused pid or see ECHILD.
struct ChildState {
    pid_t pid = -1;
    std::mutex mutex;
    std::optional<std::expected<int, std::string>> outcome;
    std::vector<std::shared_ptr<Completer<std::expected<int, std::string>>>> waiters;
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

void publish(const std::shared_ptr<detail::ChildState>& state) {
    auto outcome = reap(state->pid);
    decltype(state->waiters) waiters;
    {
        std::lock_guard lock(state->mutex);
        state->outcome = outcome;
        waiters.swap(state->waiters);
    }
    for (auto& waiter : waiters) waiter->complete(outcome);
}

// Waits for the child's end without tying up a worker where the kernel offers a pidfd, else on
// a blocking-pool thread; either way the reaper keeps the state alive until the child is reaped.
void start_reaper(std::shared_ptr<detail::ChildState> state) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, state->pid, 0));
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        auto exit_signal =
            std::make_shared<asio::posix::stream_descriptor>(runtime().workers(), fd);
        exit_signal->async_wait(asio::posix::stream_descriptor::wait_read,
                                [state, exit_signal](const asio::error_code&) { publish(state); });
        return;
    }
#endif
    asio::post(runtime().blocking(), [state] { publish(state); });
}

}  // namespace

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}

Child& Child::operator=(Child&& other) noexcept = default;

Child::~Child() = default;

asio::awaitable<std::expected<int, std::string>> Child::wait() {
    auto state = state_;
    if (!state) co_return std::unexpected("no process to wait for");
    using Outcome = std::expected<int, std::string>;
    co_return co_await detail::suspend<Outcome>(
        [&state](std::shared_ptr<detail::Completer<Outcome>> waiter) {
            std::optional<Outcome> ready;
            {
                std::lock_guard lock(state->mutex);
                if (state->outcome) {
                    ready = state->outcome;
                } else {
                    state->waiters.push_back(waiter);
                }
            }
            if (ready) waiter->complete(std::move(*ready));
        });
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
    auto child = spawn_process_to(program, args, out, out, working_directory);
    ::close(out);
    return child;
}

std::expected<Child, std::string> spawn_process_to(
    const std::filesystem::path& program, const std::vector<std::string>& args, int stdout_fd,
    int stderr_fd, const std::optional<std::filesystem::path>& working_directory) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    // The child gets its three standard streams and nothing else: none of the connections and
    // files that the rest of the launcher has open at that moment, whether or not whoever opened
    // them asked for close-on-exec.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(
            fmt::format("could not start {}: {}", program.string(), error_text(error)));
    }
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
    if (error != 0) {
        return std::unexpected(
            fmt::format("could not start {}: {}", program.string(), error_text(error)));
    }

    auto state = std::make_shared<detail::ChildState>();
    state->pid = pid;
    start_reaper(state);
    return Child(std::move(state));
}

}  // namespace platform::runtime
