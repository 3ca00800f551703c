#include "platform/os/os.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/standins.hpp"
#include "support/descriptors.hpp"

namespace platform::os {
namespace {

using Calls = std::vector<std::string>;

// The tests below check only desktop_entry, which gtk-launch receives, and command, which
// open_by_name runs.
const Application app{
    .bundle_id = "org.example.app",
    .name = "Example App",
    .desktop_entry = "example-app",
    .command = "example-app-command",
};

bool has_children() {
    errno = 0;
    // With pid -1 and WNOHANG, waitpid fails with ECHILD only when this process has no children at
    // all. Any other answer, including 0 for a child still running, counts as having one.
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

#ifndef __APPLE__

TEST(OpenFolderTest, PassesTheFolderAsOneArgumentWithoutAShell) {
    test_support::StandinPath standins;
    standins.add("xdg-open");
    // Quotes, a semicolon, a command substitution and a glob would all be split or expanded by a
    // shell. A single unchanged bracketed argument in the log therefore shows that no shell was
    // used.
    const std::filesystem::path folder = "/data/Ambrel/game/it's a \"folder\"; $(echo x) *";
    EXPECT_TRUE(open_folder(folder));
    EXPECT_EQ(standins.calls(), Calls{"xdg-open [" + folder.string() + "]"});
    // The tool was waited for and reaped before open_folder returned.
    EXPECT_FALSE(has_children());
}

// Success is a start and an exit with status 0; anything else is a failure.
TEST(OpenFolderTest, AnswersWhetherTheToolStartedAndEndedWithStatusZero) {
    struct Case {
        const char* what;
        std::string then;  // empty: no stand-in at all
        bool directory = false;
        bool expected;
    };
    const Case cases[] = {
        {"status 0", "exit 0", false, true},  {"status 1", "exit 1", false, false},
        {"status 4", "exit 4", false, false}, {"killed by a signal", "kill -TERM $$", false, false},
        {"not in PATH", "", false, false},    {"a directory in its place", "", true, false},
    };
    for (const auto& c : cases) {
        test_support::StandinPath standins;
        if (!c.then.empty()) standins.add("xdg-open", c.then);
        // Creating xdg-open/x makes xdg-open a directory on PATH, which cannot be executed.
        if (c.directory) std::filesystem::create_directories(standins.bin() / "xdg-open" / "x");
        EXPECT_EQ(open_folder("/tmp"), c.expected) << c.what;
        EXPECT_FALSE(has_children()) << c.what;
    }
}

TEST(OpenByIdentifierTest, LaunchesTheDesktopEntry) {
    test_support::StandinPath standins;
    standins.add("gtk-launch");
    EXPECT_TRUE(open_by_identifier(app));
    EXPECT_EQ(standins.calls(), Calls{"gtk-launch [example-app]"});

    test_support::StandinPath failing;
    failing.add("gtk-launch", "exit 1");
    EXPECT_FALSE(open_by_identifier(app));
    EXPECT_EQ(failing.calls(), Calls{"gtk-launch [example-app]"});
}

// The command waits for a go-ahead that the test gives only after open_by_name returned: a call
// that waited for the program would never return.
TEST(OpenByNameTest, StartsTheCommandDetachedInASessionOfItsOwn) {
    test_support::StandinPath standins;
    const auto go = standins.scratch() / "go";
    const auto report = standins.scratch() / "report";
    // The command blocks reading this FIFO until the test writes to it, which happens only after
    // open_by_name has returned.
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The script reads the go-ahead, then writes the answer and field 6 of its /proc stat line,
    // which is its session id, to the report.
    standins.add(std::string(app.command),
                 "exec >/dev/null 2>&1\n"
                 "read -r answer < '" +
                     go.string() +
                     "'\n"
                     "read -r stat < /proc/$$/stat\n"
                     "set -- $stat\n"
                     "printf '%s %s\\n' \"$answer\" \"$6\" > '" +
                     report.string() + "'\n");

    ASSERT_TRUE(open_by_name(app));
    // Not our child: nothing is left for us to reap, now or when it ends.
    EXPECT_FALSE(has_children());

    // Opening the FIFO for writing releases the command's blocked read.
    std::ofstream(go) << "go\n";
    // calls() waits until the command has ended, so the report is complete when it is read below.
    EXPECT_EQ(standins.calls(), Calls{"example-app-command"});
    std::ifstream in(report);
    std::string answer;
    pid_t session = -1;
    in >> answer >> session;
    EXPECT_EQ(answer, "go");
    EXPECT_GT(session, 0);
    // A session id that differs from the test's own shows the command was started in a new
    // session.
    EXPECT_NE(session, ::getsid(0));
}

TEST(OpenByNameTest, FailsWhenTheCommandCannotBeStarted) {
    test_support::StandinPath missing;
    EXPECT_FALSE(open_by_name(app));
    EXPECT_FALSE(has_children());

    test_support::StandinPath obstacle;
    std::filesystem::create_directories(obstacle.bin() / app.command / "x");
    EXPECT_FALSE(open_by_name(app));
    EXPECT_FALSE(has_children());
}

// Every tool gets the launcher's standard streams and nothing else, not even what was opened
// without close-on-exec, as a library's socket or pipe may be.
TEST(StartedToolsTest, GetOnlyTheStandardStreams) {
    // A pipe and a socket opened without close-on-exec stay open through every case, so any leak
    // of them would show in a report.
    int library_pipe[2];
    ASSERT_EQ(::pipe(library_pipe), 0);
    const int library_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(library_socket, 0);
    struct Case {
        const char* what;
        std::string tool;
        std::function<bool()> start;
    };
    const Case cases[] = {
        {"open_folder", "xdg-open", [] { return open_folder("/tmp"); }},
        {"open_by_identifier", "gtk-launch", [] { return open_by_identifier(app); }},
        {"open_by_name", std::string(app.command), [] { return open_by_name(app); }},
        {"start_open_folder", "xdg-open", [] { return start_open_folder("/tmp").has_value(); }},
    };
    for (const auto& c : cases) {
        test_support::StandinPath standins;
        const auto report = standins.scratch() / "descriptors";
        standins.add(c.tool, test_support::record_descriptors(report));
        EXPECT_TRUE(c.start()) << c.what;
        // Waits for the detached ones too.
        EXPECT_EQ(standins.calls().size(), 1u) << c.what;
        EXPECT_TRUE(test_support::only_standard_streams(report)) << c.what;
    }
    for (int fd : {library_pipe[0], library_pipe[1], library_socket}) ::close(fd);
}

#endif

}  // namespace
}  // namespace platform::os
