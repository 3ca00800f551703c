#include "platform/os/os.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace platform::os {
namespace {

// Owns the argument texts and the argv array that points into them.
class Arguments {
  public:
    Arguments(std::string_view program, std::vector<std::string> args) : texts_(std::move(args)) {
        texts_.insert(texts_.begin(), std::string(program));
        for (auto& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    char* const* argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

std::string error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

// In a forked child: hands errno to the parent through the pipe and ends.
[[noreturn]] void report_and_exit(int pipe_end) {
    const int error = errno;
    (void)!::write(pipe_end, &error, sizeof error);
    ::_exit(127);
}

// A started program gets the launcher's standard input, output and error and no other descriptor:
// none of the connections and files that the rest of the launcher has open at that moment,
// whether or not whoever opened them asked for close-on-exec.
constexpr int first_unshared = STDERR_FILENO + 1;

// In a forked child: moves the report pipe's end to the first descriptor after the standard
// streams, still closed on exec, and closes every descriptor above it. Gives the new end.
int keep_only_standard_streams_and(int pipe_end) {
    if (pipe_end != first_unshared) {
        if (::dup2(pipe_end, first_unshared) < 0) report_and_exit(pipe_end);
        // Left open, the pipe would hold the parent's wait until the program ends.
        if (::fcntl(first_unshared, F_SETFD, FD_CLOEXEC) < 0) report_and_exit(pipe_end);
    }
    ::closefrom(first_unshared + 1);
    return first_unshared;
}

bool wait_for_success(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the tool and waits for it; the tools used here return once they have handed over.
bool run(std::string_view program, std::vector<std::string> args) {
    Arguments arguments(program, std::move(args));
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // Only the standard streams go on to the tool, as with every program started here.
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, first_unshared);
    pid_t pid = -1;
    if (error == 0) {
        error =
            ::posix_spawnp(&pid, arguments.argv()[0], &actions, nullptr, arguments.argv(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    return wait_for_success(pid);
}

// Starts the program in a session of its own without waiting for it. The error is the system's
// text for the step that failed: the pipe, a fork, or the program's start.
std::expected<void, std::string> start_detached(std::string_view program,
                                                std::vector<std::string> args) {
    Arguments arguments(program, std::move(args));
    // The failure's errno travels back through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(error_text(error));
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on: the launcher has other threads. The middle
        // process starts a session, forks the program and ends at once, so the program is
        // handed to the system's reaper instead of staying our child.
        ::close(report[0]);
        const int report_end = keep_only_standard_streams_and(report[1]);
        if (::setsid() < 0) report_and_exit(report_end);
        const pid_t program_pid = ::fork();
        if (program_pid < 0) report_and_exit(report_end);
        if (program_pid > 0) ::_exit(0);
        ::execvp(arguments.argv()[0], arguments.argv());
        report_and_exit(report_end);
    }
    ::close(report[1]);
    const bool middle_ended_well = wait_for_success(middle);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return std::unexpected(error_text(error));
    if (!middle_ended_well || got != 0) return std::unexpected(error_text(ECHILD));
    return {};
}

}  // namespace

#ifdef __APPLE__

bool open_by_identifier(const Application& application) {
    return run("/usr/bin/open", {"-b", std::string(application.bundle_id)});
}

bool open_by_name(const Application& application) {
    return run("/usr/bin/open", {"-a", std::string(application.name)});
}

bool open_folder(const std::filesystem::path& folder) {
    return run("/usr/bin/open", {folder.string()});
}

std::expected<void, std::string> start_open_folder(const std::filesystem::path& folder) {
    return start_detached("/usr/bin/open", {folder.string()});
}

#else

bool open_by_identifier(const Application& application) {
    return run("gtk-launch", {std::string(application.desktop_entry)});
}

bool open_by_name(const Application& application) {
    return start_detached(application.command, {}).has_value();
}

bool open_folder(const std::filesystem::path& folder) {
    return run("xdg-open", {folder.string()});
}

std::expected<void, std::string> start_open_folder(const std::filesystem::path& folder) {
    return start_detached("xdg-open", {folder.string()});
}

#endif

}  // namespace platform::os
