// The launcher binary itself: without any display it stops before a window exists.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

// The environment of the test itself, copied below into the child's.
extern char** environ;

// Runs the binary once with no display and an empty scratch HOME, then checks exit status 101 and
// the message at the start of stderr.
TEST(LauncherStart, WithoutADisplayItExitsWithStatus101) {
    test_support::TempDir scratch;
    const std::string err_path = (scratch.path() / "stderr").string();
    std::vector<std::string> env_text;
    // Every entry is kept except the two display variables and HOME, which is added back pointing
    // at scratch, so anything written for the user lands there.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("HOME=")) {
            continue;
        }
        env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + scratch.path().string());
    std::vector<char*> env;
    // env points into env_text's strings, so env_text must not change before posix_spawn; the
    // closing null ends the list.
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's descriptor 2 is opened on the file; the test keeps its own stderr.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::string program = AMBREL_LAUNCHER;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here instead of being read as an exit status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);

    std::ifstream in(err_path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str().starts_with("Ambrel launcher failed to start: ")) << text.str();
    // Nothing was written for the user: start-up touches no disk of its own.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / ".local"));
}
