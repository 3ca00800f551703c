#pragma once

// Runs a program as players run the launcher: as an ordinary user, for whom the modes of files
// and folders count. Root passes every permission check, so a test process running as root (as
// in CI) hands the folder the program works in to an unprivileged user and starts the program
// as that user; otherwise the program runs as the test's own user.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/program_run.hpp"

namespace test_support {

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
    return run_program(program, arguments, folder, {.as_player = true});
}

}  // namespace test_support
