#pragma once

// Child processes started directly (no shell, arguments passed as given) with standard output and
// standard error both written into one file. A child is never killed on our behalf: when its
// Child handle goes away before it ended, it is reaped in the background once it ends.

#include <asio.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::runtime {

namespace detail {
struct ChildState;
}

class Child {
  public:
    explicit Child(std::shared_ptr<detail::ChildState> state);
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits, without tying up a worker and without a time limit, until the child has ended;
    // gives its exit status. Ending by a signal is an error.
    asio::awaitable<std::expected<int, std::string>> wait();

  private:
    std::shared_ptr<detail::ChildState> state_;
};

// Starts `program` with `args` (not including the program itself as argv[0], which is the
// program path). The output file is created, or emptied when it exists. Standard input and the
// environment are the launcher's own; the working directory too unless one is given. The child
// has its standard input, output and error open and no other descriptor of ours.
std::expected<Child, std::string> spawn_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& output,
    const std::optional<std::filesystem::path>& working_directory = std::nullopt);

// The same with standard output and standard error going to descriptors the caller has opened
// (both above 2) and still owns. Two handles that share one write position, such as a descriptor
// and its duplicate, keep both streams in one file in the order in which they were written.
std::expected<Child, std::string> spawn_process_to(
    const std::filesystem::path& program, const std::vector<std::string>& args, int stdout_fd,
    int stderr_fd, const std::optional<std::filesystem::path>& working_directory = std::nullopt);

}  // namespace platform::runtime
