#pragma once

// Recording stand-ins for the tools the launcher starts. While a StandinPath lives, PATH names
// only its folder, so a tool that has no stand-in there is not found. Each stand-in appends one
// line "<name> [arg] [arg]..." to a log.
//
// Every process started while it lives inherits one end of a pipe as its standard input (the one
// descriptor besides the outputs that a started program keeps); calls() waits until that end is
// closed everywhere, that is until every stand-in (detached ones too) has ended, so the log is
// complete without waiting for any time to pass. A stand-in must leave its standard input open.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class StandinPath {
  public:
    StandinPath() {
        std::filesystem::create_directories(bin());
        if (const char* old = ::getenv("PATH")) old_path_ = old;
        ::setenv("PATH", bin().c_str(), 1);
        // Our own standard input is put aside until calls() or the end, and the pipe's writing
        // end takes its place.
        saved_input_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        // Without a standard input, the pipe would otherwise be given its number.
        if (saved_input_ < 0) ::open("/dev/null", O_RDONLY);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            descendants_ = ends[0];
            tracking_ = ::dup2(ends[1], STDIN_FILENO) == STDIN_FILENO;
            ::close(ends[1]);
        }
        if (!tracking_ && saved_input_ >= 0) ::close(std::exchange(saved_input_, -1));
    }
    ~StandinPath() {
        if (old_path_) {
            ::setenv("PATH", old_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        stop_tracking();
        if (descendants_ >= 0) ::close(descendants_);
    }
    StandinPath(const StandinPath&) = delete;
    StandinPath& operator=(const StandinPath&) = delete;

    std::filesystem::path bin() const { return temp_.path() / "bin"; }
    std::filesystem::path scratch() const { return temp_.path(); }

    // A stand-in that records its call, then runs `then` (shell commands).
    void add(const std::string& name, const std::string& then = "exit 0") const {
        add_script(name, "{ printf '%s' '" + name +
                             "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } "
                             ">> '" +
                             log().string() + "'\n" + then + "\n");
    }

    // A stand-in with its own body under "#!/bin/sh".
    void add_script(const std::string& name, const std::string& body) const {
        const auto path = bin() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // The recorded calls in order, once every process started so far has ended.
    std::vector<std::string> calls() {
        if (tracking_) {
            stop_tracking();
            char buffer[64];
            while (::read(descendants_, buffer, sizeof buffer) > 0) {
            }
        }
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    std::filesystem::path log() const { return temp_.path() / "calls.log"; }

    // Gives our standard input back; processes started from now on are no longer waited for.
    void stop_tracking() {
        if (!tracking_) return;
        tracking_ = false;
        if (saved_input_ >= 0) {
            ::dup2(saved_input_, STDIN_FILENO);
            ::close(saved_input_);
            saved_input_ = -1;
        } else {
            ::close(STDIN_FILENO);
        }
    }

    TempDir temp_;
    std::optional<std::string> old_path_;
    int descendants_ = -1;  // the pipe's reading end
    int saved_input_ = -1;  // our standard input while the pipe's writing end stands in for it
    bool tracking_ = false;
};

}  // namespace test_support
