// The launcher's window closed while a preparation is still downloading: the process ends cleanly,
// with the status of an ordinary close, and the preparation that was under way when the window
// closed runs to its end without touching anything that went away with the window. The launcher
// runs as a child process (launcher_shutdown_program) against a pack host on 127.0.0.1 that holds
// the mod's body back after its first half until the window has closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/records.hpp"
#include "neoforge/neoforge.hpp"
#include "support/files.hpp"
#include "support/sample_pack.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: under the sanitizers the web view alone takes a while to start.
constexpr std::chrono::seconds kLimit{120};
constexpr std::string_view kNeoForge = "21.1.77";

// A body whose every kibibyte differs from the others, so that a piece out of place shows.
std::string numbered_body(std::size_t kibibytes) {
    std::string body;
    for (std::size_t i = 0; i < kibibytes; ++i) {
        std::string piece = std::to_string(i) + ":";
        piece.resize(1024, static_cast<char>('a' + i % 26));
        body += piece;
    }
    return body;
}

// The environment of this process with `set` replacing or adding variables and `drop` removed.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        const bool replaced =
            std::ranges::any_of(set, [&](const auto& s) { return s.first == name; });
        if (!replaced && std::ranges::find(drop, name) == drop.end()) out.emplace_back(text);
    }
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    return out;
}

// Reads the child's report line by line, never past the deadline.
class Report {
  public:
    explicit Report(int fd) : fd_(fd) {}
    ~Report() { ::close(fd_); }

    // The next line without its line feed; nothing at the end of the output or at the deadline.
    std::optional<std::string> line(Clock::time_point deadline) {
        while (true) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

// The exit status, or nothing when the child has not ended by the deadline (it is then killed).
std::optional<int> wait_for_exit(pid_t child, Clock::time_point deadline) {
    while (true) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return status;
        if (Clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool body_requested(test_support::HttpServer& server, Clock::time_point deadline) {
    while (true) {
        const auto requests = server.requests();
        if (std::ranges::any_of(requests,
                                [](const auto& r) { return r.path.starts_with("/blobs/"); }))
            return true;
        if (Clock::now() >= deadline) return false;
        server.wait_for_requests(requests.size() + 1);
    }
}

TEST(LauncherShutdown, ClosingTheWindowMidDownloadEndsTheProcessCleanly) {
    test_support::TempDir home;
    test_support::SamplePackHost host;
    const test_support::SampleEntry mod{"mods/slow-lantern.jar", numbered_body(256), true,
                                        "Slow Lantern"};
    host.set({mod}, std::string(kNeoForge));
    host.hold_bodies();

    // The pack's NeoForge version as the installer leaves it, so that the preparation can end
    // without further downloads once the mod has arrived.
    const fs::path minecraft = home.path() / ".minecraft";
    const std::string id = neoforge::version_id(kNeoForge);
    test_support::write_text(minecraft / "versions" / id / (id + ".json"), "{}");

    // A launcher's stack frame that has returned stays poisoned, so that a task still using
    // something that lived there is caught rather than reading reused memory.
    const char* asan = ::getenv("ASAN_OPTIONS");
    std::vector<std::string> env =
        environment({{"HOME", home.path().string()},
                     {"AMBREL_PACK_URL", host.pack_url()},
                     {"ASAN_OPTIONS",
                      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
                          "detect_stack_use_after_return=1"}},
                    {"XDG_DATA_HOME"});
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const fs::path errors = home.path() / "launcher-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = AMBREL_SHUTDOWN_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Report report(out[0]);
    ASSERT_EQ(spawned, 0) << program;

    const auto deadline = Clock::now() + kLimit;
    const auto stderr_text = [&] { return test_support::read_text(errors); };
    if (!body_requested(host.server(), deadline)) {
        wait_for_exit(child, Clock::now());
        FAIL() << "the mod's download never started\n" << stderr_text();
    }
    // The download is in flight, its body held after the first half: close the window.
    ASSERT_EQ(::kill(child, SIGUSR2), 0);
    const auto closed = report.line(deadline);
    if (closed != "closed") {
        wait_for_exit(child, Clock::now());
        FAIL() << "the window did not close: " << closed.value_or("<no report>") << "\n"
               << stderr_text();
    }
    // Only now the body goes on: the preparation finishes after the window has gone.
    host.stop_holding();
    const auto answered = report.line(deadline);
    const auto status = wait_for_exit(child, deadline);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end\n" << stderr_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << stderr_text();
    EXPECT_EQ(answered, "prepare answered: ok") << stderr_text();

    // The preparation ran to its end: the mod is in place and recorded with the pack.
    const fs::path root = home.path() / ".local/share/Ambrel";
    EXPECT_TRUE(test_support::read_text(root / "game" / mod.path) == mod.body);
    const auto installed = app::read_json<app::Installed>(root / "installed.json");
    EXPECT_TRUE(installed.pack.has_value());
    EXPECT_TRUE(installed.files.contains(mod.path));
}

}  // namespace
