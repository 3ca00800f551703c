#include "platform/runtime/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/runtime/connect.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/timeout.hpp"
#include "support/descriptors.hpp"
#include "support/loopback_listener.hpp"

namespace platform::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("process_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

asio::awaitable<std::expected<int, std::string>> run_and_wait(
    fs::path program, std::vector<std::string> args, fs::path output,
    std::optional<fs::path> working_directory = std::nullopt) {
    auto child = spawn_process(program, args, output, working_directory);
    if (!child) co_return std::unexpected(child.error());
    co_return co_await child->wait();
}

TEST_F(ProcessTest, GivesExitStatusAndWritesBothStreamsToTheFile) {
    auto log = dir_ / "out.log";
    std::ofstream(log) << "old content that must go\n";
    auto status = block_on(run_and_wait("/bin/sh", {"-c", "echo hi; echo oops >&2; exit 3"}, log));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(read(log), "hi\noops\n");
}

TEST_F(ProcessTest, PassesArgumentsAsGivenAndRunsInTheWorkingDirectory) {
    auto log = dir_ / "out.log";
    auto status = block_on(run_and_wait(
        "/bin/sh", {"-c", "printf '%s|' \"$@\"; pwd", "sh", "two words", "$HOME", "*"}, log, dir_));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read(log), "two words|$HOME|*|" + fs::canonical(dir_).string() + "\n");
}

TEST_F(ProcessTest, SignalEndIsAnError) {
    auto status = block_on(run_and_wait("/bin/sh", {"-c", "kill -KILL $$"}, dir_ / "out.log"));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "process ended by signal 9");
}

TEST_F(ProcessTest, StartFailures) {
    auto missing = spawn_process(dir_ / "no-such-program", {}, dir_ / "out.log");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("no-such-program"), std::string::npos) << missing.error();

    // A directory where the output file belongs.
    fs::create_directories(dir_ / "taken");
    auto blocked = spawn_process("/bin/true", {}, dir_ / "taken");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().find("taken"), std::string::npos) << blocked.error();
}

// The child gets its standard streams and nothing else of ours: not a connection of ours, nor
// what a library opened without close-on-exec, nor the caller's handles behind its outputs.
TEST_F(ProcessTest, ChildGetsOnlyItsStandardStreams) {
    const auto peer = test_support::listen_on_loopback(1);
    auto connection = block_on(connect("127.0.0.1", peer.port));
    ASSERT_TRUE(connection.has_value()) << connection.error();
    int library_pipe[2];
    ASSERT_EQ(::pipe(library_pipe), 0);
    const int out = ::open((dir_ / "to.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::dup(out);
    ASSERT_GE(err, 0);

    const auto to_file = dir_ / "to-file";
    EXPECT_EQ(block_on(run_and_wait("/bin/sh", {"-c", test_support::record_descriptors(to_file)},
                                    dir_ / "out.log")),
              0);
    const auto to_handles = dir_ / "to-handles";
    auto child =
        spawn_process_to("/bin/sh", {"-c", test_support::record_descriptors(to_handles)}, out, err);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(block_on(child->wait()), 0);

    EXPECT_TRUE(test_support::only_standard_streams(to_file));
    EXPECT_TRUE(test_support::only_standard_streams(to_handles));
    for (int fd : {library_pipe[0], library_pipe[1], out, err, peer.socket}) ::close(fd);
}

bool has_unreaped_child() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// True once `pid` is no child of ours any more: it has ended and been reaped. A child that has
// ended but is not yet reaped still counts, so this waits for the reaping itself and not for the
// child's last output, which it writes before it exits.
bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
           errno == ECHILD;
}

TEST_F(ProcessTest, ChildOutlivesAnAbandonedWaitAndIsReaped) {
    auto log = dir_ / "out.log";
    auto pid_file = dir_ / "pid";
    auto waited = block_on(
        [](fs::path log,
           fs::path pid_file) -> asio::awaitable<std::optional<std::expected<int, std::string>>> {
            auto child = spawn_process(
                "/bin/sh", {"-c", "echo $$ > \"$0\"; sleep 0.3; echo finished", pid_file.string()},
                log);
            if (!child) co_return std::unexpected(child.error());
            co_return co_await timeout(10ms, child->wait());
        }(log, pid_file));
    EXPECT_FALSE(waited.has_value());  // gave up waiting; the child was not killed

    // The shell writes its process id first thing; the file may still be empty when first read.
    pid_t pid = 0;
    for (int i = 0; i < 3000 && pid == 0; ++i) {
        std::istringstream(read(pid_file)) >> pid;
        if (pid == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(pid, 0);
    for (int i = 0; i < 3000 && !reaped(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(read(log), "finished\n");
    EXPECT_FALSE(has_unreaped_child());
}

}  // namespace
}  // namespace platform::runtime
