// The launcher's window closed while a preparation of a large pack is under way, once while it
// fetches the metafiles and once while it downloads the mods: the process ends with the status of
// an ordinary close however much work is still running, and no file is left half-written. The
// launcher runs as a child process (launcher_shutdown_program) against a pack host on 127.0.0.1.
// The host holds the phase's replies back until the window has closed, so the preparation is
// certainly in that phase at the close; then the replies go on, and the process is let end while
// they are being fetched, hashed and written. Each phase runs several rounds: the end of a process
// racing its own threads does not show on every run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
// Enough mods that the fetch and the downloads go on well past the end of the process.
constexpr std::size_t kMods = 500;
// How many more requests of the phase the host sees after the close before the process is let
// end: the preparation is then in full flow.
constexpr std::size_t kRequestsAfterClose = 64;
#ifdef __SANITIZE_ADDRESS__
// Each start of the web view takes seconds under the sanitizers, which catch a use of what the end
// has torn down on the spot.
constexpr int kRounds = 2;
#else
constexpr int kRounds = 4;
#endif

// Small mods, each body naming its mod, so that a file cut short or mixed up shows.
std::vector<test_support::SampleEntry> large_pack() {
    std::vector<test_support::SampleEntry> pack;
    for (std::size_t i = 0; i < kMods; ++i) {
        std::string body = fmt::format("mod {}:", i);
        body.resize(1024, static_cast<char>('a' + i % 26));
        pack.push_back({fmt::format("mods/mod-{:04}.jar", i), std::move(body), true,
                        fmt::format("Mod {}", i)});
    }
    return pack;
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

// The launcher program as a child process: its report on standard output, its standard error in
// a file, and its standard input held open until let_end().
class Launcher {
  public:
    Launcher(const std::vector<std::string>& env, const fs::path& errors) : errors_(errors) {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> entries = env;
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = AMBREL_SHUTDOWN_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        pid_t child = 0;
        const int spawned =
            ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        report_.emplace(out[0]);
        input_ = in[1];
        if (spawned == 0) child_ = child;
    }
    ~Launcher() {
        if (child_) wait_for_exit(Clock::now());
        let_end();
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    bool started() const { return child_.has_value(); }
    void close_window() const { ::kill(*child_, SIGUSR2); }
    std::optional<std::string> line(Clock::time_point deadline) { return report_->line(deadline); }
    // The end of its standard input: the program goes on to its end.
    void let_end() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // The exit status, or nothing when the child has not ended by the deadline (it is then
    // killed).
    std::optional<int> wait_for_exit(Clock::time_point deadline) {
        int status = 0;
        while (::waitpid(*child_, &status, WNOHANG) != *child_) {
            if (Clock::now() >= deadline) {
                ::kill(*child_, SIGKILL);
                ::waitpid(*child_, &status, 0);
                child_.reset();
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child_.reset();
        return status;
    }
    std::string errors() const { return test_support::read_text(errors_); }

  private:
    fs::path errors_;
    std::optional<pid_t> child_;
    std::optional<Report> report_;
    int input_ = -1;
};

// Waits until the host has seen `count` requests of the phase; false at the deadline.
bool requested(test_support::HttpServer& server, bool (*of_phase)(std::string_view),
               std::size_t count, Clock::time_point deadline) {
    while (true) {
        const auto requests = server.requests();
        const auto seen = std::ranges::count_if(
            requests, [&](const auto& request) { return of_phase(request.path); });
        if (static_cast<std::size_t>(seen) >= count) return true;
        if (Clock::now() >= deadline) return false;
        server.wait_for_requests(requests.size() + 1);
    }
}

struct Phase {
    const char* name;
    void (*hold)(test_support::SamplePackHost&);
    bool (*of_phase)(std::string_view path);
};

const Phase kPhases[] = {
    {"fetching", [](test_support::SamplePackHost& host) { host.hold_metafiles(); },
     [](std::string_view path) { return path.ends_with(".pw.toml"); }},
    {"downloading", [](test_support::SamplePackHost& host) { host.hold_bodies(); },
     [](std::string_view path) { return path.starts_with("/blobs/"); }},
};

void close_during(const Phase& phase, const std::vector<test_support::SampleEntry>& pack) {
    test_support::TempDir home;
    test_support::SamplePackHost host(/*no_delay=*/true);
    host.set(pack, std::string(kNeoForge));
    phase.hold(host);

    // The pack's NeoForge version as the installer leaves it, so that the preparation goes
    // straight from the fetch to the downloads.
    const fs::path minecraft = home.path() / ".minecraft";
    const std::string id = neoforge::version_id(kNeoForge);
    test_support::write_text(minecraft / "versions" / id / (id + ".json"), "{}");

    // A launcher's stack frame that has returned stays poisoned, so that a task still using
    // something that lived there is caught rather than reading reused memory.
    const char* asan = ::getenv("ASAN_OPTIONS");
    Launcher launcher(
        environment({{"HOME", home.path().string()},
                     {"AMBREL_PACK_URL", host.pack_url()},
                     {"ASAN_OPTIONS",
                      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
                          "detect_stack_use_after_return=1"}},
                    {"XDG_DATA_HOME"}),
        home.path() / "launcher-stderr.txt");
    ASSERT_TRUE(launcher.started()) << AMBREL_SHUTDOWN_PROGRAM;

    const auto deadline = Clock::now() + kLimit;
    ASSERT_TRUE(requested(host.server(), phase.of_phase, 1, deadline))
        << "the preparation never got to " << phase.name << "\n"
        << launcher.errors();
    launcher.close_window();
    const auto closed = launcher.line(deadline);
    ASSERT_EQ(closed, "closed") << "the window did not close\n" << launcher.errors();

    // The window has gone; the preparation goes on, and the process ends in the middle of it.
    host.stop_holding();
    ASSERT_TRUE(requested(host.server(), phase.of_phase, 1 + kRequestsAfterClose, deadline))
        << "the preparation stopped at the close\n"
        << launcher.errors();
    launcher.let_end();
    const auto status = launcher.wait_for_exit(deadline);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end\n" << launcher.errors();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (WIFSIGNALED(*status) ? fmt::format("signal {}", WTERMSIG(*status))
                                 : fmt::format("status {}", WEXITSTATUS(*status)))
        << "\n"
        << launcher.errors();

    // Every mod that made it into the game directory is whole.
    const fs::path game = home.path() / ".local/share/Ambrel/game";
    for (const auto& mod : pack) {
        if (!fs::exists(game / mod.path)) continue;
        EXPECT_TRUE(test_support::read_text(game / mod.path) == mod.body)
            << mod.path << " is not the mod's whole body";
    }
}

TEST(LauncherShutdown, ClosingTheWindowMidPreparationEndsTheProcessWithStatusZero) {
    const auto pack = large_pack();
    for (const auto& phase : kPhases) {
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(fmt::format("closed while {}, round {}", phase.name, round));
            close_during(phase, pack);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
