#pragma once

// Runs a program as players run the launcher: as an ordinary user, for whom the modes of files
// and folders count. Root passes every permission check, so a test process running as root (as
// in CI) hands the folder the program works in to an unprivileged user and starts the program
// as that user; otherwise the program runs as the test's own user.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// The user the program runs as when the test runs as root: "nobody" on Debian.
inline constexpr uid_t player_uid = 65534;
inline constexpr gid_t player_gid = 65534;

struct ProgramRun {
    bool exited = false;  // the program ended by itself, with `status`
    int status = -1;
    std::string output;  // what it wrote to its standard output
};

// Makes `folder` and everything below it the player's (links themselves, never their targets),
// but for the entries of `kept` and what is below them, which stay another user's.
inline void hand_to_player(const std::filesystem::path& folder,
                           const std::vector<std::filesystem::path>& kept = {}) {
    if (::geteuid() != 0) return;
    (void)::lchown(folder.c_str(), player_uid, player_gid);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (std::find(kept.begin(), kept.end(), it->path()) != kept.end()) {
            it.disable_recursion_pending();
            continue;
        }
        (void)::lchown(it->path().c_str(), player_uid, player_gid);
    }
}

// Runs `program` with `arguments` in `folder`, which is handed to the player first (but for the
// entries of `kept`, which stay the test's own: as root, another user's), and waits
// until it has ended. The program is opened before the user changes, so the folders on the way
// to it need not be open to the player; the file itself must be executable for everyone.
inline ProgramRun run_as_player(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments,
                                const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& kept = {}) {
    hand_to_player(folder, kept);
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
    const bool drop = ::geteuid() == 0;

    const pid_t child = ::fork();
    if (child == 0) {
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
