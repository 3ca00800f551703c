#pragma once

// Starts a test's helper program in a child process and collects what it writes to its standard
// output, as the user and in the view of the file system that the test asks for.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The user a program runs as when the test runs as root and asks for an ordinary user: "nobody"
// on Debian.
inline constexpr uid_t player_uid = 65534;
inline constexpr gid_t player_gid = 65534;

struct ProgramRun {
    bool exited = false;  // the program ended by itself, with `status`
    int status = -1;
    std::string output;  // what it wrote to its standard output
};

// How run_program starts the program.
struct Start {
    // As an ordinary user: a test running as root drops to the player's user.
    bool as_player = false;
    // A descriptor of the mount namespace to run in; none keeps the test's own.
    int mount_namespace = -1;
};

// Runs `program` with `arguments` in `folder` and waits until it has ended. The program is opened
// before anything changes, so the folders on the way to it need not be open to the player nor
// be seen in the other mount namespace; the file itself must be executable for everyone.
inline ProgramRun run_program(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::filesystem::path& folder, Start start = {}) {
    ProgramRun run;
    const int executable = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0) return run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(executable);
        return run;
    }
    // Everything the child needs is built before the fork: between fork and exec a child of a
    // process with threads may only make plain system calls.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool drop = start.as_player && ::geteuid() == 0;

    const pid_t child = ::fork();
    if (child == 0) {
        // Entering a mount namespace moves to its root, so the folder is entered after it.
        if (start.mount_namespace >= 0 && ::setns(start.mount_namespace, CLONE_NEWNS) != 0) {
            ::_exit(125);
        }
        if (::dup2(out[1], STDOUT_FILENO) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(player_gid) != 0 ||
                     ::setuid(player_uid) != 0)) {
            ::_exit(126);
        }
        ::fexecve(executable, argv.data(), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(executable);
    if (child < 0) {
        ::close(out[0]);
        return run;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace test_support
