#include "platform/runtime/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/timeout.hpp"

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

bool has_unreaped_child() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST_F(ProcessTest, ChildOutlivesAnAbandonedWaitAndIsReaped) {
    auto log = dir_ / "out.log";
    auto waited = block_on(
        [](fs::path log) -> asio::awaitable<std::optional<std::expected<int, std::string>>> {
            auto child = spawn_process("/bin/sh", {"-c", "sleep 0.3; echo finished"}, log);
            if (!child) co_return std::unexpected(child.error());
            co_return co_await timeout(10ms, child->wait());
        }(log));
    EXPECT_FALSE(waited.has_value());  // gave up waiting; the child was not killed

    for (int i = 0; i < 3000 && (read(log) != "finished\n" || has_unreaped_child()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read(log), "finished\n");
    EXPECT_FALSE(has_unreaped_child());
}

}  // namespace
}  // namespace platform::runtime
